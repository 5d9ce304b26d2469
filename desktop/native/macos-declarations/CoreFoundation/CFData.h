#pragma once
// Written from https://developer.apple.com/documentation/corefoundation/cfdata.
// Not checked against a copy of the SDK's CFData.h: none turned up in the stored sources searched;
// the declarations are the reference page's.
#include <CoreFoundation/CFBase.h>

typedef const struct CF_BRIDGED_TYPE(NSData) __CFData* CFDataRef;
typedef struct CF_BRIDGED_MUTABLE_TYPE(NSMutableData) __CFData* CFMutableDataRef;

CF_EXTERN_C_BEGIN
CFTypeID CFDataGetTypeID(void);
CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes,
                       CFIndex length) CF_RETURNS_RETAINED;
CFIndex CFDataGetLength(CFDataRef theData);
const UInt8* CFDataGetBytePtr(CFDataRef theData);
CF_EXTERN_C_END
