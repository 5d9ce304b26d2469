#pragma once
// Written from https://developer.apple.com/documentation/foundation/nsautoreleasepool.
// @autoreleasepool is a language construct; nothing to declare beyond the root class.
#include <Foundation/NSObject.h>
