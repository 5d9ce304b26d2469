#pragma once
// The simulated audio HAL: a system object with a default output device, devices with
// streams, process taps, aggregate devices built from their descriptions, I/O procs that
// deliver audio on their queue at the cadence of the device clock, property listeners, and
// audio process objects. Everything can be changed while it runs (from a test, or by the
// timed events of a scenario), every operation can be made to fail, and an account of the
// objects still alive lets tests prove that nothing was left behind.
//
// Thread-safe: the capture calls it from its control queue, delivery runs on each proc's
// queue, and scenario events on a queue of their own. Blocks and listeners are never called
// with the HAL's lock held.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AudioHardware.h"
#include "platform/Dispatch.h"
#include "platform/sim/SimAudioSignal.h"

namespace kelvora {

class Scenario;

// An input stream of a device of its own (a microphone); in an aggregate device it comes
// before the tap's stream.
struct SimInputStream {
    AudioStreamBasicDescription format = simStreamFormat(48000, 1, SimSampleType::float32, true);
    SimSignal signal;
};

struct SimDevice {
    std::string uid;
    double nominalRate = 48000;
    bool alive = true;
    // Frames per second its clock really delivers when it clocks I/O; absent: the nominal
    // rate. (A device may announce 48000 and deliver 44100.)
    std::optional<double> deliveryRate;
    // How often it calls its I/O procs.
    Nanos ioPeriod = 10 * NANOS_PER_MILLI;
    std::vector<SimInputStream> inputStreams;
    std::uint32_t outputStreams = 1;
    std::uint32_t outputChannels = 2;
};

// An audio process object ('prs#' on the system object).
struct SimProcessObject {
    std::string name;     // how scenario events refer to it
    bool present = true;  // listed in 'prs#'
    bool runningInput = true;
    OSStatus runningInputStatus = noErr;
    std::int32_t pid = 0;
    OSStatus pidStatus = noErr;
    std::optional<std::string> bundleID;  // absent: the query answers a null reference
    OSStatus bundleIDStatus = noErr;
};

enum class HalOp {
    createProcessTap,
    destroyProcessTap,
    createAggregateDevice,
    destroyAggregateDevice,
    createIOProcID,
    destroyIOProcID,
    deviceStart,
    deviceStop,
    getPropertyDataSize,
    getPropertyData,
    setPropertyData,
    addPropertyListener,
    removePropertyListener,
};
const char* halOpName(HalOp op);

enum class SimObjectKind { system, device, tap, aggregate, stream, process };

// A failure to inject. A call matches when its operation and every filter given match; the
// first `skip` matching calls go through, the next `times` (absent: all) fail.
struct SimFault {
    HalOp op = HalOp::getPropertyData;
    // The status answered. For creations with `zeroId`, this status (0 included) comes back
    // with an ID of 0 and nothing is created.
    OSStatus status = status::unspecified;
    bool zeroId = false;
    // getPropertyDataSize only: answer success with this byte size instead of failing.
    std::optional<std::uint32_t> size;
    std::optional<FourCC> selector;
    std::optional<FourCC> scope;
    std::optional<AudioObjectID> object;
    std::optional<SimObjectKind> objectKind;
    std::uint32_t skip = 0;
    std::optional<std::uint32_t> times;
    // How long the call blocks its caller before it answers, in real time: a HAL that hangs
    // (every other call waits for it too). Nothing on virtual time, where no thread may block.
    Nanos takes = 0;
};

struct SimAudioConfig {
    // Empty: one device "sim-output" at 48000 Hz.
    std::vector<SimDevice> devices;
    // UID of the default output device; absent: the first device; "": none.
    std::optional<std::string> defaultOutput;
    // The format of new taps. A sample rate of 0 follows the default output device's
    // nominal rate (as the system's mix does).
    AudioStreamBasicDescription tapFormat = simStreamFormat(0, 2, SimSampleType::float32, true);
    // What a tap's stream in an aggregate announces as its virtual format; absent: the
    // tap's format. A sample rate of 0 takes the tap's.
    std::optional<AudioStreamBasicDescription> tapStreamFormat;
    // What the computer plays, as the tap hears it.
    SimSignal signal;
    std::vector<SimProcessObject> processes;
    std::vector<SimFault> faults;
};

// Objects alive now. Strings are references handed out in property data and not yet
// released.
struct SimAudioLive {
    std::size_t taps = 0;
    std::size_t aggregates = 0;
    std::size_t procs = 0;
    std::size_t startedProcs = 0;
    std::size_t listeners = 0;
    std::size_t strings = 0;
    bool operator==(const SimAudioLive&) const = default;
};

struct SimStreamUsage {
    AudioObjectID device = 0;
    FourCC scope = 0;
    IOProcID proc = 0;
    std::vector<std::uint32_t> flags;
    OSStatus status = noErr;
    bool operator==(const SimStreamUsage&) const = default;
};

struct SimListener {
    AudioObjectID object = 0;
    PropertyAddress address;
    std::string queueLabel;
};

struct SimHalCall {
    HalOp op;
    AudioObjectID object = 0;  // device, tap, aggregate or property object
    PropertyAddress address;   // property operations
    OSStatus status = noErr;
};

class SimAudioHardware final : public AudioHardware,
                               public std::enable_shared_from_this<SimAudioHardware> {
  public:
    explicit SimAudioHardware(std::shared_ptr<Dispatch> dispatch, SimAudioConfig config = {});
    ~SimAudioHardware() override;
    SimAudioHardware(const SimAudioHardware&) = delete;
    SimAudioHardware& operator=(const SimAudioHardware&) = delete;

    // From the "audio" section of a scenario (defaults when it has none), with its timed
    // events scheduled from now on the dispatch clock (those at 0 applied at once).
    // Throws ScenarioError.
    static std::shared_ptr<SimAudioHardware> fromScenario(const Scenario& scenario,
                                                          std::shared_ptr<Dispatch> dispatch);

    // ---- the HAL ----
    OSStatus createProcessTap(const TapDescription& description, AudioObjectID* outTap) override;
    OSStatus destroyProcessTap(AudioObjectID tap) override;
    OSStatus createAggregateDevice(const AggregateDescription& description,
                                   AudioObjectID* outDevice) override;
    OSStatus destroyAggregateDevice(AudioObjectID device) override;
    OSStatus createIOProcIDWithBlock(IOProcID* outProc, AudioObjectID device,
                                     std::shared_ptr<Queue> queue, IOBlock block) override;
    OSStatus destroyIOProcID(AudioObjectID device, IOProcID proc) override;
    OSStatus deviceStart(AudioObjectID device, IOProcID proc) override;
    OSStatus deviceStop(AudioObjectID device, IOProcID proc) override;
    OSStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                 std::uint32_t* outSize) override;
    OSStatus getPropertyData(AudioObjectID object, const PropertyAddress& address,
                             std::uint32_t* ioSize, void* data) override;
    OSStatus setPropertyData(AudioObjectID object, const PropertyAddress& address,
                             std::uint32_t size, const void* data) override;
    OSStatus addPropertyListenerBlock(AudioObjectID object, const PropertyAddress& address,
                                      std::shared_ptr<Queue> queue,
                                      ListenerBlock listener) override;
    OSStatus removePropertyListenerBlock(AudioObjectID object, const PropertyAddress& address,
                                         std::shared_ptr<Queue> queue,
                                         ListenerBlock listener) override;
    void releaseString(StringRef string) override;

    // ---- changes (listeners of the changed properties are notified) ----
    AudioObjectID addDevice(SimDevice device);
    AudioObjectID deviceID(std::string_view uid) const;  // 0 when unknown
    void setDefaultOutput(AudioObjectID device);         // 0: none
    void setNominalRate(AudioObjectID device, double rate);
    void setAlive(AudioObjectID device, bool alive);
    // A change notice for a property whose value did not change (the HAL sends those too).
    void notifyUnchanged(AudioObjectID object, FourCC selector);
    void setDeliveryRate(AudioObjectID device, std::optional<double> rate);
    // New taps and every live one (sample rate 0 follows the default output).
    void setTapFormat(const AudioStreamBasicDescription& format);
    void setTapStreamFormat(std::optional<AudioStreamBasicDescription> format);
    // Deliver the tap's buffers interleaved (true) or planar (false) whatever the formats
    // say; absent: as the tap's format says.
    void setBufferLayout(std::optional<bool> interleaved);
    // Callbacks keep coming but carry only empty buffers (no data, size 0).
    void setEmptyBuffers(bool empty);
    // No callbacks at all (the device clock runs on; the audio of the stall is lost).
    void setStalled(bool stalled);
    void stallFor(Nanos duration);
    void setSignal(SimSignal signal);

    AudioObjectID addProcessObject(SimProcessObject process);
    AudioObjectID processObjectID(std::string_view name) const;  // 0 when unknown
    void updateProcessObject(AudioObjectID process,
                             const std::function<void(SimProcessObject&)>& change);

    void injectFault(SimFault fault);
    void clearFaults();

    // Runs a change `at` after this HAL was made, on a queue of its own (at 0: now, on the
    // caller's thread). Needs the HAL to be owned by a shared_ptr; nothing runs once it is
    // gone.
    void scheduleChange(Nanos at, std::function<void(SimAudioHardware&)> change);

    // ---- what happened ----
    SimAudioLive live() const;
    std::vector<TapDescription> createdTaps() const;
    std::vector<AggregateDescription> createdAggregates() const;
    // Every 'suse' write, in order, failed ones included.
    std::vector<SimStreamUsage> streamUsageWrites() const;
    std::vector<SimListener> listeners() const;
    AudioObjectID defaultOutput() const;
    // Taps, aggregates and the input streams of an aggregate, live now.
    std::vector<AudioObjectID> taps() const;
    std::vector<AudioObjectID> aggregates() const;
    std::vector<AudioObjectID> inputStreams(AudioObjectID aggregate) const;
    // I/O cycles that called a block, and frames carried by them.
    std::uint64_t callbacks() const;
    std::uint64_t deliveredFrames() const;
    // Every HAL call with its answer, once logging is on (off by default: a long run would
    // only grow it).
    void setCallLogging(bool on);
    std::vector<SimHalCall> calls() const;

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace kelvora
