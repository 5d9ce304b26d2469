#pragma once
// The accessibility roles we compare with, as the SDK defines them: constant CFStrings.
// Written from https://developer.apple.com/documentation/applicationservices/axroleconstants_h.
#include <CoreFoundation/CFString.h>

#define kAXStaticTextRole CFSTR("AXStaticText")
