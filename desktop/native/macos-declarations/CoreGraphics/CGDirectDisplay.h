#pragma once
// Written from https://developer.apple.com/documentation/coregraphics/cgmaindisplayid().
// Not checked against a copy of the SDK's CGDirectDisplay.h: none was found among the stored
// sources; the declarations are the reference page's.
#include <CoreGraphics/CGBase.h>

typedef uint32_t CGDirectDisplayID;

CG_EXTERN_C_BEGIN
CGDirectDisplayID CGMainDisplayID(void);
CG_EXTERN_C_END
