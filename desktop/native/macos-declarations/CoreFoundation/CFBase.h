#pragma once
// Written from https://developer.apple.com/documentation/corefoundation/cftype and the base
// utilities it links. The Mac scalar types (UInt32, OSStatus, Boolean...) are the C library's
// <MacTypes.h>.
// Not checked against a copy of the SDK's CFBase.h: none turned up in the stored sources searched;
// the declarations are the reference page's.
#include <CoreFoundation/CFAvailability.h>
#include <MacTypes.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define CF_EXTERN_C_BEGIN extern "C" {
#define CF_EXTERN_C_END }
#else
#define CF_EXTERN_C_BEGIN
#define CF_EXTERN_C_END
#endif
#define CF_RETURNS_RETAINED __attribute__((cf_returns_retained))
#define CF_RETURNS_NOT_RETAINED __attribute__((cf_returns_not_retained))
#define CF_CONSUMED __attribute__((cf_consumed))
#define CF_BRIDGED_TYPE(T) __attribute__((objc_bridge(T)))
#define CF_BRIDGED_MUTABLE_TYPE(T) __attribute__((objc_bridge_mutable(T)))
#define CF_IMPLICIT_BRIDGING_ENABLED _Pragma("clang arc_cf_code_audited begin")
#define CF_IMPLICIT_BRIDGING_DISABLED _Pragma("clang arc_cf_code_audited end")
#define CF_ASSUME_NONNULL_BEGIN _Pragma("clang assume_nonnull begin")
#define CF_ASSUME_NONNULL_END _Pragma("clang assume_nonnull end")

typedef signed long CFIndex;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;
typedef unsigned long CFTypeID;
typedef const void* CFTypeRef;
typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;
static inline CFRange CFRangeMake(CFIndex loc, CFIndex len) {
    CFRange range = {loc, len};
    return range;
}

typedef const struct CF_BRIDGED_TYPE(NSString) __CFString* CFStringRef;
typedef struct CF_BRIDGED_MUTABLE_TYPE(NSMutableString) __CFString* CFMutableStringRef;
typedef const struct CF_BRIDGED_TYPE(id) __CFAllocator* CFAllocatorRef;
typedef const struct CF_BRIDGED_TYPE(NSNull) __CFNull* CFNullRef;

enum { kCFNotFound = -1 };

CF_EXTERN_C_BEGIN
extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFNullRef kCFNull;
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
CFStringRef CFCopyDescription(CFTypeRef cf) CF_RETURNS_RETAINED;
CFTypeID CFNullGetTypeID(void);
CF_EXTERN_C_END

// ARC bridging helpers (Objective-C only).
#if defined(__OBJC__) && __has_feature(objc_arc)
static inline id CFBridgingRelease(CFTypeRef CF_CONSUMED x) {
    return (__bridge_transfer id)x;
}
static inline CFTypeRef CFBridgingRetain(id x) CF_RETURNS_RETAINED {
    return (__bridge_retained CFTypeRef)x;
}
#endif
