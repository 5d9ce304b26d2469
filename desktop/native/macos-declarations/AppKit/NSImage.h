#pragma once
// Written from https://developer.apple.com/documentation/appkit/nsimage.
#include <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

@interface NSImage : NSObject <NSCopying, NSSecureCoding>
+ (instancetype)imageWithSize:(NSSize)size
                      flipped:(BOOL)drawingHandlerShouldBeCalledWithFlippedContext
               drawingHandler:(BOOL (^)(NSRect dstRect))drawingHandler API_AVAILABLE(macos(10.8));
@property NSSize size;
@end

NS_ASSUME_NONNULL_END
