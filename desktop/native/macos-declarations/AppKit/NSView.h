#pragma once
// Written from https://developer.apple.com/documentation/appkit/nsview.
// Not checked against a copy of the SDK's NSView.h: none turned up in the stored sources searched;
// the declarations are the reference page's.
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
