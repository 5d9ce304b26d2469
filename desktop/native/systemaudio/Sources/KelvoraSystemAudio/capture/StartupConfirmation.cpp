// The first frames of a generation and the rate verdicts of its pipeline, on `control`.

#include "capture/SystemAudioCapture.h"

#include <algorithm>

namespace kelvora {

void SystemAudioCapture::confirmIO(std::int64_t generation,
                                   const std::optional<std::string>& reason, std::int64_t gapMs,
                                   std::int64_t tapBufferStart,
                                   const std::optional<TapLayout>& layout,
                                   const AudioFormat& format, const FieldList& candidates) {
    if (stopped_ || generation != generation_ || ioConfirmed_) return;
    ioConfirmed_ = true;

    const FieldList layoutFields = {
        {"layout", Field::string(!layout               ? "unknown"
                                 : layout->interleaved ? "interleaved"
                                                       : "planar")},
        {"formatLayout", Field::string(format.isInterleaved() ? "interleaved" : "planar")},
        {"tapBuffers", Field::integer(layout ? layout->bufferCount : 0)},
    };
    const char* event = announcedStart_ ? "rebuilt" : "started";
    FieldList fields;
    if (announcedStart_) {
        rebuildReason_.reset();
        fields = {
            {"reason", Field::string(reason.value_or("unknown"))},
            {"sampleRate", Field::integer(truncatedRate(format.sampleRate()))},
            {"tapSampleRate", Field::integer(truncatedRate(tapFormat_.sampleRate))},
            {"channels", Field::integer(format.channelCount())},
            {"tapBufferIndex", Field::integer(tapBufferStart)},
            {"gapMs", Field::integer(gapMs)},
        };
    } else {
        announcedStart_ = true;
        const Nanos now = dispatch_->now();
        fields = {
            {"sampleRate", Field::integer(truncatedRate(format.sampleRate()))},
            {"tapSampleRate", Field::integer(truncatedRate(tapFormat_.sampleRate))},
            {"channels", Field::integer(format.channelCount())},
            {"tapBufferIndex", Field::integer(tapBufferStart)},
            {"startupMs",
             Field::integer(static_cast<std::int64_t>((now - launchedAt_) / NANOS_PER_MILLI))},
        };
    }
    fields.insert(fields.end(), layoutFields.begin(), layoutFields.end());
    fields.insert(fields.end(), candidates.begin(), candidates.end());
    emit(event, fields);
}

void SystemAudioCapture::rateMeasured(std::int64_t generation, const RateVerdict& verdict,
                                      const FieldList& candidates) {
    if (stopped_ || generation != generation_) return;
    switch (verdict.kind) {
        case RateVerdict::Kind::agrees:
            emit("rate_checked", {{"outcome", Field::string("agrees")},
                                  {"sampleRate", Field::integer(truncatedRate(deliveredRate_))},
                                  {"measuredRate", Field::integer(roundedRate(verdict.measured))}});
            return;
        case RateVerdict::Kind::unsteady:
            emit("rate_checked", {{"outcome", Field::string("unsteady")},
                                  {"sampleRate", Field::integer(truncatedRate(deliveredRate_))}});
            return;
        case RateVerdict::Kind::differs: {
            const double previous = deliveredRate_;
            deliveredRate_ = verdict.rate;
            FieldList fields = {
                {"reason", Field::string("measured_rate_mismatch")},
                {"sampleRate", Field::integer(truncatedRate(verdict.rate))},
                {"previousSampleRate", Field::integer(truncatedRate(previous))},
                {"measuredRate", Field::integer(roundedRate(verdict.measured))},
                {"tapSampleRate", Field::integer(truncatedRate(tapFormat_.sampleRate))},
                {"gapMs", Field::integer(0)},
            };
            for (const auto& [key, value] : candidates) {
                fields.emplace_back(key, key == "rateSource" ? Field::string("measured") : value);
            }
            emit("rebuilt", fields);
            return;
        }
    }
}

void SystemAudioCapture::scheduleStartupDeadline(std::int64_t generation) {
    const Nanos now = dispatch_->now();
    startupSince_ = now;
    startupHeldBefore_ = sink_->readerWait().heldUntil(now);
    startupDeadlineAt(generation, now + STARTUP_DEADLINE_NANOS);
}

void SystemAudioCapture::startupDeadlineAt(std::int64_t generation, Nanos at) {
    std::weak_ptr<SystemAudioCapture> weak = weak_from_this();
    control_->asyncAfter(at, [weak, generation] {
        if (auto self = weak.lock()) self->startupDeadline(generation);
    });
}

void SystemAudioCapture::startupDeadline(std::int64_t generation) {
    if (stopped_ || generation != generation_ || ioConfirmed_) return;
    // Time the sink spent waiting for its reader does not count: the I/O callback could not
    // run then (a reader paused across a rebuild holds up the silence that covers it).
    const Nanos now = dispatch_->now();
    const Nanos heldNow = sink_->readerWait().heldUntil(now);
    const Nanos held = heldNow > startupHeldBefore_ ? heldNow - startupHeldBefore_ : 0;
    const Nanos elapsed = now - startupSince_;
    const Nanos counted = elapsed > held ? elapsed - held : 0;
    if (counted < STARTUP_DEADLINE_NANOS) {
        // While a write waits for the reader the count stands still, however close it is:
        // look again no sooner than the floor, not in a loop that keeps a core busy.
        startupDeadlineAt(generation,
                          now + std::max(STARTUP_DEADLINE_NANOS - counted, STARTUP_RECHECK_NANOS));
        return;
    }
    const IOStats::Snapshot counts = stats_->takeInterval();
    teardown();
    fail("no_io", "System audio device started but delivered no frames within " +
                      std::to_string(STARTUP_DEADLINE_SECONDS) +
                      "s (callbacks=" + std::to_string(counts.callbacks) +
                      ", empty=" + std::to_string(counts.emptyCallbacks) + ").");
}

}  // namespace kelvora
