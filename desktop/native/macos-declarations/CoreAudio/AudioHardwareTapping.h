#pragma once
// Process taps: made from a tap description, read through an aggregate device. Like the
// SDK's header, this one declares nothing outside Objective-C: a C or C++ file that calls
// these functions does not compile on a Mac either.
// Written from
// https://developer.apple.com/documentation/coreaudio/audiohardwarecreateprocesstap(_:_:) and
// https://developer.apple.com/documentation/coreaudio/audiohardwaredestroyprocesstap(_:).
// Checked against the SDK's AudioHardwareTapping.h (the same text in the macOS 14.2 to 15
// SDKs): no nullability on the arguments, macOS 14.2.
#ifdef __OBJC__

#include <Availability.h>
#include <CoreAudio/AudioHardware.h>

@class CATapDescription;

CF_EXTERN_C_BEGIN
OSStatus AudioHardwareCreateProcessTap(CATapDescription* inDescription, AudioObjectID* outTapID)
    API_AVAILABLE(macos(14.2)) API_UNAVAILABLE(ios, watchos, tvos);
OSStatus AudioHardwareDestroyProcessTap(AudioObjectID inTapID) API_AVAILABLE(macos(14.2))
    API_UNAVAILABLE(ios, watchos, tvos);
CF_EXTERN_C_END

#endif  // __OBJC__
