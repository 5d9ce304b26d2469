#pragma once
// Written from https://developer.apple.com/documentation/appkit/nsvisualeffectview.
// Not checked against a copy of the SDK's NSVisualEffectView.h: none was found among the stored
// sources; the declarations are the reference page's.
#include <AppKit/NSImage.h>
#include <AppKit/NSView.h>

NS_ASSUME_NONNULL_BEGIN

API_AVAILABLE(macos(10.10))
@interface NSVisualEffectView : NSView
@property(nullable, retain) NSImage* maskImage;
@end

NS_ASSUME_NONNULL_END
