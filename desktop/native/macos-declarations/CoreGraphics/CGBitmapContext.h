#pragma once
// Written from
// https://developer.apple.com/documentation/coregraphics/cgcontext/init(data:width:height:bitspercomponent:bytesperrow:space:bitmapinfo:).
// Not checked against a copy of the SDK's CGBitmapContext.h: none was found among the stored
// sources; the declarations are the reference page's.
#include <CoreGraphics/CGContext.h>

CG_EXTERN_C_BEGIN
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space,
                                   uint32_t bitmapInfo) CF_RETURNS_RETAINED;
CG_EXTERN_C_END
