#pragma once
// The audio hardware seam on a PulseAudio server (PipeWire's pulse server too), through
// libpulse's threaded main loop. What each HAL object means here is in PulseModel.h.
//
// Properties are answered at once from a mirror of the server's state that the server's
// subscription events keep current; listeners are fed from the same events, on their
// queue. Only connecting, creating an aggregate's record stream and starting it wait for
// the server, each for at most `operationTimeout`, then fail with an error status: a
// server that goes away is a lost output device, never a hang. The connection is made on
// first use and retried (at most once per `reconnectInterval`) by reads of the system
// object after it was lost.
//
// Recorded fragments reach an I/O proc's block on its queue from a preallocated ring of
// buffers, so delivery allocates nothing in the steady state; a block that falls more than
// the ring behind loses the fragments that do not fit, and the capture's timeline pads the
// gap.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/AudioHardware.h"
#include "platform/Dispatch.h"

namespace kelvora {

class PulseAudioHardware final : public AudioHardware {
  public:
    struct Options {
        // Empty: libpulse's default (PULSE_SERVER, then the user's server).
        std::string server;
        Nanos operationTimeout = 2 * NANOS_PER_SECOND;
        Nanos reconnectInterval = NANOS_PER_SECOND;
    };

    // Frames one ring buffer holds, and the ring's length, per I/O proc.
    static constexpr std::uint32_t SLOT_FRAMES = 2048;
    static constexpr std::uint32_t SLOTS = 32;

    PulseAudioHardware(std::shared_ptr<Dispatch> dispatch, Options options);
    explicit PulseAudioHardware(std::shared_ptr<Dispatch> dispatch)
        : PulseAudioHardware(std::move(dispatch), Options{}) {}
    ~PulseAudioHardware() override;
    PulseAudioHardware(const PulseAudioHardware&) = delete;
    PulseAudioHardware& operator=(const PulseAudioHardware&) = delete;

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

    // ---- for tests and diagnostics ----
    // Connects if needed (within the limits above); true when connected.
    bool connect();
    // Fragments lost because an I/O proc's ring was full, over all procs so far.
    std::uint64_t overruns() const;
    // String references handed out and not yet released.
    std::size_t liveStrings() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The helper's audio hardware on Linux. Never fails: without a reachable server its
// operations fail, so the capture finds no output device and nobody uses the microphone.
std::shared_ptr<AudioHardware> makePulseAudioHardware(std::shared_ptr<Dispatch> dispatch);

}  // namespace kelvora
