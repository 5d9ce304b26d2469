#pragma once
// A private Linux desktop for tests: a virtual X server on a free display, a session bus (the
// accessibility bus and its registry are started by it on demand), and windows drawn by an
// X client of our own. Every service runs in a process group of its own and the whole group
// is ended when its object goes, so no test leaves a server behind.

#include <dbus/dbus.h>
#include <sys/types.h>
#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kelvora::test {

// A process leading its own group; the group gets SIGTERM, then SIGKILL, when this goes.
class ServiceProcess {
  public:
    // `reportFd`: the child's descriptor on which it writes one line we wait for (-1: none).
    ServiceProcess(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env, int reportFd);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The first line written on the report descriptor, without its line feed; empty when none
    // came within the time.
    const std::string& report() const { return report_; }

  private:
    pid_t pid_ = -1;
    std::string report_;
};

// Xvfb on a display number it picks itself (-displayfd).
class XServer {
  public:
    explicit XServer(const std::string& screen = "1024x768x24");
    const std::string& display() const { return display_; }  // ":N"
    bool running() const { return !display_.empty(); }

  private:
    std::unique_ptr<ServiceProcess> process_;
    std::string display_;
};

// dbus-daemon --session; the accessibility bus launcher and registry are activated by it and
// belong to its process group.
class SessionBus {
  public:
    explicit SessionBus(const std::string& display);
    const std::string& address() const { return address_; }
    bool running() const { return !address_.empty(); }
    // Switches the desktop's accessibility (org.a11y.Status IsEnabled, or another of its
    // switches such as ScreenReaderEnabled); true when it took.
    bool setAccessibilityEnabled(bool enabled, const char* which = "IsEnabled");
    // The accessibility bus's address, from its launcher; empty when it did not answer.
    std::string accessibilityBusAddress();
    pid_t pid() const { return process_->pid(); }
    // The services this bus started (its process group, itself left out) whose command name
    // is `comm`, such as "at-spi2-registr" (the kernel keeps 15 characters of it).
    std::vector<pid_t> servicesNamed(const std::string& comm) const;
    // The environment a desktop program needs with this bus and display.
    std::map<std::string, std::string> environment() const;

  private:
    std::unique_ptr<ServiceProcess> process_;
    std::string display_;
    std::string address_;
};

// Watches, as a monitor of the accessibility bus, the method calls that one process sends to
// another and their answers: how many of them were ever waiting for an answer at once.
class CallMonitor {
  public:
    CallMonitor(const std::string& busAddress, pid_t from, pid_t to);
    ~CallMonitor();
    CallMonitor(const CallMonitor&) = delete;
    CallMonitor& operator=(const CallMonitor&) = delete;

    bool running() const { return thread_.joinable(); }
    std::size_t calls() const { return calls_; }
    // The calls of one method (by its member name, such as "GetRole").
    std::size_t calls(const std::string& member) const;
    // The most calls that were ever unanswered at the same time.
    std::size_t mostWaiting() const { return mostWaiting_; }

  private:
    void watch();
    pid_t pidOf(const std::string& name);

    DBusConnection* monitor_ = nullptr;  // a monitor may send nothing ...
    DBusConnection* asker_ = nullptr;    // ... so the bus is asked on a connection of its own
    pid_t from_, to_;
    std::map<std::string, pid_t> pids_;
    mutable std::mutex membersLock_;
    std::map<std::string, std::size_t> members_;  // calls by member name
    std::atomic<bool> ending_{false};
    std::atomic<std::size_t> calls_{0};
    std::atomic<std::size_t> mostWaiting_{0};
    std::thread thread_;
};

// RGB pixels, rows from the top, 3 bytes each.
struct Picture {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<std::uint8_t> rgb;
};

// 9 x 8 blocks of distinct colours, so that every cell of a 9 x 8 thumbnail is one colour.
Picture blockPicture(std::uint16_t width, std::uint16_t height);

struct WindowSpec {
    std::string wmClassInstance;
    std::string wmClassClass;
    std::optional<std::string> netWmName;  // UTF-8 title
    std::optional<std::string> wmName;     // legacy title, bytes of `wmNameType`
    std::int16_t x = 0;
    std::int16_t y = 0;
    Picture picture;  // painted at the window's top left
    bool mapped = true;
    std::uint16_t width = 0;       // 0: the picture's
    std::uint16_t height = 0;      // 0: the picture's
    std::uint32_t background = 0;  // 0x00RRGGBB, where the picture does not reach
    std::string wmNameType = "STRING";
    // As an application does, the picture is painted again wherever the server exposes the
    // window; false: painted once, as it is first shown, and never again.
    bool repaints = true;
    std::vector<std::string> netWmState{};  // atoms of _NET_WM_STATE
    std::string windowType{};               // the atom of _NET_WM_WINDOW_TYPE; empty: none
};

// An X client holding windows on a display; a thread of its own paints them when the server
// exposes them.
class WindowClient {
  public:
    explicit WindowClient(const std::string& display);
    ~WindowClient();
    bool connected() const { return connection_ != nullptr; }
    // Creates, titles, maps and paints a window; its ID once the server has it all.
    xcb_window_t open(const WindowSpec& spec);
    void setTitle(xcb_window_t window, const std::string& title);
    void close(xcb_window_t window);
    // Plays a window manager: a check window naming itself on the root, and the root's
    // _NET_CLIENT_LIST_STACKING (bottom to top). Closing the check window plays its death.
    xcb_window_t startWindowManager(const std::vector<xcb_window_t>& stacking);
    // Plays a compositing manager: every top-level window is redirected to a pixmap of its own.
    void redirectTopLevels();

  private:
    struct Shown {
        Picture picture;
        bool repaints = true;
        bool painted = false;
    };
    void serveEvents();
    void paint(xcb_window_t window, const Picture& picture);
    xcb_atom_t atom(const char* name);
    void setAtoms(xcb_window_t window, const char* property, xcb_atom_t type,
                  const std::vector<std::uint32_t>& values);
    void sync();

    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t wakeWindow_ = 0;  // an unmapped window whose message ends the thread
    std::mutex lock_;
    std::condition_variable painted_;
    std::map<xcb_window_t, Shown> shown_;
    bool ending_ = false;
    std::thread events_;
};

// A stand-in for an X server's socket on TCP (DISPLAY=127.0.0.1:N), passing one client
// connection at a time through to the real server, so a test can cut the connection or act
// between a client's requests.
class XProxy {
  public:
    explicit XProxy(const std::string& display);  // the real server's ":N"
    ~XProxy();
    XProxy(const XProxy&) = delete;
    XProxy& operator=(const XProxy&) = delete;

    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    // The next connections are cut once the server has sent them this many bytes (0: never).
    void cutAfter(std::size_t serverBytes);
    // Runs `hook` (on the proxy's thread) before a request of this major opcode is passed on.
    void beforeRequest(std::uint8_t opcode, std::function<void()> hook);
    // What the server sent to the last connection.
    std::size_t serverBytes() const;

  private:
    void serve();
    void relay(int client, int server);

    std::string socketPath_;
    std::string display_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::atomic<std::size_t> cutAfter_{0};
    std::atomic<std::size_t> serverBytes_{0};
    std::mutex hookLock_;
    std::uint8_t hookOpcode_ = 0;
    std::function<void()> hook_;
    std::thread thread_;
};

// The directory of this test program's sources (for the GTK program beside them).
std::string testSourceDir();

// How many times `what` occurs in `text` at or after `from`.
std::size_t occurrences(const std::string& text, const std::string& what, std::size_t from = 0);

}  // namespace kelvora::test
