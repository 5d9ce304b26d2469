// The sound server's state as HAL objects and properties, and which changes reach which
// listeners: driven by hand, no server needed.

#include "platform/linux/PulseModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace kelvora {
namespace {

using Change = std::pair<AudioObjectID, FourCC>;

PulseSink sink(std::uint32_t index, std::string name, std::uint32_t rate,
               std::uint32_t channels = 2) {
    PulseSink s;
    s.index = index;
    s.name = name;
    s.rate = rate;
    s.channels = channels;
    s.monitorSource = name + ".monitor";
    return s;
}

AudioObjectID sinkID(std::uint32_t index) {
    return pulseObjectID(PulseObjectKind::sink, index);
}

template <class T>
T as(const PulsePropertyValue& v) {
    T x{};
    EXPECT_EQ(v.bytes.size(), sizeof x);
    if (v.bytes.size() == sizeof x) std::memcpy(&x, v.bytes.data(), sizeof x);
    return x;
}

std::vector<AudioObjectID> ids(const PulsePropertyValue& v) {
    std::vector<AudioObjectID> out(v.bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), v.bytes.data(), out.size() * 4);
    return out;
}

PulsePropertyValue get(const PulseModel& m, AudioObjectID object, FourCC selector,
                       FourCC scope = scope::global, OSStatus expected = noErr) {
    PulsePropertyValue v;
    EXPECT_EQ(m.read(object, PropertyAddress{selector, scope, 0}, v), expected)
        << fourCCText(selector) << " of " << std::hex << object;
    return v;
}

// Two sinks (the default at index 0, so its ID must still not be 0), a tap on it and an
// aggregate recording its monitor.
struct Graph {
    PulseModel model;
    AudioObjectID tap = 0;
    AudioObjectID aggregate = 0;
    AudioObjectID stream = 0;

    Graph() {
        model.putSink(sink(0, "speakers", 48000));
        model.putSink(sink(7, "headset", 44100, 1));
        model.setDefaultSink("speakers");
        model.setConnected(true);
        tap = model.addTap("0F1E-tap", 0);
        PulseModel::Aggregate a;
        a.uid = "AGG-1";
        a.sink = 0;
        a.tap = tap;
        a.rate = 48000;
        a.channels = 2;
        aggregate = model.addAggregate(a);
        stream = model.aggregate(aggregate)->stream;
        model.takeChanges();
    }
};

TEST(PulseModel, ObjectIDsCarryTheirKindAndNeverCollide) {
    Graph g;
    const std::vector<AudioObjectID> all = {kAudioObjectSystemObject,
                                            sinkID(0),
                                            sinkID(7),
                                            g.tap,
                                            g.aggregate,
                                            g.stream,
                                            pulseObjectID(PulseObjectKind::process, 0)};
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_NE(all[i], 0u);
        for (std::size_t j = i + 1; j < all.size(); ++j)
            EXPECT_NE(all[i], all[j]) << i << " " << j;
    }
    EXPECT_EQ(pulseObjectKind(g.stream), PulseObjectKind::stream);
    EXPECT_EQ(pulseObjectKind(g.aggregate), PulseObjectKind::aggregate);
    // A server index beyond the kind bits gets no ID rather than another object's.
    EXPECT_EQ(pulseObjectID(PulseObjectKind::sink, PULSE_INDEX_MASK + 1), 0u);
}

TEST(PulseModel, DevicesTapAndAggregateAnswerAsTheCaptureReadsThem) {
    Graph g;
    const PulseModel& m = g.model;
    EXPECT_EQ(as<AudioObjectID>(get(m, kAudioObjectSystemObject, sel::defaultOutputDevice)),
              sinkID(0));
    const auto uid = get(m, sinkID(7), sel::deviceUID);
    EXPECT_TRUE(uid.isString);
    EXPECT_EQ(uid.text, "headset");
    EXPECT_EQ(as<double>(get(m, sinkID(7), sel::nominalSampleRate)), 44100.0);
    EXPECT_EQ(as<std::uint32_t>(get(m, sinkID(0), sel::deviceIsAlive)), 1u);

    EXPECT_EQ(as<AudioStreamBasicDescription>(get(m, g.tap, sel::tapFormat)),
              pulseFloatFormat(48000, 2));
    const auto sfmt = as<AudioStreamBasicDescription>(get(m, g.stream, sel::virtualFormat));
    EXPECT_EQ(sfmt.formatFlags, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked);
    EXPECT_EQ(sfmt.bytesPerFrame, 8u);
    EXPECT_EQ(sfmt.channelsPerFrame, 2u);
    EXPECT_EQ(sfmt.sampleRate, 48000.0);
    EXPECT_EQ(as<double>(get(m, g.aggregate, sel::nominalSampleRate)), 48000.0);

    EXPECT_EQ(ids(get(m, g.aggregate, sel::streams, scope::input)),
              std::vector<AudioObjectID>{g.stream});
    EXPECT_TRUE(ids(get(m, g.aggregate, sel::streams, scope::output)).empty());
    // One interleaved buffer of 40 ms; no output buffers.
    const auto in = get(m, g.aggregate, sel::streamConfiguration, scope::input);
    ASSERT_EQ(in.bytes.size(), AudioBufferList::bytesFor(1));
    AudioBufferList list;
    std::memcpy(&list, in.bytes.data(), sizeof list);
    EXPECT_EQ(list.numberBuffers, 1u);
    EXPECT_EQ(list.buffers[0].numberChannels, 2u);
    EXPECT_EQ(list.buffers[0].dataByteSize, 1920u * 8);
    const auto out = get(m, g.aggregate, sel::streamConfiguration, scope::output);
    std::uint32_t count = 99;
    std::memcpy(&count, out.bytes.data(), 4);
    EXPECT_EQ(count, 0u);

    // Names and UUIDs are the HAL's keys: taken ones are refused.
    PulseModel::Aggregate again;
    again.uid = "AGG-1";
    EXPECT_EQ(g.model.addAggregate(again), 0u);
    EXPECT_EQ(g.model.addTap("0f1e-TAP", 0), 0u);
    EXPECT_EQ(g.model.tapByUUID("0f1e-tap"), g.tap);
}

TEST(PulseModel, WithoutAServerNothingIsThere) {
    PulseModel m;
    get(m, kAudioObjectSystemObject, sel::defaultOutputDevice, scope::global,
        pulse_status::notRunning);
    get(m, kAudioObjectSystemObject, sel::processObjectList, scope::global,
        pulse_status::notRunning);
    get(m, sinkID(0), sel::deviceUID, scope::global, status::badObject);
    get(m, kAudioObjectSystemObject, sel::tapFormat, scope::global, status::unknownProperty);
    // Connected with no sinks: no default output, which is not a failure to read.
    m.setConnected(true);
    EXPECT_EQ(as<AudioObjectID>(get(m, kAudioObjectSystemObject, sel::defaultOutputDevice)), 0u);
}

TEST(PulseModel, ChangesNameTheListenersTheCaptureKeeps) {
    struct Case {
        const char* what;
        std::function<void(Graph&)> change;
        std::function<std::vector<Change>(const Graph&)> expected;
    };
    const std::vector<Case> cases = {
        {"nothing", [](Graph&) {}, [](const Graph&) { return std::vector<Change>{}; }},
        {"default sink switched", [](Graph& g) { g.model.setDefaultSink("headset"); },
         [](const Graph&) {
             return std::vector<Change>{{kAudioObjectSystemObject, sel::defaultOutputDevice}};
         }},
        {"default sink told again", [](Graph& g) { g.model.setDefaultSink("speakers"); },
         [](const Graph&) { return std::vector<Change>{}; }},
        {"other sink's rate", [](Graph& g) { g.model.putSink(sink(7, "headset", 48000, 1)); },
         [](const Graph&) {
             return std::vector<Change>{{sinkID(7), sel::nominalSampleRate}};
         }},
        // The record stream keeps its own format, but its clock's rate moved under it.
        {"clocking sink's rate", [](Graph& g) { g.model.putSink(sink(0, "speakers", 44100)); },
         [](const Graph& g) {
             return std::vector<Change>{{sinkID(0), sel::nominalSampleRate},
                                        {g.tap, sel::tapFormat},
                                        {g.aggregate, sel::nominalSampleRate},
                                        {g.stream, sel::virtualFormat}};
         }},
        {"clocking sink removed", [](Graph& g) { g.model.removeSink(0); },
         [](const Graph& g) {
             return std::vector<Change>{{kAudioObjectSystemObject, sel::defaultOutputDevice},
                                        {sinkID(0), sel::deviceIsAlive},
                                        {sinkID(0), sel::nominalSampleRate},
                                        {g.tap, sel::tapFormat},
                                        {g.aggregate, sel::nominalSampleRate},
                                        {g.stream, sel::virtualFormat}};
         }},
        {"server gone", [](Graph& g) { g.model.setConnected(false); },
         [](const Graph& g) {
             return std::vector<Change>{{kAudioObjectSystemObject, sel::defaultOutputDevice},
                                        {kAudioObjectSystemObject, sel::processObjectList},
                                        {sinkID(0), sel::deviceIsAlive},
                                        {sinkID(0), sel::nominalSampleRate},
                                        {sinkID(7), sel::deviceIsAlive},
                                        {sinkID(7), sel::nominalSampleRate},
                                        {g.tap, sel::tapFormat},
                                        {g.aggregate, sel::nominalSampleRate},
                                        {g.stream, sel::virtualFormat}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Graph g;
        c.change(g);
        auto changes = g.model.takeChanges();
        auto expected = c.expected(g);
        std::sort(changes.begin(), changes.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(changes, expected);
        EXPECT_TRUE(g.model.takeChanges().empty()) << "told once";
    }
}

TEST(PulseModel, RecordingStreamsOffMonitorsAreTheProcessObjects) {
    PulseModel m;
    m.setConnected(true);
    m.putSink(sink(0, "speakers", 48000));
    m.putSource({1, true});                                                  // speakers.monitor
    m.putSource({2, false});                                                 // a microphone
    m.putSourceOutput({10, 1, false, "400", "org.example.meter", "meter"});  // a monitor: no
    m.putSourceOutput({11, 2, false, "401", "org.example.call", "caller"});
    m.putSourceOutput({12, 2, true, "402", std::nullopt, "recorder"});
    m.putSourceOutput({13, 2, false, "not a pid", "", std::nullopt});
    m.takeChanges();

    const auto process = [](std::uint32_t index) {
        return pulseObjectID(PulseObjectKind::process, index);
    };
    EXPECT_EQ(ids(get(m, kAudioObjectSystemObject, sel::processObjectList)),
              (std::vector<AudioObjectID>{process(11), process(12), process(13)}));
    get(m, process(10), sel::processPID, scope::global, status::badObject);

    EXPECT_EQ(as<std::int32_t>(get(m, process(11), sel::processPID)), 401);
    EXPECT_EQ(get(m, process(11), sel::processBundleID).text, "org.example.call");
    EXPECT_EQ(as<std::uint32_t>(get(m, process(11), sel::processIsRunningInput)), 1u);
    // No application ID: the binary's name; a corked stream takes no input now.
    EXPECT_EQ(get(m, process(12), sel::processBundleID).text, "recorder");
    EXPECT_EQ(as<std::uint32_t>(get(m, process(12), sel::processIsRunningInput)), 0u);
    // A PID that is not a number cannot be read; an empty ID and no binary: a null string.
    get(m, process(13), sel::processPID, scope::global, status::unknownProperty);
    const auto none = get(m, process(13), sel::processBundleID);
    EXPECT_TRUE(none.isString);
    EXPECT_FALSE(none.text.has_value());

    // A new recording and one that ends change the list; an uncorked one its input flag.
    m.putSourceOutput({12, 2, false, "402", std::nullopt, "recorder"});
    m.removeSourceOutput(11);
    auto changes = m.takeChanges();
    std::vector<Change> expected = {{kAudioObjectSystemObject, sel::processObjectList},
                                    {process(11), sel::processIsRunningInput},
                                    {process(11), sel::processPID},
                                    {process(11), sel::processBundleID},
                                    {process(12), sel::processIsRunningInput}};
    std::sort(changes.begin(), changes.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(changes, expected);
}

}  // namespace
}  // namespace kelvora
