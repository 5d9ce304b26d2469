#pragma once
// Written from https://developer.apple.com/documentation/foundation/nsuuid.
// Not checked against a copy of the SDK's NSUUID.h: none turned up in the stored sources searched;
// the declarations are the reference page's.
#include <Foundation/NSObject.h>

NS_ASSUME_NONNULL_BEGIN

API_AVAILABLE(macos(10.8))
@interface NSUUID : NSObject <NSCopying, NSSecureCoding>
+ (instancetype)UUID;
- (nullable instancetype)initWithUUIDString:(NSString*)string;
@property(readonly, copy) NSString* UUIDString;
@end

NS_ASSUME_NONNULL_END
