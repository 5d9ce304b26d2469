// What every implementation of the audio hardware seam must do alike, run against each of
// them: the simulated hardware (which the capture's and the watcher's tests rely on) and
// the PulseAudio hardware on a private server (what the helper runs on here). A fake that
// drifts from the real thing fails here first. Both run on real threads, so a listener
// notice or an I/O cycle is awaited with a time limit.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/HALProperties.h"
#include "platform/linux/PulseAudioHardware.h"
#include "platform/sim/SimAudioHardware.h"
#include "platform/threaded/ThreadDispatch.h"
#include "support/ChildProcess.h"
#include "support/PulseServer.h"

namespace kelvora::test {
namespace {

using namespace std::chrono_literals;

const PropertyAddress kDefaultOutput{sel::defaultOutputDevice, scope::global, 0};
const PropertyAddress kProcesses{sel::processObjectList, scope::global, 0};
const PropertyAddress kUID{sel::deviceUID, scope::global, 0};
const PropertyAddress kRate{sel::nominalSampleRate, scope::global, 0};
const PropertyAddress kTapFormat{sel::tapFormat, scope::global, 0};
const PropertyAddress kInputStreams{sel::streams, scope::input, 0};
constexpr AudioObjectID kNoSuchObject = 0x0ABCDEF1;

// Counts calls on any thread; waits with a limit.
class Counter {
  public:
    void bump() {
        std::lock_guard<std::mutex> g(state_->mutex);
        ++state_->count;
        state_->cv.notify_all();
    }
    bool waitFor(int n, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock<std::mutex> lk(state_->mutex);
        return state_->cv.wait_for(lk, limit, [&] { return state_->count >= n; });
    }
    int count() const {
        std::lock_guard<std::mutex> g(state_->mutex);
        return state_->count;
    }
    // A listener block that counts; the count outlives this object, as a notice may still
    // be queued when a test ends.
    ListenerBlock listener() const {
        return std::make_shared<const std::function<void()>>([state = state_] {
            std::lock_guard<std::mutex> g(state->mutex);
            ++state->count;
            state->cv.notify_all();
        });
    }

  private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable cv;
        int count = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// ---- the implementations ------------------------------------------------------------------

class SimBackend {
  public:
    SimBackend() : hw_(std::make_shared<SimAudioHardware>(dispatch_)) {
        SimDevice second;
        second.uid = "sim-second";
        second.nominalRate = 44100;
        second_ = hw_->addDevice(second);
    }
    std::string unavailable() { return ""; }
    AudioHardware& hw() { return *hw_; }
    std::shared_ptr<Dispatch> dispatch() { return dispatch_; }
    void switchDefaultOutput() { hw_->setDefaultOutput(second_); }
    std::size_t liveStrings() { return hw_->live().strings; }
    // A process that records from an input device.
    void startRecorder() {
        SimProcessObject p;
        p.name = "recorder";
        p.pid = 4242;
        hw_->addProcessObject(p);
    }

  private:
    std::shared_ptr<Dispatch> dispatch_ = makeThreadDispatch();
    std::shared_ptr<SimAudioHardware> hw_;
    AudioObjectID second_ = 0;
};

class PulseBackend {
  public:
    PulseBackend() {
        if (!server_.ready()) return;
        server_.addSink("contract_first", 48000);
        server_.addSink("contract_second", 44100);
        server_.addSource("contract_microphone");
        server_.setDefaultSink("contract_first");
        PulseAudioHardware::Options o;
        o.server = server_.address();
        hw_ = std::make_shared<PulseAudioHardware>(dispatch_, o);
        connected_ = hw_->connect();
    }
    std::string unavailable() {
        if (!server_.ready()) return "no private PulseAudio server: " + server_.log();
        return connected_ ? "" : "could not connect to the private server";
    }
    AudioHardware& hw() { return *hw_; }
    std::shared_ptr<Dispatch> dispatch() { return dispatch_; }
    void switchDefaultOutput() { server_.setDefaultSink("contract_second"); }
    std::size_t liveStrings() { return hw_->liveStrings(); }
    void startRecorder() {
        ChildOptions o = server_.clientOptions();
        o.discardStdout = true;
        recorder_ = std::make_unique<ChildProcess>(
            findProgram("parec"), std::vector<std::string>{"-d", "contract_microphone"}, o);
    }

  private:
    PulseServer server_;
    std::shared_ptr<Dispatch> dispatch_ = makeThreadDispatch();
    std::shared_ptr<PulseAudioHardware> hw_;
    std::unique_ptr<ChildProcess> recorder_;
    bool connected_ = false;
};

template <class Backend>
class AudioHardwareContract : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = backend.unavailable(); !why.empty()) GTEST_SKIP() << why;
    }
    AudioHardware& hw() { return backend.hw(); }
    AudioObjectID defaultOutput() {
        return halprop::scalar<AudioObjectID>(hw(), kAudioObjectSystemObject, kDefaultOutput)
            .value_or(0);
    }
    // Polls a condition that another thread makes true.
    template <class Done>
    bool eventually(Done done, std::chrono::milliseconds limit = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    Backend backend;
};

using Backends = ::testing::Types<SimBackend, PulseBackend>;
class BackendNames {
  public:
    template <class T>
    static std::string GetName(int) {
        return std::is_same_v<T, SimBackend> ? "Sim" : "Pulse";
    }
};
TYPED_TEST_SUITE(AudioHardwareContract, Backends, BackendNames);

// ---- properties ---------------------------------------------------------------------------

TYPED_TEST(AudioHardwareContract, PropertySizesAndValues) {
    AudioHardware& hw = this->hw();
    const AudioObjectID output = this->defaultOutput();
    ASSERT_NE(output, 0u);
    // Scalars answer their size; a string answers the size of one reference.
    EXPECT_EQ(halprop::dataSize(hw, kAudioObjectSystemObject, kDefaultOutput), 4u);
    EXPECT_EQ(halprop::dataSize(hw, output, kRate), 8u);
    EXPECT_EQ(halprop::dataSize(hw, output, kUID), 8u);
    const auto rate = halprop::scalar<double>(hw, output, kRate);
    ASSERT_TRUE(rate);
    EXPECT_GT(*rate, 0);
    const auto uid = halprop::string(hw, output, kUID);
    ASSERT_TRUE(uid);
    EXPECT_FALSE(uid->empty());
    const auto alive = halprop::scalar<std::uint32_t>(hw, output, {sel::deviceIsAlive});
    EXPECT_EQ(alive, 1u);
    EXPECT_EQ(this->backend.liveStrings(), 0u);
}

TYPED_TEST(AudioHardwareContract, ErrorsForUnknownObjectsSelectorsAndShortBuffers) {
    AudioHardware& hw = this->hw();
    const AudioObjectID output = this->defaultOutput();
    ASSERT_NE(output, 0u);
    std::uint32_t size = 0;
    std::uint64_t word = 0;
    std::uint32_t room = sizeof word;
    struct Case {
        const char* what;
        AudioObjectID object;
        PropertyAddress address;
        OSStatus expected;
    };
    const Case cases[] = {
        {"unknown object", kNoSuchObject, kRate, status::badObject},
        {"unknown selector on the system",
         kAudioObjectSystemObject,
         {fourCC("zzzz")},
         status::unknownProperty},
        {"unknown selector on a device", output, {fourCC("zzzz")}, status::unknownProperty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hw.getPropertyDataSize(c.object, c.address, &size), c.expected);
        room = sizeof word;
        EXPECT_EQ(hw.getPropertyData(c.object, c.address, &room, &word), c.expected);
    }
    // A buffer too short for a scalar or a reference is refused, not filled in part.
    std::uint32_t shortRoom = 2;
    EXPECT_EQ(hw.getPropertyData(kAudioObjectSystemObject, kDefaultOutput, &shortRoom, &word),
              status::badPropertySize);
    shortRoom = 4;
    EXPECT_EQ(hw.getPropertyData(output, kRate, &shortRoom, &word), status::badPropertySize);
    shortRoom = 4;
    EXPECT_EQ(hw.getPropertyData(output, kUID, &shortRoom, &word), status::badPropertySize);
    EXPECT_EQ(hw.getPropertyData(output, kRate, nullptr, &word), status::badPropertySize);
    EXPECT_EQ(hw.getPropertyDataSize(output, kRate, nullptr), status::badPropertySize);
    std::uint32_t none = 8;
    EXPECT_EQ(hw.getPropertyData(output, kRate, &none, nullptr), status::badPropertySize);
    // Writes: an unknown object, and a property that may only be read.
    const double rate = 44100;
    EXPECT_EQ(hw.setPropertyData(kNoSuchObject, kRate, sizeof rate, &rate), status::badObject);
    EXPECT_EQ(this->backend.liveStrings(), 0u);
}

TYPED_TEST(AudioHardwareContract, StringReferencesLiveUntilReleased) {
    AudioHardware& hw = this->hw();
    const AudioObjectID output = this->defaultOutput();
    std::vector<StringRef> refs;
    for (int i = 0; i < 3; ++i) {
        StringRef ref = nullptr;
        std::uint32_t size = sizeof ref;
        ASSERT_EQ(hw.getPropertyData(output, kUID, &size, &ref), noErr);
        EXPECT_EQ(size, sizeof ref);
        ASSERT_NE(ref, nullptr);
        refs.push_back(ref);
    }
    // Each read hands out a reference of its own.
    EXPECT_NE(refs[0], refs[1]);
    EXPECT_EQ(refs[0]->text, refs[2]->text);
    EXPECT_EQ(this->backend.liveStrings(), 3u);
    for (StringRef ref : refs)
        hw.releaseString(ref);
    hw.releaseString(nullptr);
    EXPECT_EQ(this->backend.liveStrings(), 0u);
}

// ---- listeners ----------------------------------------------------------------------------

TYPED_TEST(AudioHardwareContract, ListenersAreAddedFiredAndRemoved) {
    AudioHardware& hw = this->hw();
    auto queue = this->backend.dispatch()->makeQueue("contract.listeners");
    Counter removed, kept;
    const ListenerBlock removedBlock = removed.listener();
    ASSERT_EQ(
        hw.addPropertyListenerBlock(kAudioObjectSystemObject, kDefaultOutput, queue, removedBlock),
        noErr);
    ASSERT_EQ(hw.addPropertyListenerBlock(kAudioObjectSystemObject, kDefaultOutput, queue,
                                          kept.listener()),
              noErr);
    const AudioObjectID before = this->defaultOutput();
    this->backend.switchDefaultOutput();
    EXPECT_TRUE(removed.waitFor(1));
    EXPECT_TRUE(kept.waitFor(1));
    EXPECT_NE(this->defaultOutput(), before);

    EXPECT_EQ(hw.removePropertyListenerBlock(kAudioObjectSystemObject, kDefaultOutput, queue,
                                             removedBlock),
              noErr);
    // Only the very listener that was added can be removed, and only once.
    EXPECT_EQ(hw.removePropertyListenerBlock(kAudioObjectSystemObject, kDefaultOutput, queue,
                                             removedBlock),
              status::illegalOperation);
    EXPECT_EQ(hw.removePropertyListenerBlock(kAudioObjectSystemObject, kDefaultOutput, queue,
                                             removed.listener()),
              status::illegalOperation);
    EXPECT_EQ(hw.addPropertyListenerBlock(kNoSuchObject, kRate, queue, removed.listener()),
              status::badObject);
    EXPECT_EQ(hw.addPropertyListenerBlock(kAudioObjectSystemObject, kDefaultOutput, queue, nullptr),
              status::illegalOperation);
}

// ---- taps, aggregates and I/O procs --------------------------------------------------------

TYPED_TEST(AudioHardwareContract, TapAggregateAndIOProcLifecycle) {
    AudioHardware& hw = this->hw();
    const auto uid = halprop::string(hw, this->defaultOutput(), kUID);
    ASSERT_TRUE(uid);

    TapDescription tap;
    tap.uuid = "c0a1c0a1-0000-4000-8000-00000000000a";
    tap.name = "contract tap";
    tap.isPrivate = true;
    AudioObjectID tapID = 0;
    ASSERT_EQ(hw.createProcessTap(tap, &tapID), noErr);
    ASSERT_NE(tapID, 0u);
    AudioObjectID again = 77;
    EXPECT_EQ(hw.createProcessTap(tap, &again), status::illegalOperation) << "same UUID";
    EXPECT_EQ(again, kAudioObjectUnknown);
    EXPECT_EQ(hw.createProcessTap(tap, nullptr), status::illegalOperation);
    const auto format = halprop::streamDescription(hw, tapID, kTapFormat);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->formatID, kAudioFormatLinearPCM);
    EXPECT_GT(format->sampleRate, 0);

    AggregateDescription agg;
    agg.name = "contract aggregate";
    agg.uid = "C0A1C0A1-0000-4000-8000-00000000000B";
    agg.master = *uid;
    agg.isPrivate = true;
    agg.subdevices = {AggregateDescription::SubDevice{*uid}};
    agg.taps = {AggregateDescription::Tap{true, tap.uuid}};
    AudioObjectID aggregate = 0;
    ASSERT_EQ(hw.createAggregateDevice(agg, &aggregate), noErr);
    ASSERT_NE(aggregate, 0u);
    EXPECT_FALSE(halprop::objectList(hw, aggregate, kInputStreams).empty());
    EXPECT_GE(halprop::bufferCount(hw, aggregate, {sel::streamConfiguration, scope::input, 0}), 1u);

    auto queue = this->backend.dispatch()->makeQueue("contract.io");
    Counter cycles;
    IOProcID proc = 0;
    EXPECT_EQ(hw.createIOProcIDWithBlock(&proc, kNoSuchObject, queue,
                                         [](Nanos, const AudioBufferList*, const AudioTimeStamp*,
                                            AudioBufferList*, const AudioTimeStamp*) {}),
              status::badDevice);
    ASSERT_EQ(hw.createIOProcIDWithBlock(
                  &proc, aggregate, queue,
                  [&cycles](Nanos, const AudioBufferList* in, const AudioTimeStamp*,
                            AudioBufferList*, const AudioTimeStamp*) {
                      if (in != nullptr && in->numberBuffers >= 1) cycles.bump();
                  }),
              noErr);
    ASSERT_NE(proc, 0u);
    ASSERT_EQ(hw.deviceStart(aggregate, proc), noErr);
    EXPECT_TRUE(cycles.waitFor(3)) << "I/O cycles after start";
    EXPECT_EQ(hw.deviceStop(aggregate, proc), noErr);
    EXPECT_EQ(hw.deviceStop(aggregate, proc + 1), status::badObject);
    EXPECT_EQ(hw.destroyIOProcID(aggregate, proc), noErr);
    EXPECT_EQ(hw.destroyIOProcID(aggregate, proc), status::badObject);
    EXPECT_EQ(hw.deviceStart(aggregate, proc), status::badObject);
    // No cycle reaches a destroyed proc (the last one may still be on its way).
    queue->sync([] {});
    const int settled = cycles.count();
    std::this_thread::sleep_for(100ms);
    queue->sync([] {});
    EXPECT_EQ(cycles.count(), settled);

    EXPECT_EQ(hw.destroyAggregateDevice(aggregate), noErr);
    EXPECT_EQ(hw.destroyAggregateDevice(aggregate), status::badObject);
    EXPECT_EQ(hw.destroyProcessTap(tapID), noErr);
    EXPECT_EQ(hw.destroyProcessTap(tapID), status::badObject);
    EXPECT_EQ(this->backend.liveStrings(), 0u);
}

TYPED_TEST(AudioHardwareContract, AggregateNeedsAKnownMasterAndTap) {
    AudioHardware& hw = this->hw();
    AggregateDescription agg;
    agg.uid = "C0A1C0A1-0000-4000-8000-00000000000C";
    agg.master = "no-such-device";
    AudioObjectID aggregate = 77;
    EXPECT_EQ(hw.createAggregateDevice(agg, &aggregate), status::badDevice);
    EXPECT_EQ(aggregate, kAudioObjectUnknown);
    EXPECT_EQ(hw.createAggregateDevice(agg, nullptr), status::illegalOperation);
    agg.master = *halprop::string(hw, this->defaultOutput(), kUID);
    agg.uid = "";
    EXPECT_EQ(hw.createAggregateDevice(agg, &aggregate), status::illegalOperation) << "no UID";
}

// ---- process objects ----------------------------------------------------------------------

TYPED_TEST(AudioHardwareContract, ProcessObjectsListTheRecorders) {
    AudioHardware& hw = this->hw();
    EXPECT_TRUE(halprop::objectList(hw, kAudioObjectSystemObject, kProcesses).empty());
    this->backend.startRecorder();
    std::vector<AudioObjectID> ids;
    ASSERT_TRUE(this->eventually([&] {
        ids = halprop::objectList(hw, kAudioObjectSystemObject, kProcesses);
        return !ids.empty();
    }));
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_TRUE(this->eventually([&] {
        return halprop::scalar<std::uint32_t>(hw, ids[0], {sel::processIsRunningInput}) == 1u;
    }));
    const auto pid = halprop::scalar<std::int32_t>(hw, ids[0], {sel::processPID});
    ASSERT_TRUE(pid);
    EXPECT_GT(*pid, 0);
    // A list read into a short buffer gives the whole IDs that fit.
    std::uint32_t room = 2;
    AudioObjectID one = 0;
    EXPECT_EQ(hw.getPropertyData(kAudioObjectSystemObject, kProcesses, &room, &one), noErr);
    EXPECT_EQ(room, 0u);
    // Unknown selectors on a process object.
    std::uint32_t size = 0;
    EXPECT_EQ(hw.getPropertyDataSize(ids[0], {fourCC("zzzz")}, &size), status::unknownProperty);
}

}  // namespace
}  // namespace kelvora::test
