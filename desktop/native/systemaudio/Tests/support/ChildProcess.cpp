#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/Events.h"

extern char** environ;

namespace kelvora::test {

namespace {

std::vector<std::string> buildEnvironment(const ChildOptions& o) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& k : o.unsetEnv)
        env.erase(k);
    for (const auto& [k, v] : o.env)
        env[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : env)
        out.push_back(k + "=" + v);
    return out;
}

ExitInfo decode(int st) {
    ExitInfo info;
    if (WIFEXITED(st)) {
        info.exited = true;
        info.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        info.signal = WTERMSIG(st);
    }
    return info;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           ChildOptions options)
    : discardStdout_(options.discardStdout) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (options.socketStdio) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0 ||
            ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, err) != 0)
            throw std::runtime_error("socketpair failed");
    } else if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (options.stdoutPipeBytes > 0) ::fcntl(out[1], F_SETPIPE_SZ, options.stdoutPipeBytes);
    if (options.stderrFullAndUnread) {
        ::fcntl(err[1], F_SETPIPE_SZ, 4096);
        ::fcntl(err[1], F_SETFL, ::fcntl(err[1], F_GETFL) | O_NONBLOCK);
        const std::string filler = std::string(63, '#') + "\n";
        while (::write(err[1], filler.data(), filler.size()) > 0) {
        }
        ::fcntl(err[1], F_SETFL, ::fcntl(err[1], F_GETFL) & ~O_NONBLOCK);
        errUnread_ = true;
    }
    if (options.stdoutNonBlocking) ::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK);
    // A descriptor of the test's own replaces the harness's stream, which is then not read.
    const int childOut = options.stdoutFd >= 0 ? options.stdoutFd : out[1];
    const int childErr = options.stderrFd >= 0 ? options.stderrFd : err[1];
    if (options.stdoutFd >= 0) outClosed_ = true;
    if (options.stderrFd >= 0) errClosed_ = true;
    int lifeline[2] = {-1, -1};
    if (options.lifeline) {
        if (::pipe2(lifeline, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        options.env["KELVORA_LIFELINE_FD"] = "3";
    }

    std::vector<std::string> argStore;
    if (options.viaIntermediateParent) {
        // Orphans come to us, not to init, so we can still reap the helper and read its
        // status after its parent is gone.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // sh stays as the parent (it does not exec the last command because of the trailing
        // 'wait'), so killing it re-parents the helper.
        std::string cmd = "\"$0\" \"$@\" & wait";
        argStore = {"/bin/sh", "-c", cmd, program};
    } else {
        argStore = {program};
    }
    for (const auto& a : args)
        argStore.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto envStore = buildEnvironment(options);
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, childOut, 1);
    posix_spawn_file_actions_adddup2(&fa, childErr, 2);
    if (options.lifeline) posix_spawn_file_actions_adddup2(&fa, lifeline[0], 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling whatever the test process does.
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    sigaddset(&def, SIGTERM);
    sigaddset(&def, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &def);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int rc = posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    if (options.lifeline) {
        ::close(lifeline[0]);
        lifelineFd_ = lifeline[1];
    }
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("posix_spawn failed: " + std::string(std::strerror(rc)));
    }
    outFd_ = out[0];
    errFd_ = err[0];
    if (options.viaIntermediateParent) {
        // The helper is the shell's only child; find it through /proc.
        intermediate_ = pid_;
        for (int i = 0; i < 500 && pid_ == intermediate_; ++i) {
            std::ifstream children("/proc/" + std::to_string(intermediate_) + "/task/" +
                                   std::to_string(intermediate_) + "/children");
            pid_t c = 0;
            if (children >> c && c > 0) {
                pid_ = c;
                break;
            }
            ::usleep(10000);
        }
    }
    reader_ = std::thread([this] { readerLoop(); });
}

ChildProcess::~ChildProcess() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (!exit_) {
            ::kill(pid_, SIGKILL);
            if (intermediate_ > 0) ::kill(intermediate_, SIGKILL);
        }
    }
    if (!exit_) wait(std::chrono::seconds(10));
    if (reader_.joinable()) reader_.join();
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
    cutLifeline();
}

void ChildProcess::cutLifeline() {
    if (lifelineFd_ >= 0) ::close(lifelineFd_);
    lifelineFd_ = -1;
}

void ChildProcess::readerLoop() {
    char buf[65536];
    // What a throttled reader may still read: refilled at its rate, at most 100 ms of it.
    double allowance = 0;
    auto refilled = std::chrono::steady_clock::now();
    for (;;) {
        std::vector<pollfd> fds;
        std::size_t outLimit = sizeof buf;
        {
            std::lock_guard<std::mutex> g(mutex_);
            if (closeOutRequested_ && !outClosed_) {
                ::close(outFd_);
                outFd_ = -1;
                outClosed_ = true;
                cv_.notify_all();
            }
            if (outBytesPerSecond_ > 0) {
                const auto now = std::chrono::steady_clock::now();
                const double rate = static_cast<double>(outBytesPerSecond_);
                allowance = std::min(
                    allowance + rate * std::chrono::duration<double>(now - refilled).count(),
                    rate / 10);
                refilled = now;
                outLimit = std::min(outLimit, static_cast<std::size_t>(allowance));
            }
            if (!outClosed_ && !outPaused_ && outLimit > 0) fds.push_back({outFd_, POLLIN, 0});
            // An unread standard error is left alone until the child has ended.
            if (!errClosed_ && (!errUnread_ || exit_)) fds.push_back({errFd_, POLLIN, 0});
        }
        if (fds.empty()) {
            std::lock_guard<std::mutex> g(mutex_);
            if (outClosed_ && errClosed_) return;
            // Only a paused standard output is left: look again in a moment.
        }
        const int n = ::poll(fds.data(), fds.size(), outLimit < sizeof buf ? 10 : 50);
        if (n < 0 && errno != EINTR) return;
        for (auto& p : fds) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t r = ::read(p.fd, buf, p.fd == outFd_ ? outLimit : sizeof buf);
            if (r > 0 && p.fd == outFd_) allowance -= static_cast<double>(r);
            std::lock_guard<std::mutex> g(mutex_);
            const bool isOut = p.fd == outFd_;
            if (r <= 0) {
                if (r < 0 && errno == EINTR) continue;
                if (isOut) {
                    outClosed_ = true;
                } else {
                    errClosed_ = true;
                }
            } else if (isOut) {
                outSize_ += static_cast<std::size_t>(r);
                if (!discardStdout_) out_.append(buf, static_cast<std::size_t>(r));
            } else {
                err_.append(buf, static_cast<std::size_t>(r));
            }
            cv_.notify_all();
        }
    }
}

void ChildProcess::signal(int signo) {
    ::kill(pid_, signo);
}

void ChildProcess::closeStdout() {
    std::unique_lock<std::mutex> lk(mutex_);
    closeOutRequested_ = true;
    cv_.wait_for(lk, std::chrono::seconds(5), [&] { return outClosed_; });
}

void ChildProcess::pauseStdout(bool paused) {
    std::lock_guard<std::mutex> g(mutex_);
    outPaused_ = paused;
}

void ChildProcess::throttleStdout(std::size_t bytesPerSecond) {
    std::lock_guard<std::mutex> g(mutex_);
    outBytesPerSecond_ = bytesPerSecond;
}

void ChildProcess::killIntermediateParent() {
    if (intermediate_ <= 0) throw std::logic_error("no intermediate parent");
    ::kill(intermediate_, SIGKILL);
    int st = 0;
    ::waitpid(intermediate_, &st, 0);
    intermediate_ = -1;
}

bool ChildProcess::waitForStderr(const std::function<bool(const std::string&)>& ready,
                                 std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(mutex_);
    return cv_.wait_for(lk, timeout, [&] { return ready(err_) || errClosed_; }) && ready(err_);
}

bool ChildProcess::waitForStdout(const std::function<bool(const std::string&)>& ready,
                                 std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(mutex_);
    return cv_.wait_for(lk, timeout, [&] { return ready(out_) || outClosed_; }) && ready(out_);
}

bool ChildProcess::waitForStderrContaining(const std::string& text,
                                           std::chrono::milliseconds timeout) {
    return waitForStderr([&](const std::string& s) { return s.find(text) != std::string::npos; },
                         timeout);
}

std::string ChildProcess::stdoutBytes() {
    std::lock_guard<std::mutex> g(mutex_);
    return out_;
}

std::string ChildProcess::stderrBytes() {
    std::lock_guard<std::mutex> g(mutex_);
    return err_;
}

std::size_t ChildProcess::stdoutSize() {
    std::lock_guard<std::mutex> g(mutex_);
    return outSize_;
}

ExitInfo ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (exit_) return *exit_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Woken by the exit itself where the kernel can say (a pidfd), so that a test that
    // times the end measures the child, not how often we look.
    const int exitFd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    ExitInfo info;
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            info = decode(st);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &st, 0);
            info = decode(st);
            info.timedOut = true;
            break;
        }
        if (exitFd >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{exitFd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0) + 1));
        } else {
            ::usleep(2000);
        }
    }
    if (exitFd >= 0) ::close(exitFd);
    if (intermediate_ > 0) {
        ::kill(intermediate_, SIGKILL);
        int st = 0;
        ::waitpid(intermediate_, &st, 0);
        intermediate_ = -1;
    }
    {
        std::lock_guard<std::mutex> g(mutex_);
        exit_ = info;
        outPaused_ = false;  // the reader drains what is left and ends
        outBytesPerSecond_ = 0;
    }
    // Drain what is left in the pipes.
    if (reader_.joinable()) reader_.join();
    return info;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     ChildOptions options, std::chrono::milliseconds timeout) {
    ChildProcess child(program, args, std::move(options));
    RunResult r;
    r.exit = child.wait(timeout);
    r.out = child.stdoutBytes();
    r.err = child.stderrBytes();
    return r;
}

char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (comm) state ...": the command may hold spaces and parentheses of its own.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '\0';
}

std::vector<std::string> splitLines(const std::string& text, bool* complete) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            if (complete) *complete = false;
            return lines;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (complete) *complete = true;
    return lines;
}

TempFile::TempFile(const std::string& contents, const std::string& name) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelvora-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    path_ = dir_ + "/" + name;
    std::ofstream f(path_, std::ios::binary);
    f << contents;
}

TempFile::~TempFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

CapturedEvents::CapturedEvents() {
    char tmpl[] = "/tmp/kelvora-events-XXXXXX";
    fd_ = ::mkstemp(tmpl);
    if (fd_ < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(tmpl);
    previous_ = eventFd();
    setEventFdForTesting(fd_);
}

CapturedEvents::~CapturedEvents() {
    setEventFdForTesting(previous_);
    ::close(fd_);
}

std::string CapturedEvents::text() const {
    std::string out;
    char buf[65536];
    off_t off = 0;
    for (;;) {
        const ssize_t n = ::pread(fd_, buf, sizeof buf, off);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        off += n;
    }
    return out;
}

}  // namespace kelvora::test
