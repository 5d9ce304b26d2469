#pragma once
// The audio hardware seam: the HAL operations the capture and the microphone watcher use,
// one for one, with raw property data as bytes and four-character selectors, so that the
// logic computes exactly what it would against the real HAL (data size / 4, the first word
// of a buffer list, 40-byte stream descriptions, 8-byte string references).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Dispatch.h"

namespace kelvora {

using AudioObjectID = std::uint32_t;
using OSStatus = std::int32_t;
using FourCC = std::uint32_t;
// Opaque, pointer-sized; 0 is "no proc".
using IOProcID = std::uint64_t;

constexpr FourCC fourCC(const char (&s)[5]) {
    return (static_cast<FourCC>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<FourCC>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<FourCC>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<FourCC>(static_cast<unsigned char>(s[3]));
}

// The four characters of a code, for messages and scenario files.
std::string fourCCText(FourCC code);

inline constexpr OSStatus noErr = 0;
inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

namespace sel {
inline constexpr FourCC defaultOutputDevice = fourCC("dOut");
inline constexpr FourCC deviceUID = fourCC("uid ");
inline constexpr FourCC nominalSampleRate = fourCC("nsrt");
inline constexpr FourCC deviceIsAlive = fourCC("livn");
inline constexpr FourCC tapFormat = fourCC("tfmt");
inline constexpr FourCC streams = fourCC("stm#");
inline constexpr FourCC virtualFormat = fourCC("sfmt");
inline constexpr FourCC streamConfiguration = fourCC("slay");
inline constexpr FourCC ioProcStreamUsage = fourCC("suse");
inline constexpr FourCC processObjectList = fourCC("prs#");
inline constexpr FourCC processIsRunningInput = fourCC("piri");
inline constexpr FourCC processPID = fourCC("ppid");
inline constexpr FourCC processBundleID = fourCC("pbid");
}  // namespace sel

namespace scope {
inline constexpr FourCC global = fourCC("glob");
inline constexpr FourCC input = fourCC("inpt");
inline constexpr FourCC output = fourCC("outp");
}  // namespace scope

// The platform's values, each checked against the system's name for it when the Apple build
// compiles platform/macos/MacPlatformConstants.mm.
namespace status {
// A tap refused by the privacy system: the HAL answers with one of its generic codes...
inline constexpr OSStatus permissionWho = static_cast<OSStatus>(fourCC("who?"));
inline constexpr OSStatus permissionNope = static_cast<OSStatus>(fourCC("nope"));
// ...or with its own "the process doesn't have permission" (kAudioDevicePermissionsError).
inline constexpr OSStatus permissionDenied = static_cast<OSStatus>(fourCC("!hog"));
inline constexpr OSStatus unknownProperty = static_cast<OSStatus>(fourCC("who?"));
inline constexpr OSStatus badObject = static_cast<OSStatus>(fourCC("!obj"));
inline constexpr OSStatus badPropertySize = static_cast<OSStatus>(fourCC("!siz"));
inline constexpr OSStatus illegalOperation = static_cast<OSStatus>(fourCC("nope"));
inline constexpr OSStatus unspecified = static_cast<OSStatus>(fourCC("what"));
inline constexpr OSStatus badDevice = static_cast<OSStatus>(fourCC("!dev"));
inline constexpr OSStatus unsupportedFormat = static_cast<OSStatus>(fourCC("!dat"));
}  // namespace status

struct PropertyAddress {
    FourCC selector = 0;
    FourCC scope = scope::global;
    std::uint32_t element = 0;
    bool operator==(const PropertyAddress&) const = default;
};

// The platform's 40-byte stream description.
struct AudioStreamBasicDescription {
    double sampleRate = 0;
    std::uint32_t formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t reserved = 0;
    bool operator==(const AudioStreamBasicDescription&) const = default;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

inline constexpr std::uint32_t kAudioFormatLinearPCM = fourCC("lpcm");
inline constexpr std::uint32_t kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr std::uint32_t kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr std::uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

// The platform's buffer list: a count, then that many buffers (same layout as the HAL's,
// so that 'slay' data can be read as bytes and its first word is the count).
struct AudioBuffer {
    std::uint32_t numberChannels;
    std::uint32_t dataByteSize;
    void* data;
};
static_assert(sizeof(AudioBuffer) == 16);

struct AudioBufferList {
    std::uint32_t numberBuffers;
    AudioBuffer buffers[1];  // numberBuffers of them; the storage is allocated to fit

    static constexpr std::size_t bytesFor(std::uint32_t count) {
        return offsetof(AudioBufferList, buffers) + sizeof(AudioBuffer) * (count == 0 ? 1 : count);
    }
};

// Owns storage for a buffer list of a given buffer count (and, optionally, sample data).
class AudioBufferListStorage {
  public:
    explicit AudioBufferListStorage(std::uint32_t count = 0);
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(bytes_.data()); }
    const AudioBufferList* list() const {
        return reinterpret_cast<const AudioBufferList*>(bytes_.data());
    }
    AudioBuffer& operator[](std::uint32_t i) { return list()->buffers[i]; }
    std::uint32_t count() const { return list()->numberBuffers; }

  private:
    std::vector<std::max_align_t> bytes_;
};

struct AudioTimeStamp {
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    std::uint32_t flags = 0;
};
// AudioTimeStamp::flags: sampleTime holds the device's sample time.
inline constexpr std::uint32_t kAudioTimeStampSampleTimeValid = 1u << 0;

// A string handed out with ownership (8 bytes in property data); release with
// AudioHardware::releaseString.
struct HardwareString {
    std::string text;
};
using StringRef = const HardwareString*;

struct TapDescription {
    // A stereo global tap that excludes the listed processes (none: everything played).
    std::vector<AudioObjectID> excludedProcesses;
    std::string uuid;  // lower- or upper-case string form
    std::string name;
    bool isPrivate = false;
    int muteBehavior = 0;  // tapUnmuted: the tapped audio still plays
};

// The tap mute behaviour under which the tapped audio still plays (CATapUnmuted).
inline constexpr int tapUnmuted = 0;

struct AggregateDescription {
    struct SubDevice {
        std::string uid;
    };
    struct Tap {
        bool drift = false;
        std::string uid;
    };
    std::string name;
    std::string uid;
    std::string master;
    bool isPrivate = false;
    bool stacked = false;
    bool tapAutoStart = false;
    std::vector<SubDevice> subdevices;
    std::vector<Tap> taps;
};

// Called on the proc's queue each I/O cycle: now, input list, input time, output list,
// output time.
using IOBlock = std::function<void(Nanos, const AudioBufferList*, const AudioTimeStamp*,
                                   AudioBufferList*, const AudioTimeStamp*)>;
// Listener blocks are identified by their pointer, as the platform identifies blocks.
using ListenerBlock = std::shared_ptr<const std::function<void()>>;

class AudioHardware {
  public:
    virtual ~AudioHardware() = default;

    virtual OSStatus createProcessTap(const TapDescription& description, AudioObjectID* outTap) = 0;
    virtual OSStatus destroyProcessTap(AudioObjectID tap) = 0;
    virtual OSStatus createAggregateDevice(const AggregateDescription& description,
                                           AudioObjectID* outDevice) = 0;
    virtual OSStatus destroyAggregateDevice(AudioObjectID device) = 0;

    virtual OSStatus createIOProcIDWithBlock(IOProcID* outProc, AudioObjectID device,
                                             std::shared_ptr<Queue> queue, IOBlock block) = 0;
    virtual OSStatus destroyIOProcID(AudioObjectID device, IOProcID proc) = 0;
    virtual OSStatus deviceStart(AudioObjectID device, IOProcID proc) = 0;
    virtual OSStatus deviceStop(AudioObjectID device, IOProcID proc) = 0;

    virtual OSStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                         std::uint32_t* outSize) = 0;
    // *ioSize: room in `data` on entry, bytes written on return.
    virtual OSStatus getPropertyData(AudioObjectID object, const PropertyAddress& address,
                                     std::uint32_t* ioSize, void* data) = 0;
    virtual OSStatus setPropertyData(AudioObjectID object, const PropertyAddress& address,
                                     std::uint32_t size, const void* data) = 0;

    virtual OSStatus addPropertyListenerBlock(AudioObjectID object, const PropertyAddress& address,
                                              std::shared_ptr<Queue> queue,
                                              ListenerBlock listener) = 0;
    virtual OSStatus removePropertyListenerBlock(AudioObjectID object,
                                                 const PropertyAddress& address,
                                                 std::shared_ptr<Queue> queue,
                                                 ListenerBlock listener) = 0;

    // Releases a string reference handed out in property data (CFRelease).
    virtual void releaseString(StringRef string) = 0;
};

}  // namespace kelvora
