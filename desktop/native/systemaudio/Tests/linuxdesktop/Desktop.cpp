#include "linuxdesktop/Desktop.h"

#include <arpa/inet.h>
#include <dbus/dbus.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/composite.h>

#include <algorithm>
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

XServer::XServer(const std::string& screen) {
    process_ = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                 screen},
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

namespace {

// One call on a connection of its own to the bus at `address`: the reply (to unref), null when
// none came.
DBusMessage* callOnce(const std::string& address, DBusMessage* call) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* c = dbus_connection_open_private(address.c_str(), &error);
    DBusMessage* reply = nullptr;
    if (c != nullptr && dbus_bus_register(c, &error))
        reply = dbus_connection_send_with_reply_and_block(c, call, 10000, &error);
    dbus_message_unref(call);
    if (c != nullptr) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
    dbus_error_free(&error);
    return reply;
}

}  // namespace

std::string SessionBus::accessibilityBusAddress() {
    DBusMessage* reply =
        callOnce(address_, dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                        "org.a11y.Bus", "GetAddress"));
    std::string address;
    const char* a = nullptr;
    if (reply != nullptr &&
        dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &a, DBUS_TYPE_INVALID))
        address = a;
    if (reply != nullptr) dbus_message_unref(reply);
    return address;
}

CallMonitor::CallMonitor(const std::string& busAddress, pid_t from, pid_t to)
    : from_(from), to_(to) {
    DBusError error;
    dbus_error_init(&error);
    monitor_ = dbus_connection_open_private(busAddress.c_str(), &error);
    asker_ = dbus_connection_open_private(busAddress.c_str(), &error);
    bool ok = monitor_ != nullptr && asker_ != nullptr && dbus_bus_register(monitor_, &error) &&
              dbus_bus_register(asker_, &error);
    if (ok) {
        DBusMessage* m =
            dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
        const char* rules[] = {"type='method_call'", "type='method_return'", "type='error'"};
        const char** list = rules;
        const dbus_uint32_t flags = 0;
        dbus_message_append_args(m, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &list, 3, DBUS_TYPE_UINT32,
                                 &flags, DBUS_TYPE_INVALID);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(monitor_, m, 10000, &error);
        ok = reply != nullptr;
        if (reply != nullptr) dbus_message_unref(reply);
        dbus_message_unref(m);
    }
    dbus_error_free(&error);
    if (ok) thread_ = std::thread([this] { watch(); });
}

CallMonitor::~CallMonitor() {
    ending_ = true;
    if (thread_.joinable()) thread_.join();
    for (DBusConnection* c : {monitor_, asker_}) {
        if (c == nullptr) continue;
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
}

pid_t CallMonitor::pidOf(const std::string& name) {
    if (name.empty() || name[0] != ':') return 0;
    if (const auto it = pids_.find(name); it != pids_.end()) return it->second;
    DBusMessage* m =
        dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetConnectionUnixProcessID");
    const char* n = name.c_str();
    dbus_message_append_args(m, DBUS_TYPE_STRING, &n, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(asker_, m, 5000, &error);
    dbus_uint32_t pid = 0;
    if (reply != nullptr)
        dbus_message_get_args(reply, &error, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
    if (reply != nullptr) dbus_message_unref(reply);
    dbus_message_unref(m);
    dbus_error_free(&error);
    return pids_[name] = static_cast<pid_t>(pid);
}

std::size_t CallMonitor::calls(const std::string& member) const {
    std::lock_guard<std::mutex> lock(membersLock_);
    const auto it = members_.find(member);
    return it != members_.end() ? it->second : 0;
}

void CallMonitor::watch() {
    std::set<dbus_uint32_t> waiting;  // serials of calls not answered yet
    while (!ending_) {
        dbus_connection_read_write(monitor_, 50);
        while (DBusMessage* m = dbus_connection_pop_message(monitor_)) {
            const char* sender = dbus_message_get_sender(m);
            const char* destination = dbus_message_get_destination(m);
            const std::string s = sender != nullptr ? sender : "";
            const std::string d = destination != nullptr ? destination : "";
            const int type = dbus_message_get_type(m);
            if (type == DBUS_MESSAGE_TYPE_METHOD_CALL && pidOf(s) == from_ && pidOf(d) == to_) {
                waiting.insert(dbus_message_get_serial(m));
                if (const char* member = dbus_message_get_member(m)) {
                    std::lock_guard<std::mutex> lock(membersLock_);
                    ++members_[member];
                }
                ++calls_;
                mostWaiting_ = std::max<std::size_t>(mostWaiting_, waiting.size());
            } else if ((type == DBUS_MESSAGE_TYPE_METHOD_RETURN ||
                        type == DBUS_MESSAGE_TYPE_ERROR) &&
                       pidOf(d) == from_) {
                waiting.erase(dbus_message_get_reply_serial(m));
            }
            dbus_message_unref(m);
        }
    }
}

bool SessionBus::setAccessibilityEnabled(bool enabled, const char* which) {
    DBusMessage* m = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                  "org.freedesktop.DBus.Properties", "Set");
    const char* iface = "org.a11y.Status";
    dbus_bool_t value = enabled ? TRUE : FALSE;
    DBusMessageIter it, v;
    dbus_message_iter_init_append(m, &it);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &iface);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &which);
    dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "b", &v);
    dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &value);
    dbus_message_iter_close_container(&it, &v);
    DBusMessage* reply = callOnce(address_, m);
    if (reply == nullptr) return false;
    dbus_message_unref(reply);
    return true;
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
    wakeWindow_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, wakeWindow_, screen_->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(connection_);
    events_ = std::thread([this] { serveEvents(); });
}

WindowClient::~WindowClient() {
    if (connection_ == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(lock_);
        ending_ = true;
    }
    // A message to ourselves wakes the thread, which sees that we are ending.
    xcb_client_message_event_t wake{};
    wake.response_type = XCB_CLIENT_MESSAGE;
    wake.window = wakeWindow_;
    wake.format = 32;
    xcb_send_event(connection_, 0, wakeWindow_, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&wake));
    xcb_flush(connection_);
    events_.join();
    xcb_disconnect(connection_);
}

void WindowClient::serveEvents() {
    while (xcb_generic_event_t* e = xcb_wait_for_event(connection_)) {
        const std::uint8_t type = e->response_type & 0x7f;
        xcb_window_t exposed = 0;
        if (type == XCB_EXPOSE) exposed = reinterpret_cast<xcb_expose_event_t*>(e)->window;
        std::free(e);
        std::unique_lock<std::mutex> lock(lock_);
        if (ending_) return;
        const auto it = shown_.find(exposed);
        if (it == shown_.end() || (it->second.painted && !it->second.repaints)) continue;
        const Picture picture = it->second.picture;
        lock.unlock();
        paint(exposed, picture);
        lock.lock();
        if (auto again = shown_.find(exposed); again != shown_.end()) again->second.painted = true;
        painted_.notify_all();
    }
}

xcb_atom_t WindowClient::atom(const char* name) {
    auto cookie =
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(connection_, cookie, nullptr);
    const xcb_atom_t a = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
}

void WindowClient::sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void WindowClient::setAtoms(xcb_window_t window, const char* property, xcb_atom_t type,
                            const std::vector<std::uint32_t>& values) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(property), type, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
}

void WindowClient::setTitle(xcb_window_t window, const std::string& title) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"),
                        atom("UTF8_STRING"), 8, static_cast<std::uint32_t>(title.size()),
                        title.data());
    sync();
}

void WindowClient::close(xcb_window_t window) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        shown_.erase(window);
    }
    xcb_destroy_window(connection_, window);
    sync();
}

xcb_window_t WindowClient::startWindowManager(const std::vector<xcb_window_t>& stacking) {
    const xcb_window_t check = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, check, screen_->root, -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    setAtoms(check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check});
    setAtoms(screen_->root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check});
    setAtoms(screen_->root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW,
             std::vector<std::uint32_t>(stacking.begin(), stacking.end()));
    sync();
    return check;
}

void WindowClient::redirectTopLevels() {
    free(xcb_composite_query_version_reply(
        connection_, xcb_composite_query_version(connection_, 0, 4), nullptr));
    xcb_composite_redirect_subwindows(connection_, screen_->root, XCB_COMPOSITE_REDIRECT_MANUAL);
    sync();
}

xcb_window_t WindowClient::open(const WindowSpec& spec) {
    const xcb_window_t w = xcb_generate_id(connection_);
    // Xvfb's root visual at depth 24: the pixel value is 0x00RRGGBB.
    const std::uint32_t values[] = {spec.background, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, w, screen_->root, spec.x, spec.y,
                      spec.width != 0 ? spec.width : spec.picture.width,
                      spec.height != 0 ? spec.height : spec.picture.height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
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
                            atom(spec.wmNameType.c_str()), 8,
                            static_cast<std::uint32_t>(spec.wmName->size()), spec.wmName->data());
    }
    if (!spec.netWmState.empty()) {
        std::vector<std::uint32_t> states;
        for (const auto& name : spec.netWmState)
            states.push_back(atom(name.c_str()));
        setAtoms(w, "_NET_WM_STATE", XCB_ATOM_ATOM, states);
    }
    if (!spec.windowType.empty())
        setAtoms(w, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {atom(spec.windowType.c_str())});
    if (spec.mapped) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            shown_[w] = Shown{spec.picture, spec.repaints, false};
        }
        xcb_map_window(connection_, w);
        xcb_flush(connection_);
        // Painted by the thread once the server shows the window: without a window manager the
        // first Expose comes right after the map.
        std::unique_lock<std::mutex> lock(lock_);
        painted_.wait_for(lock, std::chrono::seconds(10), [&] { return shown_[w].painted; });
    }
    sync();
    return w;
}

void WindowClient::paint(xcb_window_t window, const Picture& picture) {
    if (picture.width == 0 || picture.height == 0) return;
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
    sync();
}

XProxy::XProxy(const std::string& display) : socketPath_("/tmp/.X11-unix/X" + display.substr(1)) {
    for (int n = 200; n < 400 && listener_ < 0; ++n) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0) {
            listener_ = fd;
            display_ = "127.0.0.1:" + std::to_string(n);
        } else {
            ::close(fd);
        }
    }
    if (listener_ < 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        display_.clear();
        return;
    }
    thread_ = std::thread([this] { serve(); });
}

XProxy::~XProxy() {
    if (thread_.joinable()) {
        [[maybe_unused]] const ssize_t n = ::write(stopPipe_[1], "x", 1);
        thread_.join();
    }
    for (const int fd : {listener_, stopPipe_[0], stopPipe_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

void XProxy::cutAfter(std::size_t serverBytes) {
    cutAfter_ = serverBytes;
}

void XProxy::beforeRequest(std::uint8_t opcode, std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(hookLock_);
    hookOpcode_ = opcode;
    hook_ = std::move(hook);
}

std::size_t XProxy::serverBytes() const {
    return serverBytes_;
}

void XProxy::serve() {
    for (;;) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) <= 0) continue;
        if (p[1].revents != 0) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socketPath_.c_str(), sizeof a.sun_path - 1);
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            relay(client, server);
        ::close(client);
        ::close(server);
    }
}

void XProxy::relay(int client, int server) {
    serverBytes_ = 0;
    const std::size_t cut = cutAfter_;
    std::vector<std::uint8_t> pending;  // from the client, not passed on yet
    bool setup = true;                  // the connection setup comes first, then requests
    std::size_t left = 0;               // bytes of the current request still to pass on
    std::uint8_t buffer[65536];
    for (;;) {
        pollfd p[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(p, 3, -1) <= 0) continue;
        if (p[2].revents != 0) return;
        if (p[1].revents != 0) {
            ssize_t n = ::read(server, buffer, sizeof buffer);
            if (n <= 0) return;
            if (cut != 0 && serverBytes_ + static_cast<std::size_t>(n) >= cut) {
                n = static_cast<ssize_t>(cut - serverBytes_);
                if (n > 0 && ::write(client, buffer, static_cast<std::size_t>(n)) != n) return;
                serverBytes_ += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
                return;  // cut: both ends are closed by the caller
            }
            if (::write(client, buffer, static_cast<std::size_t>(n)) != n) return;
            serverBytes_ += static_cast<std::size_t>(n);
        }
        if (p[0].revents == 0) continue;
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.insert(pending.end(), buffer, buffer + n);
        // Pass on whole requests' beginnings one by one, so a hook runs before its request.
        std::size_t at = 0;
        while (at < pending.size()) {
            if (left == 0) {
                const std::size_t have = pending.size() - at;
                const std::uint8_t* h = &pending[at];
                if (setup) {  // byte order, pad, major, minor, name length, data length, pad
                    if (have < 12) break;
                    const auto pad4 = [](std::size_t v) { return (v + 3) & ~std::size_t{3}; };
                    left = 12 + pad4(h[6] | (h[7] << 8)) + pad4(h[8] | (h[9] << 8));
                    setup = false;
                } else {
                    if (have < 4) break;
                    std::size_t units = h[2] | (h[3] << 8);
                    if (units == 0) {  // a big request: the length follows in 32 bits
                        if (have < 8) break;
                        units = h[4] | (h[5] << 8) | (h[6] << 16) | (std::size_t{h[7]} << 24);
                    }
                    left = units * 4;
                    std::function<void()> hook;
                    {
                        std::lock_guard<std::mutex> lock(hookLock_);
                        if (hook_ && h[0] == hookOpcode_) hook = hook_;
                    }
                    if (hook) hook();
                }
            }
            const std::size_t pass = std::min(left, pending.size() - at);
            if (::write(server, &pending[at], pass) != static_cast<ssize_t>(pass)) return;
            at += pass;
            left -= pass;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

std::size_t occurrences(const std::string& text, const std::string& what, std::size_t from) {
    std::size_t n = 0;
    for (auto at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string testSourceDir() {
    return std::string(KELVORA_TEST_DATA_DIR) + "/../linuxdesktop";
}

}  // namespace kelvora::test
