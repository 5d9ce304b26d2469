#pragma once
// Written from https://developer.apple.com/documentation/appkit/nsimage.
// Not checked against a copy of the SDK's NSImage.h: none turned up in the stored sources searched;
// the declarations are the reference page's.
#include <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

@interface NSImage : NSObject <NSCopying, NSSecureCoding>
+ (instancetype)imageWithSize:(NSSize)size
                      flipped:(BOOL)drawingHandlerShouldBeCalledWithFlippedContext
               drawingHandler:(BOOL (^)(NSRect dstRect))drawingHandler API_AVAILABLE(macos(10.8));
@property NSSize size;
@end

NS_ASSUME_NONNULL_END
