#pragma once
// Written from https://developer.apple.com/documentation/appkit/nswindow.
#include <AppKit/NSView.h>

NS_ASSUME_NONNULL_BEGIN

@interface NSWindow : NSResponder
@property(nullable, strong) __kindof NSView* contentView;
@end

NS_ASSUME_NONNULL_END
