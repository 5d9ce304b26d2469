#include "platform/linux/PulseDelivery.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/linux/PulseAudioHardware.h"

namespace kelvora {

PulseDelivery::PulseDelivery(IOBlock block, std::shared_ptr<Queue> procQueue,
                             AudioObjectID procDevice, std::uint32_t channels,
                             std::uint32_t batchFrames)
    : queue(std::move(procQueue)),
      device(procDevice),
      block_(std::move(block)),
      channels_(std::max(channels, 1u)),
      frameBytes_(4 * channels_),
      batchBytes_(std::size_t{std::clamp(batchFrames, 1u, PulseAudioHardware::SLOT_FRAMES)} *
                  frameBytes_),
      slots_(new Slot[PulseAudioHardware::SLOTS]) {
    for (std::uint32_t i = 0; i < PulseAudioHardware::SLOTS; ++i)
        slots_[i].samples.assign(std::size_t{PulseAudioHardware::SLOT_FRAMES} * channels_, 0);
}

// Main loop thread, lock held.
void PulseDelivery::push(const unsigned char* data, std::size_t bytes, Nanos now) {
    const std::size_t whole = bytes / frameBytes_ * frameBytes_;
    const std::size_t room = std::size_t{PulseAudioHardware::SLOT_FRAMES} * frameBytes_;
    for (std::size_t offset = 0; offset < whole;) {
        Slot& s = slots_[next_];
        const std::size_t piece = std::min(whole - offset, room - filled_);
        if (filled_ == 0) {
            if (s.busy.load(std::memory_order_acquire)) {
                // The block is a whole ring behind: this piece is lost, the timeline pads.
                ++overruns;
                frames_ += piece / frameBytes_;
                offset += piece;
                continue;
            }
            s.sampleTime = static_cast<double>(frames_);
            s.empty = !enabled_;
        }
        if (enabled_)
            std::memcpy(reinterpret_cast<unsigned char*>(s.samples.data()) + filled_, data + offset,
                        piece);
        filled_ += piece;
        s.at = now;
        frames_ += piece / frameBytes_;
        offset += piece;
        if (filled_ >= batchBytes_) flush();
    }
}

void PulseDelivery::flush() {
    if (filled_ == 0) return;
    Slot& s = slots_[next_];
    s.bytes = static_cast<std::uint32_t>(filled_);
    s.busy.store(true, std::memory_order_relaxed);
    const std::uint32_t index = next_;
    next_ = (next_ + 1) % PulseAudioHardware::SLOTS;
    filled_ = 0;
    // A pointer and an index: small and trivially copyable, so std::function keeps it inline
    // and the queue's ring takes it without allocating. The delivery outlives the task: it is
    // released through the same queue.
    auto task = [self = this, index] { self->consume(index); };
    static_assert(sizeof(task) <= 2 * sizeof(void*) &&
                  std::is_trivially_copyable_v<decltype(task)>);
    queue->async(task);
}

void PulseDelivery::skip(std::size_t bytes) {
    flush();
    frames_ += bytes / frameBytes_;
}

void PulseDelivery::setEnabled(bool on) {
    if (on == enabled_) return;
    flush();
    enabled_ = on;
}

// On the proc's queue.
void PulseDelivery::consume(std::uint32_t index) {
    Slot& s = slots_[index];
    AudioBufferList* list = s.list.list();
    list->buffers[0] = AudioBuffer{channels_, s.empty ? 0u : s.bytes,
                                   s.empty ? nullptr : static_cast<void*>(s.samples.data())};
    AudioTimeStamp time;
    time.sampleTime = s.sampleTime;
    time.hostTime = s.at;
    time.flags = 3;  // sample time and host time are valid
    block_(s.at, list, &time, output_.list(), &time);
    s.busy.store(false, std::memory_order_release);
}

}  // namespace kelvora
