// The facade: construction, the changes a test or a scenario makes while it runs, and what
// it can observe. The HAL's operations are in SimAudioObjects (taps, aggregates),
// SimAudioProperties and SimAudioClock (I/O procs and delivery); faults and the call log in
// SimAudioFaults.

#include "platform/sim/SimAudioHardware.h"

#include "platform/sim/SimAudioCore.h"

namespace kelvora {

using simaudio::Change;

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

// ---- changes --------------------------------------------------------------------------------

AudioObjectID SimAudioHardware::deviceID(std::string_view uid) const {
    std::lock_guard<std::mutex> g(core_->mutex);
    return core_->deviceByUID(uid);
}

AudioObjectID SimAudioHardware::addDevice(SimDevice device) {
    Change ch(*core_);
    Core& c = *core_;
    const AudioObjectID id = c.newID();
    Core::Device d;
    for (const auto& in : device.inputStreams) {
        Core::Stream s;
        s.owner = id;
        s.input = true;
        s.format = in.format;
        s.signal = in.signal;
        const AudioObjectID sid = c.newID();
        c.streams.emplace(sid, s);
        d.inputs.push_back(sid);
    }
    for (std::uint32_t i = 0; i < device.outputStreams; ++i) {
        Core::Stream s;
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

}  // namespace kelvora
