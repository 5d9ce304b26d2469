#pragma once
// The ring that carries recorded fragments from the main loop's thread to an I/O proc's
// block on its queue, allocating nothing once made.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/AudioHardware.h"
#include "platform/Dispatch.h"

namespace kelvora {

// One I/O proc: recorded fragments go into a ring of buffers made up front and reach the
// block on the proc's queue. The producer runs on the main loop's thread with its lock
// held; the consumer on the queue hands a slot back once its block returned.
//
// The server hands over a fragment every few milliseconds whatever the stream asks; they are
// gathered into buffers of `batchFrames` before the block's queue is woken, so that the
// queue's thread wakes a few times per I/O period of the device, not once per fragment.
class PulseDelivery {
  public:
    PulseDelivery(IOBlock block, std::shared_ptr<Queue> queue, AudioObjectID device,
                  std::uint32_t channels, std::uint32_t batchFrames);

    // Main loop thread, lock held.
    void push(const unsigned char* data, std::size_t bytes, Nanos now);
    // The buffer being gathered goes to the block now (before a hole in the recording, or a
    // change of what the proc uses).
    void flush();
    // A hole in the recording, `bytes` long: what was gathered goes to the block, and the
    // stream's position moves on by the hole, so the next buffer's sample time tells the
    // block that much audio was lost.
    void skip(std::size_t bytes);
    // The buffer being gathered is dropped (the proc stops).
    void discard() { filled_ = 0; }
    void setEnabled(bool on);

    const std::shared_ptr<Queue> queue;
    const AudioObjectID device;
    IOProcID id = 0;
    // Guarded by the main loop's lock.
    bool running = false;
    std::uint64_t overruns = 0;

  private:
    struct Slot {
        std::vector<float> samples;
        AudioBufferListStorage list{1};
        std::uint32_t bytes = 0;
        bool empty = false;
        Nanos at = 0;
        double sampleTime = 0;
        std::atomic<bool> busy{false};
    };

    // On the proc's queue.
    void consume(std::uint32_t index);

    IOBlock block_;
    std::uint32_t channels_;
    std::uint32_t frameBytes_;
    std::size_t batchBytes_;
    std::unique_ptr<Slot[]> slots_;
    std::uint32_t next_ = 0;
    std::size_t filled_ = 0;  // bytes gathered in slots_[next_], not yet handed over
    bool enabled_ = true;     // the stream usage of its aggregate's input stream
    std::uint64_t frames_ = 0;
    AudioBufferListStorage output_{0};
};

}  // namespace kelvora
