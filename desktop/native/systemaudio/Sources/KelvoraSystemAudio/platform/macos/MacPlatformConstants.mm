// The platform's values that portable code writes down itself (selectors, scopes, status
// codes, dictionary keys, data layouts), each tied to the system's own name for it. Nothing
// here runs: on a Mac the SDK's headers decide, so a value copied wrong fails the build
// instead of reaching the system. Attribute names, which the SDK gives as constant CFStrings
// that cannot be compared while compiling, are compared in Tests/platform/macos/.

#include <ApplicationServices/ApplicationServices.h>
#include <CoreAudio/CATapDescription.h>
#include <CoreAudio/CoreAudio.h>

#include <cstddef>
#include <string_view>

#include "platform/Accessibility.h"
#include "platform/AudioHardware.h"
#include "platform/PropertyList.h"

namespace kelvora {
namespace {

// Objects, scopes and the element.
static_assert(kAudioObjectUnknown == ::kAudioObjectUnknown);
static_assert(kAudioObjectSystemObject == static_cast<AudioObjectID>(::kAudioObjectSystemObject));
static_assert(scope::global == kAudioObjectPropertyScopeGlobal);
static_assert(scope::input == kAudioObjectPropertyScopeInput);
static_assert(scope::output == kAudioObjectPropertyScopeOutput);
// Every address the portable code builds names element 0.
static_assert(kAudioObjectPropertyElementMain == 0);

// Selectors.
static_assert(sel::defaultOutputDevice == kAudioHardwarePropertyDefaultOutputDevice);
static_assert(sel::deviceUID == kAudioDevicePropertyDeviceUID);
static_assert(sel::nominalSampleRate == kAudioDevicePropertyNominalSampleRate);
static_assert(sel::deviceIsAlive == kAudioDevicePropertyDeviceIsAlive);
static_assert(sel::tapFormat == kAudioTapPropertyFormat);
static_assert(sel::streams == kAudioDevicePropertyStreams);
static_assert(sel::virtualFormat == kAudioStreamPropertyVirtualFormat);
static_assert(sel::streamConfiguration == kAudioDevicePropertyStreamConfiguration);
static_assert(sel::ioProcStreamUsage == kAudioDevicePropertyIOProcStreamUsage);
static_assert(sel::processObjectList == kAudioHardwarePropertyProcessObjectList);
static_assert(sel::processIsRunningInput == kAudioProcessPropertyIsRunningInput);
static_assert(sel::processPID == kAudioProcessPropertyPID);
static_assert(sel::processBundleID == kAudioProcessPropertyBundleID);

// Status codes.
static_assert(noErr == kAudioHardwareNoError);
static_assert(status::permissionWho == kAudioHardwareUnknownPropertyError);
static_assert(status::permissionNope == kAudioHardwareIllegalOperationError);
static_assert(status::permissionDenied == kAudioDevicePermissionsError);
static_assert(status::unknownProperty == kAudioHardwareUnknownPropertyError);
static_assert(status::badObject == kAudioHardwareBadObjectError);
static_assert(status::badPropertySize == kAudioHardwareBadPropertySizeError);
static_assert(status::illegalOperation == kAudioHardwareIllegalOperationError);
static_assert(status::unspecified == kAudioHardwareUnspecifiedError);
static_assert(status::badDevice == kAudioHardwareBadDeviceError);
static_assert(status::unsupportedFormat == kAudioDeviceUnsupportedFormatError);

// Formats.
static_assert(kAudioFormatLinearPCM == ::kAudioFormatLinearPCM);
static_assert(kAudioFormatFlagIsFloat == ::kAudioFormatFlagIsFloat);
static_assert(kAudioFormatFlagIsBigEndian == ::kAudioFormatFlagIsBigEndian);
static_assert(kAudioFormatFlagIsSignedInteger == ::kAudioFormatFlagIsSignedInteger);
static_assert(kAudioFormatFlagIsPacked == ::kAudioFormatFlagIsPacked);
static_assert(kAudioFormatFlagIsNonInterleaved == ::kAudioFormatFlagIsNonInterleaved);

// The I/O block's time stamps: the flags pass through as they are.
static_assert(kAudioTimeStampSampleTimeValid == ::kAudioTimeStampSampleTimeValid);

// The stream description, field by field: property data is copied into ours as bytes.
using HalDescription = ::AudioStreamBasicDescription;
using OurDescription = AudioStreamBasicDescription;
static_assert(sizeof(OurDescription) == sizeof(HalDescription));
static_assert(offsetof(OurDescription, sampleRate) == offsetof(HalDescription, mSampleRate));
static_assert(offsetof(OurDescription, formatID) == offsetof(HalDescription, mFormatID));
static_assert(offsetof(OurDescription, formatFlags) == offsetof(HalDescription, mFormatFlags));
static_assert(offsetof(OurDescription, bytesPerPacket) ==
              offsetof(HalDescription, mBytesPerPacket));
static_assert(offsetof(OurDescription, framesPerPacket) ==
              offsetof(HalDescription, mFramesPerPacket));
static_assert(offsetof(OurDescription, bytesPerFrame) == offsetof(HalDescription, mBytesPerFrame));
static_assert(offsetof(OurDescription, channelsPerFrame) ==
              offsetof(HalDescription, mChannelsPerFrame));
static_assert(offsetof(OurDescription, bitsPerChannel) ==
              offsetof(HalDescription, mBitsPerChannel));

// The stream-usage record the capture writes by hand: the proc at 0, the count at 8, one
// 4-byte flag per stream from 12.
static_assert(offsetof(AudioHardwareIOProcStreamUsage, mIOProc) == 0);
static_assert(sizeof(AudioHardwareIOProcStreamUsage::mIOProc) == 8);
static_assert(offsetof(AudioHardwareIOProcStreamUsage, mNumberStreams) == 8);
static_assert(offsetof(AudioHardwareIOProcStreamUsage, mStreamIsOn) == 12);
static_assert(sizeof(AudioHardwareIOProcStreamUsage::mStreamIsOn[0]) == 4);

// The tap description.
static_assert(tapUnmuted == CATapUnmuted);

// The aggregate device's dictionary keys: C strings in the SDK.
static_assert(aggkey::name == std::string_view(kAudioAggregateDeviceNameKey));
static_assert(aggkey::uid == std::string_view(kAudioAggregateDeviceUIDKey));
static_assert(aggkey::mainSubDevice == std::string_view(kAudioAggregateDeviceMainSubDeviceKey));
static_assert(aggkey::isPrivate == std::string_view(kAudioAggregateDeviceIsPrivateKey));
static_assert(aggkey::isStacked == std::string_view(kAudioAggregateDeviceIsStackedKey));
static_assert(aggkey::tapAutoStart == std::string_view(kAudioAggregateDeviceTapAutoStartKey));
static_assert(aggkey::subDeviceList == std::string_view(kAudioAggregateDeviceSubDeviceListKey));
static_assert(aggkey::tapList == std::string_view(kAudioAggregateDeviceTapListKey));
static_assert(aggkey::subDeviceUID == std::string_view(kAudioSubDeviceUIDKey));
static_assert(aggkey::subTapUID == std::string_view(kAudioSubTapUIDKey));
static_assert(aggkey::subTapDriftCompensation ==
              std::string_view(kAudioSubTapDriftCompensationKey));

// Accessibility result codes.
static_assert(axerr::success == kAXErrorSuccess);
static_assert(axerr::failure == kAXErrorFailure);
static_assert(axerr::illegalArgument == kAXErrorIllegalArgument);
static_assert(axerr::invalidElement == kAXErrorInvalidUIElement);
static_assert(axerr::cannotComplete == kAXErrorCannotComplete);
static_assert(axerr::attributeUnsupported == kAXErrorAttributeUnsupported);
static_assert(axerr::apiDisabled == kAXErrorAPIDisabled);
static_assert(axerr::noValue == kAXErrorNoValue);

}  // namespace
}  // namespace kelvora
