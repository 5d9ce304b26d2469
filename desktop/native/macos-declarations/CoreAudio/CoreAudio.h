#pragma once
// Core Audio: one header per area, included here, as the framework's umbrella header does;
// process taps are not among them (AudioHardwareTapping.h, CATapDescription.h).
// Written from https://developer.apple.com/documentation/coreaudio.
#include <CoreAudio/AudioHardware.h>
#include <CoreAudio/CoreAudioTypes.h>
#include <CoreAudio/HostTime.h>
