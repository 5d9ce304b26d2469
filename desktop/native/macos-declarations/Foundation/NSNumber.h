#pragma once
// Written from https://developer.apple.com/documentation/foundation/nsnumber.
#include <Foundation/NSValue.h>
