// The "audio" section of a scenario (documented in docs/simulation.md).

#include <limits>
#include <set>
#include <stdexcept>

#include "platform/sim/Scenario.h"
#include "platform/sim/SimAudioHardware.h"

namespace kelvora {

namespace {

FourCC readFourCC(const ScenarioNode& n) {
    const std::string s = n.asString();
    if (s.size() != 4) n.fail("expected four characters, such as \"nsrt\"");
    return (static_cast<FourCC>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<FourCC>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<FourCC>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<FourCC>(static_cast<unsigned char>(s[3]));
}

// A status: four characters ("who?") or a whole number.
OSStatus readStatus(const ScenarioNode& n) {
    if (n.isString()) return static_cast<OSStatus>(readFourCC(n));
    return static_cast<OSStatus>(n.asInt(std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t readU32(const ScenarioNode& n) {
    return static_cast<std::uint32_t>(n.asInt(0, std::numeric_limits<std::uint32_t>::max()));
}

SimSampleType readSample(const ScenarioNode& n) {
    const std::string w = n.asWord({"float32", "float64", "int16", "int32"});
    if (w == "float64") return SimSampleType::float64;
    if (w == "int16") return SimSampleType::int16;
    if (w == "int32") return SimSampleType::int32;
    return SimSampleType::float32;
}

// A stream format; `defaultRate` is used when "rate" is absent (0: follow another rate).
AudioStreamBasicDescription readFormat(const ScenarioNode& n, double defaultRate) {
    n.allowOnly({"rate", "channels", "sample", "layout", "formatId", "flags", "bitsPerChannel",
                 "bytesPerFrame", "bytesPerPacket", "framesPerPacket"});
    double rate = defaultRate;
    if (auto r = n.get("rate")) {
        rate = r->asNumber();
        if (rate < 0) r->fail("expected a rate of 0 or more");
    }
    const auto channels =
        static_cast<std::uint32_t>(n.get("channels") ? n.require("channels").asInt(0, 64) : 2);
    const SimSampleType sample =
        n.get("sample") ? readSample(n.require("sample")) : SimSampleType::float32;
    const bool interleaved =
        !n.get("layout") || n.require("layout").asWord({"interleaved", "planar"}) == "interleaved";
    AudioStreamBasicDescription f = simStreamFormat(rate, channels, sample, interleaved);
    // Raw overrides, for formats that are wrong on purpose.
    if (auto v = n.get("formatId")) f.formatID = readFourCC(*v);
    if (auto v = n.get("flags")) f.formatFlags = readU32(*v);
    if (auto v = n.get("bitsPerChannel")) f.bitsPerChannel = readU32(*v);
    if (auto v = n.get("bytesPerFrame")) f.bytesPerFrame = readU32(*v);
    if (auto v = n.get("bytesPerPacket")) f.bytesPerPacket = readU32(*v);
    if (auto v = n.get("framesPerPacket")) f.framesPerPacket = readU32(*v);
    return f;
}

SimSignal readSignal(const ScenarioNode& n) {
    const std::string kind = n.require("kind").asWord({"silence", "sine", "noise", "wav"});
    SimSignal s;
    const auto level = [&](double fallback) {
        const double l = n.number("level", fallback);
        if (l < 0 || l > 1) n.require("level").fail("expected a level from 0 to 1");
        return l;
    };
    if (kind == "silence") {
        n.allowOnly({"kind"});
    } else if (kind == "sine") {
        n.allowOnly({"kind", "frequency", "level"});
        s = SimSignal::sine(n.number("frequency", 440), level(0.5));
        if (s.frequency <= 0) n.require("frequency").fail("expected a frequency above 0");
    } else if (kind == "noise") {
        n.allowOnly({"kind", "level", "seed"});
        s = SimSignal::noise(level(0.25), n.get("seed") ? readU32(n.require("seed")) : 1);
    } else {
        n.allowOnly({"kind", "path", "loop"});
        const auto path = n.require("path");
        s.kind = SimSignal::Kind::wav;
        try {
            s.wav = std::make_shared<const SimWav>(readWav(path.asString()));
        } catch (const std::runtime_error& e) {
            path.fail(e.what());
        }
        s.loop = n.boolean("loop", true);
    }
    return s;
}

HalOp readOp(const ScenarioNode& n) {
    static constexpr HalOp kOps[] = {
        HalOp::createProcessTap,
        HalOp::destroyProcessTap,
        HalOp::createAggregateDevice,
        HalOp::destroyAggregateDevice,
        HalOp::createIOProcID,
        HalOp::destroyIOProcID,
        HalOp::deviceStart,
        HalOp::deviceStop,
        HalOp::getPropertyDataSize,
        HalOp::getPropertyData,
        HalOp::setPropertyData,
        HalOp::addPropertyListener,
        HalOp::removePropertyListener,
    };
    const std::string s = n.asString();
    std::string known;
    for (HalOp op : kOps) {
        if (s == halOpName(op)) return op;
        known += (known.empty() ? "" : ", ") + std::string(halOpName(op));
    }
    n.fail("expected one of " + known + ", found \"" + s + "\"");
}

SimFault readFault(const ScenarioNode& n, bool allowAt) {
    if (allowAt) {
        n.allowOnly({"op", "status", "zeroId", "size", "selector", "scope", "object", "skip",
                     "times", "takes", "at"});
    } else {
        n.allowOnly({"op", "status", "zeroId", "size", "selector", "scope", "object", "skip",
                     "times", "takes"});
    }
    SimFault f;
    f.op = readOp(n.require("op"));
    if (auto v = n.get("status")) f.status = readStatus(*v);
    f.zeroId = n.boolean("zeroId", false);
    if (auto v = n.get("size")) f.size = readU32(*v);
    if (auto v = n.get("selector")) f.selector = readFourCC(*v);
    if (auto v = n.get("scope")) f.scope = readFourCC(*v);
    if (auto v = n.get("object")) {
        const std::string k =
            v->asWord({"system", "device", "tap", "aggregate", "stream", "process"});
        f.objectKind = k == "system"      ? SimObjectKind::system
                       : k == "device"    ? SimObjectKind::device
                       : k == "tap"       ? SimObjectKind::tap
                       : k == "aggregate" ? SimObjectKind::aggregate
                       : k == "stream"    ? SimObjectKind::stream
                                          : SimObjectKind::process;
    }
    if (auto v = n.get("skip")) f.skip = readU32(*v);
    if (auto v = n.get("times")) f.times = readU32(*v);
    if (auto v = n.get("takes")) {
        const std::uint64_t nanos = v->asSecondsNanos();
        if (nanos > 60 * NANOS_PER_SECOND) v->fail("expected seconds from 0 to 60");
        f.takes = static_cast<Nanos>(nanos);
    }
    if (f.zeroId && f.op != HalOp::createProcessTap && f.op != HalOp::createAggregateDevice &&
        f.op != HalOp::createIOProcID) {
        n.require("zeroId").fail("zeroId applies only to the create operations");
    }
    if (f.size && f.op != HalOp::getPropertyDataSize)
        n.require("size").fail("size applies only to getPropertyDataSize");
    return f;
}

// Fields of a process object (all but the name); what is given replaces what was.
struct ProcessPatch {
    std::optional<bool> present, runningInput;
    std::optional<OSStatus> runningInputStatus, pidStatus, bundleIDStatus;
    std::optional<std::int32_t> pid;
    std::optional<std::optional<std::string>> bundleID;

    void applyTo(SimProcessObject& p) const {
        if (present) p.present = *present;
        if (runningInput) p.runningInput = *runningInput;
        if (runningInputStatus) p.runningInputStatus = *runningInputStatus;
        if (pid) p.pid = *pid;
        if (pidStatus) p.pidStatus = *pidStatus;
        if (bundleID) p.bundleID = *bundleID;
        if (bundleIDStatus) p.bundleIDStatus = *bundleIDStatus;
    }
};

ProcessPatch readProcessPatch(const ScenarioNode& n) {
    ProcessPatch p;
    if (auto v = n.get("present")) p.present = v->asBool();
    if (auto v = n.get("runningInput")) p.runningInput = v->asBool();
    if (auto v = n.get("runningInputStatus")) p.runningInputStatus = readStatus(*v);
    if (auto v = n.get("pid"))
        p.pid = static_cast<std::int32_t>(v->asInt(std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max()));
    if (auto v = n.get("pidStatus")) p.pidStatus = readStatus(*v);
    if (auto v = n.get("bundleId")) {
        p.bundleID = v->isNull() ? std::optional<std::string>() : std::optional(v->asString());
    }
    if (auto v = n.get("bundleIdStatus")) p.bundleIDStatus = readStatus(*v);
    return p;
}

using Timed = std::pair<Nanos, std::function<void(SimAudioHardware&)>>;

// The one action an event names.
std::string eventAction(const ScenarioNode& e) {
    static constexpr std::string_view kActions[] = {
        "defaultOutput", "device", "tapFormat", "streamFormat", "layout",      "emptyBuffers",
        "stall",         "signal", "process",   "fault",        "clearFaults",
    };
    std::string action;
    for (auto a : kActions) {
        if (!e.get(a)) continue;
        if (!action.empty())
            e.fail("an event has one action; found \"" + action + "\" and \"" + std::string(a) +
                   "\"");
        action = a;
    }
    if (action.empty()) {
        e.fail(
            "an event needs one of defaultOutput, device, tapFormat, streamFormat, layout, "
            "emptyBuffers, stall, signal, process, fault, clearFaults");
    }
    return action;
}

// A device event: a new rate, alive flag or delivery rate for one device.
Timed deviceEvent(Nanos at, const ScenarioNode& e, const std::string& uid) {
    std::optional<double> rate;
    std::optional<bool> alive;
    std::optional<std::optional<double>> delivers;
    if (auto r = e.get("rate")) rate = r->asNumber();
    if (auto a = e.get("alive")) alive = a->asBool();
    if (auto d = e.get("deliversAt")) {
        delivers = d->isNull() ? std::optional<double>() : std::optional<double>(d->asNumber());
    }
    if (!rate && !alive && !delivers) e.fail("a device event changes rate, alive or deliversAt");
    return {at, [uid, rate, alive, delivers](SimAudioHardware& h) {
                const AudioObjectID id = h.deviceID(uid);
                if (delivers) h.setDeliveryRate(id, *delivers);
                if (rate) h.setNominalRate(id, *rate);
                if (alive) h.setAlive(id, *alive);
            }};
}

Timed readEvent(const ScenarioNode& e, const std::set<std::string>& devices,
                const std::set<std::string>& processes) {
    const Nanos at = e.require("at").asSecondsNanos();
    const std::string action = eventAction(e);
    const ScenarioNode v = e.require(action);
    const auto knownDevice = [&](const ScenarioNode& n) {
        const std::string uid = n.asString();
        if (!devices.count(uid)) n.fail("no device with uid \"" + uid + "\"");
        return uid;
    };
    if (action == "defaultOutput") {
        e.allowOnly({"at", "defaultOutput"});
        std::string uid = v.isNull() ? "" : knownDevice(v);
        return {at, [uid](SimAudioHardware& h) {
                    h.setDefaultOutput(uid.empty() ? 0 : h.deviceID(uid));
                }};
    }
    if (action == "device") {
        e.allowOnly({"at", "device", "rate", "alive", "deliversAt"});
        return deviceEvent(at, e, knownDevice(v));
    }
    if (action == "tapFormat") {
        e.allowOnly({"at", "tapFormat"});
        const auto f = readFormat(v, 0);
        return {at, [f](SimAudioHardware& h) { h.setTapFormat(f); }};
    }
    if (action == "streamFormat") {
        e.allowOnly({"at", "streamFormat"});
        std::optional<AudioStreamBasicDescription> f;
        if (!v.isNull()) f = readFormat(v, 0);
        return {at, [f](SimAudioHardware& h) { h.setTapStreamFormat(f); }};
    }
    if (action == "layout") {
        e.allowOnly({"at", "layout"});
        const std::string w = v.asWord({"interleaved", "planar", "announced"});
        std::optional<bool> layout;
        if (w != "announced") layout = w == "interleaved";
        return {at, [layout](SimAudioHardware& h) { h.setBufferLayout(layout); }};
    }
    if (action == "emptyBuffers") {
        e.allowOnly({"at", "emptyBuffers"});
        const bool empty = v.asBool();
        return {at, [empty](SimAudioHardware& h) { h.setEmptyBuffers(empty); }};
    }
    if (action == "stall") {
        e.allowOnly({"at", "stall"});
        const Nanos d = v.asSecondsNanos();
        if (d == 0) v.fail("expected a stall longer than 0 seconds");
        return {at, [d](SimAudioHardware& h) { h.stallFor(d); }};
    }
    if (action == "signal") {
        e.allowOnly({"at", "signal"});
        const SimSignal s = readSignal(v);
        return {at, [s](SimAudioHardware& h) { h.setSignal(s); }};
    }
    if (action == "process") {
        e.allowOnly({"at", "process", "present", "runningInput", "runningInputStatus", "pid",
                     "pidStatus", "bundleId", "bundleIdStatus"});
        const std::string name = v.asString();
        if (!processes.count(name)) v.fail("no process named \"" + name + "\"");
        const ProcessPatch patch = readProcessPatch(e);
        return {at, [name, patch](SimAudioHardware& h) {
                    h.updateProcessObject(h.processObjectID(name),
                                          [&](SimProcessObject& p) { patch.applyTo(p); });
                }};
    }
    if (action == "fault") {
        e.allowOnly({"at", "fault"});
        const SimFault f = readFault(v, false);
        return {at, [f](SimAudioHardware& h) { h.injectFault(f); }};
    }
    e.allowOnly({"at", "clearFaults"});
    if (!v.asBool()) v.fail("expected true");
    return {at, [](SimAudioHardware& h) { h.clearFaults(); }};
}

// One device of the "devices" list; its uid must be new to `uids`.
SimDevice readDevice(const ScenarioNode& n, std::set<std::string>& uids) {
    n.allowOnly({"uid", "rate", "alive", "deliversAt", "periodMs", "inputs", "outputs"});
    SimDevice d;
    const auto uid = n.require("uid");
    d.uid = uid.asString();
    if (d.uid.empty()) uid.fail("expected a non-empty uid");
    if (!uids.insert(d.uid).second) uid.fail("another device has uid \"" + d.uid + "\"");
    if (auto r = n.get("rate")) {
        d.nominalRate = r->asNumber();
        if (d.nominalRate < 0) r->fail("expected a rate of 0 or more");
    }
    d.alive = n.boolean("alive", true);
    if (auto r = n.get("deliversAt")) {
        d.deliveryRate = r->asNumber();
        if (*d.deliveryRate <= 0) r->fail("expected a rate above 0");
    }
    if (auto p = n.get("periodMs")) {
        const double ms = p->asNumber();
        if (ms < 1 || ms > 1000) p->fail("expected 1 to 1000 milliseconds");
        d.ioPeriod = static_cast<Nanos>(ms * 1e6);
    }
    if (auto inputs = n.get("inputs")) {
        for (const auto& in : inputs->items()) {
            in.allowOnly({"format", "signal"});
            SimInputStream s;
            s.format = readFormat(in.require("format"), d.nominalRate);
            if (auto sig = in.get("signal")) s.signal = readSignal(*sig);
            d.inputStreams.push_back(s);
        }
    }
    if (auto o = n.get("outputs")) d.outputStreams = static_cast<std::uint32_t>(o->asInt(0, 16));
    return d;
}

}  // namespace

std::shared_ptr<SimAudioHardware> SimAudioHardware::fromScenario(
    const Scenario& scenario, std::shared_ptr<Dispatch> dispatch) {
    SimAudioConfig config;
    std::vector<Timed> events;
    std::optional<std::string> layout;
    if (auto audio = scenario.section("audio")) {
        audio->allowOnly({"devices", "defaultOutput", "tap", "processes", "faults", "events"});
        std::set<std::string> uids;
        if (auto devices = audio->get("devices")) {
            for (const auto& n : devices->items()) {
                config.devices.push_back(readDevice(n, uids));
            }
        }
        if (uids.empty()) uids.insert("sim-output");
        if (auto out = audio->get("defaultOutput")) {
            if (out->isNull()) {
                config.defaultOutput = "";
            } else {
                config.defaultOutput = out->asString();
                if (!uids.count(*config.defaultOutput))
                    out->fail("no device with uid \"" + *config.defaultOutput + "\"");
            }
        }
        if (auto tap = audio->get("tap")) {
            tap->allowOnly({"format", "streamFormat", "layout", "signal"});
            if (auto f = tap->get("format")) config.tapFormat = readFormat(*f, 0);
            if (auto f = tap->get("streamFormat")) config.tapStreamFormat = readFormat(*f, 0);
            if (auto l = tap->get("layout")) layout = l->asWord({"interleaved", "planar"});
            if (auto s = tap->get("signal")) config.signal = readSignal(*s);
        }
        std::set<std::string> names;
        if (auto procs = audio->get("processes")) {
            for (const auto& n : procs->items()) {
                n.allowOnly({"name", "present", "runningInput", "runningInputStatus", "pid",
                             "pidStatus", "bundleId", "bundleIdStatus"});
                SimProcessObject p;
                if (auto name = n.get("name")) {
                    p.name = name->asString();
                    if (!names.insert(p.name).second)
                        name->fail("another process is named \"" + p.name + "\"");
                }
                readProcessPatch(n).applyTo(p);
                config.processes.push_back(std::move(p));
            }
        }
        if (auto faults = audio->get("faults")) {
            for (const auto& n : faults->items()) {
                const SimFault f = readFault(n, true);
                if (auto at = n.get("at")) {
                    events.emplace_back(at->asSecondsNanos(),
                                        [f](SimAudioHardware& h) { h.injectFault(f); });
                } else {
                    config.faults.push_back(f);
                }
            }
        }
        if (auto list = audio->get("events")) {
            for (const auto& e : list->items())
                events.push_back(readEvent(e, uids, names));
        }
    }
    auto hal = std::make_shared<SimAudioHardware>(std::move(dispatch), std::move(config));
    if (layout) hal->setBufferLayout(*layout == "interleaved");
    for (auto& [at, change] : events)
        hal->scheduleChange(at, std::move(change));
    return hal;
}

}  // namespace kelvora
