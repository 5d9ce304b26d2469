#include "platform/sim/SimAudioHardware.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace kelvora {

const char* halOpName(HalOp op) {
    switch (op) {
        case HalOp::createProcessTap:
            return "createProcessTap";
        case HalOp::destroyProcessTap:
            return "destroyProcessTap";
        case HalOp::createAggregateDevice:
            return "createAggregateDevice";
        case HalOp::destroyAggregateDevice:
            return "destroyAggregateDevice";
        case HalOp::createIOProcID:
            return "createIOProcID";
        case HalOp::destroyIOProcID:
            return "destroyIOProcID";
        case HalOp::deviceStart:
            return "deviceStart";
        case HalOp::deviceStop:
            return "deviceStop";
        case HalOp::getPropertyDataSize:
            return "getPropertyDataSize";
        case HalOp::getPropertyData:
            return "getPropertyData";
        case HalOp::setPropertyData:
            return "setPropertyData";
        case HalOp::addPropertyListener:
            return "addPropertyListener";
        case HalOp::removePropertyListener:
            return "removePropertyListener";
    }
    return "?";
}

namespace {

constexpr FourCC kWildcard = fourCC("****");
constexpr std::uint32_t kWildcardElement = 0xFFFFFFFFu;

bool lowerEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The linear PCM sample type of a format by its flags and bits alone (the layout is
// decided separately, so a planar/interleaved flip keeps the samples).
std::optional<SimSampleType> sampleTypeOf(const AudioStreamBasicDescription& f) {
    if (f.formatID != kAudioFormatLinearPCM || (f.formatFlags & kAudioFormatFlagIsBigEndian))
        return std::nullopt;
    if (f.formatFlags & kAudioFormatFlagIsFloat) {
        if (f.bitsPerChannel == 32) return SimSampleType::float32;
        if (f.bitsPerChannel == 64) return SimSampleType::float64;
        return std::nullopt;
    }
    if (f.bitsPerChannel == 16) return SimSampleType::int16;
    if (f.bitsPerChannel == 32) return SimSampleType::int32;
    return std::nullopt;
}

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

}  // namespace

struct SimAudioHardware::Core {
    explicit Core(std::shared_ptr<Dispatch> d) : dispatch(std::move(d)) {}

    std::shared_ptr<Dispatch> dispatch;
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
    std::map<const HardwareString*, std::unique_ptr<HardwareString>> strings;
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

    // The fault that this call runs into, if any.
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
        sh.type = sampleTypeOf(f);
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
            if (l.address.selector != selector && l.address.selector != kWildcard) continue;
            if (l.address.scope != scope && l.address.scope != kWildcard &&
                l.address.scope != scope::global)
                continue;
            if (l.address.element != 0 && l.address.element != kWildcardElement) continue;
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

    struct Value {
        std::vector<unsigned char> bytes;
        bool list = false;  // whole 4-byte elements of a shorter buffer may be read
        bool isString = false;
        std::optional<std::string> text;  // strings: absent answers a null reference
    };

    template <class T>
    static void put(Value& v, const T& x) {
        v.bytes.resize(sizeof x);
        std::memcpy(v.bytes.data(), &x, sizeof x);
    }
    static void putIDs(Value& v, const std::vector<AudioObjectID>& ids) {
        v.list = true;
        v.bytes.resize(ids.size() * 4);
        if (!ids.empty()) std::memcpy(v.bytes.data(), ids.data(), ids.size() * 4);
    }
    static void putString(Value& v, std::optional<std::string> text) {
        v.isString = true;
        v.text = std::move(text);
    }

    OSStatus read(AudioObjectID object, const PropertyAddress& a, Value& v) const {
        const auto kind = kindOf(object);
        if (!kind) return status::badObject;
        const FourCC s = a.selector;
        switch (*kind) {
            case SimObjectKind::system:
                if (s == sel::defaultOutputDevice) return put(v, defaultOutput), noErr;
                if (s == sel::processObjectList) {
                    std::vector<AudioObjectID> ids;
                    for (const auto& [id, p] : processes) {
                        if (p.present) ids.push_back(id);
                    }
                    return putIDs(v, ids), noErr;
                }
                return status::unknownProperty;
            case SimObjectKind::device:
            case SimObjectKind::aggregate: {
                const Device* m = master(object);
                if (s == sel::deviceUID) {
                    const auto d = devices.find(object);
                    putString(
                        v, d != devices.end() ? d->second.cfg.uid : aggregates.at(object).desc.uid);
                    return noErr;
                }
                if (s == sel::nominalSampleRate) {
                    return put(v, m ? m->cfg.nominalRate : 0.0), noErr;
                }
                if (s == sel::deviceIsAlive) {
                    const auto d = devices.find(object);
                    return put(v, std::uint32_t{d == devices.end() || d->second.cfg.alive}), noErr;
                }
                if (s == sel::streams) {
                    std::vector<AudioObjectID> ids;
                    if (a.scope != scope::output) {
                        const auto& in = *streamList(object, true);
                        ids.insert(ids.end(), in.begin(), in.end());
                    }
                    if (a.scope != scope::input) {
                        const auto& out = *streamList(object, false);
                        ids.insert(ids.end(), out.begin(), out.end());
                    }
                    return putIDs(v, ids), noErr;
                }
                if (s == sel::streamConfiguration) {
                    if (a.scope != scope::input && a.scope != scope::output)
                        return status::unknownProperty;
                    std::vector<AudioBuffer> buffers;
                    const std::uint32_t frames = m ? periodFrames(*m) : 0;
                    for (AudioObjectID sid : *streamList(object, a.scope == scope::input)) {
                        const StreamShape sh = shape(streams.at(sid));
                        const std::uint32_t perBuffer = sh.interleaved ? sh.channels : 1;
                        for (std::uint32_t b = 0; b < sh.bufferCount(); ++b)
                            buffers.push_back({perBuffer, frames * sh.frameBytes, nullptr});
                    }
                    AudioBufferListStorage list(static_cast<std::uint32_t>(buffers.size()));
                    for (std::uint32_t i = 0; i < buffers.size(); ++i)
                        list[i] = buffers[i];
                    const auto size = AudioBufferList::bytesFor(list.count());
                    v.bytes.resize(size);
                    std::memcpy(v.bytes.data(), list.list(), size);
                    return noErr;
                }
                return status::unknownProperty;
            }
            case SimObjectKind::tap:
                if (s == sel::tapFormat) return put(v, taps.at(object).format), noErr;
                return status::unknownProperty;
            case SimObjectKind::stream:
                if (s == sel::virtualFormat) return put(v, announced(streams.at(object))), noErr;
                return status::unknownProperty;
            case SimObjectKind::process: {
                const SimProcessObject* p = nullptr;
                for (const auto& q : processes) {
                    if (q.first == object) p = &q.second;
                }
                if (s == sel::processIsRunningInput) {
                    if (p->runningInputStatus != noErr) return p->runningInputStatus;
                    return put(v, std::uint32_t{p->runningInput}), noErr;
                }
                if (s == sel::processPID) {
                    if (p->pidStatus != noErr) return p->pidStatus;
                    return put(v, p->pid), noErr;
                }
                if (s == sel::processBundleID) {
                    if (p->bundleIDStatus != noErr) return p->bundleIDStatus;
                    return putString(v, p->bundleID), noErr;
                }
                return status::unknownProperty;
            }
        }
        return status::unknownProperty;
    }

    // ---- delivery ----

    // Rebuilds a proc's buffers after a change (allocates; never in the steady state).
    void refreshDelivery(ProcState& p, Nanos now) {
        const Device* m = master(p.device);
        const auto* list = streamList(p.device, true);
        const SimStreamUsage* usage = nullptr;
        if (auto a = aggregates.find(p.device); a != aggregates.end()) {
            if (auto u = a->second.usage.find(scope::input);
                u != a->second.usage.end() && u->second.proc == p.id) {
                usage = &u->second;
            }
        }
        std::vector<DeliveryStream> next;
        std::uint32_t buffers = 0;
        for (std::size_t i = 0; list && i < list->size(); ++i) {
            const Stream& s = streams.at((*list)[i]);
            DeliveryStream d;
            d.shape = shape(s);
            d.firstBuffer = buffers;
            d.enabled = !usage || (i < usage->flags.size() && usage->flags[i] != 0);
            if (s.tap && !s.orphaned) {
                d.signal = signal;
                d.signalKey = signalVersion;
            } else {
                d.signal = s.orphaned ? SimSignal{} : s.signal;
                d.signalKey = (static_cast<std::uint64_t>((*list)[i]) << 32) | (s.orphaned ? 1 : 2);
            }
            buffers += d.shape.bufferCount();
            next.push_back(std::move(d));
        }
        const double rate = m ? m->cfg.deliveryRate.value_or(m->cfg.nominalRate) : 0;
        const std::uint64_t milli =
            rate > 0 && rate < 1e7 ? static_cast<std::uint64_t>(std::llround(rate * 1000)) : 0;
        const Nanos period = m ? m->cfg.ioPeriod : 10 * NANOS_PER_MILLI;
        const std::uint32_t periodFrames = static_cast<std::uint32_t>(
            static_cast<unsigned __int128>(period) * milli / (1000 * NANOS_PER_SECOND));
        // Room for four periods absorbs a late timer on real threads.
        const std::uint32_t capacity = std::max<std::uint32_t>(4 * periodFrames + 16, 64);

        // Renderers carry over where the stream plays the same signal at the same rate.
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (i < p.streams.size() && p.streams[i].signalKey == next[i].signalKey &&
                milli == p.rateMilliHz) {
                next[i].renderer = p.streams[i].renderer;
            } else {
                next[i].renderer.reset(next[i].signal, rate);
            }
        }
        p.streams = std::move(next);
        p.input = AudioBufferListStorage(buffers);
        // Every buffer starts 16-byte aligned within one block.
        std::size_t total = 0;
        for (const auto& d : p.streams)
            total += d.shape.bufferCount() *
                     ((std::size_t{capacity} * d.shape.frameBytes + 15) / 16 * 16);
        p.storage.assign(total / sizeof(std::max_align_t) + 1, std::max_align_t{});
        auto* base = reinterpret_cast<unsigned char*>(p.storage.data());
        std::size_t offset = 0;
        for (const auto& d : p.streams) {
            for (std::uint32_t b = 0; b < d.shape.bufferCount(); ++b) {
                AudioBuffer& buf = p.input[d.firstBuffer + b];
                buf.numberChannels = d.shape.interleaved ? d.shape.channels : 1;
                buf.data = base + offset;
                buf.dataByteSize = 0;
                offset += (std::size_t{capacity} * d.shape.frameBytes + 15) / 16 * 16;
            }
        }
        if (p.rateMilliHz != 0 && milli != p.rateMilliHz) {
            // A new clock rate counts from the last cycle on.
            p.clockStart = p.lastTick ? p.lastTick : now;
            p.clockFrames = 0;
        }
        p.rateMilliHz = milli;
        p.capacity = capacity;
        p.periodFrames = std::max<std::uint32_t>(periodFrames, 1);
        p.version = version;
    }
};

namespace {

// One I/O cycle of a started proc, on its queue.
void deliver(ProcState& p) {
    auto core = p.core.lock();
    if (!core) return;
    Nanos now = 0;
    bool stalled = false, empty = false;
    {
        std::lock_guard<std::mutex> g(core->mutex);
        if (!p.running) return;
        now = core->dispatch->now();
        if (p.restart) {
            p.restart = false;
            p.clockStart = p.startedAt;
            p.clockFrames = 0;
            p.lastTick = 0;
        }
        if (p.version != core->version) core->refreshDelivery(p, now);
        const Device* m = core->master(p.device);
        stalled = core->stalled || !m || !m->cfg.alive;
        empty = core->emptyBuffers;
    }
    const Nanos elapsed = now > p.clockStart ? now - p.clockStart : 0;
    const std::uint64_t total = static_cast<std::uint64_t>(
        static_cast<unsigned __int128>(elapsed) * p.rateMilliHz / (1000 * NANOS_PER_SECOND));
    std::uint64_t due = total > p.clockFrames ? total - p.clockFrames : 0;
    p.lastTick = now;
    if (stalled) {
        // The clock runs on; what it played meanwhile is lost.
        p.sampleTime += due;
        p.clockFrames = total;
        return;
    }
    if (due == 0) return;
    if (due > p.capacity) {
        // Back from a stall or a late timer: the missed audio is gone, one period comes.
        p.sampleTime += due - p.periodFrames;
        p.clockFrames += due - p.periodFrames;
        due = p.periodFrames;
    }
    const auto frames = static_cast<std::uint32_t>(due);
    p.clockFrames += frames;

    AudioBufferList* list = p.input.list();
    auto* base = reinterpret_cast<unsigned char*>(p.storage.data());
    std::size_t offset = 0;
    for (auto& d : p.streams) {
        for (std::uint32_t b = 0; b < d.shape.bufferCount(); ++b) {
            AudioBuffer& buf = list->buffers[d.firstBuffer + b];
            const bool has = d.enabled && !empty;
            buf.data = has ? base + offset : nullptr;
            buf.dataByteSize = has ? frames * d.shape.frameBytes : 0;
            offset += (std::size_t{p.capacity} * d.shape.frameBytes + 15) / 16 * 16;
        }
        if (!d.enabled || empty) continue;
        if (d.shape.type) {
            d.renderer.render(frames, d.shape.channels, *d.shape.type, d.shape.interleaved,
                              &list->buffers[d.firstBuffer]);
        } else {
            for (std::uint32_t b = 0; b < d.shape.bufferCount(); ++b) {
                AudioBuffer& buf = list->buffers[d.firstBuffer + b];
                std::memset(buf.data, 0, buf.dataByteSize);
            }
        }
    }
    AudioTimeStamp inTime;
    inTime.sampleTime = static_cast<double>(p.sampleTime);
    inTime.hostTime = now;
    inTime.flags = 3;
    AudioTimeStamp outTime = inTime;
    p.sampleTime += frames;
    core->callbackCount.fetch_add(1, std::memory_order_relaxed);
    core->frameCount.fetch_add(empty ? 0 : frames, std::memory_order_relaxed);
    p.block(now, list, &inTime, p.output.list(), &outTime);
}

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

}  // namespace

// ---- construction ------------------------------------------------------------------------

SimAudioHardware::SimAudioHardware(std::shared_ptr<Dispatch> dispatch, SimAudioConfig config)
    : core_(std::make_shared<Core>(std::move(dispatch))) {
    Core& c = *core_;
    c.eventQueue = c.dispatch->makeQueue("sim.audio.events");
    c.origin = c.dispatch->now();
    c.tapFormat = config.tapFormat;
    c.tapStreamFormat = config.tapStreamFormat;
    c.signal = config.signal;
    for (auto& f : config.faults)
        c.faults.push_back({f});
    if (config.devices.empty()) {
        SimDevice d;
        d.uid = "sim-output";
        config.devices.push_back(d);
    }
    AudioObjectID first = 0;
    for (auto& d : config.devices) {
        const AudioObjectID id = addDevice(std::move(d));
        if (first == 0) first = id;
    }
    if (!config.defaultOutput) {
        c.defaultOutput = first;
    } else if (!config.defaultOutput->empty()) {
        c.defaultOutput = deviceID(*config.defaultOutput);
    }
    for (auto& p : config.processes)
        addProcessObject(std::move(p));
}

SimAudioHardware::~SimAudioHardware() {
    std::vector<std::shared_ptr<Timer>> timers;
    {
        std::lock_guard<std::mutex> g(core_->mutex);
        for (auto& [id, p] : core_->procs)
            core_->stopLocked(*p, timers);
    }
    for (auto& t : timers)
        t->cancel();
}

// ---- the HAL -------------------------------------------------------------------------------

OSStatus SimAudioHardware::createProcessTap(const TapDescription& description,
                                            AudioObjectID* outTap) {
    Change ch(*core_);
    Core& c = *core_;
    const auto done = [&](OSStatus st) {
        return c.logged(HalOp::createProcessTap, 0, nullptr, st);
    };
    if (outTap == nullptr) return done(status::illegalOperation);
    *outTap = kAudioObjectUnknown;
    if (auto f = c.fault(HalOp::createProcessTap, 0, nullptr)) return done(f->status);
    if (description.uuid.empty()) return done(status::illegalOperation);
    for (const auto& [id, t] : c.taps) {
        if (lowerEqual(t.desc.uuid, description.uuid)) return done(status::illegalOperation);
    }
    const AudioObjectID id = c.newID();
    Tap tap;
    tap.desc = description;
    tap.format = c.tapFormat;
    tap.followsOutput = c.tapFormat.sampleRate == 0;
    if (tap.followsOutput) tap.format.sampleRate = c.outputRate() > 0 ? c.outputRate() : 48000;
    c.taps.emplace(id, std::move(tap));
    c.createdTaps.push_back(description);
    *outTap = id;
    return done(noErr);
}

OSStatus SimAudioHardware::destroyProcessTap(AudioObjectID tap) {
    Change ch(*core_);
    Core& c = *core_;
    const auto done = [&](OSStatus st) {
        return c.logged(HalOp::destroyProcessTap, tap, nullptr, st);
    };
    if (auto f = c.fault(HalOp::destroyProcessTap, tap, nullptr)) return done(f->status);
    auto it = c.taps.find(tap);
    if (it == c.taps.end()) return done(status::badObject);
    for (auto& [sid, s] : c.streams) {
        if (s.tap == tap) {
            s.format = it->second.format;
            s.tap = 0;
            s.orphaned = true;
        }
    }
    c.taps.erase(it);
    ++c.version;
    return done(noErr);
}

OSStatus SimAudioHardware::createAggregateDevice(const AggregateDescription& description,
                                                 AudioObjectID* outDevice) {
    Change ch(*core_);
    Core& c = *core_;
    const auto done = [&](OSStatus st) {
        return c.logged(HalOp::createAggregateDevice, 0, nullptr, st);
    };
    if (outDevice == nullptr) return done(status::illegalOperation);
    *outDevice = kAudioObjectUnknown;
    if (auto f = c.fault(HalOp::createAggregateDevice, 0, nullptr)) return done(f->status);
    if (description.uid.empty()) return done(status::illegalOperation);
    for (const auto& [id, a] : c.aggregates) {
        if (a.desc.uid == description.uid) return done(status::illegalOperation);
    }
    const AudioObjectID master = c.deviceByUID(description.master);
    if (master == 0) return done(status::badDevice);
    std::vector<AudioObjectID> subs;
    for (const auto& s : description.subdevices) {
        const AudioObjectID d = c.deviceByUID(s.uid);
        if (d == 0) return done(status::badDevice);
        subs.push_back(d);
    }
    std::vector<AudioObjectID> tapIDs;
    for (const auto& t : description.taps) {
        AudioObjectID found = 0;
        for (const auto& [id, tap] : c.taps) {
            if (lowerEqual(tap.desc.uuid, t.uid)) found = id;
        }
        if (found == 0) return done(status::badObject);
        tapIDs.push_back(found);
    }
    const AudioObjectID id = c.newID();
    Aggregate agg;
    agg.desc = description;
    agg.master = master;
    for (AudioObjectID d : subs) {
        const Device& dev = c.devices.at(d);
        for (AudioObjectID sid : dev.inputs) {
            Stream s = c.streams.at(sid);
            s.owner = id;
            const AudioObjectID nid = c.newID();
            c.streams.emplace(nid, s);
            agg.inputs.push_back(nid);
        }
        for (AudioObjectID sid : dev.outputs) {
            Stream s = c.streams.at(sid);
            s.owner = id;
            const AudioObjectID nid = c.newID();
            c.streams.emplace(nid, s);
            agg.outputs.push_back(nid);
        }
    }
    for (AudioObjectID t : tapIDs) {
        Stream s;
        s.owner = id;
        s.input = true;
        s.tap = t;
        const AudioObjectID nid = c.newID();
        c.streams.emplace(nid, s);
        agg.inputs.push_back(nid);
    }
    c.aggregates.emplace(id, std::move(agg));
    c.createdAggregates.push_back(description);
    *outDevice = id;
    return done(noErr);
}

OSStatus SimAudioHardware::destroyAggregateDevice(AudioObjectID device) {
    Change ch(*core_);
    Core& c = *core_;
    const auto done = [&](OSStatus st) {
        return c.logged(HalOp::destroyAggregateDevice, device, nullptr, st);
    };
    if (auto f = c.fault(HalOp::destroyAggregateDevice, device, nullptr)) return done(f->status);
    auto it = c.aggregates.find(device);
    if (it == c.aggregates.end()) return done(status::badObject);
    for (AudioObjectID s : it->second.inputs)
        c.streams.erase(s);
    for (AudioObjectID s : it->second.outputs)
        c.streams.erase(s);
    // Its procs go with it.
    for (auto p = c.procs.begin(); p != c.procs.end();) {
        if (p->second->device == device) {
            c.stopLocked(*p->second, ch.cancelled);
            ch.released.push_back(std::move(p->second));
            p = c.procs.erase(p);
        } else {
            ++p;
        }
    }
    c.aggregates.erase(it);
    return done(noErr);
}

OSStatus SimAudioHardware::createIOProcIDWithBlock(IOProcID* outProc, AudioObjectID device,
                                                   std::shared_ptr<Queue> queue, IOBlock block) {
    Change ch(*core_);
    Core& c = *core_;
    const auto done = [&](OSStatus st) {
        return c.logged(HalOp::createIOProcID, device, nullptr, st);
    };
    if (outProc == nullptr) return done(status::illegalOperation);
    *outProc = 0;
    if (auto f = c.fault(HalOp::createIOProcID, device, nullptr)) return done(f->status);
    if (!c.devices.count(device) && !c.aggregates.count(device)) return done(status::badDevice);
    if (!queue || !block) return done(status::illegalOperation);
    auto p = std::make_shared<ProcState>();
    p->core = core_;
    p->id = c.nextProc;
    c.nextProc += 0x40;
    p->device = device;
    p->queue = std::move(queue);
    p->block = std::move(block);
    c.procs.emplace(p->id, p);
    *outProc = p->id;
    return done(noErr);
}

OSStatus SimAudioHardware::destroyIOProcID(AudioObjectID device, IOProcID proc) {
    Change ch(*core_);
    Core& c = *core_;
    const auto done = [&](OSStatus st) {
        return c.logged(HalOp::destroyIOProcID, device, nullptr, st);
    };
    if (auto f = c.fault(HalOp::destroyIOProcID, device, nullptr)) return done(f->status);
    auto it = c.procs.find(proc);
    if (it == c.procs.end() || it->second->device != device) return done(status::badObject);
    c.stopLocked(*it->second, ch.cancelled);
    ch.released.push_back(std::move(it->second));
    c.procs.erase(it);
    return done(noErr);
}

OSStatus SimAudioHardware::deviceStart(AudioObjectID device, IOProcID proc) {
    std::shared_ptr<ProcState> p;
    Nanos period = 0, now = 0;
    {
        Change ch(*core_);
        Core& c = *core_;
        const auto done = [&](OSStatus st) {
            return c.logged(HalOp::deviceStart, device, nullptr, st);
        };
        if (auto f = c.fault(HalOp::deviceStart, device, nullptr)) return done(f->status);
        auto it = c.procs.find(proc);
        if (it == c.procs.end() || it->second->device != device) return done(status::badObject);
        if (it->second->running) return done(noErr);
        p = it->second;
        p->running = true;
        p->restart = true;
        now = c.dispatch->now();
        p->startedAt = now;
        const Device* m = c.master(device);
        period = m && m->cfg.ioPeriod > 0 ? m->cfg.ioPeriod : 10 * NANOS_PER_MILLI;
        done(noErr);
    }
    // The timer is made outside the lock (the runtime has locks of its own).
    std::weak_ptr<ProcState> weak = p;
    auto timer = core_->dispatch->makeTimer(p->queue, now + period, period, [weak] {
        if (auto s = weak.lock()) deliver(*s);
    });
    std::lock_guard<std::mutex> g(core_->mutex);
    if (p->running && !p->timer) {
        p->timer = std::move(timer);
    } else {
        timer->cancel();
    }
    return noErr;
}

OSStatus SimAudioHardware::deviceStop(AudioObjectID device, IOProcID proc) {
    Change ch(*core_);
    Core& c = *core_;
    const auto done = [&](OSStatus st) { return c.logged(HalOp::deviceStop, device, nullptr, st); };
    if (auto f = c.fault(HalOp::deviceStop, device, nullptr)) return done(f->status);
    auto it = c.procs.find(proc);
    if (it == c.procs.end() || it->second->device != device) return done(status::badObject);
    c.stopLocked(*it->second, ch.cancelled);
    return done(noErr);
}

OSStatus SimAudioHardware::getPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                               std::uint32_t* outSize) {
    std::lock_guard<std::mutex> g(core_->mutex);
    Core& c = *core_;
    const auto done = [&](OSStatus st) {
        return c.logged(HalOp::getPropertyDataSize, object, &address, st);
    };
    if (outSize == nullptr) return done(status::badPropertySize);
    if (auto f = c.fault(HalOp::getPropertyDataSize, object, &address)) {
        if (f->size) {
            *outSize = *f->size;
            return done(noErr);
        }
        return done(f->status);
    }
    Core::Value v;
    const OSStatus st = c.read(object, address, v);
    if (st != noErr) return done(st);
    *outSize = v.isString ? 8u : static_cast<std::uint32_t>(v.bytes.size());
    return done(noErr);
}

OSStatus SimAudioHardware::getPropertyData(AudioObjectID object, const PropertyAddress& address,
                                           std::uint32_t* ioSize, void* data) {
    std::lock_guard<std::mutex> g(core_->mutex);
    Core& c = *core_;
    const auto done = [&](OSStatus st) {
        return c.logged(HalOp::getPropertyData, object, &address, st);
    };
    if (ioSize == nullptr || (data == nullptr && *ioSize > 0)) return done(status::badPropertySize);
    if (auto f = c.fault(HalOp::getPropertyData, object, &address)) return done(f->status);
    Core::Value v;
    const OSStatus st = c.read(object, address, v);
    if (st != noErr) return done(st);
    const std::uint32_t room = *ioSize;
    if (v.isString) {
        if (room < sizeof(StringRef)) return done(status::badPropertySize);
        StringRef ref = nullptr;
        if (v.text) {
            auto s = std::make_unique<HardwareString>(HardwareString{*v.text});
            ref = s.get();
            c.strings.emplace(ref, std::move(s));
        }
        std::memcpy(data, &ref, sizeof ref);
        *ioSize = sizeof ref;
        return done(noErr);
    }
    const auto size = static_cast<std::uint32_t>(v.bytes.size());
    std::uint32_t n = size;
    if (v.list) {
        n = std::min(room, size) / 4 * 4;
    } else if (room < size) {
        return done(status::badPropertySize);
    }
    if (n > 0) std::memcpy(data, v.bytes.data(), n);
    *ioSize = n;
    return done(noErr);
}

OSStatus SimAudioHardware::setPropertyData(AudioObjectID object, const PropertyAddress& address,
                                           std::uint32_t size, const void* data) {
    std::optional<double> newRate;
    std::optional<AudioObjectID> newDefault;
    {
        Change ch(*core_);
        Core& c = *core_;
        const auto done = [&](OSStatus st) {
            return c.logged(HalOp::setPropertyData, object, &address, st);
        };
        if (auto f = c.fault(HalOp::setPropertyData, object, &address)) {
            if (address.selector == sel::ioProcStreamUsage && c.aggregates.count(object) &&
                size >= 12 && data) {
                SimStreamUsage u;
                u.device = object;
                u.scope = address.scope;
                std::memcpy(&u.proc, data, 8);
                u.status = f->status;
                c.usageWrites.push_back(u);
            }
            return done(f->status);
        }
        const auto kind = c.kindOf(object);
        if (!kind) return done(status::badObject);
        if (data == nullptr && size > 0) return done(status::badPropertySize);
        const FourCC s = address.selector;
        if (s == sel::ioProcStreamUsage &&
            (*kind == SimObjectKind::aggregate || *kind == SimObjectKind::device)) {
            if (address.scope != scope::input && address.scope != scope::output)
                return done(status::unknownProperty);
            SimStreamUsage u;
            u.device = object;
            u.scope = address.scope;
            OSStatus st = noErr;
            std::uint32_t n = 0;
            if (size < 12) {
                st = status::badPropertySize;
            } else {
                std::memcpy(&u.proc, data, 8);
                std::memcpy(&n, static_cast<const unsigned char*>(data) + 8, 4);
                const auto& list = *c.streamList(object, address.scope == scope::input);
                if (std::uint64_t{size} < 12 + 4ull * n || n != list.size()) {
                    st = status::badPropertySize;
                } else if (auto p = c.procs.find(u.proc);
                           p == c.procs.end() || p->second->device != object) {
                    st = status::badObject;
                } else {
                    u.flags.resize(n);
                    if (n)
                        std::memcpy(u.flags.data(), static_cast<const unsigned char*>(data) + 12,
                                    4 * n);
                }
            }
            u.status = st;
            c.usageWrites.push_back(u);
            if (st == noErr) {
                if (auto a = c.aggregates.find(object); a != c.aggregates.end())
                    a->second.usage[address.scope] = u;
                ++c.version;
            }
            return done(st);
        }
        if (s == sel::nominalSampleRate && *kind == SimObjectKind::device) {
            if (size != 8) return done(status::badPropertySize);
            double r;
            std::memcpy(&r, data, 8);
            newRate = r;
            done(noErr);
        } else if (s == sel::defaultOutputDevice && *kind == SimObjectKind::system) {
            if (size != 4) return done(status::badPropertySize);
            AudioObjectID d;
            std::memcpy(&d, data, 4);
            if (d != 0 && !c.devices.count(d)) return done(status::badDevice);
            newDefault = d;
            done(noErr);
        } else {
            Core::Value v;
            const OSStatus st = c.read(object, address, v);
            return done(st == noErr ? status::illegalOperation : st);
        }
    }
    if (newRate) setNominalRate(object, *newRate);
    if (newDefault) setDefaultOutput(*newDefault);
    return noErr;
}

OSStatus SimAudioHardware::addPropertyListenerBlock(AudioObjectID object,
                                                    const PropertyAddress& address,
                                                    std::shared_ptr<Queue> queue,
                                                    ListenerBlock listener) {
    std::lock_guard<std::mutex> g(core_->mutex);
    Core& c = *core_;
    const auto done = [&](OSStatus st) {
        return c.logged(HalOp::addPropertyListener, object, &address, st);
    };
    if (auto f = c.fault(HalOp::addPropertyListener, object, &address)) return done(f->status);
    if (!c.kindOf(object)) return done(status::badObject);
    if (!queue || !listener || !*listener) return done(status::illegalOperation);
    c.listeners.push_back({object, address, std::move(queue), std::move(listener)});
    return done(noErr);
}

OSStatus SimAudioHardware::removePropertyListenerBlock(AudioObjectID object,
                                                       const PropertyAddress& address,
                                                       std::shared_ptr<Queue> queue,
                                                       ListenerBlock listener) {
    std::lock_guard<std::mutex> g(core_->mutex);
    Core& c = *core_;
    const auto done = [&](OSStatus st) {
        return c.logged(HalOp::removePropertyListener, object, &address, st);
    };
    if (auto f = c.fault(HalOp::removePropertyListener, object, &address)) return done(f->status);
    for (auto it = c.listeners.begin(); it != c.listeners.end(); ++it) {
        if (it->object == object && it->address == address && it->queue == queue &&
            it->block == listener) {
            c.listeners.erase(it);
            return done(noErr);
        }
    }
    return done(status::illegalOperation);
}

void SimAudioHardware::releaseString(StringRef string) {
    if (string == nullptr) return;
    std::unique_ptr<HardwareString> owned;
    std::lock_guard<std::mutex> g(core_->mutex);
    if (auto it = core_->strings.find(string); it != core_->strings.end()) {
        owned = std::move(it->second);
        core_->strings.erase(it);
    }
}

// ---- changes --------------------------------------------------------------------------------

AudioObjectID SimAudioHardware::deviceID(std::string_view uid) const {
    std::lock_guard<std::mutex> g(core_->mutex);
    return core_->deviceByUID(uid);
}

AudioObjectID SimAudioHardware::addDevice(SimDevice device) {
    Change ch(*core_);
    Core& c = *core_;
    const AudioObjectID id = c.newID();
    Device d;
    for (const auto& in : device.inputStreams) {
        Stream s;
        s.owner = id;
        s.input = true;
        s.format = in.format;
        s.signal = in.signal;
        const AudioObjectID sid = c.newID();
        c.streams.emplace(sid, s);
        d.inputs.push_back(sid);
    }
    for (std::uint32_t i = 0; i < device.outputStreams; ++i) {
        Stream s;
        s.owner = id;
        s.input = false;
        s.format = simStreamFormat(device.nominalRate, device.outputChannels,
                                   SimSampleType::float32, true);
        const AudioObjectID sid = c.newID();
        c.streams.emplace(sid, s);
        d.outputs.push_back(sid);
    }
    d.cfg = std::move(device);
    c.devices.emplace(id, std::move(d));
    return id;
}

void SimAudioHardware::setDefaultOutput(AudioObjectID device) {
    Change ch(*core_);
    Core& c = *core_;
    if (c.defaultOutput == device) return;
    c.defaultOutput = device;
    c.notify(ch.notes, kAudioObjectSystemObject, sel::defaultOutputDevice);
    c.retuneTaps(ch.notes);
    ++c.version;
}

void SimAudioHardware::setNominalRate(AudioObjectID device, double rate) {
    Change ch(*core_);
    Core& c = *core_;
    auto it = c.devices.find(device);
    if (it == c.devices.end() || it->second.cfg.nominalRate == rate) return;
    it->second.cfg.nominalRate = rate;
    c.notify(ch.notes, device, sel::nominalSampleRate);
    for (const auto& [id, a] : c.aggregates) {
        if (a.master == device) c.notify(ch.notes, id, sel::nominalSampleRate);
    }
    if (device == c.defaultOutput) c.retuneTaps(ch.notes);
    ++c.version;
}

void SimAudioHardware::notifyUnchanged(AudioObjectID object, FourCC selector) {
    Change ch(*core_);
    core_->notify(ch.notes, object, selector);
}

void SimAudioHardware::setAlive(AudioObjectID device, bool alive) {
    Change ch(*core_);
    Core& c = *core_;
    auto it = c.devices.find(device);
    if (it == c.devices.end() || it->second.cfg.alive == alive) return;
    it->second.cfg.alive = alive;
    c.notify(ch.notes, device, sel::deviceIsAlive);
    ++c.version;
}

void SimAudioHardware::setDeliveryRate(AudioObjectID device, std::optional<double> rate) {
    Change ch(*core_);
    auto it = core_->devices.find(device);
    if (it == core_->devices.end()) return;
    it->second.cfg.deliveryRate = rate;
    ++core_->version;
}

void SimAudioHardware::setTapFormat(const AudioStreamBasicDescription& format) {
    Change ch(*core_);
    Core& c = *core_;
    c.tapFormat = format;
    const double rate = c.outputRate() > 0 ? c.outputRate() : 48000;
    for (auto& [id, tap] : c.taps) {
        tap.followsOutput = format.sampleRate == 0;
        c.setTapFormatLocked(ch.notes, id, [&](AudioStreamBasicDescription& f) {
            f = format;
            if (f.sampleRate == 0) f.sampleRate = rate;
        });
    }
    ++c.version;
}

void SimAudioHardware::setTapStreamFormat(std::optional<AudioStreamBasicDescription> format) {
    Change ch(*core_);
    core_->changeStreamFormats(ch.notes, [&] { core_->tapStreamFormat = format; });
}

void SimAudioHardware::setBufferLayout(std::optional<bool> interleaved) {
    Change ch(*core_);
    core_->layout = interleaved;
    ++core_->version;
}

void SimAudioHardware::setEmptyBuffers(bool empty) {
    Change ch(*core_);
    core_->emptyBuffers = empty;
}

void SimAudioHardware::setStalled(bool stalled) {
    Change ch(*core_);
    core_->stalled = stalled;
    ++core_->stallSeq;
}

void SimAudioHardware::stallFor(Nanos duration) {
    std::uint64_t seq;
    {
        Change ch(*core_);
        core_->stalled = true;
        seq = ++core_->stallSeq;
    }
    std::weak_ptr<Core> weak = core_;
    core_->eventQueue->asyncAfter(core_->dispatch->now() + duration, [weak, seq] {
        auto c = weak.lock();
        if (!c) return;
        std::lock_guard<std::mutex> g(c->mutex);
        // A later stall or resume decides from then on.
        if (c->stallSeq == seq) c->stalled = false;
    });
}

void SimAudioHardware::setSignal(SimSignal signal) {
    Change ch(*core_);
    core_->signal = std::move(signal);
    ++core_->signalVersion;
    ++core_->version;
}

AudioObjectID SimAudioHardware::addProcessObject(SimProcessObject process) {
    Change ch(*core_);
    Core& c = *core_;
    const AudioObjectID id = c.newID();
    const bool present = process.present;
    c.processes.emplace_back(id, std::move(process));
    if (present) c.notify(ch.notes, kAudioObjectSystemObject, sel::processObjectList);
    return id;
}

AudioObjectID SimAudioHardware::processObjectID(std::string_view name) const {
    std::lock_guard<std::mutex> g(core_->mutex);
    for (const auto& [id, p] : core_->processes) {
        if (p.name == name) return id;
    }
    return 0;
}

void SimAudioHardware::updateProcessObject(AudioObjectID process,
                                           const std::function<void(SimProcessObject&)>& change) {
    Change ch(*core_);
    Core& c = *core_;
    SimProcessObject* p = c.process(process);
    if (p == nullptr) return;
    const SimProcessObject before = *p;
    change(*p);
    if (before.present != p->present)
        c.notify(ch.notes, kAudioObjectSystemObject, sel::processObjectList);
    if (before.runningInput != p->runningInput ||
        before.runningInputStatus != p->runningInputStatus)
        c.notify(ch.notes, process, sel::processIsRunningInput);
    if (before.pid != p->pid || before.pidStatus != p->pidStatus)
        c.notify(ch.notes, process, sel::processPID);
    if (before.bundleID != p->bundleID || before.bundleIDStatus != p->bundleIDStatus)
        c.notify(ch.notes, process, sel::processBundleID);
}

void SimAudioHardware::injectFault(SimFault fault) {
    std::lock_guard<std::mutex> g(core_->mutex);
    core_->faults.push_back({std::move(fault)});
}

void SimAudioHardware::clearFaults() {
    std::lock_guard<std::mutex> g(core_->mutex);
    core_->faults.clear();
}

void SimAudioHardware::scheduleChange(Nanos at, std::function<void(SimAudioHardware&)> change) {
    if (at == 0) {
        change(*this);
        return;
    }
    std::weak_ptr<SimAudioHardware> weak = weak_from_this();
    core_->eventQueue->asyncAfter(core_->origin + at, [weak, change = std::move(change)] {
        if (auto self = weak.lock()) change(*self);
    });
}

// ---- observation ----------------------------------------------------------------------------

SimAudioLive SimAudioHardware::live() const {
    std::lock_guard<std::mutex> g(core_->mutex);
    SimAudioLive l;
    l.taps = core_->taps.size();
    l.aggregates = core_->aggregates.size();
    l.procs = core_->procs.size();
    for (const auto& [id, p] : core_->procs)
        l.startedProcs += p->running ? 1 : 0;
    l.listeners = core_->listeners.size();
    l.strings = core_->strings.size();
    return l;
}

std::vector<TapDescription> SimAudioHardware::createdTaps() const {
    std::lock_guard<std::mutex> g(core_->mutex);
    return core_->createdTaps;
}

std::vector<AggregateDescription> SimAudioHardware::createdAggregates() const {
    std::lock_guard<std::mutex> g(core_->mutex);
    return core_->createdAggregates;
}

std::vector<SimStreamUsage> SimAudioHardware::streamUsageWrites() const {
    std::lock_guard<std::mutex> g(core_->mutex);
    return core_->usageWrites;
}

std::vector<SimListener> SimAudioHardware::listeners() const {
    std::lock_guard<std::mutex> g(core_->mutex);
    std::vector<SimListener> out;
    for (const auto& l : core_->listeners)
        out.push_back({l.object, l.address, l.queue->label()});
    return out;
}

AudioObjectID SimAudioHardware::defaultOutput() const {
    std::lock_guard<std::mutex> g(core_->mutex);
    return core_->defaultOutput;
}

std::vector<AudioObjectID> SimAudioHardware::taps() const {
    std::lock_guard<std::mutex> g(core_->mutex);
    std::vector<AudioObjectID> out;
    for (const auto& [id, t] : core_->taps)
        out.push_back(id);
    return out;
}

std::vector<AudioObjectID> SimAudioHardware::aggregates() const {
    std::lock_guard<std::mutex> g(core_->mutex);
    std::vector<AudioObjectID> out;
    for (const auto& [id, a] : core_->aggregates)
        out.push_back(id);
    return out;
}

std::vector<AudioObjectID> SimAudioHardware::inputStreams(AudioObjectID aggregate) const {
    std::lock_guard<std::mutex> g(core_->mutex);
    const auto* list = core_->streamList(aggregate, true);
    return list ? *list : std::vector<AudioObjectID>{};
}

std::uint64_t SimAudioHardware::callbacks() const {
    return core_->callbackCount.load();
}

std::uint64_t SimAudioHardware::deliveredFrames() const {
    return core_->frameCount.load();
}

void SimAudioHardware::setCallLogging(bool on) {
    std::lock_guard<std::mutex> g(core_->mutex);
    core_->logging = on;
    if (!on) core_->calls.clear();
}

std::vector<SimHalCall> SimAudioHardware::calls() const {
    std::lock_guard<std::mutex> g(core_->mutex);
    return core_->calls;
}

}  // namespace kelvora
