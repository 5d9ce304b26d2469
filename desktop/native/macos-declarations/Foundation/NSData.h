#pragma once
// Written from https://developer.apple.com/documentation/foundation/nsdata.
// Not checked against a copy of the SDK's NSData.h: none turned up in the stored sources searched;
// the declarations are the reference page's.
#include <Foundation/NSObject.h>

NS_ASSUME_NONNULL_BEGIN

@interface NSData : NSObject <NSCopying, NSMutableCopying, NSSecureCoding>
@property(readonly) NSUInteger length;
@property(readonly) const void* bytes __attribute__((objc_returns_inner_pointer));
+ (instancetype)dataWithBytes:(nullable const void*)bytes length:(NSUInteger)length;
@end

NS_ASSUME_NONNULL_END
