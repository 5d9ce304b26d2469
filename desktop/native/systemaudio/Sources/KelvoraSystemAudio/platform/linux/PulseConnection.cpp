// The connection to the server: connecting, the first fetch of its state, and the
// subscription events and record-stream callbacks that keep the mirror current.

#include "platform/linux/PulseHardwareImpl.h"

namespace kelvora {

void onPulseAlarm(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* alarm = static_cast<PulseAlarm*>(userdata);
    alarm->fired = true;
    pa_threaded_mainloop_signal(alarm->loop, 0);
}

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

}  // namespace

void onPulseStreamState(pa_stream*, void* userdata) {
    static_cast<RecordStream*>(userdata)->impl->signal();
}

void onPulseRead(pa_stream* s, std::size_t, void* userdata) {
    auto* rs = static_cast<RecordStream*>(userdata);
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
        // No data with a size is a hole in the recording: what came before it goes out, the
        // stream's position moves past the hole, and the timeline pads it.
        if (!rs->running.empty()) {
            const Nanos now = rs->impl->dispatch->now();
            for (PulseDelivery* d : rs->running) {
                if (data != nullptr) {
                    d->push(static_cast<const unsigned char*>(data), bytes, now);
                } else {
                    d->skip(bytes);
                }
            }
        }
        pa_stream_drop(s);
    }
}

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

}  // namespace kelvora
