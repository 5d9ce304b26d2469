#pragma once
// Written from https://developer.apple.com/documentation/appkit/nsbezierpath.
// Not checked against a copy of the SDK's NSBezierPath.h: none was found among the stored
// sources; the declarations are the reference page's.
#include <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

@interface NSBezierPath : NSObject <NSCopying, NSSecureCoding>
+ (NSBezierPath*)bezierPathWithRoundedRect:(NSRect)rect
                                   xRadius:(CGFloat)xRadius
                                   yRadius:(CGFloat)yRadius;
- (void)fill;
@end

NS_ASSUME_NONNULL_END
