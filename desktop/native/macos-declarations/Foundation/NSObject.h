#pragma once
// Written from https://developer.apple.com/documentation/foundation/nscopying and its
// neighbours. The root class and the NSObject protocol are the Objective-C runtime's own
// (<objc/NSObject.h>); Foundation adds the copying and coding protocols.
// Not checked against a copy of the SDK's NSObject.h: none turned up in the stored sources
// searched; the declarations are the reference page's.
#include <Foundation/NSObjCRuntime.h>
#include <objc/NSObject.h>

NS_ASSUME_NONNULL_BEGIN

@protocol NSCopying
- (id)copyWithZone:(nullable struct _NSZone*)zone;
@end

@protocol NSMutableCopying
- (id)mutableCopyWithZone:(nullable struct _NSZone*)zone;
@end

@protocol NSCoding
@end

@protocol NSSecureCoding <NSCoding>
@property(class, readonly) BOOL supportsSecureCoding;
@end

NS_ASSUME_NONNULL_END
