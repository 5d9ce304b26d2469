// The simulated HAL: device graph, delivery at the device clock, listeners, faults, process
// objects and the account of live objects.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "SimAudioTestSupport.h"

namespace kelvora::test {
namespace {

SimDevice device(std::string uid, double rate = 48000) {
    SimDevice d;
    d.uid = std::move(uid);
    d.nominalRate = rate;
    return d;
}

TEST(SimAudioGraph, AggregateStreamsFollowWhatItCarries) {
    struct Case {
        const char* name;
        std::vector<SimInputStream> deviceInputs;
        AudioStreamBasicDescription tapFormat;
        // (channels, bytes) of each input buffer in 'slay', tap last
        std::vector<std::pair<std::uint32_t, std::uint32_t>> inputBuffers;
    };
    SimInputStream mic;
    mic.format = simStreamFormat(48000, 1, SimSampleType::float32, true);
    const std::vector<Case> cases = {
        {"stereo float interleaved",
         {},
         simStreamFormat(0, 2, SimSampleType::float32, true),
         {{2, 3840}}},
        {"stereo float planar",
         {},
         simStreamFormat(0, 2, SimSampleType::float32, false),
         {{1, 1920}, {1, 1920}}},
        {"mono int16", {}, simStreamFormat(0, 1, SimSampleType::int16, true), {{1, 960}}},
        {"microphone before the tap",
         {mic},
         simStreamFormat(0, 2, SimSampleType::float32, true),
         {{1, 1920}, {2, 3840}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimAudioConfig cfg;
        SimDevice out = device("speakers");
        out.inputStreams = c.deviceInputs;
        cfg.devices = {out};
        cfg.tapFormat = c.tapFormat;
        Rig rig(cfg);
        rig.build(false);

        const auto inputs = readIDs(*rig.hal, rig.aggregate, sel::streams, scope::input);
        ASSERT_EQ(inputs.size(), c.deviceInputs.size() + 1);
        EXPECT_EQ(inputs, rig.hal->inputStreams(rig.aggregate));
        EXPECT_EQ(readIDs(*rig.hal, rig.aggregate, sel::streams, scope::output).size(), 1u);
        EXPECT_EQ(readIDs(*rig.hal, rig.aggregate, sel::streams, scope::global).size(),
                  inputs.size() + 1);

        // The tap takes the output's rate; its stream (the last input) announces the tap's format.
        auto expected = c.tapFormat;
        expected.sampleRate = 48000;
        EXPECT_EQ(readProperty<AudioStreamBasicDescription>(*rig.hal, rig.tap, sel::tapFormat),
                  expected);
        EXPECT_EQ(
            readProperty<AudioStreamBasicDescription>(*rig.hal, inputs.back(), sel::virtualFormat),
            expected);
        EXPECT_EQ(readStreamConfiguration(*rig.hal, rig.aggregate, scope::input), c.inputBuffers);
        EXPECT_EQ(readProperty<double>(*rig.hal, rig.aggregate, sel::nominalSampleRate), 48000.0);
        EXPECT_EQ(readString(*rig.hal, rig.aggregate, sel::deviceUID),
                  rig.hal->createdAggregates().back().uid);
        EXPECT_EQ(readProperty<std::uint32_t>(*rig.hal, rig.output(), sel::deviceIsAlive), 1u);
    }
}

TEST(SimAudioGraph, CreationRefusesWhatItCannotResolve) {
    Rig rig;
    const TapDescription tap = rig.tapDescription();
    AudioObjectID tapID = 0;
    ASSERT_EQ(rig.hal->createProcessTap(tap, &tapID), noErr);
    EXPECT_NE(tapID, 0u);
    TapDescription sameUUID = tap;
    AudioObjectID other = 99;
    EXPECT_EQ(rig.hal->createProcessTap(sameUUID, &other), status::illegalOperation);
    EXPECT_EQ(other, 0u);

    struct Case {
        const char* name;
        std::function<void(AggregateDescription&)> change;
        OSStatus status;
    };
    const std::vector<Case> cases = {
        {"unknown master", [](auto& a) { a.master = "nope"; }, status::badDevice},
        {"unknown sub-device", [](auto& a) { a.subdevices = {{"nope"}}; }, status::badDevice},
        {"unknown tap",
         [](auto& a) {
             a.taps = {{true, "00000000-dead"}};
         },
         status::badObject},
        {"tap UUID in upper case",
         [&](auto& a) {
             for (auto& ch : a.taps[0].uid)
                 ch = static_cast<char>(std::toupper(ch));
         },
         noErr},
        {"no uid", [](auto& a) { a.uid.clear(); }, status::illegalOperation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto desc = rig.aggregateDescription(tap.uuid, "sim-output");
        c.change(desc);
        AudioObjectID agg = 7;
        EXPECT_EQ(rig.hal->createAggregateDevice(desc, &agg), c.status);
        EXPECT_EQ(agg == 0, c.status != noErr);
        if (agg) {
            EXPECT_EQ(rig.hal->destroyAggregateDevice(agg), noErr);
        }
    }
    // A second aggregate with a live one's UID collides.
    AudioObjectID a1 = 0, a2 = 0;
    ASSERT_EQ(rig.hal->createAggregateDevice(rig.aggregateDescription(tap.uuid, "sim-output"), &a1),
              noErr);
    EXPECT_EQ(rig.hal->createAggregateDevice(rig.aggregateDescription(tap.uuid, "sim-output"), &a2),
              status::illegalOperation);
    EXPECT_EQ(rig.hal->live().aggregates, 1u);
}

// The expected sine sample n of a 0.5 sine at 440 Hz played at `rate`.
double sine(std::uint64_t n, double rate) {
    return 0.5 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(n) / rate);
}

TEST(SimAudioDelivery, CallsTheBlockOnItsQueueAtTheDeviceClock) {
    SimAudioConfig cfg;
    cfg.signal = SimSignal::sine(440, 0.5);
    Rig rig(cfg);
    rig.build();
    const Nanos start = rig.dispatch->now();
    rig.dispatch->advance(10 * kMs - 1);
    EXPECT_TRUE(rig.recorder.calls.empty());
    rig.dispatch->advance(1);
    EXPECT_EQ(rig.recorder.calls.size(), 1u);
    rig.dispatch->advance(990 * kMs);

    const auto& calls = rig.recorder.calls;
    ASSERT_EQ(calls.size(), 100u);
    EXPECT_EQ(rig.hal->callbacks(), 100u);
    EXPECT_EQ(rig.hal->deliveredFrames(), 48000u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Callback& c = calls[i];
        ASSERT_TRUE(c.onQueue);
        EXPECT_EQ(c.now, start + (i + 1) * 10 * kMs);
        EXPECT_EQ(c.sampleTime, 480.0 * static_cast<double>(i));
        ASSERT_EQ(c.buffers.size(), 1u);
        EXPECT_EQ(c.buffers[0].numberChannels, 2u);
        ASSERT_EQ(c.buffers[0].dataByteSize, 480u * 8);
    }
    // The sine runs on across callbacks, the same in both channels.
    double worst = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        for (std::size_t f = 0; f < 480; ++f) {
            const double want = sine(i * 480 + f, 48000);
            worst = std::max(worst, std::fabs(sampleF32(calls[i].data[0], 2 * f) - want));
            worst = std::max(worst, std::fabs(sampleF32(calls[i].data[0], 2 * f + 1) - want));
        }
    }
    EXPECT_LT(worst, 1e-6);
}

TEST(SimAudioDelivery, RendersEverySampleTypeAndLayout) {
    struct Case {
        SimSampleType type;
        bool interleaved;
    };
    for (const Case c :
         {Case{SimSampleType::int16, false}, Case{SimSampleType::int32, true},
          Case{SimSampleType::float64, false}, Case{SimSampleType::float32, false}}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) +
                     (c.interleaved ? " interleaved" : " planar"));
        SimAudioConfig cfg;
        cfg.signal = SimSignal::sine(440, 0.5);
        cfg.tapFormat = simStreamFormat(0, 2, c.type, c.interleaved);
        Rig rig(cfg);
        rig.build();
        rig.dispatch->advance(20 * kMs);
        ASSERT_EQ(rig.recorder.calls.size(), 2u);
        const Callback& second = rig.recorder.calls[1];
        ASSERT_EQ(second.buffers.size(), c.interleaved ? 1u : 2u);
        const std::uint32_t bps = bytesPerSample(c.type);
        for (std::size_t b = 0; b < second.buffers.size(); ++b)
            EXPECT_EQ(second.buffers[b].dataByteSize, 480u * bps * (c.interleaved ? 2 : 1));
        // Frame 7 of the second callback, last channel.
        const std::size_t frame = 7;
        const auto& bytes = second.data.back();
        const std::size_t index = c.interleaved ? frame * 2 + 1 : frame;
        double got = 0;
        switch (c.type) {
            case SimSampleType::int16: {
                std::int16_t s;
                std::memcpy(&s, bytes.data() + index * 2, 2);
                got = s / 32767.0;
                break;
            }
            case SimSampleType::int32: {
                std::int32_t s;
                std::memcpy(&s, bytes.data() + index * 4, 4);
                got = s / 2147483647.0;
                break;
            }
            case SimSampleType::float64:
                std::memcpy(&got, bytes.data() + index * 8, 8);
                break;
            case SimSampleType::float32:
                got = sampleF32(bytes, index);
                break;
        }
        EXPECT_NEAR(got, sine(480 + frame, 48000), 1e-4);
    }
}

TEST(SimAudioDelivery, DeviceMayDeliverAtAnotherRateThanItAnnounces) {
    SimAudioConfig cfg;
    SimDevice d = device("speakers");
    d.deliveryRate = 44100;
    cfg.devices = {d};
    cfg.signal = SimSignal::sine(440, 0.5);
    Rig rig(cfg);
    rig.build();
    rig.dispatch->advance(NANOS_PER_SECOND);
    EXPECT_EQ(rig.recorder.calls.size(), 100u);
    EXPECT_EQ(rig.hal->deliveredFrames(), 44100u);
    EXPECT_EQ(rig.recorder.calls[0].buffers[0].dataByteSize, 441u * 8);
    // Everything still announces 48000, and the audio is a 440 Hz tone at 44100.
    EXPECT_EQ(readProperty<double>(*rig.hal, rig.aggregate, sel::nominalSampleRate), 48000.0);
    EXPECT_EQ(
        readProperty<AudioStreamBasicDescription>(*rig.hal, rig.tap, sel::tapFormat).sampleRate,
        48000.0);
    EXPECT_NEAR(sampleF32(rig.recorder.calls[3].data[0], 2 * 100), sine(3 * 441 + 100, 44100),
                1e-6);

    // A change of the delivered rate takes effect at the next cycle.
    rig.hal->setDeliveryRate(rig.output(), 96000);
    rig.dispatch->advance(20 * kMs);
    EXPECT_EQ(rig.recorder.calls.back().buffers[0].dataByteSize, 960u * 8);
}

TEST(SimAudioDelivery, StallsEmptyBuffersAndLayoutFlips) {
    Rig rig;
    rig.build();
    rig.dispatch->advance(100 * kMs);
    ASSERT_EQ(rig.recorder.calls.size(), 10u);

    // A stall: no callbacks, then one normal period; the lost audio shows in the sample time.
    rig.hal->stallFor(500 * kMs);
    rig.dispatch->advance(499 * kMs);
    EXPECT_EQ(rig.recorder.calls.size(), 10u);
    rig.dispatch->advance(1 * kMs);
    ASSERT_EQ(rig.recorder.calls.size(), 11u);
    EXPECT_EQ(rig.recorder.calls.back().buffers[0].dataByteSize, 480u * 8);
    EXPECT_EQ(rig.recorder.calls.back().sampleTime, 48000.0 * 0.6 - 480);

    // Empty buffers: callbacks go on with no data.
    rig.dispatch->advance(9 * kMs);
    rig.hal->setEmptyBuffers(true);
    rig.dispatch->advance(30 * kMs);
    ASSERT_EQ(rig.recorder.calls.size(), 14u);
    for (std::size_t i = 11; i < 14; ++i) {
        EXPECT_EQ(rig.recorder.calls[i].buffers[0].dataByteSize, 0u);
        EXPECT_EQ(rig.recorder.calls[i].buffers[0].data, nullptr);
    }
    rig.hal->setEmptyBuffers(false);

    // The tap's buffers turn planar while every format still says interleaved.
    rig.hal->setBufferLayout(false);
    rig.dispatch->advance(10 * kMs);
    const Callback& planar = rig.recorder.calls.back();
    ASSERT_EQ(planar.buffers.size(), 2u);
    EXPECT_EQ(planar.buffers[0].numberChannels, 1u);
    EXPECT_EQ(planar.buffers[1].dataByteSize, 480u * 4);
    EXPECT_EQ(readStreamConfiguration(*rig.hal, rig.aggregate, scope::input),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1920}, {1, 1920}}));
    EXPECT_TRUE(isInterleavedFormat(
        readProperty<AudioStreamBasicDescription>(*rig.hal, rig.tap, sel::tapFormat)));

    // A dead clock device delivers nothing.
    rig.hal->setAlive(rig.output(), false);
    const auto before = rig.recorder.calls.size();
    rig.dispatch->advance(100 * kMs);
    EXPECT_EQ(rig.recorder.calls.size(), before);
}

TEST(SimAudioDelivery, StreamUsageSwitchesOffStreamsAndIsRecordedPerScope) {
    SimAudioConfig cfg;
    SimDevice d = device("headset");
    d.inputStreams = {SimInputStream{}};
    cfg.devices = {d};
    Rig rig(cfg);
    rig.build();

    const auto write = [&](FourCC scope, std::vector<std::uint32_t> flags, std::uint32_t count) {
        std::vector<unsigned char> rec(12 + 4 * flags.size());
        std::memcpy(rec.data(), &rig.proc, 8);
        std::memcpy(rec.data() + 8, &count, 4);
        if (!flags.empty()) std::memcpy(rec.data() + 12, flags.data(), 4 * flags.size());
        return rig.hal->setPropertyData(rig.aggregate, {sel::ioProcStreamUsage, scope, 0},
                                        static_cast<std::uint32_t>(rec.size()), rec.data());
    };
    EXPECT_EQ(write(scope::input, {0, 1}, 2), noErr);
    EXPECT_EQ(write(scope::output, {0}, 1), noErr);
    EXPECT_EQ(write(scope::input, {1}, 1), status::badPropertySize);  // not the stream count
    const auto writes = rig.hal->streamUsageWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], (SimStreamUsage{rig.aggregate, scope::input, rig.proc, {0, 1}, noErr}));
    EXPECT_EQ(writes[1], (SimStreamUsage{rig.aggregate, scope::output, rig.proc, {0}, noErr}));
    EXPECT_EQ(writes[2].status, status::badPropertySize);

    rig.dispatch->advance(10 * kMs);
    const Callback& c = rig.recorder.calls.back();
    ASSERT_EQ(c.buffers.size(), 2u);
    EXPECT_EQ(c.buffers[0].data, nullptr);  // the microphone, switched off
    EXPECT_EQ(c.buffers[0].dataByteSize, 0u);
    EXPECT_NE(c.buffers[1].data, nullptr);
    EXPECT_EQ(c.buffers[1].dataByteSize, 480u * 8);
}

TEST(SimAudioDelivery, StopAndDestroyEndCallbacksAndLeaveNothing) {
    Rig rig;
    rig.build();
    rig.dispatch->advance(50 * kMs);
    EXPECT_EQ(rig.hal->live(), (SimAudioLive{1, 1, 1, 1, 0, 0}));
    rig.teardown();
    const auto calls = rig.recorder.calls.size();
    rig.dispatch->advance(NANOS_PER_SECOND);
    EXPECT_EQ(rig.recorder.calls.size(), calls);
    EXPECT_EQ(rig.hal->live(), SimAudioLive{});
    // Operations on what is gone fail without harm.
    EXPECT_EQ(rig.hal->deviceStart(rig.aggregate, rig.proc), status::badObject);
    EXPECT_EQ(rig.hal->destroyProcessTap(rig.tap), status::badObject);

    // Destroying an aggregate takes its procs with it; an unreleased string is counted.
    Rig other;
    other.build();
    EXPECT_EQ(other.hal->destroyAggregateDevice(other.aggregate), noErr);
    EXPECT_EQ(other.hal->live().procs, 0u);
    StringRef ref = nullptr;
    std::uint32_t size = sizeof ref;
    ASSERT_EQ(
        other.hal->getPropertyData(other.output(), {sel::deviceUID, scope::global, 0}, &size, &ref),
        noErr);
    EXPECT_EQ(other.hal->live().strings, 1u);
    other.hal->releaseString(ref);
    other.hal->releaseString(ref);  // a second release is ignored
    EXPECT_EQ(other.hal->live().strings, 0u);
}

TEST(SimAudioListeners, FireOnTheirQueueForWhatChanged) {
    SimAudioConfig cfg;
    cfg.devices = {device("speakers"), device("headphones", 44100)};
    Rig rig(cfg);
    rig.build();
    const AudioObjectID speakers = rig.hal->deviceID("speakers");
    const AudioObjectID headphones = rig.hal->deviceID("headphones");
    const AudioObjectID stream = rig.hal->inputStreams(rig.aggregate).back();

    std::vector<std::string> fired;
    std::vector<std::pair<AudioObjectID, PropertyAddress>> registered = {
        {1, {sel::defaultOutputDevice}},      {speakers, {sel::deviceIsAlive}},
        {speakers, {sel::nominalSampleRate}}, {rig.aggregate, {sel::nominalSampleRate}},
        {rig.tap, {sel::tapFormat}},          {stream, {sel::virtualFormat}},
    };
    std::vector<ListenerBlock> blocks;
    for (const auto& [object, address] : registered) {
        const std::string name = fourCCText(address.selector) + "@" +
                                 (object == 1               ? "system"
                                  : object == speakers      ? "speakers"
                                  : object == rig.aggregate ? "aggregate"
                                  : object == rig.tap       ? "tap"
                                                            : "stream");
        auto block = std::make_shared<const std::function<void()>>([&, name] {
            EXPECT_TRUE(rig.control->isCurrent());
            fired.push_back(name);
        });
        blocks.push_back(block);
        ASSERT_EQ(rig.hal->addPropertyListenerBlock(object, address, rig.control, block), noErr);
    }
    EXPECT_EQ(rig.hal->live().listeners, registered.size());

    struct Step {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> fired;
    };
    AudioStreamBasicDescription planar = simStreamFormat(0, 2, SimSampleType::float32, false);
    const std::vector<Step> steps = {
        {"output rate",
         [&] { rig.hal->setNominalRate(speakers, 96000); },
         {"nsrt@speakers", "nsrt@aggregate", "tfmt@tap", "sfmt@stream"}},
        {"same rate again", [&] { rig.hal->setNominalRate(speakers, 96000); }, {}},
        {"delivered rate (silent)", [&] { rig.hal->setDeliveryRate(speakers, 44100); }, {}},
        {"tap format", [&] { rig.hal->setTapFormat(planar); }, {"tfmt@tap", "sfmt@stream"}},
        {"stream format",
         [&] { rig.hal->setTapStreamFormat(simStreamFormat(0, 2, SimSampleType::int16, true)); },
         {"sfmt@stream"}},
        {"default output",
         [&] { rig.hal->setDefaultOutput(headphones); },
         {"dOut@system", "tfmt@tap", "sfmt@stream"}},
        {"alive", [&] { rig.hal->setAlive(speakers, false); }, {"livn@speakers"}},
        {"nothing while not run", [] {}, {}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        fired.clear();
        s.change();
        EXPECT_TRUE(fired.empty());  // only once the queue runs
        rig.dispatch->runReady();
        EXPECT_EQ(fired, s.fired);
    }
    EXPECT_EQ(
        readProperty<AudioStreamBasicDescription>(*rig.hal, rig.tap, sel::tapFormat).sampleRate,
        44100.0);

    // Removed listeners are silent; removing one that is not there fails.
    for (std::size_t i = 0; i < registered.size(); ++i) {
        EXPECT_EQ(rig.hal->removePropertyListenerBlock(registered[i].first, registered[i].second,
                                                       rig.control, blocks[i]),
                  noErr);
    }
    EXPECT_EQ(
        rig.hal->removePropertyListenerBlock(1, {sel::defaultOutputDevice}, rig.control, blocks[0]),
        status::illegalOperation);
    fired.clear();
    rig.hal->setDefaultOutput(speakers);
    rig.hal->setAlive(speakers, true);
    rig.dispatch->runReady();
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(rig.hal->live().listeners, 0u);
    EXPECT_EQ(rig.hal->addPropertyListenerBlock(4242, {sel::deviceIsAlive}, rig.control, blocks[0]),
              status::badObject);
}

TEST(SimAudioFaults, EveryOperationCanFail) {
    enum class Before { nothing, tap, graph, started };
    struct Case {
        HalOp op;
        OSStatus status;
        Before before;
        std::function<OSStatus(Rig&)> call;
    };
    const auto listener = std::make_shared<const std::function<void()>>([] {});
    const std::vector<Case> cases = {
        {HalOp::createProcessTap, status::permissionWho, Before::nothing,
         [](Rig& r) {
             AudioObjectID id = 5;
             const OSStatus st = r.hal->createProcessTap(r.tapDescription(), &id);
             EXPECT_EQ(id, 0u);
             return st;
         }},
        {HalOp::createAggregateDevice, -50, Before::tap,
         [](Rig& r) {
             AudioObjectID id = 5;
             const OSStatus st = r.hal->createAggregateDevice(
                 r.aggregateDescription(r.hal->createdTaps().back().uuid, "sim-output"), &id);
             EXPECT_EQ(id, 0u);
             return st;
         }},
        {HalOp::createIOProcID, status::badDevice, Before::graph,
         [](Rig& r) {
             IOProcID id = 5;
             const OSStatus st =
                 r.hal->createIOProcIDWithBlock(&id, r.aggregate, r.io, r.recorder.block());
             EXPECT_EQ(id, 0u);
             return st;
         }},
        {HalOp::deviceStart, status::unspecified, Before::graph,
         [](Rig& r) { return r.hal->deviceStart(r.aggregate, r.proc); }},
        {HalOp::deviceStop, status::unspecified, Before::started,
         [](Rig& r) { return r.hal->deviceStop(r.aggregate, r.proc); }},
        {HalOp::destroyIOProcID, status::unspecified, Before::started,
         [](Rig& r) { return r.hal->destroyIOProcID(r.aggregate, r.proc); }},
        {HalOp::destroyAggregateDevice, status::unspecified, Before::started,
         [](Rig& r) { return r.hal->destroyAggregateDevice(r.aggregate); }},
        {HalOp::destroyProcessTap, status::unspecified, Before::started,
         [](Rig& r) { return r.hal->destroyProcessTap(r.tap); }},
        {HalOp::getPropertyDataSize, status::badObject, Before::nothing,
         [](Rig& r) {
             std::uint32_t size = 0;
             return r.hal->getPropertyDataSize(1, {sel::processObjectList}, &size);
         }},
        {HalOp::getPropertyData, status::badObject, Before::nothing,
         [](Rig& r) {
             OSStatus st = 0;
             readProperty<AudioObjectID>(*r.hal, 1, sel::defaultOutputDevice, scope::global, &st);
             return st;
         }},
        {HalOp::setPropertyData, status::unspecified, Before::nothing,
         [](Rig& r) {
             double rate = 44100;
             return r.hal->setPropertyData(r.output(), {sel::nominalSampleRate}, 8, &rate);
         }},
        {HalOp::addPropertyListener, status::unspecified, Before::nothing,
         [&](Rig& r) {
             return r.hal->addPropertyListenerBlock(1, {sel::defaultOutputDevice}, r.control,
                                                    listener);
         }},
        {HalOp::removePropertyListener, status::unspecified, Before::nothing,
         [&](Rig& r) {
             EXPECT_EQ(r.hal->addPropertyListenerBlock(1, {sel::defaultOutputDevice}, r.control,
                                                       listener),
                       noErr);
             return r.hal->removePropertyListenerBlock(1, {sel::defaultOutputDevice}, r.control,
                                                       listener);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(halOpName(c.op));
        Rig rig;
        if (c.before == Before::tap) {
            ASSERT_EQ(rig.hal->createProcessTap(rig.tapDescription(), &rig.tap), noErr);
        } else if (c.before != Before::nothing) {
            rig.build(c.before == Before::started);
        }
        const SimAudioLive before = rig.hal->live();
        SimFault f;
        f.op = c.op;
        f.status = c.status;
        rig.hal->injectFault(f);
        EXPECT_EQ(c.call(rig), c.status);
        // A failed operation changes nothing (a refused removal leaves the listener).
        if (c.op != HalOp::removePropertyListener) {
            EXPECT_EQ(rig.hal->live(), before);
        } else {
            EXPECT_EQ(rig.hal->live().listeners, 1u);
        }
    }
}

TEST(SimAudioFaults, ZeroIdsSizesFiltersAndCounts) {
    Rig rig;
    SimFault zero;
    zero.op = HalOp::createProcessTap;
    zero.status = noErr;
    zero.zeroId = true;
    zero.times = 1;
    rig.hal->injectFault(zero);
    AudioObjectID tap = 9;
    EXPECT_EQ(rig.hal->createProcessTap(rig.tapDescription(), &tap), noErr);
    EXPECT_EQ(tap, 0u);
    EXPECT_EQ(rig.hal->live().taps, 0u);                                      // nothing was made
    EXPECT_EQ(rig.hal->createProcessTap(rig.tapDescription(), &tap), noErr);  // only once
    EXPECT_NE(tap, 0u);

    // Only the 'nsrt' of aggregates, and only after the first such read.
    SimFault rate;
    rate.op = HalOp::getPropertyData;
    rate.selector = sel::nominalSampleRate;
    rate.objectKind = SimObjectKind::aggregate;
    rate.status = status::badObject;
    rate.skip = 1;
    rig.hal->injectFault(rate);
    const std::string uid = "sim-output";
    AudioObjectID agg = 0;
    ASSERT_EQ(rig.hal->createAggregateDevice(
                  rig.aggregateDescription(rig.hal->createdTaps().back().uuid, uid), &agg),
              noErr);
    OSStatus st = 0;
    EXPECT_EQ(readProperty<double>(*rig.hal, agg, sel::nominalSampleRate, scope::global, &st),
              48000.0);
    EXPECT_EQ(st, noErr);
    readProperty<double>(*rig.hal, agg, sel::nominalSampleRate, scope::global, &st);
    EXPECT_EQ(st, status::badObject);
    readProperty<double>(*rig.hal, rig.output(), sel::nominalSampleRate, scope::global, &st);
    EXPECT_EQ(st, noErr);

    // A size answer of our choosing, per scope.
    SimFault size;
    size.op = HalOp::getPropertyDataSize;
    size.selector = sel::streams;
    size.scope = scope::input;
    size.size = 0;
    rig.hal->injectFault(size);
    EXPECT_TRUE(readIDs(*rig.hal, agg, sel::streams, scope::input).empty());
    EXPECT_EQ(readIDs(*rig.hal, agg, sel::streams, scope::output).size(), 1u);

    rig.hal->clearFaults();
    EXPECT_EQ(readIDs(*rig.hal, agg, sel::streams, scope::input).size(), 1u);

    // Calls and their answers are logged on request.
    rig.hal->setCallLogging(true);
    readIDs(*rig.hal, agg, sel::streams, scope::input);
    const auto calls = rig.hal->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, HalOp::getPropertyDataSize);
    EXPECT_EQ(calls[1].address, (PropertyAddress{sel::streams, scope::input, 0}));
}

TEST(SimAudioProperties, ReadsFollowThePlatformRules) {
    Rig rig;
    const AudioObjectID out = rig.output();
    struct Case {
        const char* name;
        AudioObjectID object;
        PropertyAddress address;
        std::uint32_t room;
        OSStatus status;
        std::uint32_t written;
    };
    const std::vector<Case> cases = {
        {"rate", out, {sel::nominalSampleRate}, 8, noErr, 8},
        {"rate into too little room", out, {sel::nominalSampleRate}, 4, status::badPropertySize, 4},
        {"unknown selector", out, {sel::tapFormat}, 40, status::unknownProperty, 40},
        {"unknown object", 777, {sel::nominalSampleRate}, 8, status::badObject, 8},
        {"uid needs a pointer's room", out, {sel::deviceUID}, 4, status::badPropertySize, 4},
        {"slay needs a scope", out, {sel::streamConfiguration}, 64, status::unknownProperty, 64},
        // A list is read as far as whole elements fit.
        {"stream list, short room", out, {sel::streams, scope::global}, 6, noErr, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> buf(64);
        std::uint32_t size = c.room;
        EXPECT_EQ(rig.hal->getPropertyData(c.object, c.address, &size, buf.data()), c.status);
        EXPECT_EQ(size, c.written);
    }
    // Setting what cannot be set.
    double rate = 44100;
    EXPECT_EQ(rig.hal->setPropertyData(out, {sel::deviceIsAlive}, 4, &rate),
              status::illegalOperation);
    EXPECT_EQ(rig.hal->setPropertyData(out, {sel::nominalSampleRate}, 8, &rate), noErr);
    EXPECT_EQ(readProperty<double>(*rig.hal, out, sel::nominalSampleRate), 44100.0);
    EXPECT_EQ(rig.hal->live().strings, 0u);
}

TEST(SimAudioProcesses, ProcessObjectsAnswerAsScripted) {
    SimAudioConfig cfg;
    SimProcessObject zoom;
    zoom.name = "zoom";
    zoom.pid = 812;
    zoom.bundleID = "us.zoom.xos";
    SimProcessObject broken;
    broken.name = "broken";
    broken.pidStatus = status::badObject;
    broken.bundleIDStatus = status::unspecified;
    broken.runningInputStatus = status::unknownProperty;
    SimProcessObject later;
    later.name = "later";
    later.present = false;
    later.pid = 900;
    cfg.processes = {zoom, broken, later};
    Rig rig(cfg);
    auto& hal = *rig.hal;
    const AudioObjectID z = hal.processObjectID("zoom"), b = hal.processObjectID("broken"),
                        l = hal.processObjectID("later");
    EXPECT_EQ(readIDs(hal, 1, sel::processObjectList), (std::vector<AudioObjectID>{z, b}));

    OSStatus st = 0;
    EXPECT_EQ(readProperty<std::uint32_t>(hal, z, sel::processIsRunningInput), 1u);
    EXPECT_EQ(readProperty<std::int32_t>(hal, z, sel::processPID), 812);
    EXPECT_EQ(readString(hal, z, sel::processBundleID), "us.zoom.xos");
    readProperty<std::uint32_t>(hal, b, sel::processIsRunningInput, scope::global, &st);
    EXPECT_EQ(st, status::unknownProperty);
    readProperty<std::int32_t>(hal, b, sel::processPID, scope::global, &st);
    EXPECT_EQ(st, status::badObject);
    readString(hal, b, sel::processBundleID, &st);
    EXPECT_EQ(st, status::unspecified);

    // Changes: a new process appears, one stops taking input, a bundle becomes null.
    int listNotices = 0;
    auto block = std::make_shared<const std::function<void()>>([&] { ++listNotices; });
    ASSERT_EQ(hal.addPropertyListenerBlock(1, {sel::processObjectList}, rig.control, block), noErr);
    hal.updateProcessObject(l, [](SimProcessObject& p) { p.present = true; });
    hal.updateProcessObject(z, [](SimProcessObject& p) {
        p.runningInput = false;
        p.bundleID.reset();
    });
    rig.dispatch->runReady();
    EXPECT_EQ(listNotices, 1);
    EXPECT_EQ(readIDs(hal, 1, sel::processObjectList), (std::vector<AudioObjectID>{z, b, l}));
    EXPECT_EQ(readProperty<std::uint32_t>(hal, z, sel::processIsRunningInput), 0u);
    StringRef ref = reinterpret_cast<StringRef>(1);
    std::uint32_t size = 8;
    EXPECT_EQ(hal.getPropertyData(z, {sel::processBundleID}, &size, &ref), noErr);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(hal.live().strings, 0u);
    hal.removePropertyListenerBlock(1, {sel::processObjectList}, rig.control, block);
}

}  // namespace
}  // namespace kelvora::test
