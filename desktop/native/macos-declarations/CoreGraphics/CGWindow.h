#pragma once
// Written from https://developer.apple.com/documentation/coregraphics/cgwindowid.
#include <CoreGraphics/CGBase.h>

typedef uint32_t CGWindowID;
