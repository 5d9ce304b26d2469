// Start-up confirmation, rate verdicts, device watching with rebuilds, and the timers.

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "CaptureHarness.h"
#include "platform/threaded/ThreadDispatch.h"

namespace kelvora::test {
namespace {

// A failure ends the process at once: the graph is torn down, but the default-output
// watch is left to the exit.
const SimAudioLive kExitedLive{0, 0, 0, 0, 1, 0};

SimAudioConfig twoOutputs() {
    SimAudioConfig config;
    SimDevice a, b;
    a.uid = "a";
    b.uid = "b";
    config.devices = {a, b};
    config.signal = SimSignal::sine(997);
    return config;
}

TEST(Confirmation, StartedOnceWithEveryFieldThenRebuiltWithReasonAndGap) {
    CaptureHarness h(twoOutputs());
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(500 * kMs));
    h.hal->setDefaultOutput(h.hal->deviceID("b"));
    ASSERT_TRUE(h.run(kSec));
    const auto lines = h.lines();
    ASSERT_GE(lines.size(), 2u);
    // Virtual time: the first callback comes one period (10 ms) after the start.
    EXPECT_EQ(
        lines[0],
        "{\"event\":\"started\",\"sampleRate\":48000,\"tapSampleRate\":48000,\"channels\":2,"
        "\"tapBufferIndex\":0,\"startupMs\":10,\"layout\":\"interleaved\",\"formatLayout\":"
        "\"interleaved\","
        "\"tapBuffers\":1,\"rateSource\":\"stream\",\"streamRate\":48000,\"aggregateRate\":48000,"
        "\"outputRate\":48000}");
    const auto rebuilt = h.eventsNamed("rebuilt");
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_EQ(rebuilt[0]["reason"], "default_output_changed");
    // The old graph stopped at 800 ms (after the 300 ms debounce); the gap until the new
    // graph's first buffer is padded with silence and reported.
    EXPECT_GE(rebuilt[0]["gapMs"].get<int>(), 0);
    EXPECT_LE(rebuilt[0]["gapMs"].get<int>(), 20);
    const std::vector<std::string> keys = {
        "event",          "reason",     "sampleRate",    "tapSampleRate", "channels",
        "tapBufferIndex", "gapMs",      "layout",        "formatLayout",  "tapBuffers",
        "rateSource",     "streamRate", "aggregateRate", "outputRate"};
    std::vector<std::string> order;
    auto ordered = nlohmann::ordered_json::parse(lines[1]);
    for (auto& [k, v] : ordered.items())
        order.push_back(k);
    EXPECT_EQ(order, keys);
    EXPECT_EQ(h.capture->rebuildCount(), 1);
}

TEST(Confirmation, ARebuiltLineNamesTheDeliveredRateAndTheRateTheTapAnnounces) {
    // The tap announces 48000 Hz; its stream, the aggregate and the outputs run at 44100,
    // which is what the tap delivers.
    SimAudioConfig config = twoOutputs();
    for (auto& d : config.devices)
        d.nominalRate = 44100;
    config.tapFormat = simStreamFormat(48000, 2, SimSampleType::float32, true);
    config.tapStreamFormat = simStreamFormat(44100, 2, SimSampleType::float32, true);
    CaptureHarness h(config);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(500 * kMs));
    h.hal->setDefaultOutput(h.hal->deviceID("b"));
    ASSERT_TRUE(h.run(kSec));
    const auto rebuilt = h.eventsNamed("rebuilt");
    ASSERT_EQ(rebuilt.size(), 1u);
    const nlohmann::json& r = rebuilt[0];
    EXPECT_EQ(r["sampleRate"], 44100);
    EXPECT_EQ(r["tapSampleRate"], 48000);
    EXPECT_EQ(r["channels"], 2);
    EXPECT_EQ(r["rateSource"], "stream");
    EXPECT_EQ(r["streamRate"], 44100);
    EXPECT_EQ(r["aggregateRate"], 44100);
    EXPECT_EQ(r["outputRate"], 44100);
}

TEST(Confirmation, AReaderThatPausesAcrossARebuildGetsTheRebuiltStreamNotNoIo) {
    // The reader stops reading before the default output changes and comes back 5 s later:
    // the writer waits all that time, so the new graph's first frames cannot come through.
    // That wait is the reader's, not a device that delivers nothing.
    CaptureHarness h(twoOutputs());
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(500 * kMs));
    const Nanos paused = h.dispatch->now();
    h.sink->wait.waitingSince = paused;
    h.hal->setStalled(true);  // the I/O callback is held up behind the waiting write
    h.hal->setDefaultOutput(h.hal->deviceID("b"));
    ASSERT_TRUE(h.run(5 * kSec));
    EXPECT_EQ(h.capture->generation(), 2);
    EXPECT_FALSE(h.capture->ioConfirmed());
    const Nanos resumed = h.dispatch->now();
    h.sink->wait = {0, resumed, resumed - paused};
    h.hal->setStalled(false);
    ASSERT_TRUE(h.run(kSec));
    EXPECT_FALSE(h.exitStatus);
    EXPECT_TRUE(h.eventsNamed("error").empty());
    ASSERT_EQ(h.eventsNamed("rebuilt").size(), 1u);
    EXPECT_EQ(h.eventsNamed("rebuilt")[0]["reason"], "default_output_changed");

    // Without frames once the reader is back, the deadline's 3 s count from the end of the
    // wait: a device that really delivers nothing still fails.
    CaptureHarness dead(twoOutputs());
    ASSERT_TRUE(dead.start());
    ASSERT_TRUE(dead.run(500 * kMs));
    const Nanos deadPaused = dead.dispatch->now();
    dead.sink->wait.waitingSince = deadPaused;
    dead.hal->setEmptyBuffers(true);
    dead.hal->setDefaultOutput(dead.hal->deviceID("b"));
    ASSERT_TRUE(dead.run(2 * kSec));  // the rebuild ran at 800 ms
    const Nanos deadResumed = dead.dispatch->now();
    dead.sink->wait = {0, deadResumed, deadResumed - deadPaused};
    EXPECT_FALSE(dead.run(10 * kSec));
    EXPECT_EQ(dead.exitStatus, 1);
    // The device started at 800 ms; 1.7 s of that wait came after it.
    EXPECT_EQ(dead.elapsed(), 800 * kMs + 1700 * kMs + 3 * kSec);
    EXPECT_EQ(dead.eventsNamed("error").at(0)["code"], "no_io");
}

TEST(Confirmation, AWaitThatBeginsJustBeforeTheDeadlineNeitherFailsNorBusiesTheQueue) {
    // The graph starts and delivers nothing until 1 µs before its deadline, when a write
    // begins to wait for the reader (the silence before the first frames, say) and goes on
    // waiting for 10 s. The deadline's count stands still all that time: it must look again
    // now and then, not in a loop of microseconds.
    CaptureHarness h;
    h.hal->setStalled(true);
    ASSERT_TRUE(h.start());
    const Nanos waitBegins = h.t0 + SystemAudioCapture::STARTUP_DEADLINE_NANOS - 1000;
    ASSERT_TRUE(h.runUntil(waitBegins));
    h.sink->wait.waitingSince = waitBegins;
    const std::uint64_t before = h.dispatch->tasksRun();
    for (Nanos t = 0; t < 10 * kSec; t += 100 * kMs) {
        const std::uint64_t stepBegan = h.dispatch->tasksRun();
        ASSERT_TRUE(h.run(100 * kMs));
        // The device's 10 cycles a tenth of a second, a watchdog tick, a deadline or two.
        ASSERT_LE(h.dispatch->tasksRun() - stepBegan, 15u) << "at " << t / kMs << " ms";
    }
    EXPECT_LE(h.dispatch->tasksRun() - before, 100u * 13);
    EXPECT_TRUE(h.eventsNamed("error").empty());
    // The reader is back; the device still delivers nothing: the microsecond that was left
    // runs out, and the deadline sees it within its floor.
    const Nanos waitEnds = h.dispatch->now();
    h.sink->wait = {0, waitEnds, waitEnds - waitBegins};
    EXPECT_FALSE(h.run(kSec));
    EXPECT_EQ(h.exitStatus, 1);
    EXPECT_LE(h.dispatch->now(), waitEnds + SystemAudioCapture::STARTUP_RECHECK_NANOS);
    EXPECT_EQ(h.eventsNamed("error").at(0)["code"], "no_io");
}

TEST(Confirmation, ARebuildBeforeStartedLeadsToStarted) {
    CaptureHarness h(twoOutputs());
    h.hal->setStalled(true);
    ASSERT_TRUE(h.start());
    h.hal->setDefaultOutput(h.hal->deviceID("b"));
    ASSERT_TRUE(h.run(400 * kMs));  // the rebuild ran at 300 ms
    h.hal->setStalled(false);
    ASSERT_TRUE(h.run(3 * kSec));  // generation 1's deadline (at 3 s) finds an old generation
    EXPECT_FALSE(h.exitStatus);
    const auto names = h.eventNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "started");
    EXPECT_TRUE(h.eventsNamed("rebuilt").empty());
    EXPECT_EQ(h.capture->generation(), 2);
}

TEST(Confirmation, FirstFramesOfAnOlderGenerationChangeNothing) {
    // Output a calls its I/O procs once a second, so generation 1's first callback comes at
    // 1 s. The switch to b at 700 ms puts the debounced rebuild at 1 s as well, scheduled
    // after that callback: the callback runs, the rebuild makes generation 2, and only then
    // does generation 1's first-frames notice reach the controller. b runs at 44100 Hz, so a
    // start-up confirmed from the old notice would show its rate and its time.
    SimAudioConfig config = twoOutputs();
    config.devices[0].ioPeriod = kSec;
    config.devices[1].nominalRate = 44100;
    CaptureHarness h(config);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(700 * kMs));
    h.hal->setDefaultOutput(h.hal->deviceID("b"));
    ASSERT_TRUE(h.run(kSec));
    EXPECT_FALSE(h.exitStatus);
    EXPECT_EQ(h.capture->generation(), 2);
    const auto started = h.eventsNamed("started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["sampleRate"], 44100);
    EXPECT_EQ(started[0]["startupMs"], 1010);  // generation 2's first callback
    EXPECT_TRUE(h.eventsNamed("rebuilt").empty());
}

TEST(Confirmation, OnlyEmptyCallbacksFailWithNoIoAndTheirCounts) {
    CaptureHarness h;
    h.hal->setEmptyBuffers(true);
    ASSERT_TRUE(h.start());
    EXPECT_FALSE(h.run(10 * kSec));
    EXPECT_EQ(h.exitStatus, 1);
    EXPECT_EQ(h.elapsed(), 3 * kSec);
    // One callback every 10 ms; the one due at exactly 3 s runs before or after the
    // deadline depending on which was scheduled first, so read the count from the HAL.
    const auto callbacks = std::to_string(h.hal->callbacks());
    EXPECT_EQ(
        h.lines(),
        (std::vector<std::string>{
            "{\"event\":\"error\",\"code\":\"no_io\",\"message\":\"System audio device started but "
            "delivered no frames within 3s (callbacks=" +
            callbacks + ", empty=" + callbacks + ").\"}"}));
    EXPECT_EQ(h.hal->live(), kExitedLive);
}

TEST(Confirmation, DeliveredRateDiffersThenPaddingReportsTheMeasuredRate) {
    SimAudioConfig config;
    config.signal = SimSignal::sine(997);
    config.devices = {SimDevice{}};
    config.devices[0].uid = "liar";
    config.devices[0].deliveryRate = 44100;  // announces 48000
    CaptureHarness h(config);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(21 * kSec));
    const auto rebuilt = h.eventsNamed("rebuilt");
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_EQ(rebuilt[0]["reason"], "measured_rate_mismatch");
    EXPECT_EQ(rebuilt[0]["sampleRate"], 44100);
    EXPECT_EQ(rebuilt[0]["previousSampleRate"], 48000);
    EXPECT_NEAR(rebuilt[0]["measuredRate"].get<double>(), 44100, 50);
    EXPECT_EQ(rebuilt[0]["gapMs"], 0);
    EXPECT_EQ(rebuilt[0]["rateSource"], "measured");
    EXPECT_EQ(h.capture->rebuildCount(), 0);  // not a rebuild of the graph
    const auto padding = h.eventsNamed("padding");
    ASSERT_EQ(padding.size(), 2u);
    for (const auto& p : padding)
        EXPECT_EQ(p["sampleRate"], 44100);
    // With the conversion at the right rate the stream keeps up with the clock.
    const std::int64_t expected = static_cast<std::int64_t>(
        (h.dispatch->now() - h.capture->timeline()->originNanos()) / 62500);
    EXPECT_LE(std::llabs(h.capture->timeline()->writtenFrames() - expected), 4000);
}

TEST(Confirmation, RateAgreesOnceThenNothing) {
    SimAudioConfig config;
    config.signal = SimSignal::sine(997);
    CaptureHarness h(config);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(15 * kSec));
    const auto checked = h.eventsNamed("rate_checked");
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_EQ(checked[0]["outcome"], "agrees");
    EXPECT_EQ(checked[0]["sampleRate"], 48000);
    EXPECT_EQ(checked[0]["measuredRate"], 48000);
}

TEST(Watching, NoticesWithin300MsGiveOneRebuildWithTheLastReason) {
    SimAudioConfig config;
    config.signal = SimSignal::sine(997);
    // The tap's stream keeps announcing its own format, so only the tap's changes.
    config.tapStreamFormat = simStreamFormat(0, 2, SimSampleType::float32, true);
    CaptureHarness h(config);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(500 * kMs));
    const auto out = h.hal->deviceID("sim-output");
    h.hal->setNominalRate(out, 44100);  // output and aggregate rates
    ASSERT_TRUE(h.run(100 * kMs));
    auto f = simStreamFormat(44100, 2, SimSampleType::float32, false);
    h.hal->setTapFormat(f);  // tap format
    ASSERT_TRUE(h.run(kSec));
    const auto rebuilt = h.eventsNamed("rebuilt");
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_EQ(rebuilt[0]["reason"], "tap_format_changed");
    EXPECT_EQ(rebuilt[0]["sampleRate"], 44100);
    EXPECT_EQ(h.capture->rebuildCount(), 1);
}

TEST(Watching, NoticesThatChangeNothingScheduleNothing) {
    SimAudioConfig config;
    config.signal = SimSignal::sine(997);
    CaptureHarness h(config);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(500 * kMs));
    const auto out = h.hal->deviceID("sim-output");
    h.hal->notifyUnchanged(out, sel::nominalSampleRate);
    h.hal->notifyUnchanged(h.capture->aggregateID(), sel::nominalSampleRate);
    h.hal->notifyUnchanged(out, sel::deviceIsAlive);
    h.hal->notifyUnchanged(h.capture->tapID(), sel::tapFormat);
    h.hal->notifyUnchanged(h.capture->tapStreamID(), sel::virtualFormat);
    h.hal->notifyUnchanged(kAudioObjectSystemObject, sel::defaultOutputDevice);
    ASSERT_TRUE(h.run(kMs));
    EXPECT_FALSE(h.capture->rebuildPending());
    ASSERT_TRUE(h.run(kSec));
    EXPECT_EQ(h.capture->rebuildCount(), 0);
    EXPECT_EQ(h.capture->generation(), 1);
}

TEST(Watching, OutputSwitchingAwayAndBackStillRebuildsOnce) {
    CaptureHarness h(twoOutputs());
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(500 * kMs));
    h.hal->setDefaultOutput(h.hal->deviceID("b"));
    ASSERT_TRUE(h.run(100 * kMs));
    h.hal->setDefaultOutput(h.hal->deviceID("a"));  // back before the debounce ran
    ASSERT_TRUE(h.run(kSec));
    EXPECT_EQ(h.capture->rebuildCount(), 1);
    const auto rebuilt = h.eventsNamed("rebuilt");
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_EQ(rebuilt[0]["reason"], "default_output_changed");
    EXPECT_EQ(h.hal->createdAggregates().back().master, "a");
}

TEST(Watching, LosingTheOutputRebuildsAndNoOutputLeftFails) {
    CaptureHarness h(twoOutputs());
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(500 * kMs));
    h.hal->setAlive(h.hal->deviceID("a"), false);
    ASSERT_TRUE(h.run(350 * kMs));  // rebuilt around the dead device, which delivers nothing
    h.hal->setAlive(h.hal->deviceID("a"), true);
    ASSERT_TRUE(h.run(kSec));
    ASSERT_EQ(h.eventsNamed("rebuilt").size(), 1u);
    EXPECT_EQ(h.eventsNamed("rebuilt")[0]["reason"], "output_device_lost");
    h.hal->setDefaultOutput(0);
    EXPECT_FALSE(h.run(kSec));
    EXPECT_EQ(h.exitStatus, 1);
    EXPECT_EQ(h.lines().back(),
              "{\"event\":\"error\",\"code\":\"no_output_device\",\"message\":\"There is no "
              "default output device to "
              "clock the system-audio tap.\"}");
    EXPECT_EQ(h.hal->live(), kExitedLive);
}

TEST(Watching, SixRebuildsInAMinuteEndTheProcessButSpreadOutTheyDoNot) {
    {
        CaptureHarness h(twoOutputs());
        ASSERT_TRUE(h.start());
        bool alive = true;
        for (int i = 0; i < 6 && alive; ++i) {
            h.hal->setDefaultOutput(h.hal->deviceID(i % 2 == 0 ? "b" : "a"));
            alive = h.run(5 * kSec);
        }
        EXPECT_FALSE(alive);
        EXPECT_EQ(h.exitStatus, 1);
        EXPECT_EQ(h.lines().back(),
                  "{\"event\":\"error\",\"code\":\"rebuild_loop\",\"message\":\"System audio tap "
                  "rebuilt 6 times in a "
                  "minute (last: default_output_changed).\"}");
        EXPECT_EQ(h.capture->rebuildCount(), 5);
        EXPECT_EQ(h.hal->live(), kExitedLive);
    }
    {
        CaptureHarness h(twoOutputs());
        ASSERT_TRUE(h.start());
        for (int i = 0; i < 8; ++i) {
            h.hal->setDefaultOutput(h.hal->deviceID(i % 2 == 0 ? "b" : "a"));
            ASSERT_TRUE(h.run(12 * kSec));  // six rebuilds span 60.3 s: never six within 60 s
        }
        EXPECT_EQ(h.capture->rebuildCount(), 8);
        EXPECT_EQ(h.eventsNamed("rebuilt").size(), 8u);
    }
}

// A sink whose reader stops reading when the test says so: a write then waits (on `io`,
// on real threads) until the reader is back or a stop gives up on it.
class PausedReaderSink final : public PCMOutput {
  public:
    void write(std::span<const std::int16_t>) override { hold(); }
    void writeSilence(std::int64_t) override { hold(); }
    void stopWithin(Nanos) override {
        std::lock_guard<std::mutex> g(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }
    ReaderWait readerWait() const override {
        std::lock_guard<std::mutex> g(mutex_);
        return wait_;
    }
    void pause(bool paused) {
        std::lock_guard<std::mutex> g(mutex_);
        paused_ = paused;
        changed_.notify_all();
    }
    bool holding() const {
        std::lock_guard<std::mutex> g(mutex_);
        return wait_.waitingSince != 0;
    }

  private:
    void hold() {
        std::unique_lock<std::mutex> lk(mutex_);
        if (!paused_ || stopped_) return;
        wait_.waitingSince = uptimeNanos();
        changed_.wait(lk, [&] { return !paused_ || stopped_; });
        wait_.totalWaited += uptimeNanos() - wait_.waitingSince;
        wait_.lastWaitEnded = uptimeNanos();
        wait_.waitingSince = 0;
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool paused_ = false;
    bool stopped_ = false;
    ReaderWait wait_;
};

TEST(Watching, ARebuildDoesNotWaitForACallbackThatItsReaderHoldsUp) {
    // On real threads: the I/O callback waits for a reader that has stopped reading when
    // the default output changes. The rebuild must not wait for it, or every task of
    // `control` (the status lines, the next graph) would wait for the reader too.
    auto dispatch = makeThreadDispatch();
    auto hal = std::make_shared<SimAudioHardware>(dispatch, twoOutputs());
    auto sink = std::make_shared<PausedReaderSink>();
    CapturedEvents events;
    SystemAudioCapture::Options options;
    options.onFatal = [](int) {};
    auto capture = SystemAudioCapture::make(dispatch, hal, sink, options);
    capture->start();
    const auto eventually = [](const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    ASSERT_TRUE(eventually([&] { return events.text().find("\"started\"") != std::string::npos; }));
    sink->pause(true);
    ASSERT_TRUE(eventually([&] { return sink->holding(); }));
    hal->setDefaultOutput(hal->deviceID("b"));
    // The rebuild runs 300 ms later on `control`; `control` stays free for other work.
    const auto asked = std::chrono::steady_clock::now();
    bool controlHeld = false;
    const auto generationIs2 = [&] {
        auto answer = std::async(std::launch::async, [&] {
            std::int64_t g = 0;
            capture->controlQueue()->sync([&] { g = capture->generation(); });
            return g;
        });
        if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
            controlHeld = true;
            sink->pause(false);  // free `control`, so the test can end
        }
        return answer.get() == 2;
    };
    EXPECT_TRUE(eventually([&] { return generationIs2() || controlHeld; }));
    EXPECT_FALSE(controlHeld) << "control waited for the reader";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    // The old graph's devices wait for the callback to finish; the new one's exist beside.
    EXPECT_TRUE(sink->holding());
    EXPECT_EQ(hal->live().aggregates, 2u);
    EXPECT_EQ(hal->live().taps, 2u);
    EXPECT_EQ(hal->live().procs, 1u);
    // The reader is back: the old graph goes.
    sink->pause(false);
    EXPECT_TRUE(eventually([&] { return hal->live().aggregates == 1 && hal->live().taps == 1; }));
    capture->stop();
    EXPECT_EQ(hal->live().aggregates, 0u);
    EXPECT_EQ(hal->live().taps, 0u);
}

TEST(Watching, ATeardownReleasesGraphsRetiredBeforeItInOrder) {
    // A rebuild retires the old graph behind the I/O callback; a stop that comes before the
    // callback has finished releases it too, each graph in its order (proc, then devices),
    // and the release still queued for it then finds nothing left to do.
    auto dispatch = VirtualDispatch::make();
    auto hal = std::make_shared<SimAudioHardware>(dispatch);
    auto control = dispatch->makeQueue("control", QualityOfService::unspecified);
    auto io = dispatch->makeQueue("io", QualityOfService::unspecified);
    DeviceGraph graph(hal, control, io);
    const auto output = deviceUID(*hal, *defaultOutputDevice(*hal));
    ASSERT_TRUE(output);
    const auto build = [&] {
        graph.createAggregate(*output, graph.createTap());
        graph.createIOProc([](Nanos, const AudioBufferList*, const AudioTimeStamp*,
                              AudioBufferList*, const AudioTimeStamp*) {});
        graph.start();
    };
    build();
    hal->setCallLogging(true);
    graph.retire();
    EXPECT_EQ(graph.retiredCount(), 1u);
    build();
    EXPECT_EQ(hal->live().aggregates, 2u);
    graph.teardown();
    EXPECT_EQ(graph.retiredCount(), 0u);
    EXPECT_EQ(hal->live(), SimAudioLive{});
    dispatch->runUntilIdle();
    std::vector<HalOp> order;
    for (const SimHalCall& call : hal->calls()) {
        if (call.op == HalOp::destroyIOProcID || call.op == HalOp::destroyAggregateDevice ||
            call.op == HalOp::destroyProcessTap) {
            order.push_back(call.op);
            EXPECT_EQ(call.status, noErr);
        }
    }
    EXPECT_EQ(order, (std::vector<HalOp>{HalOp::destroyIOProcID, HalOp::destroyIOProcID,
                                         HalOp::destroyAggregateDevice, HalOp::destroyProcessTap,
                                         HalOp::destroyAggregateDevice, HalOp::destroyProcessTap}));
}

TEST(Watching, LateWorkAfterStopChangesNothing) {
    CaptureHarness h(twoOutputs());
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(500 * kMs));
    h.hal->setDefaultOutput(h.hal->deviceID("b"));
    ASSERT_TRUE(h.run(kMs));
    ASSERT_TRUE(h.capture->rebuildPending());
    h.stop();
    ASSERT_TRUE(h.run(40 * kSec));
    EXPECT_EQ(h.eventNames(), (std::vector<std::string>{"started", "stopped"}));
    EXPECT_EQ(h.capture->generation(), 1);
    EXPECT_EQ(h.hal->live(), SimAudioLive{});
}

TEST(Timers, WatchdogQuietAtExactlyTwoSecondsAndFiresOneNanosecondLater) {
    for (const Nanos offset : {Nanos{0}, Nanos{1}}) {
        SCOPED_TRACE(offset);
        SimAudioConfig config;
        config.signal = SimSignal::sine(997);
        CaptureHarness h(config);
        ASSERT_TRUE(h.start());
        ASSERT_TRUE(h.run(500 * kMs));
        h.hal->setStalled(true);
        // The watchdog ticks at whole seconds after the start; the tick at 3 s sees the
        // last frames exactly 2 s (or 2 s + 1 ns) before.
        h.capture->stats()->recordFrames(0, false, h.t0 + kSec - offset);
        ASSERT_TRUE(h.runUntil(h.t0 + 3 * kSec));
        EXPECT_EQ(h.capture->rebuildPending(), offset == 1);
        ASSERT_TRUE(h.run(kSec));
        EXPECT_TRUE(h.capture->rebuildPending() || h.capture->rebuildCount() == 1);
    }
}

TEST(Timers, ASlowReaderIsNoDeviceStallAndIsReportedInStatus) {
    SimAudioConfig config;
    config.signal = SimSignal::sine(997);
    CaptureHarness h(config);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(500 * kMs));
    // The reader stops reading: the write waits, so no frames are recorded from then on.
    h.hal->setStalled(true);
    const Nanos blocked = h.dispatch->now();
    h.sink->wait.waitingSince = blocked;
    ASSERT_TRUE(h.run(6 * kSec));
    EXPECT_FALSE(h.capture->rebuildPending());
    EXPECT_EQ(h.capture->rebuildCount(), 0);
    EXPECT_TRUE(h.eventsNamed("rebuilt").empty());
    // The reader is back; the device now really delivers nothing. The 2 s count from the
    // end of the wait.
    const Nanos resumed = h.dispatch->now();
    h.sink->wait = {0, resumed, resumed - blocked};
    ASSERT_TRUE(h.runUntil(resumed + 2 * kSec - kMs));
    EXPECT_FALSE(h.capture->rebuildPending());
    ASSERT_TRUE(h.run(kSec + kMs));
    EXPECT_TRUE(h.capture->rebuildPending() || h.capture->rebuildCount() == 1);

    // The first status line counts the whole wait, the next one nothing more.
    h.hal->setStalled(false);
    ASSERT_TRUE(h.runUntil(h.t0 + 60 * kSec + kMs));
    const auto status = h.eventsNamed("status");
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0]["readerHeldMs"], (resumed - blocked) / kMs);
    EXPECT_EQ(status[1]["readerHeldMs"], 0);
    EXPECT_EQ(h.eventsNamed("rebuilt").at(0)["reason"], "io_stalled");
}

TEST(Timers, StatusCountsAWaitStillGoingOnOnce) {
    SimAudioConfig config;
    config.signal = SimSignal::sine(997);
    CaptureHarness h(config);
    ASSERT_TRUE(h.start());
    // A wait that began 2.5 s before the first status line and ends 4 s after it.
    const Nanos began = h.t0 + 27500 * kMs;
    ASSERT_TRUE(h.runUntil(began));
    h.sink->wait.waitingSince = began;
    ASSERT_TRUE(h.runUntil(h.t0 + 34 * kSec));
    h.sink->wait = {0, h.t0 + 34 * kSec, 6500 * kMs};
    ASSERT_TRUE(h.runUntil(h.t0 + 60 * kSec + kMs));
    const auto status = h.eventsNamed("status");
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0]["readerHeldMs"], 2500);
    EXPECT_EQ(status[1]["readerHeldMs"], 4000);
}

TEST(Timers, AStreamCutByAFailingOutputIsReportedOnce) {
    SimAudioConfig config;
    config.signal = SimSignal::sine(997);
    CaptureHarness h(config);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(500 * kMs));
    h.sink->cutBy = EPIPE;
    ASSERT_TRUE(h.run(3 * kSec));
    const auto warnings = h.eventsNamed("warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["code"], "output_failed");
    EXPECT_EQ(warnings[0]["message"], std::string("Standard output failed in the middle of a PCM "
                                                  "chunk (") +
                                          std::strerror(EPIPE) + "); the stream ends there.");
    // Nothing else changes: no rebuild, the capture goes on.
    EXPECT_TRUE(h.eventsNamed("rebuilt").empty());
    EXPECT_FALSE(h.exitStatus);
}

TEST(Timers, StopGivesTheSinkItsGraceFirst) {
    CaptureHarness h;
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(500 * kMs));
    h.stop();
    EXPECT_EQ(h.sink->stopGrace, SystemAudioCapture::STOP_WRITE_GRACE);
}

TEST(Timers, WatchdogQuietBeforeConfirmationAndWhileARebuildIsPending) {
    CaptureHarness h;
    h.hal->setStalled(true);
    ASSERT_TRUE(h.start());
    h.capture->stats()->recordFrames(0, false, h.t0);
    ASSERT_TRUE(h.run(2500 * kMs));  // ticks at 1 s and 2 s: not confirmed yet
    EXPECT_FALSE(h.capture->rebuildPending());
    EXPECT_EQ(h.capture->rebuildCount(), 0);
}

TEST(Timers, StatusReportsIntervalCountsAndGrowingSilence) {
    SimAudioConfig config;  // silence
    CaptureHarness h(config);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(60 * kSec));
    const auto status = h.eventsNamed("status");
    ASSERT_EQ(status.size(), 2u);
    const std::vector<std::string> keys = {"event",         "callbacks",     "emptyCallbacks",
                                           "frames",        "silentFrames",  "paddedFrames",
                                           "convertErrors", "droppedFrames", "silentForMs",
                                           "rebuilds",      "readerHeldMs"};
    std::vector<std::string> order;
    std::string statusLine;
    for (const auto& l : h.lines()) {
        if (l.rfind("{\"event\":\"status\"", 0) == 0) statusLine = l;
    }
    const auto parsed = nlohmann::ordered_json::parse(statusLine);
    for (const auto& [k, v] : parsed.items())
        order.push_back(k);
    EXPECT_EQ(order, keys);
    for (const auto& s : status) {
        EXPECT_NEAR(s["callbacks"].get<double>(), 3000, 2);
        EXPECT_EQ(s["frames"], s["silentFrames"]);
        EXPECT_EQ(s["emptyCallbacks"], 0);
        EXPECT_EQ(s["rebuilds"], 0);
    }
    EXPECT_NEAR(status[0]["silentForMs"].get<double>(), 30000, 100);
    EXPECT_NEAR(status[1]["silentForMs"].get<double>(), 60000, 100);
    // A minute of silence: one warning, written from `control`.
    ASSERT_TRUE(h.run(kSec));
    const auto warnings = h.eventsNamed("warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["code"], "silent_input");
}

TEST(Timers, StatusWithNoCallbacksReportsZeros) {
    CaptureHarness h;
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run(500 * kMs));
    h.hal->setStalled(true);
    // Keep the watchdog from rebuilding: the last frames always look fresh.
    auto keepFresh = h.dispatch->makeTimer(h.capture->controlQueue(), h.dispatch->now(), kSec, [&] {
        h.capture->stats()->recordFrames(0, false, h.dispatch->now());
    });
    ASSERT_TRUE(h.runUntil(h.t0 + 30 * kSec - 1));
    h.capture->stats()->takeInterval();
    ASSERT_TRUE(h.runUntil(h.t0 + 60 * kSec));
    keepFresh->cancel();
    const auto status = h.eventsNamed("status");
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[1]["frames"], 0);
    EXPECT_EQ(status[1]["paddedFrames"], 0);
    EXPECT_EQ(status[1]["droppedFrames"], 0);
    EXPECT_EQ(status[1]["convertErrors"], 0);
    EXPECT_EQ(status[1]["emptyCallbacks"], 0);
}

}  // namespace
}  // namespace kelvora::test
