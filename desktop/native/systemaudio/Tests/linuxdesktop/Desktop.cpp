#include "linuxdesktop/Desktop.h"

#include <dbus/dbus.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace kelvora::test {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);

std::string readLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return {};
}

}  // namespace

ServiceProcess::ServiceProcess(const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& env, int reportFd) {
    // Services the bus starts outlive their starter; as the subreaper of this process we get
    // them back when they end and can reap them, instead of leaving zombies to an init that
    // may not reap.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    int fds[2] = {-1, -1};
    if (reportFd >= 0 && ::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        for (const auto& [k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        if (reportFd >= 0) ::dup2(fds[1], reportFd);  // dup2 clears close-on-exec
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        if (reportFd != 1) ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);  // either side may win the race; both set the same
    if (reportFd >= 0) {
        ::close(fds[1]);
        if (pid_ > 0) report_ = readLine(fds[0], kStartTimeout);
        ::close(fds[0]);
    }
}

ServiceProcess::~ServiceProcess() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool reaped = false;
    while (!reaped && std::chrono::steady_clock::now() < deadline) {
        reaped = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whatever is left of the group (services it started) goes too, and is reaped.
    ::kill(-pid_, SIGKILL);
    if (!reaped) ::waitpid(pid_, nullptr, 0);
    const auto reapUntil = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < reapUntil) {
        const pid_t r = ::waitpid(-pid_, nullptr, WNOHANG);
        if (r < 0) break;  // none of the group is left
        if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

XServer::XServer() {
    process_ = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                 "1024x768x24"},
        std::map<std::string, std::string>{}, 3);
    if (!process_->report().empty()) display_ = ":" + process_->report();
}

SessionBus::SessionBus(const std::string& display) : display_(display) {
    // Settings in memory: switching accessibility must not write the user's settings.
    process_ = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--print-address=3"},
        std::map<std::string, std::string>{{"DISPLAY", display}, {"GSETTINGS_BACKEND", "memory"}},
        3);
    address_ = process_->report();
}

std::map<std::string, std::string> SessionBus::environment() const {
    return {{"DISPLAY", display_},
            {"DBUS_SESSION_BUS_ADDRESS", address_},
            {"GSETTINGS_BACKEND", "memory"}};
}

bool SessionBus::setAccessibilityEnabled(bool enabled) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* c = dbus_connection_open_private(address_.c_str(), &error);
    bool ok = false;
    if (c != nullptr && dbus_bus_register(c, &error)) {
        DBusMessage* m = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                      "org.freedesktop.DBus.Properties", "Set");
        const char* iface = "org.a11y.Status";
        const char* prop = "IsEnabled";
        dbus_bool_t value = enabled ? TRUE : FALSE;
        DBusMessageIter it, v;
        dbus_message_iter_init_append(m, &it);
        dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &iface);
        dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &prop);
        dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "b", &v);
        dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &value);
        dbus_message_iter_close_container(&it, &v);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, m, 10000, &error);
        ok = reply != nullptr;
        if (reply != nullptr) dbus_message_unref(reply);
        dbus_message_unref(m);
    }
    if (c != nullptr) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
    dbus_error_free(&error);
    return ok;
}

std::vector<pid_t> SessionBus::servicesNamed(const std::string& comm) const {
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    while (const dirent* e = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || pid == process_->pid()) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid pgrp ..."
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t ppid = 0, group = 0;
        rest >> state >> ppid >> group;
        if (group == process_->pid() && state != "Z" &&
            line.substr(open + 1, close - open - 1) == comm)
            out.push_back(pid);
    }
    ::closedir(proc);
    return out;
}

Picture blockPicture(std::uint16_t width, std::uint16_t height) {
    Picture p{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t i = x * 9 / width, j = y * 8 / height;
            std::uint8_t* px = &p.rgb[(y * width + x) * 3];
            px[0] = static_cast<std::uint8_t>(10 + 28 * i);
            px[1] = static_cast<std::uint8_t>(20 + 30 * j);
            px[2] = static_cast<std::uint8_t>((i + j) % 2 == 0 ? 40 : 220);
        }
    }
    return p;
}

WindowClient::WindowClient(const std::string& display) {
    int screenNumber = 0;
    connection_ = xcb_connect(display.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection_) != 0) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        return;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    screen_ = it.data;
}

WindowClient::~WindowClient() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
}

xcb_atom_t WindowClient::atom(const char* name) {
    auto cookie =
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(connection_, cookie, nullptr);
    const xcb_atom_t a = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
}

void WindowClient::setTitle(xcb_window_t window, const std::string& title) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"),
                        atom("UTF8_STRING"), 8, static_cast<std::uint32_t>(title.size()),
                        title.data());
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

xcb_window_t WindowClient::open(const WindowSpec& spec) {
    const xcb_window_t w = xcb_generate_id(connection_);
    const std::uint32_t values[] = {screen_->black_pixel, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, w, screen_->root, spec.x, spec.y,
                      spec.picture.width, spec.picture.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    std::string wmClass = spec.wmClassInstance + '\0' + spec.wmClassClass + '\0';
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                        8, static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
    if (spec.netWmName) {
        xcb_change_property(
            connection_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
            static_cast<std::uint32_t>(spec.netWmName->size()), spec.netWmName->data());
    }
    if (spec.wmName) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(spec.wmName->size()),
                            spec.wmName->data());
    }
    if (spec.mapped) {
        xcb_map_window(connection_, w);
        xcb_flush(connection_);
        // Paint once the server shows the window: without a window manager the first Expose
        // comes right after the map.
        while (xcb_generic_event_t* e = xcb_wait_for_event(connection_)) {
            const bool exposed = (e->response_type & 0x7f) == XCB_EXPOSE &&
                                 reinterpret_cast<xcb_expose_event_t*>(e)->window == w;
            std::free(e);
            if (exposed) break;
        }
        paint(w, spec.picture);
    }
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return w;
}

void WindowClient::paint(xcb_window_t window, const Picture& picture) {
    // The root visual of Xvfb at depth 24: 32-bit pixels 0x00RRGGBB in the server's order
    // (little-endian here).
    const xcb_gcontext_t gc = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc, window, 0, nullptr);
    // A few rows per request, so no request comes near the size limit.
    const std::uint16_t rowsPerRequest = 16;
    for (std::uint16_t y0 = 0; y0 < picture.height; y0 += rowsPerRequest) {
        const std::uint16_t rows = std::min<std::uint16_t>(rowsPerRequest, picture.height - y0);
        std::vector<std::uint8_t> data(std::size_t{picture.width} * rows * 4);
        for (std::size_t y = 0; y < rows; ++y) {
            for (std::size_t x = 0; x < picture.width; ++x) {
                const std::uint8_t* s = &picture.rgb[((y0 + y) * picture.width + x) * 3];
                std::uint8_t* d = &data[(y * picture.width + x) * 4];
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                d[3] = 0;
            }
        }
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, picture.width, rows, 0,
                      static_cast<std::int16_t>(y0), 0, screen_->root_depth,
                      static_cast<std::uint32_t>(data.size()), data.data());
    }
    xcb_free_gc(connection_, gc);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

std::string testSourceDir() {
    return std::string(KELVORA_TEST_DATA_DIR) + "/../linuxdesktop";
}

}  // namespace kelvora::test
