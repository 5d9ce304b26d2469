// The "audio" section of a scenario: what it builds, its timed events, its errors.

#include <gtest/gtest.h>

#include <cstring>

#include "SimAudioTestSupport.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/SimProcesses.h"
#include "support/ChildProcess.h"
#include "support/Wav.h"

namespace kelvora::test {
namespace {

std::shared_ptr<SimAudioHardware> load(const std::string& text,
                                       const std::shared_ptr<VirtualDispatch>& d) {
    return SimAudioHardware::fromScenario(*Scenario::parse(text, "s.json"), d);
}

TEST(SimAudioScenario, BuildsTheSectionAndPlaysItsEventsOnTime) {
    auto d = VirtualDispatch::make();
    auto hal = load(R"({"audio": {
      "devices": [
        {"uid": "speakers", "rate": 48000, "deliversAt": 44100, "periodMs": 20,
         "inputs": [{"format": {"channels": 1}, "signal": {"kind": "noise", "level": 0.1}}]},
        {"uid": "headphones", "rate": 44100, "outputs": 2}
      ],
      "defaultOutput": "speakers",
      "tap": {"format": {"channels": 2, "sample": "int16", "layout": "planar"},
              "streamFormat": {"channels": 2, "bytesPerFrame": 0},
              "signal": {"kind": "sine", "frequency": 1000, "level": 0.25}},
      "processes": [{"name": "zoom", "pid": 812, "bundleId": "us.zoom.xos"},
                    {"name": "late", "present": false, "pid": 900, "pidStatus": "!obj"}],
      "faults": [{"op": "createProcessTap", "status": "who?", "times": 1},
                 {"op": "getPropertyData", "selector": "tfmt", "status": "!obj", "at": 3}],
      "events": [
        {"at": 0, "emptyBuffers": true},
        {"at": 1, "defaultOutput": "headphones"},
        {"at": 2, "device": "speakers", "rate": 96000, "alive": false},
        {"at": 2.5, "process": "late", "present": true, "pidStatus": 0, "bundleId": null},
        {"at": 4, "defaultOutput": null}
      ]}})",
                    d);
    const AudioObjectID speakers = hal->deviceID("speakers");
    const AudioObjectID headphones = hal->deviceID("headphones");
    EXPECT_EQ(hal->defaultOutput(), speakers);
    EXPECT_EQ(readIDs(*hal, headphones, sel::streams, scope::output).size(), 2u);
    EXPECT_EQ(readIDs(*hal, speakers, sel::streams, scope::input).size(), 1u);

    // The first tap is refused, the next one takes the planar int16 format at 48000.
    Rig rig;  // only for its descriptions
    AudioObjectID tap = 0;
    EXPECT_EQ(hal->createProcessTap(rig.tapDescription(), &tap), status::permissionWho);
    const TapDescription t = rig.tapDescription();
    ASSERT_EQ(hal->createProcessTap(t, &tap), noErr);
    EXPECT_EQ(readProperty<AudioStreamBasicDescription>(*hal, tap, sel::tapFormat),
              simStreamFormat(48000, 2, SimSampleType::int16, false));

    // The aggregate: the device's microphone, then the tap's stream with its odd format.
    AudioObjectID agg = 0;
    ASSERT_EQ(hal->createAggregateDevice(rig.aggregateDescription(t.uuid, "speakers"), &agg),
              noErr);
    const auto inputs = hal->inputStreams(agg);
    ASSERT_EQ(inputs.size(), 2u);
    auto announced = simStreamFormat(48000, 2, SimSampleType::float32, true);
    announced.bytesPerFrame = 0;
    EXPECT_EQ(readProperty<AudioStreamBasicDescription>(*hal, inputs[1], sel::virtualFormat),
              announced);

    // Empty buffers from the start, 882 frames a period at the delivered 44100.
    Recorder rec;
    auto io = d->makeQueue("io", QualityOfService::userInteractive);
    rec.queue = io;
    IOProcID proc = 0;
    ASSERT_EQ(hal->createIOProcIDWithBlock(&proc, agg, io, rec.block()), noErr);
    ASSERT_EQ(hal->deviceStart(agg, proc), noErr);
    d->advance(100 * kMs);
    ASSERT_EQ(rec.calls.size(), 5u);
    EXPECT_EQ(rec.calls[0].buffers.size(), 3u);
    EXPECT_EQ(rec.calls[0].buffers[2].dataByteSize, 0u);
    EXPECT_EQ(rec.calls[1].sampleTime, 882.0);

    d->advance(NANOS_PER_SECOND);
    EXPECT_EQ(hal->defaultOutput(), headphones);
    EXPECT_EQ(readProperty<AudioStreamBasicDescription>(*hal, tap, sel::tapFormat).sampleRate,
              44100.0);
    EXPECT_EQ(readIDs(*hal, 1, sel::processObjectList).size(), 1u);

    d->advance(NANOS_PER_SECOND);
    EXPECT_EQ(readProperty<double>(*hal, speakers, sel::nominalSampleRate), 96000.0);
    EXPECT_EQ(readProperty<std::uint32_t>(*hal, speakers, sel::deviceIsAlive), 0u);
    const auto callbacks = hal->callbacks();
    d->advance(NANOS_PER_SECOND / 2);
    EXPECT_EQ(hal->callbacks(), callbacks);  // its clock device is gone

    const auto procs = readIDs(*hal, 1, sel::processObjectList);
    ASSERT_EQ(procs.size(), 2u);
    EXPECT_EQ(readProperty<std::int32_t>(*hal, procs[1], sel::processPID), 900);
    EXPECT_EQ(readString(*hal, procs[1], sel::processBundleID), "<none>");

    OSStatus st = 0;
    readProperty<AudioStreamBasicDescription>(*hal, tap, sel::tapFormat, scope::global, &st);
    EXPECT_EQ(st, noErr);
    d->advance(NANOS_PER_SECOND);
    readProperty<AudioStreamBasicDescription>(*hal, tap, sel::tapFormat, scope::global, &st);
    EXPECT_EQ(st, status::badObject);
    EXPECT_EQ(hal->defaultOutput(), headphones);
    d->advance(NANOS_PER_SECOND / 2);
    EXPECT_EQ(hal->defaultOutput(), 0u);
    EXPECT_EQ(readProperty<AudioObjectID>(*hal, 1, sel::defaultOutputDevice), 0u);
}

TEST(SimAudioScenario, WithoutASectionThereIsOneSilentOutput) {
    auto d = VirtualDispatch::make();
    auto hal = load("{}", d);
    const AudioObjectID out = hal->defaultOutput();
    ASSERT_NE(out, 0u);
    EXPECT_EQ(readString(*hal, out, sel::deviceUID), "sim-output");
    EXPECT_EQ(readProperty<double>(*hal, out, sel::nominalSampleRate), 48000.0);
    EXPECT_TRUE(readIDs(*hal, 1, sel::processObjectList).empty());
}

TEST(SimAudioScenario, BadSectionsSayWhatAndWhere) {
    struct Case {
        const char* audio;
        const char* message;
    };
    const std::vector<Case> cases = {
        {R"({"device": []})", "/audio: unknown member \"device\""},
        {R"({"devices": [{"rate": 48000}]})", "/audio/devices/0: missing member \"uid\""},
        {R"({"devices": [{"uid": "a"}, {"uid": "a"}]})",
         "/audio/devices/1/uid: another device has uid \"a\""},
        {R"({"devices": [{"uid": "a", "periodMs": 0}]})",
         "/audio/devices/0/periodMs: expected 1 to 1000"},
        {R"({"defaultOutput": "ghost"})", "/audio/defaultOutput: no device with uid \"ghost\""},
        {R"({"tap": {"format": {"sample": "float16"}}})",
         "/audio/tap/format/sample: expected one of"},
        {R"({"tap": {"format": {"channels": 65}}})",
         "/audio/tap/format/channels: expected a whole number from 0 to 64"},
        {R"({"tap": {"signal": {"kind": "sine", "frequency": -1}}})",
         "/audio/tap/signal/frequency: expected a frequency above 0"},
        {R"({"tap": {"signal": {"kind": "sine", "seed": 1}}})",
         "/audio/tap/signal: unknown member \"seed\""},
        {R"({"tap": {"signal": {"kind": "wav", "path": "/nonexistent.wav"}}})",
         "/audio/tap/signal/path: cannot open /nonexistent.wav"},
        {R"({"processes": [{"name": "a"}, {"name": "a"}]})",
         "/audio/processes/1/name: another process is named \"a\""},
        {R"({"processes": [{"pid": "812"}]})", "/audio/processes/0/pid: expected a whole number"},
        {R"({"faults": [{"op": "explode"}]})",
         "/audio/faults/0/op: expected one of createProcessTap"},
        {R"({"faults": [{"op": "getPropertyData", "selector": "nsr"}]})",
         "/audio/faults/0/selector: expected four characters"},
        {R"({"faults": [{"op": "deviceStart", "zeroId": true}]})",
         "/audio/faults/0/zeroId: zeroId applies only"},
        {R"({"events": [{"at": 1}]})", "/audio/events/0: an event needs one of"},
        {R"({"events": [{"at": 1, "stall": 1, "layout": "planar"}]})",
         "/audio/events/0: an event has one action"},
        {R"({"events": [{"at": -1, "stall": 1}]})", "/audio/events/0/at: expected seconds"},
        {R"({"events": [{"at": 1, "device": "ghost", "rate": 1}]})",
         "/audio/events/0/device: no device with uid \"ghost\""},
        {R"({"events": [{"at": 1, "device": "sim-output"}]})",
         "/audio/events/0: a device event changes"},
        {R"({"events": [{"at": 1, "process": "ghost"}]})",
         "/audio/events/0/process: no process named \"ghost\""},
        {R"({"events": [{"at": 1, "layout": "diagonal"}]})",
         "/audio/events/0/layout: expected one of"},
        {R"({"events": [{"at": 1, "signal": {"kind": "sine"}, "rate": 3}]})",
         "/audio/events/0: unknown member \"rate\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.audio);
        auto d = VirtualDispatch::make();
        try {
            load(std::string(R"({"audio":)") + c.audio + "}", d);
            ADD_FAILURE() << "accepted";
        } catch (const ScenarioError& e) {
            const std::string want = std::string("s.json: ") + c.message;
            EXPECT_EQ(std::string(e.what()).rfind(want, 0), 0u) << e.what();
        }
    }
}

TEST(SimAudioScenario, ExampleScenariosLoad) {
    for (const char* name : {"demo-capture.json", "demo-mic.json", "lost-audio.json"}) {
        SCOPED_TRACE(name);
        std::string path = KELVORA_TEST_DATA_DIR "/../../../../../examples/scenarios/";
        path += name;
        const auto scenario = Scenario::load(path);
        auto d = VirtualDispatch::make();
        auto hal = SimAudioHardware::fromScenario(*scenario, d);
        SimProcesses processes(*scenario, d);
        EXPECT_NE(hal->defaultOutput(), 0u);
    }
}

TEST(SimAudioScenario, WavFilesPlaySampleBySampleAndLoop) {
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 150; ++i) {  // 150 frames: left ramps up, right ramps down
        samples.push_back(static_cast<std::int16_t>(i * 100));
        samples.push_back(static_cast<std::int16_t>(-i * 100));
    }
    TempFile wav("", "tone.wav");
    writeWav(wav.path(), samples, 48000, 2, "a chunk to skip");
    auto d = VirtualDispatch::make();
    auto hal = load(
        R"({"audio": {"tap": {"signal": {"kind": "wav", "path": ")" + wav.path() + R"("}}}})", d);
    Rig rig;
    const TapDescription t = rig.tapDescription();
    AudioObjectID tap = 0, agg = 0;
    ASSERT_EQ(hal->createProcessTap(t, &tap), noErr);
    ASSERT_EQ(hal->createAggregateDevice(rig.aggregateDescription(t.uuid, "sim-output"), &agg),
              noErr);
    Recorder rec;
    IOProcID proc = 0;
    auto io = d->makeQueue("io", QualityOfService::userInteractive);
    ASSERT_EQ(hal->createIOProcIDWithBlock(&proc, agg, io, rec.block()), noErr);
    ASSERT_EQ(hal->deviceStart(agg, proc), noErr);
    d->advance(10 * kMs);
    ASSERT_EQ(rec.calls.size(), 1u);
    const auto& bytes = rec.calls[0].data[0];
    for (std::size_t f : {0u, 1u, 149u, 150u, 151u, 479u}) {
        const std::size_t k = f % 150;  // the file loops
        EXPECT_FLOAT_EQ(sampleF32(bytes, 2 * f), static_cast<float>(k * 100) / 32768.0f) << f;
        EXPECT_FLOAT_EQ(sampleF32(bytes, 2 * f + 1), -static_cast<float>(k * 100) / 32768.0f) << f;
    }

    TempFile notWav("RIFF....JUNK", "bad.wav");
    try {
        load(R"({"audio": {"tap": {"signal": {"kind": "wav", "path": ")" + notWav.path() +
                 R"("}}}})",
             d);
        ADD_FAILURE() << "accepted";
    } catch (const ScenarioError& e) {
        EXPECT_NE(std::string(e.what()).find("is not a usable WAV file (no RIFF/WAVE header)"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace kelvora::test
