#include "support/PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/Wav.h"

namespace kelvora::test {

namespace fs = std::filesystem;

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(std::string(path ? path : "") + ":/usr/bin:/bin:/usr/sbin:/sbin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

namespace {

// A socket no child started meanwhile inherits: made so at once where the system can, else
// right after (macOS has no SOCK_CLOEXEC).
int closeOnExecSocket() {
#ifdef SOCK_CLOEXEC
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#endif
}

bool accepts(const std::string& socketPath) {
    const int fd = closeOnExecSocket();
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socketPath.c_str(), sizeof a.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

PulseServer::PulseServer(Options options) {
    char pattern[] = "/tmp/kelvora-pulse-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const std::string socket = dir_ + "/runtime/native";
    address_ = "unix:" + socket;

    // The script writes the configuration and execs the server in this child, so signals to
    // the child reach the server itself.
    std::vector<std::string> args = {KELVORA_PULSE_SERVER_SCRIPT, "exec", dir_};
    if (options.fixedRates) args.push_back("--fixed-rates");
    server_ = std::make_unique<ChildProcess>(findProgram("bash"), args, ChildOptions{});
    for (int i = 0; i < 500 && !ready_; ++i) {
        ready_ = accepts(socket);
        if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PulseServer::~PulseServer() {
    if (server_ && !ended_) {
        server_->signal(SIGCONT);
        server_->signal(SIGTERM);
        server_->wait(std::chrono::seconds(5));
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

ChildOptions PulseServer::clientOptions() const {
    ChildOptions o;
    o.env["PULSE_SERVER"] = address_;
    o.env["HOME"] = dir_ + "/home";
    o.env["XDG_CONFIG_HOME"] = dir_ + "/home/.config";
    o.env["PULSE_RUNTIME_PATH"] = dir_ + "/runtime";
    return o;
}

std::string PulseServer::log() {
    return server_ ? server_->stderrBytes() : "";
}

std::string PulseServer::pactl(const std::vector<std::string>& args) const {
    const RunResult r =
        runProgram(findProgram("pactl"), args, clientOptions(), std::chrono::seconds(10));
    if (!r.exit.exited || r.exit.status != 0) {
        std::string command = "pactl";
        for (const auto& a : args)
            command += " " + a;
        throw std::runtime_error(command + " failed: " + r.err);
    }
    return r.out;
}

std::uint32_t PulseServer::addSink(const std::string& name, int rate, int channels) {
    const std::string out =
        pactl({"load-module", "module-null-sink", "sink_name=" + name,
               "rate=" + std::to_string(rate), "channels=" + std::to_string(channels)});
    const auto module = static_cast<std::uint32_t>(std::stoul(out));
    sinkModules_[name] = module;
    return module;
}

void PulseServer::removeSink(const std::string& name) {
    pactl({"unload-module", std::to_string(sinkModules_.at(name))});
    sinkModules_.erase(name);
}

void PulseServer::addSource(const std::string& name, int rate, int channels) {
    pactl({"load-module", "module-null-source", "source_name=" + name,
           "rate=" + std::to_string(rate), "channels=" + std::to_string(channels)});
}

void PulseServer::setDefaultSink(const std::string& name) {
    pactl({"set-default-sink", name});
}

int PulseServer::sinkRate(const std::string& name) const {
    // "<index>\t<name>\t<driver>\t<format> <n>ch <rate>Hz\t<state>"
    std::stringstream lines(pactl({"list", "short", "sinks"}));
    std::string line;
    while (std::getline(lines, line)) {
        std::stringstream fields(line);
        std::string index, sink, driver, spec;
        std::getline(fields, index, '\t');
        std::getline(fields, sink, '\t');
        std::getline(fields, driver, '\t');
        std::getline(fields, spec, '\t');
        if (sink != name) continue;
        const auto hz = spec.rfind("Hz");
        const auto space = spec.rfind(' ', hz);
        if (hz == std::string::npos || space == std::string::npos) return 0;
        return std::stoi(spec.substr(space + 1, hz - space - 1));
    }
    return 0;
}

std::string PulseServer::toneFile(double frequency, double level, int rate, double seconds,
                                  int channels) const {
    const auto frames = static_cast<std::size_t>(std::lround(seconds * rate));
    std::vector<std::int16_t> samples;
    samples.reserve(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = level * std::sin(2 * std::numbers::pi * frequency * i / rate);
        const auto s = static_cast<std::int16_t>(std::lround(v * 32767));
        for (int c = 0; c < channels; ++c)
            samples.push_back(s);
    }
    std::ostringstream name;
    name << dir_ << "/tone-" << frequency << "-" << rate << "-" << channels << ".wav";
    writeWav(name.str(), samples, rate, channels);
    return name.str();
}

std::unique_ptr<ChildProcess> PulseServer::play(const std::string& file,
                                                const std::string& sink) const {
    // A player's usual latency, rather than the two seconds a null sink runs at otherwise.
    ChildOptions o = clientOptions();
    o.discardStdout = true;
    return std::make_unique<ChildProcess>(
        findProgram("paplay"), std::vector<std::string>{"--latency-msec=40", "-d", sink, file}, o);
}

void PulseServer::kill() {
    if (!server_ || ended_) return;
    server_->signal(SIGKILL);
    server_->wait(std::chrono::seconds(5));
    ended_ = true;
}

void PulseServer::pause() {
    if (server_ && !ended_) server_->signal(SIGSTOP);
}

void PulseServer::resume() {
    if (server_ && !ended_) server_->signal(SIGCONT);
}

}  // namespace kelvora::test
