#pragma once
#include <objc/objc.h>

typedef struct objc_method* Method;

#ifdef __cplusplus
extern "C" {
#endif
Class _Nullable object_getClass(id _Nullable obj);
Class _Nullable objc_getClass(const char* _Nonnull name);
BOOL class_respondsToSelector(Class _Nullable cls, SEL _Nonnull sel);
Method _Nullable class_getInstanceMethod(Class _Nullable cls, SEL _Nonnull name);
IMP _Nonnull method_getImplementation(Method _Nonnull m);
IMP _Nullable class_getMethodImplementation(Class _Nullable cls, SEL _Nonnull name);
#ifdef __cplusplus
}
#endif
