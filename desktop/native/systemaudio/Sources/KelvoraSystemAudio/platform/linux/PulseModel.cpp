#include "platform/linux/PulseModel.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>

namespace kelvora {

AudioObjectID pulseObjectID(PulseObjectKind kind, std::uint32_t n) {
    if (n > PULSE_INDEX_MASK) return 0;
    return (static_cast<std::uint32_t>(kind) << PULSE_KIND_SHIFT) | n;
}

PulseObjectKind pulseObjectKind(AudioObjectID id) {
    return static_cast<PulseObjectKind>(id >> PULSE_KIND_SHIFT);
}

std::uint32_t pulseObjectIndex(AudioObjectID id) {
    return id & PULSE_INDEX_MASK;
}

AudioStreamBasicDescription pulseFloatFormat(double rate, std::uint32_t channels) {
    AudioStreamBasicDescription f;
    f.sampleRate = rate;
    f.formatID = kAudioFormatLinearPCM;
    f.formatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    f.bytesPerFrame = 4 * channels;
    f.bytesPerPacket = f.bytesPerFrame;
    f.framesPerPacket = 1;
    f.channelsPerFrame = channels;
    f.bitsPerChannel = 32;
    return f;
}

namespace {

bool sameText(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::optional<std::int32_t> parsePID(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::int32_t pid = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, pid);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return pid;
}

}  // namespace

void PulseModel::setConnected(bool connected) {
    connected_ = connected;
    if (!connected) {
        defaultSink_.clear();
        sinks_.clear();
        sources_.clear();
        outputs_.clear();
    }
}

void PulseModel::putSink(PulseSink sink) {
    const std::uint32_t index = sink.index;
    sinks_[index] = std::move(sink);
}

void PulseModel::removeSink(std::uint32_t index) {
    sinks_.erase(index);
}

void PulseModel::putSource(PulseSource source) {
    sources_[source.index] = source;
}

void PulseModel::removeSource(std::uint32_t index) {
    sources_.erase(index);
}

void PulseModel::putSourceOutput(PulseSourceOutput output) {
    const std::uint32_t index = output.index;
    outputs_[index] = std::move(output);
}

void PulseModel::removeSourceOutput(std::uint32_t index) {
    outputs_.erase(index);
}

const PulseSink* PulseModel::defaultSink() const {
    return defaultSink_.empty() ? nullptr : sinkByName(defaultSink_);
}

const PulseSink* PulseModel::sinkByName(std::string_view name) const {
    for (const auto& [index, sink] : sinks_) {
        if (sink.name == name) return &sink;
    }
    return nullptr;
}

const PulseSink* PulseModel::sinkByIndex(std::uint32_t index) const {
    const auto it = sinks_.find(index);
    return it == sinks_.end() ? nullptr : &it->second;
}

AudioObjectID PulseModel::addTap(std::string uuid, std::uint32_t sinkIndex) {
    if (uuid.empty() || tapByUUID(uuid) != 0) return 0;
    const AudioObjectID id = pulseObjectID(PulseObjectKind::tap, nextTap_);
    if (id == 0) return 0;
    ++nextTap_;
    taps_[id] = Tap{std::move(uuid), sinkIndex};
    return id;
}

bool PulseModel::removeTap(AudioObjectID tap) {
    return taps_.erase(tap) > 0;
}

AudioObjectID PulseModel::tapByUUID(std::string_view uuid) const {
    for (const auto& [id, tap] : taps_) {
        if (sameText(tap.uuid, uuid)) return id;
    }
    return 0;
}

AudioObjectID PulseModel::addAggregate(Aggregate aggregate) {
    if (aggregate.uid.empty()) return 0;
    for (const auto& [id, a] : aggregates_) {
        if (a.uid == aggregate.uid) return 0;
    }
    const AudioObjectID id = pulseObjectID(PulseObjectKind::aggregate, nextAggregate_);
    if (id == 0) return 0;
    aggregate.stream =
        aggregate.tap != 0 ? pulseObjectID(PulseObjectKind::stream, nextAggregate_) : 0;
    ++nextAggregate_;
    aggregates_[id] = std::move(aggregate);
    return id;
}

bool PulseModel::removeAggregate(AudioObjectID aggregate) {
    return aggregates_.erase(aggregate) > 0;
}

const PulseModel::Aggregate* PulseModel::aggregate(AudioObjectID aggregate) const {
    const auto it = aggregates_.find(aggregate);
    return it == aggregates_.end() ? nullptr : &it->second;
}

AudioObjectID PulseModel::aggregateOfStream(AudioObjectID stream) const {
    if (stream == 0) return 0;
    for (const auto& [id, a] : aggregates_) {
        if (a.stream == stream) return id;
    }
    return 0;
}

bool PulseModel::isProcessObject(const PulseSourceOutput& output) const {
    const auto source = sources_.find(output.source);
    // Recording what a sink plays is not taking input.
    return source == sources_.end() || !source->second.monitor;
}

bool PulseModel::exists(AudioObjectID object) const {
    const std::uint32_t n = pulseObjectIndex(object);
    switch (pulseObjectKind(object)) {
        case PulseObjectKind::system:
            return object == kAudioObjectSystemObject;
        case PulseObjectKind::sink:
            return sinks_.count(n) > 0;
        case PulseObjectKind::tap:
            return taps_.count(object) > 0;
        case PulseObjectKind::aggregate:
            return aggregates_.count(object) > 0;
        case PulseObjectKind::stream:
            return aggregateOfStream(object) != 0;
        case PulseObjectKind::process: {
            const auto it = outputs_.find(n);
            return it != outputs_.end() && isProcessObject(it->second);
        }
    }
    return false;
}

OSStatus PulseModel::read(AudioObjectID object, const PropertyAddress& address,
                          PulsePropertyValue& v) const {
    const FourCC s = address.selector;
    const std::uint32_t n = pulseObjectIndex(object);
    switch (pulseObjectKind(object)) {
        case PulseObjectKind::system: {
            if (object != kAudioObjectSystemObject) return status::badObject;
            if (s != sel::defaultOutputDevice && s != sel::processObjectList)
                return status::unknownProperty;
            if (!connected_) return pulse_status::notRunning;
            if (s == sel::defaultOutputDevice) {
                const PulseSink* sink = defaultSink();
                const AudioObjectID id =
                    sink ? pulseObjectID(PulseObjectKind::sink, sink->index) : 0;
                return v.put(id), noErr;
            }
            std::vector<AudioObjectID> ids;
            for (const auto& [index, output] : outputs_) {
                const AudioObjectID id = pulseObjectID(PulseObjectKind::process, index);
                if (id != 0 && isProcessObject(output)) ids.push_back(id);
            }
            return v.putIDs(ids), noErr;
        }
        case PulseObjectKind::sink: {
            const PulseSink* sink = sinkByIndex(n);
            if (sink == nullptr) return status::badObject;
            if (s == sel::deviceUID) return v.putString(sink->name), noErr;
            if (s == sel::nominalSampleRate) return v.put(static_cast<double>(sink->rate)), noErr;
            if (s == sel::deviceIsAlive) return v.put(std::uint32_t{1}), noErr;
            return status::unknownProperty;
        }
        case PulseObjectKind::tap: {
            const auto tap = taps_.find(object);
            if (tap == taps_.end()) return status::badObject;
            if (s != sel::tapFormat) return status::unknownProperty;
            // A tap whose sink went away has no format any more.
            const PulseSink* sink = sinkByIndex(tap->second.sink);
            if (sink == nullptr) return status::badDevice;
            return v.put(pulseFloatFormat(sink->rate, sink->channels)), noErr;
        }
        case PulseObjectKind::aggregate:
            return readAggregate(object, address, v);
        case PulseObjectKind::stream: {
            const Aggregate* a = aggregate(aggregateOfStream(object));
            if (a == nullptr) return status::badObject;
            if (s != sel::virtualFormat) return status::unknownProperty;
            return v.put(pulseFloatFormat(a->rate, a->channels)), noErr;
        }
        case PulseObjectKind::process:
            return readProcess(object, s, v);
    }
    return status::badObject;
}

OSStatus PulseModel::readAggregate(AudioObjectID object, const PropertyAddress& address,
                                   PulsePropertyValue& v) const {
    const FourCC s = address.selector;
    const Aggregate* a = aggregate(object);
    if (a == nullptr) return status::badObject;
    const PulseSink* sink = sinkByIndex(a->sink);
    if (s == sel::deviceUID) return v.putString(a->uid), noErr;
    if (s == sel::nominalSampleRate) {
        // The master's rate, as an aggregate device's follows its clock.
        if (sink == nullptr) return status::badDevice;
        return v.put(static_cast<double>(sink->rate)), noErr;
    }
    if (s == sel::deviceIsAlive) return v.put(std::uint32_t{sink != nullptr}), noErr;
    if (s == sel::streams) {
        std::vector<AudioObjectID> ids;
        if (address.scope != scope::output && a->stream != 0) ids.push_back(a->stream);
        return v.putIDs(ids), noErr;
    }
    if (s == sel::streamConfiguration) {
        if (address.scope != scope::input && address.scope != scope::output)
            return status::unknownProperty;
        const bool one = address.scope == scope::input && a->stream != 0;
        AudioBufferListStorage list(one ? 1 : 0);
        if (one) {
            const std::uint32_t frames = framesPerBuffer(a->rate);
            list[0] = AudioBuffer{a->channels, frames * 4 * a->channels, nullptr};
        }
        v.putBufferList(list);
        return noErr;
    }
    return status::unknownProperty;
}

OSStatus PulseModel::readProcess(AudioObjectID object, FourCC s, PulsePropertyValue& v) const {
    const std::uint32_t n = pulseObjectIndex(object);
    const auto it = outputs_.find(n);
    if (it == outputs_.end() || !isProcessObject(it->second)) return status::badObject;
    const PulseSourceOutput& o = it->second;
    if (s == sel::processIsRunningInput) return v.put(std::uint32_t{!o.corked}), noErr;
    if (s == sel::processPID) {
        const auto pid = parsePID(o.processID);
        if (!pid) return status::unknownProperty;
        return v.put(*pid), noErr;
    }
    if (s == sel::processBundleID) {
        if (o.applicationID && !o.applicationID->empty())
            return v.putString(*o.applicationID), noErr;
        return v.putString(o.processBinary), noErr;
    }
    return status::unknownProperty;
}

std::map<PulseModel::Key, std::optional<PulsePropertyValue>> PulseModel::watched() const {
    std::map<Key, std::optional<PulsePropertyValue>> out;
    const auto watch = [&](AudioObjectID object, FourCC selector) {
        PulsePropertyValue v;
        std::optional<PulsePropertyValue> value;
        if (read(object, PropertyAddress{selector, scope::global, 0}, v) == noErr)
            value = std::move(v);
        out.emplace(Key{object, selector}, std::move(value));
    };
    watch(kAudioObjectSystemObject, sel::defaultOutputDevice);
    watch(kAudioObjectSystemObject, sel::processObjectList);
    for (const auto& [index, sink] : sinks_) {
        const AudioObjectID id = pulseObjectID(PulseObjectKind::sink, index);
        if (id == 0) continue;
        watch(id, sel::deviceIsAlive);
        watch(id, sel::nominalSampleRate);
    }
    for (const auto& [id, tap] : taps_)
        watch(id, sel::tapFormat);
    for (const auto& [id, a] : aggregates_) {
        watch(id, sel::nominalSampleRate);
        if (a.stream != 0) watch(a.stream, sel::virtualFormat);
    }
    for (const auto& [index, output] : outputs_) {
        const AudioObjectID id = pulseObjectID(PulseObjectKind::process, index);
        if (id == 0 || !isProcessObject(output)) continue;
        watch(id, sel::processIsRunningInput);
        watch(id, sel::processPID);
        watch(id, sel::processBundleID);
    }
    return out;
}

std::vector<std::pair<AudioObjectID, FourCC>> PulseModel::takeChanges() {
    auto now = watched();
    std::vector<Key> changes;
    std::set<Key> seen;
    const auto note = [&](const Key& key) {
        if (seen.insert(key).second) changes.push_back(key);
    };
    const auto value = [](const std::map<Key, std::optional<PulsePropertyValue>>& m,
                          const Key& key) {
        const auto it = m.find(key);
        return it == m.end() ? std::optional<PulsePropertyValue>{} : it->second;
    };
    for (const auto& [key, v] : published_) {
        if (value(now, key) != v) note(key);
    }
    for (const auto& [key, v] : now) {
        if (!published_.count(key) && v) note(key);
    }
    std::sort(changes.begin(), changes.end());
    // A clocking sink that changes its rate changes what its record streams resample from.
    const std::vector<Key> direct = changes;
    for (const Key& key : direct) {
        if (key.second != sel::nominalSampleRate ||
            pulseObjectKind(key.first) != PulseObjectKind::sink)
            continue;
        for (const auto& [id, a] : aggregates_) {
            if (a.stream != 0 && pulseObjectID(PulseObjectKind::sink, a.sink) == key.first)
                note(Key{a.stream, sel::virtualFormat});
        }
    }
    published_ = std::move(now);
    return changes;
}

}  // namespace kelvora
