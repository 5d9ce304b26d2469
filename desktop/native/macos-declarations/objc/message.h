#pragma once
#include <objc/objc.h>

#ifdef __cplusplus
extern "C" {
#endif
// Cast to the method's exact function type before calling.
void objc_msgSend(void);
#ifdef __cplusplus
}
#endif
