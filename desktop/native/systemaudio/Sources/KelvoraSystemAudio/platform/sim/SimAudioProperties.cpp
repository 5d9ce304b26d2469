// The simulated HAL's properties: what each object answers, reads and writes with the
// seam's size rules, listeners, and string references.

#include <cstring>

#include "platform/sim/SimAudioCore.h"

namespace kelvora {

using simaudio::Change;

OSStatus SimAudioHardware::Core::read(AudioObjectID object, const PropertyAddress& a,
                                      Value& v) const {
    const auto kind = kindOf(object);
    if (!kind) return status::badObject;
    const FourCC s = a.selector;
    switch (*kind) {
        case SimObjectKind::system:
            if (s == sel::defaultOutputDevice) return v.put(defaultOutput), noErr;
            if (s == sel::processObjectList) {
                std::vector<AudioObjectID> ids;
                for (const auto& [id, p] : processes) {
                    if (p.present) ids.push_back(id);
                }
                return v.putIDs(ids), noErr;
            }
            return status::unknownProperty;
        case SimObjectKind::device:
        case SimObjectKind::aggregate:
            return readDevice(object, a, v);
        case SimObjectKind::tap:
            if (s == sel::tapFormat) return v.put(taps.at(object).format), noErr;
            return status::unknownProperty;
        case SimObjectKind::stream:
            if (s == sel::virtualFormat) return v.put(announced(streams.at(object))), noErr;
            return status::unknownProperty;
        case SimObjectKind::process:
            return readProcess(object, s, v);
    }
    return status::unknownProperty;
}

OSStatus SimAudioHardware::Core::readDevice(AudioObjectID object, const PropertyAddress& a,
                                            Value& v) const {
    const FourCC s = a.selector;
    const Device* m = master(object);
    if (s == sel::deviceUID) {
        const auto d = devices.find(object);
        v.putString(d != devices.end() ? d->second.cfg.uid : aggregates.at(object).desc.uid);
        return noErr;
    }
    if (s == sel::nominalSampleRate) {
        return v.put(m ? m->cfg.nominalRate : 0.0), noErr;
    }
    if (s == sel::deviceIsAlive) {
        const auto d = devices.find(object);
        return v.put(std::uint32_t{d == devices.end() || d->second.cfg.alive}), noErr;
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
        return v.putIDs(ids), noErr;
    }
    if (s == sel::streamConfiguration) {
        if (a.scope != scope::input && a.scope != scope::output) return status::unknownProperty;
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
        v.putBufferList(list);
        return noErr;
    }
    return status::unknownProperty;
}

OSStatus SimAudioHardware::Core::readProcess(AudioObjectID object, FourCC s, Value& v) const {
    const SimProcessObject* p = nullptr;
    for (const auto& q : processes) {
        if (q.first == object) p = &q.second;
    }
    if (s == sel::processIsRunningInput) {
        if (p->runningInputStatus != noErr) return p->runningInputStatus;
        return v.put(std::uint32_t{p->runningInput}), noErr;
    }
    if (s == sel::processPID) {
        if (p->pidStatus != noErr) return p->pidStatus;
        return v.put(p->pid), noErr;
    }
    if (s == sel::processBundleID) {
        if (p->bundleIDStatus != noErr) return p->bundleIDStatus;
        return v.putString(p->bundleID), noErr;
    }
    return status::unknownProperty;
}

OSStatus SimAudioHardware::Core::writeStreamUsage(AudioObjectID object,
                                                  const PropertyAddress& address,
                                                  std::uint32_t size, const void* data) {
    if (address.scope != scope::input && address.scope != scope::output)
        return status::unknownProperty;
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
        const auto& list = *streamList(object, address.scope == scope::input);
        if (std::uint64_t{size} < 12 + 4ull * n || n != list.size()) {
            st = status::badPropertySize;
        } else if (auto p = procs.find(u.proc); p == procs.end() || p->second->device != object) {
            st = status::badObject;
        } else {
            u.flags.resize(n);
            if (n) std::memcpy(u.flags.data(), static_cast<const unsigned char*>(data) + 12, 4 * n);
        }
    }
    u.status = st;
    usageWrites.push_back(u);
    if (st == noErr) {
        if (auto a = aggregates.find(object); a != aggregates.end())
            a->second.usage[address.scope] = u;
        ++version;
    }
    return st;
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
    *outSize = v.dataSize();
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
    return done(copyPropertyOut(v, ioSize, data, c.strings));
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
            return done(c.writeStreamUsage(object, address, size, data));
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
    owned = core_->strings.release(string);
}

}  // namespace kelvora
