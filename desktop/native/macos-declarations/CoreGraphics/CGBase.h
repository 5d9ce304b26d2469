#pragma once
// Written from https://developer.apple.com/documentation/corefoundation/cgfloat.
// CGFloat is a double on every 64-bit Mac.
// Not checked against a copy of the SDK's CGBase.h: none turned up in the stored sources searched;
// the declarations are the reference page's.
#include <CoreFoundation/CFBase.h>

typedef double CGFloat;

#define CG_EXTERN_C_BEGIN CF_EXTERN_C_BEGIN
#define CG_EXTERN_C_END CF_EXTERN_C_END
