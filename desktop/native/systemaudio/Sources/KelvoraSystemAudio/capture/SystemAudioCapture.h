#pragma once
// The controller of system-audio capture: owns the device graph (process tap, private
// aggregate device, I/O proc on it), its watchers, the start-up confirmation and the
// supervision timers. Every operation runs on the serial `control` queue, so the fields
// need no lock; the I/O callback runs on `io` and touches only its pipeline, the sink and
// the statistics.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "capture/AudioFormat.h"
#include "capture/AudioRate.h"
#include "capture/DeviceGraph.h"
#include "capture/IOStats.h"
#include "capture/PCMSink.h"
#include "capture/Pipeline.h"
#include "capture/TapLayout.h"
#include "capture/Timeline.h"
#include "core/Events.h"
#include "platform/AudioHardware.h"
#include "platform/Dispatch.h"

namespace kelvora {

class SystemAudioCapture : public std::enable_shared_from_this<SystemAudioCapture> {
  public:
    struct Options {
        // How pipelines make converters; empty: Pipeline::converter.
        Pipeline::MakeConverter makeConverter;
        // Prefix of the queue labels.
        std::string labelPrefix = "app.kelvora";
        // Called on `control` after a failure's "error" line, the graph torn down: the owner
        // ends the process with this status. Without one the controller only stops.
        std::function<void(int status)> onFatal;
    };

    static constexpr Nanos STARTUP_DEADLINE_NANOS = 3 * NANOS_PER_SECOND;
    static constexpr std::int64_t STARTUP_DEADLINE_SECONDS = 3;
    // A deadline that finds the time the reader held the stream not yet made up looks again
    // after what is left, but never sooner than this.
    static constexpr Nanos STARTUP_RECHECK_NANOS = 100 * NANOS_PER_MILLI;
    static constexpr Nanos REBUILD_DEBOUNCE_NANOS = 300 * NANOS_PER_MILLI;
    static constexpr Nanos REBUILD_WINDOW_NANOS = 60 * NANOS_PER_SECOND;
    static constexpr std::size_t REBUILD_LOOP_LIMIT = 6;
    static constexpr Nanos STALL_NANOS = 2 * NANOS_PER_SECOND;
    static constexpr Nanos WATCHDOG_INTERVAL = NANOS_PER_SECOND;
    static constexpr Nanos STATUS_INTERVAL = 30 * NANOS_PER_SECOND;
    static constexpr Nanos PADDING_INTERVAL = 10 * NANOS_PER_SECOND;
    // How long a stop lets a chunk in flight reach a reader that has stopped reading.
    static constexpr Nanos STOP_WRITE_GRACE = 500 * NANOS_PER_MILLI;

    static std::shared_ptr<SystemAudioCapture> make(std::shared_ptr<Dispatch> dispatch,
                                                    std::shared_ptr<AudioHardware> hardware,
                                                    std::shared_ptr<PCMOutput> sink,
                                                    Options options);
    static std::shared_ptr<SystemAudioCapture> make(std::shared_ptr<Dispatch> dispatch,
                                                    std::shared_ptr<AudioHardware> hardware,
                                                    std::shared_ptr<PCMOutput> sink) {
        return make(std::move(dispatch), std::move(hardware), std::move(sink), Options{});
    }

    SystemAudioCapture(const SystemAudioCapture&) = delete;
    SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

    // Builds the first graph, watches the default output and starts the timers; runs on
    // `control` and returns when done (a failed build is reported to onFatal). Not on `control`.
    void start();
    // Cancels the timers and a pending rebuild, removes the listeners, tears the graph down
    // and writes "stopped" if the start had been announced. Safe to call twice. A reader
    // that has stopped reading holds it up for at most STOP_WRITE_GRACE: the sink then gives
    // up its chunk in flight, since the process ends next.
    void stop();

    // Read-only views for tests and diagnostics (call on `control`, or when it is idle).
    const std::shared_ptr<Queue>& controlQueue() const { return control_; }
    const std::shared_ptr<Queue>& ioQueue() const { return io_; }
    const std::shared_ptr<IOStats>& stats() const { return stats_; }
    const std::shared_ptr<Timeline>& timeline() const { return timeline_; }
    std::int64_t generation() const { return generation_; }
    std::int64_t rebuildCount() const { return rebuildCount_; }
    double deliveredRate() const { return deliveredRate_; }
    bool ioConfirmed() const { return ioConfirmed_; }
    bool announcedStart() const { return announcedStart_; }
    bool rebuildPending() const { return pendingRebuild_ != nullptr; }
    bool stopped() const { return stopped_; }
    std::size_t deviceListenerCount() const { return graph_.listenerCount(); }
    bool watchingDefaultOutput() const { return defaultOutputListener_ != nullptr; }
    AudioObjectID tapID() const { return graph_.tap(); }
    AudioObjectID aggregateID() const { return graph_.aggregate(); }
    AudioObjectID tapStreamID() const { return tapStreamID_; }

  private:
    SystemAudioCapture(std::shared_ptr<Dispatch> dispatch, std::shared_ptr<AudioHardware> hardware,
                       std::shared_ptr<PCMOutput> sink, Options options);

    // Lifecycle. buildOrFail() is false when the build failed and the failure was reported.
    bool buildOrFail();
    // Releases the graph before the process ends (a stop or a failure).
    void teardown();
    // The "error" line, the graph already torn down, then the owner's onFatal.
    void fail(const std::string& code, const std::string& message);

    // The device graph, step by step (each step throws its CaptureFailure).
    void build();
    std::string requireOutputDevice();
    std::optional<DeviceGraph::TapStream> readStreamAndRates();
    FieldList decideDeliveredRate(const std::optional<DeviceGraph::TapStream>& stream);
    AudioFormat tapBufferFormat(const std::optional<DeviceGraph::TapStream>& stream) const;
    std::int64_t requireInputBuffers(std::uint32_t needed);
    std::shared_ptr<Pipeline> makePipeline(std::int64_t generation, const AudioFormat& format,
                                           std::int64_t tapBufferStart, std::uint32_t needed,
                                           const FieldList& candidates);
    void startIO(std::shared_ptr<Pipeline> pipeline);
    void scheduleStartupDeadline(std::int64_t generation);

    // Start-up confirmation and rate verdicts.
    void confirmIO(std::int64_t generation, const std::optional<std::string>& reason,
                   std::int64_t gapMs, std::int64_t tapBufferStart,
                   const std::optional<TapLayout>& layout, const AudioFormat& format,
                   const FieldList& candidates);
    void rateMeasured(std::int64_t generation, const RateVerdict& verdict,
                      const FieldList& candidates);
    void startupDeadline(std::int64_t generation);
    void startupDeadlineAt(std::int64_t generation, Nanos at);

    // Device watching and rebuilds.
    void watchDefaultOutput();
    void watchDevice(AudioObjectID output, AudioObjectID tap, AudioObjectID aggregate,
                     AudioObjectID stream);
    bool deviceChanged(FourCC selector, AudioObjectID object, AudioObjectID output,
                       AudioObjectID tap);
    void scheduleRebuild(const std::string& reason);
    void rebuild(const std::string& reason);

    // Supervision timers.
    void startTimers();
    void watchdogTick();
    void statusTick();
    void paddingTick();
    // Milliseconds the sink waited for its reader since the last call.
    std::int64_t takeReaderHeldMillis();
    // The warning for a stream that standard output cut inside a chunk, once.
    void reportOutputCut();

    std::shared_ptr<Dispatch> dispatch_;
    std::shared_ptr<AudioHardware> hw_;
    Options options_;

    std::shared_ptr<PCMOutput> sink_;
    std::shared_ptr<IOStats> stats_;
    std::shared_ptr<Timeline> timeline_;
    std::shared_ptr<Queue> control_;
    std::shared_ptr<Queue> io_;
    AudioFormat outputFormat_;
    DeviceGraph graph_;
    AudioObjectID outputDeviceID_ = 0;
    double outputSampleRate_ = 0;
    AudioStreamBasicDescription tapFormat_{};
    double deliveredRate_ = 0;
    double aggregateRate_ = 0;
    AudioObjectID tapStreamID_ = 0;
    AudioStreamBasicDescription tapStreamFormat_{};
    ListenerBlock defaultOutputListener_;
    std::int64_t generation_ = 0;
    bool ioConfirmed_ = false;
    bool announcedStart_ = false;
    std::optional<std::string> rebuildReason_;
    std::vector<Nanos> rebuildTimes_;
    std::int64_t rebuildCount_ = 0;
    std::shared_ptr<WorkItem> pendingRebuild_;
    std::shared_ptr<Timer> watchdog_;
    std::shared_ptr<Timer> statusTimer_;
    std::shared_ptr<Timer> paddingTimer_;
    Nanos launchedAt_ = 0;
    bool stopped_ = false;
    std::int64_t readerHeldReportedMillis_ = 0;  // the sink's waiting total at the last status
    bool outputCutReported_ = false;
    // The start-up deadline's count begins when the device started, less the reader's waits.
    Nanos startupSince_ = 0;
    Nanos startupHeldBefore_ = 0;  // the sink's waiting total then
};

// Two stream descriptions are the same when every field but the reserved word is equal
// (sample rates compared as floats, a NaN never equal).
bool sameStreamDescription(const AudioStreamBasicDescription& a,
                           const AudioStreamBasicDescription& b);

// A float rate as an int field: truncated toward zero (0 for NaN, clamped at the limits).
std::int64_t truncatedRate(double rate);
// A measured rate as an int field: rounded half away from zero.
std::int64_t roundedRate(double rate);

}  // namespace kelvora
