#pragma once
// A capture controller on virtual time over the simulated HAL, with a sink that records
// what the pipeline writes and the event lines it emits.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/SystemAudioCapture.h"
#include "platform/sim/SimAudioHardware.h"
#include "platform/sim/VirtualDispatch.h"
#include "support/ChildProcess.h"

namespace kelvora::test {

// Counts frames of audio and of silence in the order they arrive.
class RecordingSink final : public PCMOutput {
  public:
    void write(std::span<const std::int16_t> samples) override {
        audioFrames += static_cast<std::int64_t>(samples.size());
        for (auto s : samples)
            nonZero = nonZero || s != 0;
        if (keepSamples) stream.insert(stream.end(), samples.begin(), samples.end());
    }
    void writeSilence(std::int64_t frames) override {
        if (frames <= 0) return;
        silenceFrames += frames;
        if (keepSamples) stream.insert(stream.end(), static_cast<std::size_t>(frames), 0);
    }
    std::int64_t total() const { return audioFrames + silenceFrames; }
    void stopWithin(Nanos grace) override { stopGrace = grace; }
    ReaderWait readerWait() const override { return wait; }
    int cutByError() const override { return cutBy; }

    // What the test says the reader is doing.
    ReaderWait wait;
    int cutBy = 0;
    // Keep what is written, silence included, in `stream`.
    bool keepSamples = false;
    std::vector<std::int16_t> stream;
    std::optional<Nanos> stopGrace;
    std::int64_t audioFrames = 0;
    std::int64_t silenceFrames = 0;
    bool nonZero = false;
};

class CaptureHarness {
  public:
    explicit CaptureHarness(SimAudioConfig config = {}, SystemAudioCapture::Options options = {})
        : dispatch(VirtualDispatch::make()),
          hal(std::make_shared<SimAudioHardware>(dispatch, std::move(config))),
          sink(std::make_shared<RecordingSink>()),
          capture(SystemAudioCapture::make(dispatch, hal, sink,
                                           endingTheProcess(std::move(options), dispatch))) {
        t0 = dispatch->now();
    }

    ~CaptureHarness() {
        // Nothing may outlive the controller's graph once the test is done with it.
        if (!exitStatus && !capture->stopped()) stopQuietly();
    }

    // start(); false when it ended the process (exitStatus says how).
    bool start() {
        return guarded([&] { capture->start(); });
    }
    void stop() {
        guarded([&] { capture->stop(); });
    }
    // Advances virtual time; false when the process ended meanwhile.
    bool run(Nanos by) {
        return guarded([&] { dispatch->advance(by); });
    }
    bool runUntil(Nanos at) {
        return guarded([&] { dispatch->runUntil(at); });
    }
    Nanos elapsed() const { return dispatch->now() - t0; }

    std::vector<std::string> lines() const { return events.lines(); }
    std::vector<nlohmann::json> eventsNamed(const std::string& name) const {
        std::vector<nlohmann::json> out;
        for (const auto& l : lines()) {
            auto j = nlohmann::json::parse(l);
            if (j["event"] == name) out.push_back(j);
        }
        return out;
    }
    std::vector<std::string> eventNames() const {
        std::vector<std::string> out;
        for (const auto& l : lines())
            out.push_back(nlohmann::json::parse(l)["event"]);
        return out;
    }

    std::shared_ptr<VirtualDispatch> dispatch;
    std::shared_ptr<SimAudioHardware> hal;
    std::shared_ptr<RecordingSink> sink;
    CapturedEvents events;
    std::shared_ptr<SystemAudioCapture> capture;
    std::optional<int> exitStatus;
    Nanos t0 = 0;

    // As the capture mode does: a failure ends the (simulated) process.
    static SystemAudioCapture::Options endingTheProcess(SystemAudioCapture::Options options,
                                                        std::shared_ptr<VirtualDispatch> dispatch) {
        if (!options.onFatal) options.onFatal = processEnder(dispatch);
        return options;
    }

  private:
    template <typename F>
    bool guarded(F&& f) {
        try {
            f();
            return true;
        } catch (const SimulatedExit& e) {
            exitStatus = e.status;
            return false;
        }
    }
    void stopQuietly() {
        try {
            capture->stop();
        } catch (...) {
        }
    }
};

inline constexpr Nanos kMs = NANOS_PER_MILLI;
inline constexpr Nanos kSec = NANOS_PER_SECOND;

}  // namespace kelvora::test
