#include "platform/linux/PulseAudioHardware.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <type_traits>
#include <vector>

#include "platform/linux/PulseModel.h"

namespace kelvora {

namespace {

constexpr FourCC kWildcard = fourCC("****");
constexpr pa_usec_t kFragmentUsec = 1000000 / PulseModel::FRAGMENTS_PER_SECOND;

void unref(pa_operation* op) {
    if (op != nullptr) pa_operation_unref(op);
}

// The lock of the threaded main loop guards all our state; its callbacks run with it held.
// It is recursive, and held only for short stretches: waits for the server release it.
class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        if (loop_) pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() {
        if (loop_) pa_threaded_mainloop_unlock(loop_);
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

// One I/O proc: recorded fragments go into a ring of buffers made up front and reach the
// block on the proc's queue. The producer runs on the main loop's thread with its lock
// held; the consumer on the queue hands a slot back once its block returned.
class Delivery {
  public:
    Delivery(IOBlock block, std::shared_ptr<Queue> queue, AudioObjectID device,
             std::uint32_t channels)
        : queue(std::move(queue)),
          device(device),
          block_(std::move(block)),
          channels_(std::max(channels, 1u)),
          frameBytes_(4 * channels_),
          slots_(new Slot[PulseAudioHardware::SLOTS]) {
        for (std::uint32_t i = 0; i < PulseAudioHardware::SLOTS; ++i)
            slots_[i].samples.assign(std::size_t{PulseAudioHardware::SLOT_FRAMES} * channels_, 0);
    }

    // Main loop thread, lock held.
    void push(const unsigned char* data, std::size_t bytes, Nanos now) {
        const std::size_t whole = bytes / frameBytes_ * frameBytes_;
        const std::size_t most = std::size_t{PulseAudioHardware::SLOT_FRAMES} * frameBytes_;
        for (std::size_t offset = 0; offset < whole;) {
            const std::size_t piece = std::min(whole - offset, most);
            Slot& s = slots_[next_];
            if (s.busy.load(std::memory_order_acquire)) {
                // The block is a whole ring behind: this fragment is lost, the timeline pads.
                ++overruns;
            } else {
                if (enabled) std::memcpy(s.samples.data(), data + offset, piece);
                s.bytes = static_cast<std::uint32_t>(piece);
                s.empty = !enabled;
                s.at = now;
                s.sampleTime = static_cast<double>(frames_);
                s.busy.store(true, std::memory_order_relaxed);
                const std::uint32_t index = next_;
                next_ = (next_ + 1) % PulseAudioHardware::SLOTS;
                // A pointer and an index: small and trivially copyable, so std::function
                // keeps it inline and the queue's ring takes it without allocating. The
                // delivery outlives the task: it is released through the same queue.
                auto task = [self = this, index] { self->consume(index); };
                static_assert(sizeof(task) <= 2 * sizeof(void*) &&
                              std::is_trivially_copyable_v<decltype(task)>);
                queue->async(task);
            }
            frames_ += piece / frameBytes_;
            offset += piece;
        }
    }

    const std::shared_ptr<Queue> queue;
    const AudioObjectID device;
    IOProcID id = 0;
    // Guarded by the main loop's lock.
    bool running = false;
    bool enabled = true;  // the stream usage of its aggregate's input stream
    std::uint64_t overruns = 0;

  private:
    struct Slot {
        std::vector<float> samples;
        AudioBufferListStorage list{1};
        std::uint32_t bytes = 0;
        bool empty = false;
        Nanos at = 0;
        double sampleTime = 0;
        std::atomic<bool> busy{false};
    };

    // On the proc's queue.
    void consume(std::uint32_t index) {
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

    IOBlock block_;
    std::uint32_t channels_;
    std::uint32_t frameBytes_;
    std::unique_ptr<Slot[]> slots_;
    std::uint32_t next_ = 0;
    std::uint64_t frames_ = 0;
    AudioBufferListStorage output_{0};
};

struct Listener {
    AudioObjectID object;
    PropertyAddress address;
    std::shared_ptr<Queue> queue;
    ListenerBlock block;
};

// Wakes waiters of the main loop when a wait's time is up.
struct Alarm {
    pa_threaded_mainloop* loop;
    bool fired = false;
};

void onAlarm(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* alarm = static_cast<Alarm*>(userdata);
    alarm->fired = true;
    pa_threaded_mainloop_signal(alarm->loop, 0);
}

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

struct RecordStream {
    PulseAudioHardware::Impl* impl = nullptr;
    AudioObjectID aggregate = 0;
    pa_stream* stream = nullptr;
    bool corked = true;
    std::vector<Delivery*> running;
};

struct PulseAudioHardware::Impl {
    enum class Link { idle, connecting, ready, lost };

    std::shared_ptr<Dispatch> dispatch;
    Options options;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    Link link = Link::idle;
    bool attempted = false;
    Nanos lastAttempt = 0;
    int pendingFetches = 0;

    PulseModel model;
    std::map<AudioObjectID, std::shared_ptr<RecordStream>> streams;
    std::map<IOProcID, std::shared_ptr<Delivery>> procs;
    IOProcID nextProc = 0x5100;
    std::vector<Listener> listeners;
    std::map<const HardwareString*, std::unique_ptr<HardwareString>> strings;
    std::uint64_t retiredOverruns = 0;

    // ---- all below with the lock held ----

    void signal() { pa_threaded_mainloop_signal(loop, 0); }

    // Waits (releasing the lock meanwhile) until `done` or the time is up; never on the
    // main loop's own thread.
    template <class Done>
    bool waitFor(Done done, Nanos timeout) {
        if (done()) return true;
        if (context == nullptr || timeout == 0) return false;
        Alarm alarm{loop};
        pa_time_event* event =
            pa_context_rttime_new(context, pa_rtclock_now() + timeout / 1000, &onAlarm, &alarm);
        if (event == nullptr) return false;
        while (!done() && !alarm.fired)
            pa_threaded_mainloop_wait(loop);
        pa_threaded_mainloop_get_api(loop)->time_free(event);
        return done();
    }

    Nanos remaining(Nanos deadline) const {
        const Nanos now = dispatch->now();
        return deadline > now ? deadline - now : 0;
    }

    // Hands every changed property's listeners a notice on their queue.
    void publish() {
        for (const auto& [object, selector] : model.takeChanges()) {
            for (const auto& l : listeners) {
                if (l.object != object) continue;
                if (l.address.selector != selector && l.address.selector != kWildcard) continue;
                l.queue->async([block = l.block] { (*block)(); });
            }
        }
    }

    void dropContext() {
        if (context == nullptr) return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    void lose() {
        link = Link::lost;
        model.setConnected(false);
        publish();
        signal();
    }

    bool ensureConnected() {
        if (link == Link::ready) return true;
        if (link == Link::connecting) {
            // Another caller is connecting: its attempt is ours too.
            waitFor([this] { return link != Link::connecting; }, options.operationTimeout);
            return link == Link::ready;
        }
        if (attempted && dispatch->now() - lastAttempt < options.reconnectInterval) return false;
        return connectNow();
    }

    bool connectNow();
    bool readContext(pa_context* c) const { return c == context && c != nullptr; }

    void putSink(const pa_sink_info& info) {
        PulseSink s;
        s.index = info.index;
        s.name = info.name ? info.name : "";
        s.rate = info.sample_spec.rate;
        s.channels = info.sample_spec.channels;
        for (std::uint32_t i = 0; i < info.channel_map.channels && i < PA_CHANNELS_MAX; ++i)
            s.channelMap.push_back(info.channel_map.map[i]);
        s.monitorSource = info.monitor_source_name ? info.monitor_source_name : "";
        model.putSink(std::move(s));
        publish();
    }

    void putSourceOutput(const pa_source_output_info& info) {
        PulseSourceOutput o;
        o.index = info.index;
        o.source = info.source;
        o.corked = info.corked != 0;
        const auto prop = [&](const char* key) -> std::optional<std::string> {
            const char* v = info.proplist ? pa_proplist_gets(info.proplist, key) : nullptr;
            return v ? std::optional<std::string>(v) : std::nullopt;
        };
        o.processID = prop(PA_PROP_APPLICATION_PROCESS_ID);
        o.applicationID = prop(PA_PROP_APPLICATION_ID);
        o.processBinary = prop(PA_PROP_APPLICATION_PROCESS_BINARY);
        model.putSourceOutput(std::move(o));
        publish();
    }

    std::shared_ptr<Delivery> proc(AudioObjectID device, IOProcID id) const {
        const auto it = procs.find(id);
        if (it == procs.end() || it->second->device != device) return nullptr;
        return it->second;
    }

    void stopDelivery(Delivery& d) {
        if (!d.running) return;
        d.running = false;
        const auto it = streams.find(d.device);
        if (it == streams.end()) return;
        RecordStream& rs = *it->second;
        std::erase(rs.running, &d);
        if (rs.running.empty() && !rs.corked && pa_stream_get_state(rs.stream) == PA_STREAM_READY) {
            unref(pa_stream_cork(rs.stream, 1, nullptr, nullptr));
            rs.corked = true;
        }
    }

    // Stops and forgets a proc; its ring goes away on its own queue, after every fragment
    // already handed to it.
    void retire(IOProcID id) {
        const auto it = procs.find(id);
        if (it == procs.end()) return;
        std::shared_ptr<Delivery> d = std::move(it->second);
        procs.erase(it);
        stopDelivery(*d);
        retiredOverruns += d->overruns;
        std::shared_ptr<Queue> queue = d->queue;
        queue->async([keep = std::move(d)] {});
    }

    void closeStream(RecordStream& rs) {
        if (rs.stream == nullptr) return;
        pa_stream_set_read_callback(rs.stream, nullptr, nullptr);
        pa_stream_set_state_callback(rs.stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(rs.stream))) pa_stream_disconnect(rs.stream);
        pa_stream_unref(rs.stream);
        rs.stream = nullptr;
        rs.running.clear();
    }
};

namespace {

using Impl = PulseAudioHardware::Impl;

void onContextState(pa_context* c, void* userdata) {
    auto* impl = static_cast<Impl*>(userdata);
    if (!impl->readContext(c)) return;
    const pa_context_state_t state = pa_context_get_state(c);
    if (!PA_CONTEXT_IS_GOOD(state) && impl->link == Impl::Link::ready) {
        // The server went away: every device with it. Listeners hear of it now; the next
        // read of the system object tries to reconnect.
        impl->lose();
        return;
    }
    impl->signal();
}

template <bool Initial>
void onServerInfo(pa_context* c, const pa_server_info* info, void* userdata) {
    auto* impl = static_cast<Impl*>(userdata);
    if (!impl->readContext(c)) return;
    if (info != nullptr) {
        impl->model.setDefaultSink(info->default_sink_name ? info->default_sink_name : "");
        impl->publish();
    }
    if (Initial) {
        --impl->pendingFetches;
        impl->signal();
    }
}

void putSink(Impl& impl, const pa_sink_info& info) {
    impl.putSink(info);
}
void putSource(Impl& impl, const pa_source_info& info) {
    impl.model.putSource(PulseSource{info.index, info.monitor_of_sink != PA_INVALID_INDEX});
    impl.publish();
}
void putSourceOutput(Impl& impl, const pa_source_output_info& info) {
    impl.putSourceOutput(info);
}

// One answer of a list query: an entry to take in, or the end of the list (which, for the
// first fetch after connecting, counts down what the connection waits for).
template <bool Initial, typename Info, void (*Put)(Impl&, const Info&)>
void onListInfo(pa_context* c, const Info* info, int eol, void* userdata) {
    auto* impl = static_cast<Impl*>(userdata);
    if (!impl->readContext(c)) return;
    if (eol != 0 || info == nullptr) {
        if (Initial) {
            --impl->pendingFetches;
            impl->signal();
        }
        return;
    }
    Put(*impl, *info);
}

template <bool Initial>
constexpr auto onSinkInfo = &onListInfo<Initial, pa_sink_info, &putSink>;
template <bool Initial>
constexpr auto onSourceInfo = &onListInfo<Initial, pa_source_info, &putSource>;
template <bool Initial>
constexpr auto onSourceOutputInfo = &onListInfo<Initial, pa_source_output_info, &putSourceOutput>;

void onEvent(pa_context* c, pa_subscription_event_type_t t, std::uint32_t index, void* userdata) {
    auto* impl = static_cast<Impl*>(userdata);
    if (!impl->readContext(c)) return;
    const unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const bool removed = (t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    switch (facility) {
        case PA_SUBSCRIPTION_EVENT_SINK:
            if (removed) {
                impl->model.removeSink(index);
                impl->publish();
            } else {
                unref(pa_context_get_sink_info_by_index(c, index, onSinkInfo<false>, impl));
            }
            break;
        case PA_SUBSCRIPTION_EVENT_SOURCE:
            if (removed) {
                impl->model.removeSource(index);
                impl->publish();
            } else {
                unref(pa_context_get_source_info_by_index(c, index, onSourceInfo<false>, impl));
            }
            break;
        case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
            if (removed) {
                impl->model.removeSourceOutput(index);
                impl->publish();
            } else {
                unref(pa_context_get_source_output_info(c, index, onSourceOutputInfo<false>, impl));
            }
            break;
        case PA_SUBSCRIPTION_EVENT_SERVER:
            unref(pa_context_get_server_info(c, &onServerInfo<false>, impl));
            break;
        default:
            break;
    }
}

void onStreamState(pa_stream*, void* userdata) {
    static_cast<RecordStream*>(userdata)->impl->signal();
}

void onRead(pa_stream* s, std::size_t, void* userdata) {
    auto* rs = static_cast<RecordStream*>(userdata);
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
        // No data with a size is a hole in the recording: the timeline pads it.
        if (data != nullptr && !rs->running.empty()) {
            const Nanos now = rs->impl->dispatch->now();
            for (Delivery* d : rs->running)
                d->push(static_cast<const unsigned char*>(data), bytes, now);
        }
        pa_stream_drop(s);
    }
}

}  // namespace

bool PulseAudioHardware::Impl::connectNow() {
    link = Link::connecting;
    attempted = true;
    lastAttempt = dispatch->now();
    const Nanos deadline = lastAttempt + options.operationTimeout;
    dropContext();
    model.setConnected(false);

    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "KelvoraSystemAudio");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "app.kelvora.systemaudio");
    context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "KelvoraSystemAudio",
                                           props);
    pa_proplist_free(props);
    bool ok = context != nullptr;
    if (ok) {
        pa_context_set_state_callback(context, &onContextState, this);
        ok = pa_context_connect(context, options.server.empty() ? nullptr : options.server.c_str(),
                                PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }
    pa_context* c = context;
    const auto ready = [c] { return pa_context_get_state(c) == PA_CONTEXT_READY; };
    if (ok) {
        ok = waitFor(
                 [c] {
                     const pa_context_state_t s = pa_context_get_state(c);
                     return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
                 },
                 remaining(deadline)) &&
             ready();
    }
    if (ok) {
        pa_context_set_subscribe_callback(context, &onEvent, this);
        unref(pa_context_subscribe(
            context,
            static_cast<pa_subscription_mask_t>(
                PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr));
        pendingFetches = 4;
        unref(pa_context_get_server_info(context, &onServerInfo<true>, this));
        unref(pa_context_get_sink_info_list(context, onSinkInfo<true>, this));
        unref(pa_context_get_source_info_list(context, onSourceInfo<true>, this));
        unref(pa_context_get_source_output_info_list(context, onSourceOutputInfo<true>, this));
        ok = waitFor([&] { return pendingFetches <= 0 || !ready(); }, remaining(deadline)) &&
             pendingFetches <= 0 && ready();
    }
    if (!ok) {
        dropContext();
        lose();
        return false;
    }
    model.setConnected(true);
    link = Link::ready;
    publish();
    signal();
    return true;
}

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
        LoopLock lock(impl_->loop);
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
    LoopLock lock(impl_->loop);
    return impl_->ensureConnected();
}

std::uint64_t PulseAudioHardware::overruns() const {
    if (impl_->loop == nullptr) return 0;
    LoopLock lock(impl_->loop);
    std::uint64_t n = impl_->retiredOverruns;
    for (const auto& [id, d] : impl_->procs)
        n += d->overruns;
    return n;
}

std::size_t PulseAudioHardware::liveStrings() const {
    if (impl_->loop == nullptr) return 0;
    LoopLock lock(impl_->loop);
    return impl_->strings.size();
}

// ---- taps and aggregates ------------------------------------------------------------------

OSStatus PulseAudioHardware::createProcessTap(const TapDescription& description,
                                              AudioObjectID* outTap) {
    if (outTap == nullptr) return status::illegalOperation;
    *outTap = kAudioObjectUnknown;
    if (impl_->loop == nullptr) return pulse_status::notRunning;
    LoopLock lock(impl_->loop);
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
    LoopLock lock(impl_->loop);
    if (!impl_->model.removeTap(tap)) return status::badObject;
    impl_->publish();
    return noErr;
}

OSStatus PulseAudioHardware::createAggregateDevice(const AggregateDescription& description,
                                                   AudioObjectID* outDevice) {
    if (outDevice == nullptr) return status::illegalOperation;
    *outDevice = kAudioObjectUnknown;
    if (impl_->loop == nullptr) return pulse_status::notRunning;
    LoopLock lock(impl_->loop);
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

    auto rs = std::make_shared<RecordStream>();
    rs->impl = &m;
    rs->aggregate = id;
    OSStatus failure = status::unsupportedFormat;
    if (pa_sample_spec_valid(&spec) && pa_channel_map_compatible(&map, &spec)) {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "KelvoraSystemAudioTap");
        rs->stream =
            pa_stream_new_with_proplist(m.context, "KelvoraSystemAudioTap", &spec, &map, props);
        pa_proplist_free(props);
        failure = status::badDevice;
    }
    bool ok = rs->stream != nullptr;
    if (ok) {
        pa_stream_set_state_callback(rs->stream, &onStreamState, rs.get());
        pa_stream_set_read_callback(rs->stream, &onRead, rs.get());
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        ok = pa_stream_connect_record(rs->stream, master.monitorSource.c_str(), &attr, flags) >= 0;
    }
    if (ok) {
        pa_stream* s = rs->stream;
        const bool answered = m.waitFor(
            [s] {
                const pa_stream_state_t st = pa_stream_get_state(s);
                return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
            },
            m.options.operationTimeout);
        ok = pa_stream_get_state(s) == PA_STREAM_READY;
        if (!answered) failure = pulse_status::timedOut;
    }
    if (!ok) {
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
    LoopLock lock(impl_->loop);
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
    LoopLock lock(impl_->loop);
    Impl& m = *impl_;
    const PulseModel::Aggregate* a = m.model.aggregate(device);
    if (a == nullptr) return status::badDevice;
    if (!queue || !block) return status::illegalOperation;
    auto d = std::make_shared<Delivery>(std::move(block), std::move(queue), device, a->channels);
    d->id = m.nextProc++;
    m.procs[d->id] = d;
    *outProc = d->id;
    return noErr;
}

OSStatus PulseAudioHardware::destroyIOProcID(AudioObjectID device, IOProcID proc) {
    if (impl_->loop == nullptr) return status::badObject;
    LoopLock lock(impl_->loop);
    if (!impl_->proc(device, proc)) return status::badObject;
    impl_->retire(proc);
    return noErr;
}

OSStatus PulseAudioHardware::deviceStart(AudioObjectID device, IOProcID proc) {
    if (impl_->loop == nullptr) return status::badObject;
    LoopLock lock(impl_->loop);
    Impl& m = *impl_;
    const std::shared_ptr<Delivery> d = m.proc(device, proc);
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
    LoopLock lock(impl_->loop);
    const std::shared_ptr<Delivery> d = impl_->proc(device, proc);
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
    LoopLock lock(impl_->loop);
    Impl& m = *impl_;
    if (object == kAudioObjectSystemObject) m.ensureConnected();
    PulsePropertyValue v;
    const OSStatus st = m.model.read(object, address, v);
    if (st != noErr) return st;
    *outSize = v.isString ? static_cast<std::uint32_t>(sizeof(StringRef))
                          : static_cast<std::uint32_t>(v.bytes.size());
    return noErr;
}

OSStatus PulseAudioHardware::getPropertyData(AudioObjectID object, const PropertyAddress& address,
                                             std::uint32_t* ioSize, void* data) {
    if (ioSize == nullptr || (data == nullptr && *ioSize > 0)) return status::badPropertySize;
    if (impl_->loop == nullptr) return pulse_status::notRunning;
    LoopLock lock(impl_->loop);
    Impl& m = *impl_;
    if (object == kAudioObjectSystemObject) m.ensureConnected();
    PulsePropertyValue v;
    const OSStatus st = m.model.read(object, address, v);
    if (st != noErr) return st;
    const std::uint32_t room = *ioSize;
    if (v.isString) {
        if (room < sizeof(StringRef)) return status::badPropertySize;
        StringRef ref = nullptr;
        if (v.text) {
            auto s = std::make_unique<HardwareString>(HardwareString{*v.text});
            ref = s.get();
            m.strings.emplace(ref, std::move(s));
        }
        std::memcpy(data, &ref, sizeof ref);
        *ioSize = sizeof ref;
        return noErr;
    }
    const auto size = static_cast<std::uint32_t>(v.bytes.size());
    std::uint32_t n = size;
    if (v.list) {
        n = std::min(room, size) / 4 * 4;
    } else if (room < size) {
        return status::badPropertySize;
    }
    if (n > 0) std::memcpy(data, v.bytes.data(), n);
    *ioSize = n;
    return noErr;
}

OSStatus PulseAudioHardware::setPropertyData(AudioObjectID object, const PropertyAddress& address,
                                             std::uint32_t size, const void* data) {
    if (impl_->loop == nullptr) return status::badObject;
    LoopLock lock(impl_->loop);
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
    const std::shared_ptr<Delivery> d = m.proc(object, procID);
    if (!d) return status::badObject;
    if (n == 1) {
        std::uint32_t on = 0;
        std::memcpy(&on, static_cast<const unsigned char*>(data) + 12, 4);
        d->enabled = on != 0;
    }
    return noErr;
}

OSStatus PulseAudioHardware::addPropertyListenerBlock(AudioObjectID object,
                                                      const PropertyAddress& address,
                                                      std::shared_ptr<Queue> queue,
                                                      ListenerBlock listener) {
    if (impl_->loop == nullptr) return status::badObject;
    LoopLock lock(impl_->loop);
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
    LoopLock lock(impl_->loop);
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
    LoopLock lock(impl_->loop);
    if (auto it = impl_->strings.find(string); it != impl_->strings.end()) {
        owned = std::move(it->second);
        impl_->strings.erase(it);
    }
}

}  // namespace kelvora
