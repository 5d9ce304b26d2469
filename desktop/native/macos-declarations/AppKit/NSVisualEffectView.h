#pragma once
// Written from https://developer.apple.com/documentation/appkit/nsvisualeffectview.
#include <AppKit/NSImage.h>
#include <AppKit/NSView.h>

NS_ASSUME_NONNULL_BEGIN

API_AVAILABLE(macos(10.10))
@interface NSVisualEffectView : NSView
@property(nullable, retain) NSImage* maskImage;
@end

NS_ASSUME_NONNULL_END
