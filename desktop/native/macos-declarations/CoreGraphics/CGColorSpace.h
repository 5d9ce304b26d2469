#pragma once
// Written from https://developer.apple.com/documentation/coregraphics/cgcolorspace.
// Not checked against a copy of the SDK's CGColorSpace.h: none was found among the stored
// sources; the declarations are the reference page's.
#include <CoreFoundation/CFString.h>
#include <CoreGraphics/CGBase.h>

typedef struct CF_BRIDGED_TYPE(id) CGColorSpace* CGColorSpaceRef;

CG_EXTERN_C_BEGIN
CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void) CF_RETURNS_RETAINED;
CGColorSpaceRef CGColorSpaceCreateDeviceGray(void) CF_RETURNS_RETAINED;
void CGColorSpaceRelease(CGColorSpaceRef space);
CG_EXTERN_C_END

CG_EXTERN_C_BEGIN
extern const CFStringRef kCGColorSpaceSRGB;
CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name) CF_RETURNS_RETAINED;
CG_EXTERN_C_END
