#pragma once
// @autoreleasepool is a language construct; nothing to declare beyond the root class.
#include <Foundation/NSObject.h>
