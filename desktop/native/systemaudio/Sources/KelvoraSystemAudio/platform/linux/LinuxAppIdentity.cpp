#include "platform/linux/LinuxAppIdentity.h"

#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace kelvora {

namespace {

struct Entry {
    std::string_view name;  // lower case
    std::string_view bundle;
};

constexpr std::array<Entry, 37> kTable{{
    {"zoom", "us.zoom.xos"},
    {"zoom.desktop", "us.zoom.xos"},
    {"us.zoom.zoom", "us.zoom.xos"},
    {"zoom-client", "us.zoom.xos"},
    {"teams", "com.microsoft.teams"},
    {"microsoft teams - preview", "com.microsoft.teams"},
    {"teams-insiders", "com.microsoft.teams"},
    {"teams-for-linux", "com.microsoft.teams2"},
    {"com.github.ismaelmartinez.teams_for_linux", "com.microsoft.teams2"},
    {"google-chrome", "com.google.Chrome"},
    {"google-chrome-stable", "com.google.Chrome"},
    {"com.google.chrome", "com.google.Chrome"},
    {"google chrome", "com.google.Chrome"},
    {"chromium", "com.google.Chrome"},
    {"chromium-browser", "com.google.Chrome"},
    {"org.chromium.chromium", "com.google.Chrome"},
    {"google-chrome-beta", "com.google.Chrome.beta"},
    {"google-chrome-unstable", "com.google.Chrome.dev"},
    {"microsoft-edge", "com.microsoft.edgemac"},
    {"microsoft-edge-stable", "com.microsoft.edgemac"},
    {"com.microsoft.edge", "com.microsoft.edgemac"},
    {"microsoft edge", "com.microsoft.edgemac"},
    {"microsoft-edge-beta", "com.microsoft.edgemac.Beta"},
    {"microsoft-edge-dev", "com.microsoft.edgemac.Dev"},
    {"brave-browser", "com.brave.Browser"},
    {"brave", "com.brave.Browser"},
    {"com.brave.browser", "com.brave.Browser"},
    {"vivaldi", "com.vivaldi.Vivaldi"},
    {"vivaldi-stable", "com.vivaldi.Vivaldi"},
    {"com.vivaldi.vivaldi", "com.vivaldi.Vivaldi"},
    {"opera", "com.operasoftware.Opera"},
    {"com.opera.opera", "com.operasoftware.Opera"},
    // Names a launcher gives with the suffix still on.
    {"google-chrome.desktop", "com.google.Chrome"},
    {"chromium.desktop", "com.google.Chrome"},
    {"microsoft-edge.desktop", "com.microsoft.edgemac"},
    {"brave-browser.desktop", "com.brave.Browser"},
    {"teams.desktop", "com.microsoft.teams"},
}};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "/usr/share/applications/google-chrome.desktop" -> "google-chrome"
std::string desktopID(std::string_view value) {
    if (const auto slash = value.rfind('/'); slash != std::string_view::npos)
        value.remove_prefix(slash + 1);
    if (value.ends_with(".desktop")) value.remove_suffix(8);
    return std::string(value);
}

}  // namespace

std::optional<std::string> knownLinuxApp(std::string_view name) {
    const std::string key = lower(name);
    for (const auto& e : kTable) {
        if (e.name == key) return std::string(e.bundle);
    }
    return std::nullopt;
}

std::optional<std::string> bundleIdentifierForLinuxApp(const std::vector<std::string>& names) {
    for (const auto& n : names) {
        if (auto known = knownLinuxApp(n)) return known;
    }
    for (const auto& n : names) {
        if (!n.empty()) return n;
    }
    return std::nullopt;
}

std::vector<std::string> processIdentityNames(int pid) {
    std::vector<std::string> out;
    if (pid <= 0) return out;
    const std::string dir = "/proc/" + std::to_string(pid);

    const std::string environ = readFile(dir + "/environ");
    static constexpr std::array<std::string_view, 4> kLaunchers{
        "GIO_LAUNCHED_DESKTOP_FILE=", "BAMF_DESKTOP_FILE_HINT=", "FLATPAK_ID=", "SNAP_NAME="};
    for (std::string_view key : kLaunchers) {
        std::size_t start = 0;
        while (start < environ.size()) {
            std::size_t end = environ.find('\0', start);
            if (end == std::string::npos) end = environ.size();
            const std::string_view entry(environ.data() + start, end - start);
            if (entry.starts_with(key) && entry.size() > key.size())
                out.push_back(desktopID(entry.substr(key.size())));
            start = end + 1;
        }
    }

    std::string comm = readFile(dir + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0'))
        comm.pop_back();
    if (!comm.empty()) out.push_back(comm);

    char exe[4096];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
    if (n > 0) {
        std::string_view path(exe, static_cast<std::size_t>(n));
        if (path.ends_with(" (deleted)")) path.remove_suffix(10);
        if (const auto slash = path.rfind('/'); slash != std::string_view::npos)
            path.remove_prefix(slash + 1);
        if (!path.empty()) out.emplace_back(path);
    }
    return out;
}

}  // namespace kelvora
