#pragma once
// A private PulseAudio server for one test: its own runtime, state and config directories
// in a fresh temporary directory, null sinks and sources only (no hardware), reached
// through PULSE_SERVER by the programs the test starts. Stopped and removed with the object.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace kelvora::test {

// The absolute path of a program found on PATH ("" when missing).
std::string findProgram(const std::string& name);

class PulseServer {
  public:
    struct Options {
        // When false the server may switch an idle sink's rate to suit a new stream, as
        // desktop servers do; when true every sink keeps the rate it was made with.
        bool fixedRates = true;
    };

    PulseServer() : PulseServer(Options{}) {}
    explicit PulseServer(Options options);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // True once the server accepts connections.
    bool ready() const { return ready_; }
    // "unix:<socket>", for PULSE_SERVER.
    const std::string& address() const { return address_; }
    // Environment for a client of this server.
    ChildOptions clientOptions() const;
    std::string log();

    // pactl against this server; throws with its output when it fails.
    std::string pactl(const std::vector<std::string>& args) const;

    // A null sink (module index returned); removing it unloads its module.
    std::uint32_t addSink(const std::string& name, int rate, int channels = 2);
    void removeSink(const std::string& name);
    void addSource(const std::string& name, int rate = 48000, int channels = 1);
    void setDefaultSink(const std::string& name);
    // The sink's current rate, as the server reports it.
    int sinkRate(const std::string& name) const;

    // A WAV file of a sine tone (both channels alike) in this server's directory.
    std::string toneFile(double frequency, double level, int rate, double seconds,
                         int channels = 2) const;
    // paplay of a file into a sink, running until it ends or the object goes.
    std::unique_ptr<ChildProcess> play(const std::string& file, const std::string& sink) const;

    // Ends the server at once (SIGKILL), as a crash would.
    void kill();
    // Freezes the server (SIGSTOP): it keeps its socket but answers nothing; and thaws it.
    void pause();
    void resume();

  private:
    std::string dir_;
    std::string address_;
    std::unique_ptr<ChildProcess> server_;
    std::map<std::string, std::uint32_t> sinkModules_;
    bool ready_ = false;
    bool ended_ = false;
};

}  // namespace kelvora::test
