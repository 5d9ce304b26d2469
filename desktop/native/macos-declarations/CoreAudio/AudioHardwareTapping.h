#pragma once
// Process taps: made from a tap description, read through an aggregate device.
// Written from
// https://developer.apple.com/documentation/coreaudio/audiohardwarecreateprocesstap(_:_:) and
// https://developer.apple.com/documentation/coreaudio/audiohardwaredestroyprocesstap(_:).
#include <CoreAudio/AudioHardwareBase.h>

#if defined(__OBJC__)
@class CATapDescription;
#else
typedef struct objc_object CATapDescription;
#endif

// The tap's stream format, an AudioStreamBasicDescription.
enum : AudioObjectPropertySelector { kAudioTapPropertyFormat API_AVAILABLE(macos(14.2)) = 'tfmt' };

CF_EXTERN_C_BEGIN
OSStatus AudioHardwareCreateProcessTap(CATapDescription* _Nullable inDescription,
                                       AudioObjectID* _Nullable outTapID)
    API_AVAILABLE(macos(14.2));
OSStatus AudioHardwareDestroyProcessTap(AudioObjectID inTapID) API_AVAILABLE(macos(14.2));
CF_EXTERN_C_END
