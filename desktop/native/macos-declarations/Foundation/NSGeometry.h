#pragma once
// Written from https://developer.apple.com/documentation/foundation/nsrect.
// AppKit's geometry types are Core Graphics' own on 64-bit Macs.
// Not checked against a copy of the SDK's NSGeometry.h: none was found among the stored
// sources; the declarations are the reference page's.
#include <CoreGraphics/CGGeometry.h>
#include <Foundation/NSObjCRuntime.h>

typedef CGPoint NSPoint;
typedef CGSize NSSize;
typedef CGRect NSRect;

static inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
    NSRect r = {{x, y}, {w, h}};
    return r;
}
static inline NSSize NSMakeSize(CGFloat w, CGFloat h) {
    NSSize s = {w, h};
    return s;
}
