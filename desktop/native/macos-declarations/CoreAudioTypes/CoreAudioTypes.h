#pragma once
// The CoreAudioTypes framework's umbrella header.
// Written from https://developer.apple.com/documentation/coreaudiotypes.
#include <CoreAudioTypes/CoreAudioBaseTypes.h>
