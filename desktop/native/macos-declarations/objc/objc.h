#pragma once
// Objective-C basic types: id, Class and SEL are built into the compiler.
#include <os/availability.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef bool BOOL;
#define YES __objc_yes
#define NO __objc_no
#ifndef nil
#define nil nullptr
#endif
#ifndef Nil
#define Nil nullptr
#endif

typedef id _Nullable (*IMP)(id _Nonnull, SEL _Nonnull, ...);

#ifdef __cplusplus
extern "C" {
#endif
const char* _Nonnull sel_getName(SEL _Nonnull sel);
SEL _Nonnull sel_registerName(const char* _Nonnull str);
const char* _Nonnull object_getClassName(id _Nullable obj);
#ifdef __cplusplus
}
#endif
