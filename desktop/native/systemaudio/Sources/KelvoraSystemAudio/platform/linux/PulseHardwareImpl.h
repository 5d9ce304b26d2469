#pragma once
// The inside of PulseAudioHardware, shared by its files: the state the main loop's lock
// guards, and the waits for the server.

#include <pulse/pulseaudio.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/PropertyStore.h"
#include "platform/linux/PulseAudioHardware.h"
#include "platform/linux/PulseDelivery.h"
#include "platform/linux/PulseModel.h"

namespace kelvora {

inline constexpr FourCC kPulseWildcard = fourCC("****");
inline constexpr pa_usec_t kFragmentUsec = 1000000 / PulseModel::FRAGMENTS_PER_SECOND;

inline void unref(pa_operation* op) {
    if (op != nullptr) pa_operation_unref(op);
}

// The lock of the threaded main loop guards all our state; its callbacks run with it held.
// It is recursive, and held only for short stretches: waits for the server release it.
class PulseLoopLock {
  public:
    explicit PulseLoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        if (loop_) pa_threaded_mainloop_lock(loop_);
    }
    ~PulseLoopLock() {
        if (loop_) pa_threaded_mainloop_unlock(loop_);
    }
    PulseLoopLock(const PulseLoopLock&) = delete;
    PulseLoopLock& operator=(const PulseLoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

struct PulseListener {
    AudioObjectID object;
    PropertyAddress address;
    std::shared_ptr<Queue> queue;
    ListenerBlock block;
};

// Wakes waiters of the main loop when a wait's time is up.
struct PulseAlarm {
    pa_threaded_mainloop* loop;
    bool fired = false;
};

void onPulseAlarm(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);
// A record stream's state changed; it has recorded fragments to read.
void onPulseStreamState(pa_stream*, void* userdata);
void onPulseRead(pa_stream* s, std::size_t, void* userdata);

struct RecordStream {
    PulseAudioHardware::Impl* impl = nullptr;
    AudioObjectID aggregate = 0;
    pa_stream* stream = nullptr;
    bool corked = true;
    std::vector<PulseDelivery*> running;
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
    std::map<IOProcID, std::shared_ptr<PulseDelivery>> procs;
    IOProcID nextProc = 0x5100;
    std::vector<PulseListener> listeners;
    StringTable strings;
    std::uint64_t retiredOverruns = 0;

    // ---- all below with the lock held ----

    void signal() { pa_threaded_mainloop_signal(loop, 0); }

    // Waits (releasing the lock meanwhile) until `done` or the time is up; never on the
    // main loop's own thread.
    template <class Done>
    bool waitFor(Done done, Nanos timeout) {
        if (done()) return true;
        if (context == nullptr || timeout == 0) return false;
        PulseAlarm alarm{loop};
        pa_time_event* event = pa_context_rttime_new(context, pa_rtclock_now() + timeout / 1000,
                                                     &onPulseAlarm, &alarm);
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
                if (l.address.selector != selector && l.address.selector != kPulseWildcard)
                    continue;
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
    OSStatus openRecordStream(RecordStream& rs, const PulseSink& master);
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

    std::shared_ptr<PulseDelivery> proc(AudioObjectID device, IOProcID id) const {
        const auto it = procs.find(id);
        if (it == procs.end() || it->second->device != device) return nullptr;
        return it->second;
    }

    void stopDelivery(PulseDelivery& d) {
        if (!d.running) return;
        d.running = false;
        const auto it = streams.find(d.device);
        if (it == streams.end()) return;
        RecordStream& rs = *it->second;
        std::erase(rs.running, &d);
        d.discard();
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
        std::shared_ptr<PulseDelivery> d = std::move(it->second);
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

}  // namespace kelvora
