#pragma once
// Written from https://developer.apple.com/documentation/appkit/nscolor.
// Not checked against a copy of the SDK's NSColor.h: none turned up in the stored sources searched;
// the declarations are the reference page's.
#include <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

@interface NSColor : NSObject <NSCopying, NSSecureCoding>
+ (NSColor*)colorWithWhite:(CGFloat)white alpha:(CGFloat)alpha;
- (void)setFill;
@end

NS_ASSUME_NONNULL_END
