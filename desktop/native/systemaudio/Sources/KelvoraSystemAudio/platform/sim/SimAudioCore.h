#pragma once
// The inside of SimAudioHardware, shared by its files: the objects it simulates, the state
// its lock guards, and the per-proc delivery state that only the proc's queue touches.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/PropertyStore.h"
#include "platform/sim/SimAudioHardware.h"
#include "platform/sim/VirtualDispatch.h"

namespace kelvora {

namespace simaudio {

inline constexpr FourCC kWildcard = fourCC("****");
inline constexpr std::uint32_t kWildcardElement = 0xFFFFFFFFu;

inline bool lowerEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The linear PCM sample type of a format by its flags and bits alone (the layout is
// decided separately, so a planar/interleaved flip keeps the samples).
std::optional<SimSampleType> sampleTypeOf(const AudioStreamBasicDescription& f);

struct Stream {
    AudioObjectID owner = 0;
    bool input = true;
    AudioStreamBasicDescription format;  // device streams and their copies in aggregates
    SimSignal signal;
    AudioObjectID tap = 0;  // a tap's stream in an aggregate: formats and audio from the tap
    bool orphaned = false;  // its tap was destroyed under it: silence in the last format
};

// How one input stream's audio arrives: its buffers and samples.
struct StreamShape {
    std::uint32_t channels = 1;
    bool interleaved = true;
    std::optional<SimSampleType> type;
    std::uint32_t frameBytes = 4;  // bytes of one frame in one of its buffers
    std::uint32_t bufferCount() const { return interleaved ? 1 : channels; }
};

struct Device {
    SimDevice cfg;
    std::vector<AudioObjectID> inputs, outputs;
};

struct Tap {
    TapDescription desc;
    AudioStreamBasicDescription format;
    bool followsOutput = false;
};

struct Aggregate {
    AggregateDescription desc;
    AudioObjectID master = 0;
    std::vector<AudioObjectID> inputs, outputs;
    std::map<FourCC, SimStreamUsage> usage;
};

struct Listener {
    AudioObjectID object;
    PropertyAddress address;
    std::shared_ptr<Queue> queue;
    ListenerBlock block;
};

struct FaultState {
    SimFault fault;
    std::uint32_t seen = 0;
    std::uint32_t fired = 0;
};

using Notes = std::vector<std::pair<std::shared_ptr<Queue>, ListenerBlock>>;

// One stream as one proc delivers it; touched only on the proc's queue.
struct DeliveryStream {
    StreamShape shape;
    std::uint32_t firstBuffer = 0;
    bool enabled = true;
    SimSignal signal;
    std::uint64_t signalKey = 0;
    SimSignalRenderer renderer;
};

struct ProcState {
    std::weak_ptr<SimAudioHardware::Core> core;
    IOProcID id = 0;
    AudioObjectID device = 0;
    std::shared_ptr<Queue> queue;
    IOBlock block;

    // Guarded by the core's lock.
    bool running = false;
    bool restart = false;
    Nanos startedAt = 0;
    std::shared_ptr<Timer> timer;

    // Only on the proc's queue: prebuilt buffers, rebuilt when the configuration changes.
    std::uint64_t version = 0;
    std::vector<DeliveryStream> streams;
    AudioBufferListStorage input{0};
    AudioBufferListStorage output{0};
    std::vector<std::max_align_t> storage;
    std::uint32_t capacity = 0;
    std::uint32_t periodFrames = 0;
    std::uint64_t rateMilliHz = 0;
    Nanos clockStart = 0;
    std::uint64_t clockFrames = 0;
    Nanos lastTick = 0;
    std::uint64_t sampleTime = 0;
};

// One I/O cycle of a started proc, on its queue.
void deliver(ProcState& p);

}  // namespace simaudio

struct SimAudioHardware::Core {
    using Stream = simaudio::Stream;
    using StreamShape = simaudio::StreamShape;
    using Device = simaudio::Device;
    using Tap = simaudio::Tap;
    using Aggregate = simaudio::Aggregate;
    using Listener = simaudio::Listener;
    using FaultState = simaudio::FaultState;
    using Notes = simaudio::Notes;
    using ProcState = simaudio::ProcState;

    explicit Core(std::shared_ptr<Dispatch> d)
        : dispatch(std::move(d)),
          realTime(dynamic_cast<VirtualDispatch*>(dispatch.get()) == nullptr) {}

    std::shared_ptr<Dispatch> dispatch;
    const bool realTime;  // a fault's `takes` blocks only a thread of the real clock
    std::shared_ptr<Queue> eventQueue;
    Nanos origin = 0;
    mutable std::mutex mutex;

    AudioObjectID nextID = 2;
    IOProcID nextProc = 0x7f0000001000ull;
    AudioObjectID defaultOutput = 0;
    std::map<AudioObjectID, Device> devices;
    std::map<AudioObjectID, Stream> streams;
    std::map<AudioObjectID, Tap> taps;
    std::map<AudioObjectID, Aggregate> aggregates;
    std::vector<std::pair<AudioObjectID, SimProcessObject>> processes;
    std::map<IOProcID, std::shared_ptr<ProcState>> procs;
    std::vector<Listener> listeners;
    StringTable strings;
    std::vector<FaultState> faults;

    AudioStreamBasicDescription tapFormat;
    std::optional<AudioStreamBasicDescription> tapStreamFormat;
    std::optional<bool> layout;
    bool emptyBuffers = false;
    bool stalled = false;
    std::uint64_t stallSeq = 0;
    SimSignal signal;
    std::uint64_t signalVersion = 1;
    // Bumped by every change that delivery depends on.
    std::uint64_t version = 1;

    std::vector<TapDescription> createdTaps;
    std::vector<AggregateDescription> createdAggregates;
    std::vector<SimStreamUsage> usageWrites;
    bool logging = false;
    std::vector<SimHalCall> calls;

    std::atomic<std::uint64_t> callbackCount{0};
    std::atomic<std::uint64_t> frameCount{0};

    // ---- helpers, all with the lock held ----

    AudioObjectID newID() { return nextID++; }

    AudioObjectID deviceByUID(std::string_view uid) const {
        for (const auto& [id, d] : devices) {
            if (d.cfg.uid == uid) return id;
        }
        return 0;
    }

    std::optional<SimObjectKind> kindOf(AudioObjectID id) const {
        if (id == kAudioObjectSystemObject) return SimObjectKind::system;
        if (devices.count(id)) return SimObjectKind::device;
        if (taps.count(id)) return SimObjectKind::tap;
        if (aggregates.count(id)) return SimObjectKind::aggregate;
        if (streams.count(id)) return SimObjectKind::stream;
        for (const auto& p : processes) {
            if (p.first == id) return SimObjectKind::process;
        }
        return std::nullopt;
    }

    SimProcessObject* process(AudioObjectID id) {
        for (auto& p : processes) {
            if (p.first == id) return &p.second;
        }
        return nullptr;
    }

    OSStatus logged(HalOp op, AudioObjectID object, const PropertyAddress* address,
                    OSStatus status) {
        if (logging) calls.push_back({op, object, address ? *address : PropertyAddress{}, status});
        return status;
    }

    // The fault that this call runs into, if any, once the time it takes has passed.
    std::optional<SimFault> fault(HalOp op, AudioObjectID object, const PropertyAddress* address) {
        for (auto& f : faults) {
            const SimFault& s = f.fault;
            if (s.op != op) continue;
            if (s.object && *s.object != object) continue;
            if (s.objectKind && kindOf(object) != s.objectKind) continue;
            if (s.selector && (!address || address->selector != *s.selector)) continue;
            if (s.scope && (!address || address->scope != *s.scope)) continue;
            if (f.seen++ < s.skip) continue;
            if (s.times && f.fired >= *s.times) continue;
            ++f.fired;
            if (s.takes > 0 && realTime)
                std::this_thread::sleep_for(std::chrono::nanoseconds(s.takes));
            return s;
        }
        return std::nullopt;
    }

    const Device* master(AudioObjectID deviceLike) const {
        if (auto d = devices.find(deviceLike); d != devices.end()) return &d->second;
        if (auto a = aggregates.find(deviceLike); a != aggregates.end()) {
            if (auto d = devices.find(a->second.master); d != devices.end()) return &d->second;
        }
        return nullptr;
    }

    const std::vector<AudioObjectID>* streamList(AudioObjectID deviceLike, bool input) const {
        if (auto d = devices.find(deviceLike); d != devices.end())
            return input ? &d->second.inputs : &d->second.outputs;
        if (auto a = aggregates.find(deviceLike); a != aggregates.end())
            return input ? &a->second.inputs : &a->second.outputs;
        return nullptr;
    }

    double outputRate() const {
        if (auto d = devices.find(defaultOutput); d != devices.end())
            return d->second.cfg.nominalRate;
        return 0;
    }

    // What a stream announces as its virtual format ('sfmt').
    AudioStreamBasicDescription announced(const Stream& s) const {
        if (s.tap == 0) return s.format;
        const auto& tf = taps.at(s.tap).format;
        if (!tapStreamFormat) return tf;
        AudioStreamBasicDescription f = *tapStreamFormat;
        if (f.sampleRate == 0) f.sampleRate = tf.sampleRate;
        return f;
    }

    StreamShape shape(const Stream& s) const {
        StreamShape sh;
        const AudioStreamBasicDescription f = s.tap ? taps.at(s.tap).format : s.format;
        sh.channels = std::max<std::uint32_t>(f.channelsPerFrame, 1);
        sh.interleaved = isInterleavedFormat(f);
        if (s.tap && layout) sh.interleaved = *layout;
        sh.type = simaudio::sampleTypeOf(f);
        if (sh.type) {
            const std::uint32_t bps = bytesPerSample(*sh.type);
            sh.frameBytes = sh.interleaved ? bps * sh.channels : bps;
        } else {
            sh.frameBytes = std::max<std::uint32_t>(f.bytesPerFrame, 1);
        }
        return sh;
    }

    std::uint32_t periodFrames(const Device& m) const {
        const double frames = m.cfg.nominalRate * static_cast<double>(m.cfg.ioPeriod) / 1e9;
        return frames > 0 && frames < 1e7 ? static_cast<std::uint32_t>(std::lround(frames)) : 0;
    }

    void notify(Notes& notes, AudioObjectID object, FourCC selector,
                FourCC scope = scope::global) const {
        for (const auto& l : listeners) {
            if (l.object != object) continue;
            if (l.address.selector != selector && l.address.selector != simaudio::kWildcard)
                continue;
            if (l.address.scope != scope && l.address.scope != simaudio::kWildcard &&
                l.address.scope != scope::global)
                continue;
            if (l.address.element != 0 && l.address.element != simaudio::kWildcardElement) continue;
            notes.emplace_back(l.queue, l.block);
        }
    }

    // Taps that follow the default output take its rate; their streams change with them.
    void retuneTaps(Notes& notes) {
        const double rate = outputRate();
        if (rate <= 0) return;
        for (auto& [id, tap] : taps) {
            if (!tap.followsOutput || tap.format.sampleRate == rate) continue;
            setTapFormatLocked(notes, id,
                               [&](AudioStreamBasicDescription& f) { f.sampleRate = rate; });
        }
    }

    template <class Fn>
    void setTapFormatLocked(Notes& notes, AudioObjectID tapID, Fn change) {
        std::vector<std::pair<AudioObjectID, AudioStreamBasicDescription>> before;
        for (const auto& [sid, s] : streams) {
            if (s.tap == tapID) before.emplace_back(sid, announced(s));
        }
        Tap& tap = taps.at(tapID);
        const AudioStreamBasicDescription old = tap.format;
        change(tap.format);
        if (!(tap.format == old)) notify(notes, tapID, sel::tapFormat);
        for (const auto& [sid, f] : before) {
            if (!(announced(streams.at(sid)) == f)) notify(notes, sid, sel::virtualFormat);
        }
        ++version;
    }

    void changeStreamFormats(Notes& notes, const std::function<void()>& change) {
        std::vector<std::pair<AudioObjectID, AudioStreamBasicDescription>> before;
        for (const auto& [sid, s] : streams) {
            if (s.tap) before.emplace_back(sid, announced(s));
        }
        change();
        for (const auto& [sid, f] : before) {
            if (!(announced(streams.at(sid)) == f)) notify(notes, sid, sel::virtualFormat);
        }
        ++version;
    }

    void stopLocked(ProcState& p, std::vector<std::shared_ptr<Timer>>& cancelled) {
        p.running = false;
        if (p.timer) cancelled.push_back(std::move(p.timer));
        p.timer.reset();
    }

    // ---- property values ----

    using Value = PropertyValue;

    OSStatus read(AudioObjectID object, const PropertyAddress& a, Value& v) const;
    OSStatus readDevice(AudioObjectID object, const PropertyAddress& a, Value& v) const;
    OSStatus readProcess(AudioObjectID object, FourCC selector, Value& v) const;
    // A 'suse' write: the proc ID, the stream count, one on/off flag per stream.
    OSStatus writeStreamUsage(AudioObjectID object, const PropertyAddress& address,
                              std::uint32_t size, const void* data);

    // ---- delivery ----

    // Rebuilds a proc's buffers after a change (allocates; never in the steady state).
    void refreshDelivery(ProcState& p, Nanos now);
};

namespace simaudio {

// Holds the lock for one change and hands the listener notices to their queues once it is
// released.
class Change {
  public:
    explicit Change(SimAudioHardware::Core& core) : lock_(core.mutex) {}
    ~Change() {
        lock_.unlock();
        for (auto& [queue, block] : notes) {
            queue->async([block = block] { (*block)(); });
        }
        for (auto& t : cancelled)
            t->cancel();
    }
    Notes notes;
    std::vector<std::shared_ptr<Timer>> cancelled;
    // Procs let go of, with the blocks they hold: freed after the lock is released.
    std::vector<std::shared_ptr<ProcState>> released;

  private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace simaudio

}  // namespace kelvora
