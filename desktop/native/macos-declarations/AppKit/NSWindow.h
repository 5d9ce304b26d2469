#pragma once
// Written from https://developer.apple.com/documentation/appkit/nswindow.
// Not checked against a copy of the SDK's NSWindow.h: none turned up in the stored sources
// searched; the declarations are the reference page's.
#include <AppKit/NSView.h>

NS_ASSUME_NONNULL_BEGIN

@interface NSWindow : NSResponder
@property(nullable, strong) __kindof NSView* contentView;
@end

NS_ASSUME_NONNULL_END
