#pragma once
// Written from https://developer.apple.com/documentation/corefoundation/cfuuid.
// Not checked against a copy of the SDK's CFUUID.h: none turned up in the stored sources searched;
// the declarations are the reference page's.
#include <CoreFoundation/CFString.h>

typedef const struct CF_BRIDGED_TYPE(id) __CFUUID* CFUUIDRef;

CF_EXTERN_C_BEGIN
CFUUIDRef CFUUIDCreate(CFAllocatorRef alloc) CF_RETURNS_RETAINED;
CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid) CF_RETURNS_RETAINED;
CF_EXTERN_C_END
