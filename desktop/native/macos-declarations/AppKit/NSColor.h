#pragma once
// Written from https://developer.apple.com/documentation/appkit/nscolor.
#include <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

@interface NSColor : NSObject <NSCopying, NSSecureCoding>
+ (NSColor*)colorWithWhite:(CGFloat)white alpha:(CGFloat)alpha;
- (void)setFill;
@end

NS_ASSUME_NONNULL_END
