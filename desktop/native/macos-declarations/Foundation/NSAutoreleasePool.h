#pragma once
// Written from https://developer.apple.com/documentation/foundation/nsautoreleasepool.
// @autoreleasepool is a language construct; nothing to declare beyond the root class.
// Not checked against a copy of the SDK's NSAutoreleasePool.h: none was found among the stored
// sources; the declarations are the reference page's.
#include <Foundation/NSObject.h>
