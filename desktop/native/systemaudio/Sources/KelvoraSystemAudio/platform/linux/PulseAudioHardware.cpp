#include "platform/linux/PulseAudioHardware.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <type_traits>
#include <vector>

#include "platform/linux/PulseHardwareImpl.h"

namespace kelvora {

namespace {

// The answer to one operation of the server.
struct Answer {
    pa_threaded_mainloop* loop;
    bool done = false;
    bool success = false;
};

void onStreamSuccess(pa_stream*, int success, void* userdata) {
    auto* answer = static_cast<Answer*>(userdata);
    answer->done = true;
    answer->success = success != 0;
    pa_threaded_mainloop_signal(answer->loop, 0);
}

}  // namespace

using Impl = PulseAudioHardware::Impl;

// ---- construction -----------------------------------------------------------------------

PulseAudioHardware::PulseAudioHardware(std::shared_ptr<Dispatch> dispatch, Options options)
    : impl_(std::make_unique<Impl>()) {
    impl_->dispatch = std::move(dispatch);
    impl_->options = std::move(options);
    impl_->loop = pa_threaded_mainloop_new();
    if (impl_->loop != nullptr) {
        pa_threaded_mainloop_set_name(impl_->loop, "kelvora-pulse");
        if (pa_threaded_mainloop_start(impl_->loop) < 0) {
            pa_threaded_mainloop_free(impl_->loop);
            impl_->loop = nullptr;
        }
    }
}

PulseAudioHardware::~PulseAudioHardware() {
    if (impl_->loop == nullptr) return;
    {
        PulseLoopLock lock(impl_->loop);
        while (!impl_->procs.empty())
            impl_->retire(impl_->procs.begin()->first);
        for (auto& [id, rs] : impl_->streams)
            impl_->closeStream(*rs);
        impl_->streams.clear();
        impl_->dropContext();
    }
    pa_threaded_mainloop_stop(impl_->loop);
    pa_threaded_mainloop_free(impl_->loop);
}

std::shared_ptr<AudioHardware> makePulseAudioHardware(std::shared_ptr<Dispatch> dispatch) {
    return std::make_shared<PulseAudioHardware>(std::move(dispatch));
}

bool PulseAudioHardware::connect() {
    if (impl_->loop == nullptr) return false;
    PulseLoopLock lock(impl_->loop);
    return impl_->ensureConnected();
}

std::uint64_t PulseAudioHardware::overruns() const {
    if (impl_->loop == nullptr) return 0;
    PulseLoopLock lock(impl_->loop);
    std::uint64_t n = impl_->retiredOverruns;
    for (const auto& [id, d] : impl_->procs)
        n += d->overruns;
    return n;
}

std::size_t PulseAudioHardware::liveStrings() const {
    if (impl_->loop == nullptr) return 0;
    PulseLoopLock lock(impl_->loop);
    return impl_->strings.size();
}

// ---- taps and aggregates ------------------------------------------------------------------

OSStatus PulseAudioHardware::createProcessTap(const TapDescription& description,
                                              AudioObjectID* outTap) {
    if (outTap == nullptr) return status::illegalOperation;
    *outTap = kAudioObjectUnknown;
    if (impl_->loop == nullptr) return pulse_status::notRunning;
    PulseLoopLock lock(impl_->loop);
    Impl& m = *impl_;
    if (!m.ensureConnected()) return pulse_status::notRunning;
    if (description.uuid.empty() || m.model.tapByUUID(description.uuid) != 0)
        return status::illegalOperation;
    // The tap hears what the default sink plays.
    const PulseSink* sink = m.model.defaultSink();
    if (sink == nullptr) return status::badDevice;
    const AudioObjectID id = m.model.addTap(description.uuid, sink->index);
    if (id == 0) return status::illegalOperation;
    m.publish();
    *outTap = id;
    return noErr;
}

OSStatus PulseAudioHardware::destroyProcessTap(AudioObjectID tap) {
    if (impl_->loop == nullptr) return status::badObject;
    PulseLoopLock lock(impl_->loop);
    if (!impl_->model.removeTap(tap)) return status::badObject;
    impl_->publish();
    return noErr;
}

// The tap's record stream on the master's monitor, connected and ready; else the status to
// fail with (the caller closes the stream).
OSStatus PulseAudioHardware::Impl::openRecordStream(RecordStream& rs, const PulseSink& master) {
    // The tap's stream: float32 in the sink's own channels and rate, so the server neither
    // remixes nor resamples, in fragments of about 10 ms.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, master.rate,
                              static_cast<std::uint8_t>(master.channels)};
    pa_channel_map map;
    pa_channel_map_init(&map);
    map.channels = spec.channels;
    for (std::uint32_t i = 0; i < spec.channels && i < master.channelMap.size(); ++i)
        map.map[i] = static_cast<pa_channel_position_t>(master.channelMap[i]);
    if (!pa_channel_map_valid(&map) || map.channels != spec.channels)
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    OSStatus failure = status::unsupportedFormat;
    if (pa_sample_spec_valid(&spec) && pa_channel_map_compatible(&map, &spec)) {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "KelvoraSystemAudioTap");
        rs.stream =
            pa_stream_new_with_proplist(context, "KelvoraSystemAudioTap", &spec, &map, props);
        pa_proplist_free(props);
        failure = status::badDevice;
    }
    bool ok = rs.stream != nullptr;
    if (ok) {
        pa_stream_set_state_callback(rs.stream, &onPulseStreamState, &rs);
        pa_stream_set_read_callback(rs.stream, &onPulseRead, &rs);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        ok = pa_stream_connect_record(rs.stream, master.monitorSource.c_str(), &attr, flags) >= 0;
    }
    if (ok) {
        pa_stream* s = rs.stream;
        const bool answered = waitFor(
            [s] {
                const pa_stream_state_t st = pa_stream_get_state(s);
                return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
            },
            options.operationTimeout);
        ok = pa_stream_get_state(s) == PA_STREAM_READY;
        if (!answered) failure = pulse_status::timedOut;
    }
    return ok ? noErr : failure;
}

OSStatus PulseAudioHardware::createAggregateDevice(const AggregateDescription& description,
                                                   AudioObjectID* outDevice) {
    if (outDevice == nullptr) return status::illegalOperation;
    *outDevice = kAudioObjectUnknown;
    if (impl_->loop == nullptr) return pulse_status::notRunning;
    PulseLoopLock lock(impl_->loop);
    Impl& m = *impl_;
    if (!m.ensureConnected()) return pulse_status::notRunning;
    if (description.uid.empty() || description.taps.size() > 1) return status::illegalOperation;
    const PulseSink* found = m.model.sinkByName(description.master);
    if (found == nullptr) return status::badDevice;
    for (const auto& sub : description.subdevices) {
        if (m.model.sinkByName(sub.uid) == nullptr) return status::badDevice;
    }
    AudioObjectID tap = 0;
    if (!description.taps.empty()) {
        tap = m.model.tapByUUID(description.taps.front().uid);
        if (tap == 0) return status::badObject;
    }
    // A copy: the mirror may change while we wait for the server.
    const PulseSink master = *found;
    PulseModel::Aggregate a;
    a.uid = description.uid;
    a.sink = master.index;
    a.tap = tap;
    a.rate = master.rate;
    a.channels = master.channels;
    const AudioObjectID id = m.model.addAggregate(a);
    if (id == 0) return status::illegalOperation;
    if (tap == 0) {
        m.publish();
        *outDevice = id;
        return noErr;
    }

    auto rs = std::make_shared<RecordStream>();
    rs->impl = &m;
    rs->aggregate = id;
    const OSStatus failure = m.openRecordStream(*rs, master);
    if (failure != noErr) {
        m.closeStream(*rs);
        m.model.removeAggregate(id);
        return failure;
    }
    m.streams[id] = std::move(rs);
    m.publish();
    *outDevice = id;
    return noErr;
}

OSStatus PulseAudioHardware::destroyAggregateDevice(AudioObjectID device) {
    if (impl_->loop == nullptr) return status::badObject;
    PulseLoopLock lock(impl_->loop);
    Impl& m = *impl_;
    if (m.model.aggregate(device) == nullptr) return status::badObject;
    // Its procs go with it.
    std::vector<IOProcID> owned;
    for (const auto& [id, d] : m.procs) {
        if (d->device == device) owned.push_back(id);
    }
    for (IOProcID id : owned)
        m.retire(id);
    if (auto it = m.streams.find(device); it != m.streams.end()) {
        m.closeStream(*it->second);
        m.streams.erase(it);
    }
    m.model.removeAggregate(device);
    m.publish();
    return noErr;
}

// ---- I/O procs ------------------------------------------------------------------------------

OSStatus PulseAudioHardware::createIOProcIDWithBlock(IOProcID* outProc, AudioObjectID device,
                                                     std::shared_ptr<Queue> queue, IOBlock block) {
    if (outProc == nullptr) return status::illegalOperation;
    *outProc = 0;
    if (impl_->loop == nullptr) return status::badDevice;
    PulseLoopLock lock(impl_->loop);
    Impl& m = *impl_;
    const PulseModel::Aggregate* a = m.model.aggregate(device);
    if (a == nullptr) return status::badDevice;
    if (!queue || !block) return status::illegalOperation;
    auto d = std::make_shared<PulseDelivery>(std::move(block), std::move(queue), device,
                                             a->channels, PulseModel::framesPerBuffer(a->rate));
    d->id = m.nextProc++;
    m.procs[d->id] = d;
    *outProc = d->id;
    return noErr;
}

OSStatus PulseAudioHardware::destroyIOProcID(AudioObjectID device, IOProcID proc) {
    if (impl_->loop == nullptr) return status::badObject;
    PulseLoopLock lock(impl_->loop);
    if (!impl_->proc(device, proc)) return status::badObject;
    impl_->retire(proc);
    return noErr;
}

OSStatus PulseAudioHardware::deviceStart(AudioObjectID device, IOProcID proc) {
    if (impl_->loop == nullptr) return status::badObject;
    PulseLoopLock lock(impl_->loop);
    Impl& m = *impl_;
    const std::shared_ptr<PulseDelivery> d = m.proc(device, proc);
    if (!d) return status::badObject;
    const auto it = m.streams.find(device);
    if (it == m.streams.end()) {
        // Nothing to record: the proc runs and is never called.
        d->running = true;
        return noErr;
    }
    const std::shared_ptr<RecordStream> rs = it->second;
    if (rs->stream == nullptr || pa_stream_get_state(rs->stream) != PA_STREAM_READY)
        return status::badDevice;
    if (d->running) return noErr;
    if (rs->corked) {
        pa_stream* s = rs->stream;
        pa_stream_ref(s);
        Answer answer{m.loop};
        pa_operation* op = pa_stream_cork(s, 0, &onStreamSuccess, &answer);
        const bool answered =
            op != nullptr &&
            m.waitFor([&] { return answer.done || pa_stream_get_state(s) != PA_STREAM_READY; },
                      m.options.operationTimeout);
        if (op != nullptr) {
            // After a cancel the callback never runs, so `answer` may leave scope.
            if (!answer.done) pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        pa_stream_unref(s);
        if (!answer.done || !answer.success) {
            return answered || op == nullptr ? status::badDevice : pulse_status::timedOut;
        }
        // The proc or its aggregate may have gone while we waited.
        if (m.proc(device, proc) != d || m.streams.count(device) == 0) return status::badObject;
        rs->corked = false;
    }
    d->running = true;
    rs->running.push_back(d.get());
    return noErr;
}

OSStatus PulseAudioHardware::deviceStop(AudioObjectID device, IOProcID proc) {
    if (impl_->loop == nullptr) return status::badObject;
    PulseLoopLock lock(impl_->loop);
    const std::shared_ptr<PulseDelivery> d = impl_->proc(device, proc);
    if (!d) return status::badObject;
    impl_->stopDelivery(*d);
    return noErr;
}

// ---- properties -----------------------------------------------------------------------------

OSStatus PulseAudioHardware::getPropertyDataSize(AudioObjectID object,
                                                 const PropertyAddress& address,
                                                 std::uint32_t* outSize) {
    if (outSize == nullptr) return status::badPropertySize;
    if (impl_->loop == nullptr) return pulse_status::notRunning;
    PulseLoopLock lock(impl_->loop);
    Impl& m = *impl_;
    if (object == kAudioObjectSystemObject) m.ensureConnected();
    PulsePropertyValue v;
    const OSStatus st = m.model.read(object, address, v);
    if (st != noErr) return st;
    *outSize = v.dataSize();
    return noErr;
}

OSStatus PulseAudioHardware::getPropertyData(AudioObjectID object, const PropertyAddress& address,
                                             std::uint32_t* ioSize, void* data) {
    if (ioSize == nullptr || (data == nullptr && *ioSize > 0)) return status::badPropertySize;
    if (impl_->loop == nullptr) return pulse_status::notRunning;
    PulseLoopLock lock(impl_->loop);
    Impl& m = *impl_;
    if (object == kAudioObjectSystemObject) m.ensureConnected();
    PulsePropertyValue v;
    const OSStatus st = m.model.read(object, address, v);
    if (st != noErr) return st;
    return copyPropertyOut(v, ioSize, data, m.strings);
}

OSStatus PulseAudioHardware::setPropertyData(AudioObjectID object, const PropertyAddress& address,
                                             std::uint32_t size, const void* data) {
    if (impl_->loop == nullptr) return status::badObject;
    PulseLoopLock lock(impl_->loop);
    Impl& m = *impl_;
    if (!m.model.exists(object)) return status::badObject;
    if (data == nullptr && size > 0) return status::badPropertySize;
    const PulseModel::Aggregate* a = m.model.aggregate(object);
    if (address.selector != sel::ioProcStreamUsage || a == nullptr) {
        // Everything else here is read-only.
        PulsePropertyValue v;
        const OSStatus st = m.model.read(object, address, v);
        return st == noErr ? status::illegalOperation : st;
    }
    if (address.scope != scope::input && address.scope != scope::output)
        return status::unknownProperty;
    // The proc ID (8 bytes), the stream count, one on/off flag per stream.
    if (size < 12) return status::badPropertySize;
    IOProcID procID = 0;
    std::uint32_t n = 0;
    std::memcpy(&procID, data, 8);
    std::memcpy(&n, static_cast<const unsigned char*>(data) + 8, 4);
    const std::uint32_t streams = address.scope == scope::input && a->stream != 0 ? 1 : 0;
    if (n != streams || std::uint64_t{size} < 12 + 4ull * n) return status::badPropertySize;
    const std::shared_ptr<PulseDelivery> d = m.proc(object, procID);
    if (!d) return status::badObject;
    if (n == 1) {
        std::uint32_t on = 0;
        std::memcpy(&on, static_cast<const unsigned char*>(data) + 12, 4);
        d->setEnabled(on != 0);
    }
    return noErr;
}

OSStatus PulseAudioHardware::addPropertyListenerBlock(AudioObjectID object,
                                                      const PropertyAddress& address,
                                                      std::shared_ptr<Queue> queue,
                                                      ListenerBlock listener) {
    if (impl_->loop == nullptr) return status::badObject;
    PulseLoopLock lock(impl_->loop);
    Impl& m = *impl_;
    // The system object is there even while the server is not.
    if (object != kAudioObjectSystemObject && !m.model.exists(object)) return status::badObject;
    if (!queue || !listener || !*listener) return status::illegalOperation;
    m.listeners.push_back({object, address, std::move(queue), std::move(listener)});
    return noErr;
}

OSStatus PulseAudioHardware::removePropertyListenerBlock(AudioObjectID object,
                                                         const PropertyAddress& address,
                                                         std::shared_ptr<Queue> queue,
                                                         ListenerBlock listener) {
    if (impl_->loop == nullptr) return status::badObject;
    PulseLoopLock lock(impl_->loop);
    auto& ls = impl_->listeners;
    for (auto it = ls.begin(); it != ls.end(); ++it) {
        if (it->object == object && it->address == address && it->queue == queue &&
            it->block == listener) {
            ls.erase(it);
            return noErr;
        }
    }
    return status::illegalOperation;
}

void PulseAudioHardware::releaseString(StringRef string) {
    if (string == nullptr || impl_->loop == nullptr) return;
    std::unique_ptr<HardwareString> owned;
    PulseLoopLock lock(impl_->loop);
    owned = impl_->strings.release(string);
}

}  // namespace kelvora
