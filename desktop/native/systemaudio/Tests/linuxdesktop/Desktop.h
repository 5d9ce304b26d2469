#pragma once
// A private Linux desktop for tests: a virtual X server on a free display, a session bus (the
// accessibility bus and its registry are started by it on demand), and windows drawn by an
// X client of our own. Every service runs in a process group of its own and the whole group
// is ended when its object goes, so no test leaves a server behind.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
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
    XServer();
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
    // Switches the desktop's accessibility (org.a11y.Status IsEnabled); true when it took.
    bool setAccessibilityEnabled(bool enabled);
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
    std::optional<std::string> wmName;     // legacy title
    std::int16_t x = 0;
    std::int16_t y = 0;
    Picture picture;
    bool mapped = true;
};

// An X client holding windows on a display.
class WindowClient {
  public:
    explicit WindowClient(const std::string& display);
    ~WindowClient();
    bool connected() const { return connection_ != nullptr; }
    // Creates, titles, maps and paints a window; its ID once the server has it all.
    xcb_window_t open(const WindowSpec& spec);
    void setTitle(xcb_window_t window, const std::string& title);

  private:
    void paint(xcb_window_t window, const Picture& picture);
    xcb_atom_t atom(const char* name);

    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

// The directory of this test program's sources (for the GTK program beside them).
std::string testSourceDir();

}  // namespace kelvora::test
