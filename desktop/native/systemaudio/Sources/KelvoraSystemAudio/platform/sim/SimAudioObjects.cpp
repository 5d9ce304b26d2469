// The simulated HAL's object model: process taps and the aggregate devices made around
// them.

#include "platform/sim/SimAudioCore.h"

namespace kelvora {

using simaudio::Change;
using simaudio::lowerEqual;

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
    Core::Tap tap;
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
    Core::Aggregate agg;
    agg.desc = description;
    agg.master = master;
    for (AudioObjectID d : subs) {
        const Core::Device& dev = c.devices.at(d);
        for (AudioObjectID sid : dev.inputs) {
            Core::Stream s = c.streams.at(sid);
            s.owner = id;
            const AudioObjectID nid = c.newID();
            c.streams.emplace(nid, s);
            agg.inputs.push_back(nid);
        }
        for (AudioObjectID sid : dev.outputs) {
            Core::Stream s = c.streams.at(sid);
            s.owner = id;
            const AudioObjectID nid = c.newID();
            c.streams.emplace(nid, s);
            agg.outputs.push_back(nid);
        }
    }
    for (AudioObjectID t : tapIDs) {
        Core::Stream s;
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

}  // namespace kelvora
