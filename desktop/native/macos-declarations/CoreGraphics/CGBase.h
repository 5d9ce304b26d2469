#pragma once
// Written from https://developer.apple.com/documentation/corefoundation/cgfloat.
// CGFloat is a double on every 64-bit Mac.
#include <CoreFoundation/CFBase.h>

typedef double CGFloat;

#define CG_EXTERN_C_BEGIN CF_EXTERN_C_BEGIN
#define CG_EXTERN_C_END CF_EXTERN_C_END
