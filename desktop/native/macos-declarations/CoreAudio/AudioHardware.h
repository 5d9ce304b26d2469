#pragma once
// The HAL: the system object, property access and listeners, devices and I/O procs, aggregate
// devices, and the selectors of process and tap objects. The functions that make and destroy
// taps are in AudioHardwareTapping.h, which this header does not include (nor does
// CoreAudio.h).
// Written from
// https://developer.apple.com/documentation/coreaudio/audioobjectgetpropertydata(_:_:_:_:_:_:) and
// the HAL pages it links (audio devices, I/O procs, aggregate devices). Checked against two
// copies of the SDK's AudioHardware.h: one with the process and tap selectors (an SDK of
// macOS 14.2 or later, where those selectors sit beside the others with no availability of
// their own) for the values and the functions, and a commented one of the macOS 10.11 to 11
// SDKs for the enumerations' types (kAudioObjectSystemObject is an int).
#include <Availability.h>
#include <CoreAudio/AudioHardwareBase.h>
#include <CoreAudioTypes/CoreAudioTypes.h>
#include <CoreFoundation/CoreFoundation.h>
#include <dispatch/dispatch.h>

CF_ASSUME_NONNULL_BEGIN
CF_EXTERN_C_BEGIN

// An int in the SDK, not an AudioObjectID.
CF_ENUM(int){
    kAudioObjectSystemObject = 1,
};

typedef void (^AudioObjectPropertyListenerBlock)(UInt32 inNumberAddresses,
                                                 const AudioObjectPropertyAddress* inAddresses);

Boolean AudioObjectHasProperty(AudioObjectID inObjectID,
                               const AudioObjectPropertyAddress* inAddress)
    API_AVAILABLE(macos(10.4));
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        UInt32 inQualifierDataSize,
                                        const void* __nullable inQualifierData, UInt32* outDataSize)
    API_AVAILABLE(macos(10.4));
OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize,
                                    const void* __nullable inQualifierData, UInt32* ioDataSize,
                                    void* outData) API_AVAILABLE(macos(10.4));
OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize,
                                    const void* __nullable inQualifierData, UInt32 inDataSize,
                                    const void* inData) API_AVAILABLE(macos(10.4));
OSStatus AudioObjectAddPropertyListenerBlock(AudioObjectID inObjectID,
                                             const AudioObjectPropertyAddress* inAddress,
                                             dispatch_queue_t __nullable inDispatchQueue,
                                             AudioObjectPropertyListenerBlock inListener)
    API_AVAILABLE(macos(10.7));
OSStatus AudioObjectRemovePropertyListenerBlock(AudioObjectID inObjectID,
                                                const AudioObjectPropertyAddress* inAddress,
                                                dispatch_queue_t __nullable inDispatchQueue,
                                                AudioObjectPropertyListenerBlock inListener)
    API_AVAILABLE(macos(10.7));

// The system object.
CF_ENUM(AudioObjectPropertySelector){
    kAudioHardwarePropertyDefaultOutputDevice = 'dOut',
    kAudioHardwarePropertyProcessObjectList = 'prs#',
};

OSStatus AudioHardwareCreateAggregateDevice(CFDictionaryRef inDescription,
                                            AudioObjectID* outDeviceID) API_AVAILABLE(macos(10.9));
OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID inDeviceID) API_AVAILABLE(macos(10.9));

// I/O procs.
typedef OSStatus (*AudioDeviceIOProc)(AudioObjectID inDevice, const AudioTimeStamp* inNow,
                                      const AudioBufferList* inInputData,
                                      const AudioTimeStamp* inInputTime,
                                      AudioBufferList* outOutputData,
                                      const AudioTimeStamp* inOutputTime,
                                      void* __nullable inClientData);
typedef void (^AudioDeviceIOBlock)(const AudioTimeStamp* inNow, const AudioBufferList* inInputData,
                                   const AudioTimeStamp* inInputTime,
                                   AudioBufferList* outOutputData,
                                   const AudioTimeStamp* inOutputTime);
typedef AudioDeviceIOProc AudioDeviceIOProcID;

// The data of kAudioDevicePropertyIOProcStreamUsage: mNumberStreams flags follow the count.
struct AudioHardwareIOProcStreamUsage {
    void* mIOProc;
    UInt32 mNumberStreams;
    UInt32 mStreamIsOn[1];
};
typedef struct AudioHardwareIOProcStreamUsage AudioHardwareIOProcStreamUsage;

// Audio devices (the rest of their selectors are in AudioHardwareBase.h).
CF_ENUM(AudioObjectPropertySelector){
    kAudioDevicePropertyStreamConfiguration = 'slay',
    kAudioDevicePropertyIOProcStreamUsage = 'suse',
};

OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID __nullable* __nonnull outIOProcID,
                                            AudioObjectID inDevice,
                                            dispatch_queue_t __nullable inDispatchQueue,
                                            AudioDeviceIOBlock inIOBlock)
    API_AVAILABLE(macos(10.7));
OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inIOProcID)
    API_AVAILABLE(macos(10.5));
OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID __nullable inProcID)
    API_AVAILABLE(macos(10.0));
OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID __nullable inProcID)
    API_AVAILABLE(macos(10.0));

// Keys of the aggregate device description dictionary, C strings as in the SDK.
#define kAudioAggregateDeviceUIDKey "uid"
#define kAudioAggregateDeviceNameKey "name"
#define kAudioAggregateDeviceSubDeviceListKey "subdevices"
#define kAudioAggregateDeviceMainSubDeviceKey "master"
#define kAudioAggregateDeviceIsPrivateKey "private"
#define kAudioAggregateDeviceIsStackedKey "stacked"
#define kAudioAggregateDeviceTapListKey "taps"
#define kAudioAggregateDeviceTapAutoStartKey "tapautostart"
#define kAudioSubDeviceUIDKey "uid"
#define kAudioSubTapUIDKey "uid"
#define kAudioSubTapDriftCompensationKey "drift"

// Process objects.
CF_ENUM(AudioObjectPropertySelector){
    kAudioProcessPropertyPID = 'ppid',
    kAudioProcessPropertyBundleID = 'pbid',
    kAudioProcessPropertyIsRunningInput = 'piri',
};

// Tap objects.
CF_ENUM(AudioObjectPropertySelector){
    kAudioTapPropertyFormat = 'tfmt',
};

CF_EXTERN_C_END
CF_ASSUME_NONNULL_END
