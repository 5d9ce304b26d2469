#pragma once
// One generation of the capture's device graph: the process tap, the private aggregate
// device around it, the I/O proc on that device and the property listeners that watch them.
// Each object is kept the moment it exists, so teardown() can release a graph that failed
// half-way, always in the one safe order. Used on the controller's `control` queue only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioHardware.h"
#include "platform/Dispatch.h"

namespace kelvora {

class DeviceGraph {
  public:
    static constexpr const char* TAP_NAME = "KelvoraSystemAudioTap";
    static constexpr const char* AGGREGATE_NAME = "KelvoraSystemAudioAggregate";

    struct TapStream {
        AudioObjectID id = 0;
        AudioStreamBasicDescription format{};
    };

    // `control` is the queue the listeners run on; `io` the one the I/O callback runs on.
    DeviceGraph(std::shared_ptr<AudioHardware> hardware, std::shared_ptr<Queue> control,
                std::shared_ptr<Queue> io);
    DeviceGraph(const DeviceGraph&) = delete;
    DeviceGraph& operator=(const DeviceGraph&) = delete;

    // The steps of a build. Each throws the CaptureFailure its step fails with.

    // A private stereo tap of everything played, with a fresh UUID; returns the tap's UUID.
    std::string createTap();
    // The private aggregate device clocked by the output device `outputUID`, carrying the tap.
    void createAggregate(const std::string& outputUID, const std::string& tapUUID);
    AudioStreamBasicDescription readTapFormat() const;
    // The aggregate's last input stream (the tap's) and its virtual format.
    std::optional<TapStream> readTapStream() const;
    // The aggregate's input buffer count; 0 when it cannot be read.
    std::uint32_t inputBufferCount() const;
    // Registers the I/O callback on the aggregate device, on `io`.
    void createIOProc(IOBlock block);
    // Tells the device that the callback uses only the tap's stream; the first failing status.
    OSStatus restrictStreamUsage();
    void start();
    // Registers a listener for the graph's life; a refused registration is skipped.
    void watch(AudioObjectID object, PropertyAddress address, ListenerBlock listener);

    // Listeners, I/O proc (stop, destroy), drain of `io`, aggregate device, tap; then the
    // objects of graphs retired earlier whose release is still waiting for `io`. With nothing
    // built it does nothing. It waits for the I/O callback, and so for a write the callback
    // is making: the process is ending, and the caller has told the sink to give up on a
    // reader that does not read.
    void teardown();
    // The same order, without waiting on `control` for the I/O callback: a callback held up
    // by a reader that has stopped reading would hold up every other task there (status
    // lines, the next build). The aggregate device and the tap are released on `control`
    // once `io` has run what was queued before; until then they stay alive beside the next
    // generation.
    void retire();
    // Graphs retired and not yet released.
    std::size_t retiredCount() const { return retired_->size(); }

    AudioObjectID tap() const { return tap_; }
    AudioObjectID aggregate() const { return aggregate_; }
    std::size_t listenerCount() const { return listeners_.size(); }

  private:
    struct Listener {
        AudioObjectID object;
        PropertyAddress address;
        ListenerBlock block;
    };

    // The aggregate device and tap of a retired graph, released once `io` has drained.
    struct Retired {
        std::uint64_t id;
        AudioObjectID aggregate;
        AudioObjectID tap;
    };
    void stopListenersAndProc();
    static void release(AudioHardware& hw, const Retired& r);

    std::shared_ptr<AudioHardware> hw_;
    std::shared_ptr<Queue> control_;
    std::shared_ptr<Queue> io_;
    // Touched on `control` only; shared with the releases on their way there.
    std::shared_ptr<std::vector<Retired>> retired_ = std::make_shared<std::vector<Retired>>();
    std::uint64_t nextRetiredId_ = 1;
    AudioObjectID tap_ = 0;
    AudioObjectID aggregate_ = 0;
    std::optional<IOProcID> proc_;
    std::vector<Listener> listeners_;
};

// Reads of the devices the graph is built around.
std::optional<AudioObjectID> defaultOutputDevice(AudioHardware& hw);
std::optional<std::string> deviceUID(AudioHardware& hw, AudioObjectID device);
std::optional<double> nominalRate(AudioHardware& hw, AudioObjectID device);

}  // namespace kelvora
