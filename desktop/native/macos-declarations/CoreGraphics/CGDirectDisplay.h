#pragma once
// Written from https://developer.apple.com/documentation/coregraphics/cgmaindisplayid().
#include <CoreGraphics/CGBase.h>

typedef uint32_t CGDirectDisplayID;

CG_EXTERN_C_BEGIN
CGDirectDisplayID CGMainDisplayID(void);
CG_EXTERN_C_END
