#pragma once
// Written from https://developer.apple.com/documentation/corefoundation/cfuuid.
#include <CoreFoundation/CFString.h>

typedef const struct CF_BRIDGED_TYPE(id) __CFUUID* CFUUIDRef;

CF_EXTERN_C_BEGIN
CFUUIDRef CFUUIDCreate(CFAllocatorRef alloc) CF_RETURNS_RETAINED;
CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid) CF_RETURNS_RETAINED;
CF_EXTERN_C_END
