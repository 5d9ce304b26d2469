#pragma once
// What the audio hardware seam looks like on a PulseAudio (or PipeWire-pulse) server: a
// mirror of the server's sinks, sources and recording streams, plus the taps and aggregate
// devices we made, answering the HAL's properties from that mirror. It knows nothing of
// libpulse, so it can be driven by hand in tests; PulseAudioHardware feeds it from the
// server's introspection replies and subscription events.
//
// Meaning: the default output device is the default sink (its name is the UID, its rate
// the nominal rate, its presence the alive flag); a process tap is the monitor of a sink;
// an aggregate device is one float32 record stream on the monitor of its master sink, which
// is its only input stream; process objects are the recording streams that are not on a
// monitor source.
//
// Not thread-safe: the owner guards it.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/AudioHardware.h"
#include "platform/PropertyStore.h"

namespace kelvora {

// Object IDs carry their kind in the top four bits, so a sink, a tap, an aggregate, its
// stream and a process object never share an ID, whatever the server's indices.
enum class PulseObjectKind : std::uint32_t {
    system = 0,
    sink = 1,
    tap = 2,
    aggregate = 3,
    stream = 4,
    process = 5,
};
inline constexpr std::uint32_t PULSE_KIND_SHIFT = 28;
inline constexpr std::uint32_t PULSE_INDEX_MASK = (1u << PULSE_KIND_SHIFT) - 1;

// 0 when `n` does not fit below the kind bits.
AudioObjectID pulseObjectID(PulseObjectKind kind, std::uint32_t n);
PulseObjectKind pulseObjectKind(AudioObjectID id);
std::uint32_t pulseObjectIndex(AudioObjectID id);

// Statuses of our own, beside the HAL's.
namespace pulse_status {
// No sound server connection.
inline constexpr OSStatus notRunning = static_cast<OSStatus>(fourCC("stop"));
// The server did not answer within the operation's time limit.
inline constexpr OSStatus timedOut = static_cast<OSStatus>(fourCC("tmo!"));
}  // namespace pulse_status

struct PulseSink {
    std::uint32_t index = 0;
    std::string name;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::vector<int> channelMap;  // the server's channel positions, one per channel
    std::string monitorSource;
};

struct PulseSource {
    std::uint32_t index = 0;
    bool monitor = false;
};

// A recording stream.
struct PulseSourceOutput {
    std::uint32_t index = 0;
    std::uint32_t source = 0;
    bool corked = false;
    std::optional<std::string> processID;      // application.process.id
    std::optional<std::string> applicationID;  // application.id
    std::optional<std::string> processBinary;  // application.process.binary
};

// float32, native endian, packed, interleaved: what our record streams deliver.
AudioStreamBasicDescription pulseFloatFormat(double rate, std::uint32_t channels);

// A property's value, as every audio hardware answers it.
using PulsePropertyValue = PropertyValue;

class PulseModel {
  public:
    // Record fragments of about 10 ms.
    // I/O periods of a device per second: a record stream asks the server for fragments
    // this long, and the I/O proc's block is called with buffers this long (40 ms).
    static constexpr std::uint32_t FRAGMENTS_PER_SECOND = 25;
    static std::uint32_t framesPerBuffer(std::uint32_t rate) {
        return std::max(rate / FRAGMENTS_PER_SECOND, 1u);
    }

    struct Aggregate {
        std::string uid;
        std::uint32_t sink = 0;  // index of the master (clocking) sink
        AudioObjectID tap = 0;   // 0: none, and then no input stream
        AudioObjectID stream = 0;
        std::uint32_t rate = 0;  // the record stream's spec, fixed at creation
        std::uint32_t channels = 0;
    };

    // ---- the server's state ----
    bool connected() const { return connected_; }
    // Connected: what the server tells from now on is the truth. Disconnected: everything
    // the server had told is forgotten; our taps and aggregates stay until destroyed.
    void setConnected(bool connected);
    void setDefaultSink(std::string name) { defaultSink_ = std::move(name); }
    void putSink(PulseSink sink);
    void removeSink(std::uint32_t index);
    void putSource(PulseSource source);
    void removeSource(std::uint32_t index);
    void putSourceOutput(PulseSourceOutput output);
    void removeSourceOutput(std::uint32_t index);

    const PulseSink* defaultSink() const;
    const PulseSink* sinkByName(std::string_view name) const;
    const PulseSink* sinkByIndex(std::uint32_t index) const;

    // ---- our objects ----
    // 0 when the UUID is empty or taken (compared without case).
    AudioObjectID addTap(std::string uuid, std::uint32_t sinkIndex);
    bool removeTap(AudioObjectID tap);
    AudioObjectID tapByUUID(std::string_view uuid) const;
    // Sets `stream` (when it has a tap) and returns the aggregate's ID; 0 when the UID is
    // empty or taken.
    AudioObjectID addAggregate(Aggregate aggregate);
    bool removeAggregate(AudioObjectID aggregate);
    const Aggregate* aggregate(AudioObjectID aggregate) const;
    // The aggregate whose input stream this is; 0 when none.
    AudioObjectID aggregateOfStream(AudioObjectID stream) const;

    bool exists(AudioObjectID object) const;

    // ---- properties ----
    OSStatus read(AudioObjectID object, const PropertyAddress& address,
                  PulsePropertyValue& value) const;

    // ---- change notices ----
    // (object, selector) of every watched property whose value changed since the last call
    // (a value that appears or goes away counts). Input streams are also named when their
    // clocking sink's rate changes, although their own format stays.
    std::vector<std::pair<AudioObjectID, FourCC>> takeChanges();

  private:
    using Key = std::pair<AudioObjectID, FourCC>;
    std::map<Key, std::optional<PulsePropertyValue>> watched() const;
    bool isProcessObject(const PulseSourceOutput& output) const;
    OSStatus readAggregate(AudioObjectID object, const PropertyAddress& address,
                           PulsePropertyValue& value) const;
    OSStatus readProcess(AudioObjectID object, FourCC selector, PulsePropertyValue& value) const;

    bool connected_ = false;
    std::string defaultSink_;
    std::map<std::uint32_t, PulseSink> sinks_;
    std::map<std::uint32_t, PulseSource> sources_;
    std::map<std::uint32_t, PulseSourceOutput> outputs_;

    struct Tap {
        std::string uuid;
        std::uint32_t sink = 0;
    };
    std::map<AudioObjectID, Tap> taps_;
    std::map<AudioObjectID, Aggregate> aggregates_;
    std::uint32_t nextTap_ = 1;
    std::uint32_t nextAggregate_ = 1;

    std::map<Key, std::optional<PulsePropertyValue>> published_;
};

}  // namespace kelvora
