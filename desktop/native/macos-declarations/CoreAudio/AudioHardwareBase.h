#pragma once
// The HAL's object model: object IDs, property addresses, the status codes, and the device
// and stream properties (the system object's and the process and tap properties are in
// AudioHardware.h).
// Written from https://developer.apple.com/documentation/coreaudio/audioobjectpropertyaddress
// and the constants it links. Checked against a copy of the SDK's AudioHardwareBase.h of the
// macOS 12 SDK or later (it deprecates kAudioObjectPropertyElementMaster as of 12.0 and has
// kAudioHardwareNotReadyError).
#include <CoreAudioTypes/CoreAudioTypes.h>

CF_ASSUME_NONNULL_BEGIN
CF_EXTERN_C_BEGIN

typedef UInt32 AudioObjectID;
typedef UInt32 AudioClassID;
typedef UInt32 AudioObjectPropertySelector;
typedef UInt32 AudioObjectPropertyScope;
typedef UInt32 AudioObjectPropertyElement;

struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};
typedef struct AudioObjectPropertyAddress AudioObjectPropertyAddress;

CF_ENUM(OSStatus){
    kAudioHardwareNoError = 0,
    kAudioHardwareUnspecifiedError = 'what',
    kAudioHardwareUnknownPropertyError = 'who?',
    kAudioHardwareBadPropertySizeError = '!siz',
    kAudioHardwareIllegalOperationError = 'nope',
    kAudioHardwareBadObjectError = '!obj',
    kAudioHardwareBadDeviceError = '!dev',
    kAudioDeviceUnsupportedFormatError = '!dat',
    // "The process doesn't have permission."
    kAudioDevicePermissionsError = '!hog',
};

CF_ENUM(AudioObjectID){
    kAudioObjectUnknown = 0,
};

// The element shares the scopes' enumeration in the SDK.
CF_ENUM(AudioObjectPropertyScope){
    kAudioObjectPropertyScopeGlobal = 'glob',
    kAudioObjectPropertyScopeInput = 'inpt',
    kAudioObjectPropertyScopeOutput = 'outp',
    kAudioObjectPropertyElementMain = 0,
};

// Audio devices.
CF_ENUM(AudioObjectPropertySelector){
    kAudioDevicePropertyDeviceUID = 'uid ',
    kAudioDevicePropertyDeviceIsAlive = 'livn',
    kAudioDevicePropertyStreams = 'stm#',
    kAudioDevicePropertyNominalSampleRate = 'nsrt',
};

// Audio streams.
CF_ENUM(AudioObjectPropertySelector){
    kAudioStreamPropertyVirtualFormat = 'sfmt',
};

CF_EXTERN_C_END
CF_ASSUME_NONNULL_END
