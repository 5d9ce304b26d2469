// The audio hardware seam on a real PulseAudio server: properties, listeners fed by the
// server's events, recorded audio delivered to an I/O proc, and bounded waits when the
// server is gone or frozen.

#include "platform/linux/PulseAudioHardware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/linux/PulseDelivery.h"
#include "platform/linux/PulseModel.h"
#include "platform/sim/VirtualDispatch.h"
#include "platform/threaded/ThreadDispatch.h"
#include "pulse/NewCounter.h"
#include "support/AudioAnalysis.h"
#include "support/PulseServer.h"

namespace kelvora::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const PropertyAddress kDefaultOutput{sel::defaultOutputDevice, scope::global, 0};

template <class T>
std::optional<T> read(AudioHardware& hw, AudioObjectID object, FourCC selector,
                      FourCC scope = scope::global) {
    T value{};
    std::uint32_t size = sizeof value;
    if (hw.getPropertyData(object, PropertyAddress{selector, scope, 0}, &size, &value) != noErr)
        return std::nullopt;
    return value;
}

std::optional<std::string> readString(AudioHardware& hw, AudioObjectID object, FourCC selector) {
    auto ref = read<StringRef>(hw, object, selector);
    if (!ref || *ref == nullptr) return std::nullopt;
    std::string text = (*ref)->text;
    hw.releaseString(*ref);
    return text;
}

// Counts notices by name, from listeners that also check they run on their queue. The
// counts outlive the object: a notice may still be queued when a test ends.
class Notices {
  public:
    ListenerBlock listener(const std::string& name, std::shared_ptr<Queue> queue) {
        return std::make_shared<const std::function<void()>>([state = state_, name, queue] {
            std::lock_guard<std::mutex> g(state->mutex);
            ++state->counts[name];
            if (!queue->isCurrent()) state->offQueue = true;
            state->cv.notify_all();
        });
    }
    bool waitFor(const std::string& name, int count = 1, std::chrono::milliseconds t = 3000ms) {
        std::unique_lock<std::mutex> lk(state_->mutex);
        return state_->cv.wait_for(lk, t, [&] { return state_->counts[name] >= count; });
    }
    bool offQueue() {
        std::lock_guard<std::mutex> g(state_->mutex);
        return state_->offQueue;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::map<std::string, int> counts;
        bool offQueue = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct Fixture {
    explicit Fixture(PulseServer::Options options = {}) : server(options) {}

    std::shared_ptr<PulseAudioHardware> hardware(Nanos timeout = 2 * NANOS_PER_SECOND) {
        PulseAudioHardware::Options o;
        o.server = server.address();
        o.operationTimeout = timeout;
        return std::make_shared<PulseAudioHardware>(dispatch, o);
    }

    PulseServer server;
    std::shared_ptr<Dispatch> dispatch = makeThreadDispatch();
};

// A tap and an aggregate recording the default sink, built as the capture builds them.
struct Graph {
    AudioObjectID tap = 0;
    AudioObjectID aggregate = 0;
    OSStatus tapStatus = 0;
    OSStatus aggregateStatus = 0;

    Graph(AudioHardware& hw, const std::string& sinkName) {
        TapDescription t;
        t.uuid = "6c0ffee0-0000-4000-8000-000000000001";
        t.name = "tap";
        t.isPrivate = true;
        tapStatus = hw.createProcessTap(t, &tap);
        AggregateDescription a;
        a.name = "aggregate";
        a.uid = "A6C0FFEE-0000-4000-8000-000000000002";
        a.master = sinkName;
        a.isPrivate = true;
        a.subdevices = {{sinkName}};
        a.taps = {{true, t.uuid}};
        aggregateStatus = hw.createAggregateDevice(a, &aggregate);
    }
};

TEST(PulseHardware, PropertiesAndListenersFollowTheServer) {
    Fixture f;
    ASSERT_TRUE(f.server.ready()) << f.server.log();
    f.server.addSink("alpha", 48000);
    f.server.addSink("beta", 44100, 1);
    f.server.setDefaultSink("alpha");
    auto hw = f.hardware();

    const auto alpha = read<AudioObjectID>(*hw, kAudioObjectSystemObject, sel::defaultOutputDevice);
    ASSERT_TRUE(alpha);
    EXPECT_EQ(pulseObjectKind(*alpha), PulseObjectKind::sink);
    EXPECT_EQ(readString(*hw, *alpha, sel::deviceUID), "alpha");
    EXPECT_EQ(read<double>(*hw, *alpha, sel::nominalSampleRate), 48000.0);
    EXPECT_EQ(read<std::uint32_t>(*hw, *alpha, sel::deviceIsAlive), 1u);

    Notices notices;
    auto queue = f.dispatch->makeQueue("listeners");
    auto onDefault = notices.listener("dOut", queue);
    auto onAlive = notices.listener("livn", queue);
    const PropertyAddress alive{sel::deviceIsAlive, scope::global, 0};
    ASSERT_EQ(
        hw->addPropertyListenerBlock(kAudioObjectSystemObject, kDefaultOutput, queue, onDefault),
        noErr);
    ASSERT_EQ(hw->addPropertyListenerBlock(*alpha, alive, queue, onAlive), noErr);

    f.server.setDefaultSink("beta");
    ASSERT_TRUE(notices.waitFor("dOut"));
    const auto beta = read<AudioObjectID>(*hw, kAudioObjectSystemObject, sel::defaultOutputDevice);
    ASSERT_TRUE(beta);
    EXPECT_NE(*beta, *alpha);
    EXPECT_EQ(readString(*hw, *beta, sel::deviceUID), "beta");
    EXPECT_EQ(read<double>(*hw, *beta, sel::nominalSampleRate), 44100.0);

    f.server.removeSink("alpha");
    ASSERT_TRUE(notices.waitFor("livn"));
    EXPECT_FALSE(read<std::uint32_t>(*hw, *alpha, sel::deviceIsAlive));
    EXPECT_FALSE(notices.offQueue());

    // Removed listeners hear nothing more.
    ASSERT_EQ(
        hw->removePropertyListenerBlock(kAudioObjectSystemObject, kDefaultOutput, queue, onDefault),
        noErr);
    f.server.addSink("gamma", 48000);
    f.server.setDefaultSink("gamma");
    // The server's event reaches the model on its own thread, a moment after the command
    // returns (later still on a loaded machine): wait until the model has it.
    const auto defaultUID = [&] {
        const auto id =
            read<AudioObjectID>(*hw, kAudioObjectSystemObject, sel::defaultOutputDevice);
        return id ? readString(*hw, *id, sel::deviceUID) : std::nullopt;
    };
    const auto until = Clock::now() + 3s;
    while (defaultUID() != "gamma" && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(defaultUID(), "gamma");
    queue->sync([] {});
    EXPECT_FALSE(notices.waitFor("dOut", 2, 300ms));
    EXPECT_EQ(hw->liveStrings(), 0u);
}

TEST(PulseHardware, ASinkThatSwitchesRateTellsTheDeviceListeners) {
    // A desktop server moves an idle sink to the rate family of a new stream.
    Fixture f(PulseServer::Options{.fixedRates = false});
    ASSERT_TRUE(f.server.ready()) << f.server.log();
    f.server.addSink("gamma", 44100);
    f.server.setDefaultSink("gamma");
    auto hw = f.hardware();
    Graph g(*hw, "gamma");
    ASSERT_EQ(g.aggregateStatus, noErr);
    const auto sink = read<AudioObjectID>(*hw, kAudioObjectSystemObject, sel::defaultOutputDevice);
    ASSERT_TRUE(sink);
    EXPECT_EQ(read<AudioStreamBasicDescription>(*hw, g.tap, sel::tapFormat)->sampleRate, 44100.0);

    Notices notices;
    auto queue = f.dispatch->makeQueue("listeners");
    const PropertyAddress rate{sel::nominalSampleRate, scope::global, 0};
    const PropertyAddress format{sel::tapFormat, scope::global, 0};
    ASSERT_EQ(hw->addPropertyListenerBlock(*sink, rate, queue, notices.listener("nsrt", queue)),
              noErr);
    ASSERT_EQ(hw->addPropertyListenerBlock(g.tap, format, queue, notices.listener("tfmt", queue)),
              noErr);

    auto player = f.server.play(f.server.toneFile(1000, 0.5, 48000, 1.0), "gamma");
    ASSERT_TRUE(notices.waitFor("nsrt")) << f.server.log();
    ASSERT_TRUE(notices.waitFor("tfmt"));
    EXPECT_EQ(read<double>(*hw, *sink, sel::nominalSampleRate), 48000.0);
    EXPECT_EQ(read<AudioStreamBasicDescription>(*hw, g.tap, sel::tapFormat)->sampleRate, 48000.0);
    EXPECT_EQ(hw->destroyAggregateDevice(g.aggregate), noErr);
    EXPECT_EQ(hw->destroyProcessTap(g.tap), noErr);
}

TEST(PulseHardware, RecordedFragmentsReachTheProcOnItsQueueWithoutAllocating) {
    Fixture f;
    ASSERT_TRUE(f.server.ready()) << f.server.log();
    f.server.addSink("alpha", 48000);
    f.server.setDefaultSink("alpha");
    auto hw = f.hardware();
    Graph g(*hw, "alpha");
    ASSERT_EQ(g.tapStatus, noErr);
    ASSERT_EQ(g.aggregateStatus, noErr);

    std::uint32_t size = 0;
    ASSERT_EQ(hw->getPropertyDataSize(g.aggregate, {sel::streams, scope::input, 0}, &size), noErr);
    ASSERT_EQ(size, 4u);
    const auto stream = read<AudioObjectID>(*hw, g.aggregate, sel::streams, scope::input);
    const auto sfmt = read<AudioStreamBasicDescription>(*hw, *stream, sel::virtualFormat);
    ASSERT_TRUE(sfmt);
    EXPECT_EQ(*sfmt, pulseFloatFormat(48000, 2));

    // Everything the block keeps is made before it runs.
    struct Seen {
        std::vector<float> left;
        std::vector<std::uint32_t> frames;
        int offQueue = 0, badBuffers = 0;
        std::atomic<int> callbacks{0};
        std::unique_ptr<CountNews> news;
        std::optional<std::uint64_t> newsInSteadyState;
    } seen;
    seen.left.reserve(48000 * 4);
    seen.frames.reserve(4000);
    auto io = f.dispatch->makeQueue("io", QualityOfService::userInteractive);
    IOBlock block = [&seen, io](Nanos, const AudioBufferList* in, const AudioTimeStamp*,
                                AudioBufferList*, const AudioTimeStamp*) {
        const int calls = ++seen.callbacks;
        if (!io->isCurrent()) ++seen.offQueue;
        if (calls == 5) seen.news = std::make_unique<CountNews>();
        if (calls == 45) {
            seen.newsInSteadyState = seen.news->count();
            seen.news.reset();
        }
        const AudioBuffer& b = in->buffers[0];
        if (in->numberBuffers != 1 || b.numberChannels != 2 || b.data == nullptr ||
            b.dataByteSize % 8 != 0) {
            ++seen.badBuffers;
            return;
        }
        const auto* samples = static_cast<const float*>(b.data);
        const std::uint32_t n = b.dataByteSize / 8;
        if (seen.frames.size() < seen.frames.capacity()) seen.frames.push_back(n);
        for (std::uint32_t i = 0; i < n && seen.left.size() < seen.left.capacity(); ++i)
            seen.left.push_back(samples[2 * i]);
    };
    IOProcID proc = 0;
    ASSERT_EQ(hw->createIOProcIDWithBlock(&proc, g.aggregate, io, block), noErr);
    ASSERT_NE(proc, 0u);
    auto player = f.server.play(f.server.toneFile(1000, 0.5, 48000, 6.0), "alpha");
    ASSERT_EQ(hw->deviceStart(g.aggregate, proc), noErr);
    // An idle null sink renders two seconds ahead; its monitor speaks once it catches up.
    for (int i = 0; i < 400 && seen.callbacks < 60; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(hw->deviceStop(g.aggregate, proc), noErr);
    io->sync([] {});
    const int callbacks = seen.callbacks;
    std::this_thread::sleep_for(200ms);
    io->sync([] {});
    EXPECT_EQ(seen.callbacks, callbacks) << "a stopped proc is not called";

    EXPECT_EQ(seen.offQueue, 0);
    EXPECT_EQ(seen.badBuffers, 0);
    ASSERT_GE(seen.frames.size(), 30u);
    auto frames = seen.frames;
    std::nth_element(frames.begin(), frames.begin() + frames.size() / 2, frames.end());
    // The server's fragments, gathered into the device's I/O period.
    EXPECT_NEAR(frames[frames.size() / 2], 1920, 128) << "buffers of about 40 ms";
    EXPECT_EQ(seen.newsInSteadyState, std::uint64_t{0});

    // The tone as played, past the start of playback.
    std::vector<double> left(seen.left.begin(), seen.left.end());
    const auto first = std::find_if(left.begin(), left.end(), [](double v) { return v > 0.1; });
    ASSERT_GT(left.end() - first, 2400 + 24000);
    const std::span<const double> tone(&*first + 2400, static_cast<std::size_t>(24000));
    EXPECT_NEAR(dominantFrequency(tone, 48000), 1000, 10);
    EXPECT_NEAR(decibels(fitTone(tone, 48000, 1000).amplitude / 0.5), 0, 1);

    EXPECT_EQ(hw->destroyIOProcID(g.aggregate, proc), noErr);
    EXPECT_EQ(hw->destroyAggregateDevice(g.aggregate), noErr);
    EXPECT_EQ(hw->destroyProcessTap(g.tap), noErr);
    EXPECT_EQ(hw->destroyProcessTap(g.tap), status::badObject);
    EXPECT_EQ(hw->liveStrings(), 0u);
}

TEST(PulseHardware, AHoleInTheRecordingMovesTheSampleTimeOnByIt) {
    // The server reports audio it could not record as a hole; the block must see its
    // position move on by that much (lost audio), not a buffer that follows on seamlessly.
    auto dispatch = VirtualDispatch::make();
    auto queue = dispatch->makeQueue("io", QualityOfService::unspecified);
    std::vector<std::pair<double, std::uint32_t>> seen;  // sample time, frames
    PulseDelivery delivery(
        [&](Nanos, const AudioBufferList* in, const AudioTimeStamp* time, AudioBufferList*,
            const AudioTimeStamp*) {
            ASSERT_NE(time, nullptr);
            EXPECT_NE(time->flags & kAudioTimeStampSampleTimeValid, 0u);
            seen.emplace_back(time->sampleTime, in->buffers[0].dataByteSize / 8);
        },
        queue, 7, 2, 480);
    const std::vector<float> samples(2 * 480, 0.25f);
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
    delivery.push(bytes, samples.size() * 4, dispatch->now());
    delivery.push(bytes, 2 * 100 * 4, dispatch->now());  // gathered, not yet handed over
    delivery.skip(2 * 960 * 4);
    delivery.push(bytes, samples.size() * 4, dispatch->now());
    dispatch->runReady();
    EXPECT_EQ(seen,
              (std::vector<std::pair<double, std::uint32_t>>{{0, 480}, {480, 100}, {1540, 480}}));
}

TEST(PulseHardware, AServerThatDiesIsALostDeviceAndStopsDelivery) {
    Fixture f;
    ASSERT_TRUE(f.server.ready()) << f.server.log();
    f.server.addSink("alpha", 48000);
    f.server.setDefaultSink("alpha");
    auto hw = f.hardware();
    Graph g(*hw, "alpha");
    ASSERT_EQ(g.aggregateStatus, noErr);
    const auto alpha =
        *read<AudioObjectID>(*hw, kAudioObjectSystemObject, sel::defaultOutputDevice);

    std::atomic<int> callbacks{0};
    auto io = f.dispatch->makeQueue("io");
    IOProcID proc = 0;
    ASSERT_EQ(hw->createIOProcIDWithBlock(
                  &proc, g.aggregate, io,
                  [&callbacks](Nanos, const AudioBufferList*, const AudioTimeStamp*,
                               AudioBufferList*, const AudioTimeStamp*) { ++callbacks; }),
              noErr);
    ASSERT_EQ(hw->deviceStart(g.aggregate, proc), noErr);
    for (int i = 0; i < 400 && callbacks == 0; ++i)
        std::this_thread::sleep_for(10ms);
    Notices notices;
    auto queue = f.dispatch->makeQueue("listeners");
    hw->addPropertyListenerBlock(kAudioObjectSystemObject, kDefaultOutput, queue,
                                 notices.listener("dOut", queue));
    hw->addPropertyListenerBlock(alpha, {sel::deviceIsAlive, scope::global, 0}, queue,
                                 notices.listener("livn", queue));
    ASSERT_GT(callbacks.load(), 0);

    f.server.kill();
    ASSERT_TRUE(notices.waitFor("dOut"));
    ASSERT_TRUE(notices.waitFor("livn"));
    io->sync([] {});
    const int after = callbacks.load();
    std::this_thread::sleep_for(200ms);
    io->sync([] {});
    EXPECT_EQ(callbacks.load(), after);

    // No server to reconnect to: each call fails at once.
    const auto start = Clock::now();
    EXPECT_FALSE(read<AudioObjectID>(*hw, kAudioObjectSystemObject, sel::defaultOutputDevice));
    EXPECT_FALSE(read<std::uint32_t>(*hw, alpha, sel::deviceIsAlive));
    EXPECT_FALSE(read<AudioStreamBasicDescription>(*hw, g.tap, sel::tapFormat));
    EXPECT_EQ(hw->deviceStop(g.aggregate, proc), noErr);
    EXPECT_EQ(hw->destroyIOProcID(g.aggregate, proc), noErr);
    EXPECT_EQ(hw->destroyAggregateDevice(g.aggregate), noErr);
    EXPECT_EQ(hw->destroyProcessTap(g.tap), noErr);
    EXPECT_LT(Clock::now() - start, 1500ms);
}

TEST(PulseHardware, WaitsForAServerThatDoesNotAnswerAreBounded) {
    Fixture f;
    ASSERT_TRUE(f.server.ready()) << f.server.log();
    f.server.addSink("alpha", 48000);
    f.server.setDefaultSink("alpha");
    auto connected = f.hardware(300 * NANOS_PER_MILLI);
    ASSERT_TRUE(connected->connect());

    f.server.pause();
    // A new connection and a new record stream both wait for answers that do not come.
    auto fresh = f.hardware(300 * NANOS_PER_MILLI);
    auto start = Clock::now();
    EXPECT_FALSE(read<AudioObjectID>(*fresh, kAudioObjectSystemObject, sel::defaultOutputDevice));
    EXPECT_LT(Clock::now() - start, 1500ms);

    start = Clock::now();
    Graph g(*connected, "alpha");
    EXPECT_EQ(g.tapStatus, noErr) << "made here, no server round trip";
    EXPECT_EQ(g.aggregateStatus, pulse_status::timedOut);
    EXPECT_EQ(g.aggregate, 0u);
    EXPECT_LT(Clock::now() - start, 1500ms);
    f.server.resume();
}

TEST(PulseHardware, WithoutAServerEveryOperationFailsAtOnce) {
    auto dispatch = makeThreadDispatch();
    PulseAudioHardware::Options o;
    o.server = "unix:/nonexistent/kelvora/native";
    PulseAudioHardware hw(dispatch, o);
    const auto start = Clock::now();
    EXPECT_FALSE(read<AudioObjectID>(hw, kAudioObjectSystemObject, sel::defaultOutputDevice));
    std::uint32_t size = 0;
    EXPECT_NE(hw.getPropertyDataSize(kAudioObjectSystemObject,
                                     {sel::processObjectList, scope::global, 0}, &size),
              noErr);
    TapDescription t;
    t.uuid = "x";
    AudioObjectID tap = 1;
    EXPECT_EQ(hw.createProcessTap(t, &tap), pulse_status::notRunning);
    EXPECT_EQ(tap, 0u);
    EXPECT_LT(Clock::now() - start, 1000ms);
    // The default output can still be watched, for when a server comes.
    auto queue = dispatch->makeQueue("listeners");
    EXPECT_EQ(hw.addPropertyListenerBlock(kAudioObjectSystemObject, kDefaultOutput, queue,
                                          std::make_shared<const std::function<void()>>([] {})),
              noErr);
}

}  // namespace
}  // namespace kelvora::test
