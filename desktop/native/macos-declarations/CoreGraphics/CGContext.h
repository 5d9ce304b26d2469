#pragma once
// Written from https://developer.apple.com/documentation/coregraphics/cgcontext.
// Not checked against a copy of the SDK's CGContext.h: none turned up in the stored sources
// searched; the declarations are the reference page's.
#include <CoreGraphics/CGBase.h>
#include <CoreGraphics/CGGeometry.h>
#include <CoreGraphics/CGImage.h>

typedef struct CF_BRIDGED_TYPE(id) CGContext* CGContextRef;

typedef CF_ENUM(int32_t, CGInterpolationQuality) {
    kCGInterpolationDefault = 0,
    kCGInterpolationNone = 1,
    kCGInterpolationLow = 2,
    kCGInterpolationMedium = 4,
    kCGInterpolationHigh = 3,
};

CG_EXTERN_C_BEGIN
void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image);
void CGContextSetInterpolationQuality(CGContextRef c, CGInterpolationQuality quality);
void CGContextRelease(CGContextRef c);
CG_EXTERN_C_END
