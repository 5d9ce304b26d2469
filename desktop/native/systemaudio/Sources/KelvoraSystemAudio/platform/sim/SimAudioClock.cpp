// The simulated HAL's I/O clock: I/O procs, their start and stop, and one I/O cycle that
// renders each stream's signal into prebuilt buffers at the device clock's rate.

#include <cstring>

#include "platform/sim/SimAudioCore.h"

namespace kelvora {

namespace simaudio {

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

}  // namespace simaudio

using simaudio::Change;
using simaudio::ProcState;

// Rebuilds a proc's buffers after a change (allocates; never in the steady state).
void SimAudioHardware::Core::refreshDelivery(ProcState& p, Nanos now) {
    const Device* m = master(p.device);
    const auto* list = streamList(p.device, true);
    const SimStreamUsage* usage = nullptr;
    if (auto a = aggregates.find(p.device); a != aggregates.end()) {
        if (auto u = a->second.usage.find(scope::input);
            u != a->second.usage.end() && u->second.proc == p.id) {
            usage = &u->second;
        }
    }
    std::vector<simaudio::DeliveryStream> next;
    std::uint32_t buffers = 0;
    for (std::size_t i = 0; list && i < list->size(); ++i) {
        const Stream& s = streams.at((*list)[i]);
        simaudio::DeliveryStream d;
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
        total +=
            d.shape.bufferCount() * ((std::size_t{capacity} * d.shape.frameBytes + 15) / 16 * 16);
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
        const Core::Device* m = c.master(device);
        period = m && m->cfg.ioPeriod > 0 ? m->cfg.ioPeriod : 10 * NANOS_PER_MILLI;
        done(noErr);
    }
    // The timer is made outside the lock (the runtime has locks of its own).
    std::weak_ptr<ProcState> weak = p;
    auto timer = core_->dispatch->makeTimer(p->queue, now + period, period, [weak] {
        if (auto s = weak.lock()) simaudio::deliver(*s);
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

}  // namespace kelvora
