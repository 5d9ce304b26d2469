#pragma once
// Written from https://developer.apple.com/documentation/coregraphics/cgwindowid.
// Not checked against a copy of the SDK's CGWindow.h: none turned up in the stored sources
// searched; the declarations are the reference page's.
#include <CoreGraphics/CGBase.h>

typedef uint32_t CGWindowID;
