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

    // Listeners, I/O proc (stop, destroy), drain of `io`, aggregate device, tap. With nothing
    // built it does nothing.
    void teardown();

    AudioObjectID tap() const { return tap_; }
    AudioObjectID aggregate() const { return aggregate_; }
    std::size_t listenerCount() const { return listeners_.size(); }

  private:
    struct Listener {
        AudioObjectID object;
        PropertyAddress address;
        ListenerBlock block;
    };

    std::shared_ptr<AudioHardware> hw_;
    std::shared_ptr<Queue> control_;
    std::shared_ptr<Queue> io_;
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
