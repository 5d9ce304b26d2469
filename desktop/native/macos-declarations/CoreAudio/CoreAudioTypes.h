#pragma once
// CoreAudio's name for the shared audio types, which the CoreAudioTypes framework holds.
// Written from https://developer.apple.com/documentation/coreaudiotypes.
#include <CoreAudioTypes/CoreAudioTypes.h>
