#pragma once
// Written from https://developer.apple.com/documentation/coregraphics/cgimage.
// Not checked against a copy of the SDK's CGImage.h: none turned up in the stored sources searched;
// the declarations are the reference page's.
#include <CoreGraphics/CGBase.h>
#include <CoreGraphics/CGColorSpace.h>

typedef struct CF_BRIDGED_TYPE(id) CGImage* CGImageRef;

typedef CF_ENUM(uint32_t, CGImageAlphaInfo) {
    kCGImageAlphaNone = 0,
    kCGImageAlphaPremultipliedLast = 1,
    kCGImageAlphaPremultipliedFirst = 2,
    kCGImageAlphaLast = 3,
    kCGImageAlphaFirst = 4,
    kCGImageAlphaNoneSkipLast = 5,
    kCGImageAlphaNoneSkipFirst = 6,
    kCGImageAlphaOnly = 7,
};

typedef CF_OPTIONS(uint32_t, CGBitmapInfo) {
    kCGBitmapAlphaInfoMask = 0x1F,
    kCGBitmapByteOrderDefault = (0 << 12),
    kCGBitmapByteOrder32Little = (2 << 12),
    kCGBitmapByteOrder32Big = (4 << 12),
};

CG_EXTERN_C_BEGIN
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
CGImageRef CGImageRetain(CGImageRef image);
void CGImageRelease(CGImageRef image);
CG_EXTERN_C_END
