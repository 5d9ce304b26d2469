#pragma once
// Written from https://developer.apple.com/documentation/appkit/nsview.
#include <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

@class NSWindow;

@interface NSResponder : NSObject
@end

@interface NSView : NSResponder
@property(nullable, readonly, assign) NSWindow* window;
@property(nullable, readonly, assign) NSView* superview;
@property(copy) NSArray<__kindof NSView*>* subviews;
@end

NS_ASSUME_NONNULL_END
