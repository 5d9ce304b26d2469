#pragma once
// Written from https://developer.apple.com/documentation/foundation/nsnumber.
// Not checked against a copy of the SDK's NSNumber.h: none turned up in the stored sources
// searched; the declarations are the reference page's.
#include <Foundation/NSValue.h>
