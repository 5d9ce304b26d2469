#pragma once
// Written from https://developer.apple.com/documentation/foundation/object-runtime (NSInteger
// and NSUInteger are the Objective-C runtime's own, <objc/NSObjCRuntime.h>).
// Not checked against a copy of the SDK's NSObjCRuntime.h: none was found among the stored
// sources; the declarations are the reference page's.
#include <CoreFoundation/CoreFoundation.h>
#include <objc/NSObjCRuntime.h>
#include <objc/objc.h>

#define NSNotFound ((NSInteger)0x7fffffffffffffffL)
#define NS_ENUM(type, name) \
    enum name : type name;  \
    enum name : type
#define NS_OPTIONS(type, name) \
    type name;                 \
    enum : type
#define NS_ASSUME_NONNULL_BEGIN _Pragma("clang assume_nonnull begin")
#define NS_ASSUME_NONNULL_END _Pragma("clang assume_nonnull end")
#define NS_RETURNS_RETAINED __attribute__((ns_returns_retained))
#define NS_DESIGNATED_INITIALIZER __attribute__((objc_designated_initializer))
#define NS_UNAVAILABLE __attribute__((unavailable))
#define NS_NOESCAPE __attribute__((noescape))
#define NS_SWIFT_SENDABLE
#ifdef __cplusplus
#define FOUNDATION_EXPORT extern "C"
#else
#define FOUNDATION_EXPORT extern
#endif

@class NSString;

FOUNDATION_EXPORT NSString* _Nonnull NSStringFromSelector(SEL _Nonnull aSelector);
FOUNDATION_EXPORT SEL _Nullable NSSelectorFromString(NSString* _Nonnull aSelectorName);
FOUNDATION_EXPORT void NSLog(NSString* _Nonnull format, ...);

typedef NS_ENUM(NSInteger, NSComparisonResult) {
    NSOrderedAscending = -1L,
    NSOrderedSame,
    NSOrderedDescending,
};
