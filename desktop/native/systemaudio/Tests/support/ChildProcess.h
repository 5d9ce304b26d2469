#pragma once
// Runs a program as the desktop application would: arguments, environment, standard output
// and error read as bytes, signals, exit status. Output is collected by a reader thread.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvora::test {

struct ExitInfo {
    bool exited = false;  // ended by exit(): status is valid
    int status = -1;
    int signal = 0;         // ended by this signal
    bool timedOut = false;  // still running at the deadline (then killed)
};

struct ChildOptions {
    std::map<std::string, std::string> env;  // added to (or replacing in) our environment
    std::vector<std::string> unsetEnv;
    bool discardStdout = false;  // don't collect stdout (for long PCM runs)
    // Capacity of the standard-output pipe in bytes (0: the system's default), and whether
    // the child gets its end non-blocking.
    int stdoutPipeBytes = 0;
    bool stdoutNonBlocking = false;
    // Standard output and error as UNIX stream sockets, as Node's child_process gives them
    // (blocking on the child's side), instead of pipes.
    bool socketStdio = false;
    // Standard error as a small pipe that is full before the child starts and is never read.
    bool stderrFullAndUnread = false;
    // Descriptors of the test's own to hand the child as its standard output or error
    // (-1: a pipe or socket the harness makes and reads). The harness neither reads nor
    // closes them.
    int stdoutFd = -1;
    int stderrFd = -1;
    // Start the child in its own intermediate parent which can be killed to test parent
    // loss: the child's parent is then a process we control (see killIntermediateParent).
    bool viaIntermediateParent = false;
    // A lifeline on descriptor 3 (KELVORA_LIFELINE_FD=3), whose other end we hold until
    // cutLifeline().
    bool lifeline = false;
};

class ChildProcess {
  public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 ChildOptions options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int signo);
    // Close our end of the child's standard output (the reader goes away).
    void closeStdout();
    // Stop or resume reading the child's standard output (a reader that is busy elsewhere).
    void pauseStdout(bool paused);
    // Read standard output at most this fast, in bytes a second (0: as fast as it comes).
    void throttleStdout(std::size_t bytesPerSecond);
    // With viaIntermediateParent: kill the parent so the child is re-parented.
    void killIntermediateParent();
    // With lifeline: close our end, as the application's end would.
    void cutLifeline();

    // Waits until the collected stream satisfies `ready` or the timeout passes; returns
    // whether it did.
    bool waitForStderr(const std::function<bool(const std::string&)>& ready,
                       std::chrono::milliseconds timeout);
    bool waitForStdout(const std::function<bool(const std::string&)>& ready,
                       std::chrono::milliseconds timeout);
    bool waitForStderrContaining(const std::string& text, std::chrono::milliseconds timeout);

    std::string stdoutBytes();
    std::string stderrBytes();
    std::size_t stdoutSize();

    // Waits for the end (killing the child with SIGKILL at the timeout).
    ExitInfo wait(std::chrono::milliseconds timeout);

  private:
    void readerLoop();

    pid_t pid_ = -1;
    pid_t intermediate_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int lifelineFd_ = -1;
    bool discardStdout_ = false;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string out_;
    std::size_t outSize_ = 0;
    std::string err_;
    bool outClosed_ = false;
    bool errClosed_ = false;
    bool closeOutRequested_ = false;
    bool outPaused_ = false;
    bool errUnread_ = false;
    std::size_t outBytesPerSecond_ = 0;
    std::optional<ExitInfo> exit_;
    std::thread reader_;
};

// Runs to completion with a timeout.
struct RunResult {
    ExitInfo exit;
    std::string out;
    std::string err;
};
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     ChildOptions options = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A process's state as /proc gives it ('R', 'S', 'T' when stopped, 'Z' when it has ended and
// waits to be reaped...), or '\0' when there is no such process.
char processState(pid_t pid);

// The helper binary built next to the tests.
inline std::string helperPath() {
    return KELVORA_HELPER_PATH;
}

// Splits text into lines (without their line feeds); a last line without a line feed is
// kept and flagged by `complete` false.
std::vector<std::string> splitLines(const std::string& text, bool* complete = nullptr);

// A file in a fresh temporary directory, removed with the object.
class TempFile {
  public:
    explicit TempFile(const std::string& contents, const std::string& name = "scenario.json");
    ~TempFile();
    const std::string& path() const { return path_; }

  private:
    std::string dir_;
    std::string path_;
};

// Redirects event lines (emit) into a temporary file for the life of the object.
class CapturedEvents {
  public:
    CapturedEvents();
    ~CapturedEvents();
    // Everything written so far.
    std::string text() const;
    std::vector<std::string> lines() const { return splitLines(text()); }

  private:
    int fd_ = -1;
    int previous_ = 2;
};

}  // namespace kelvora::test
