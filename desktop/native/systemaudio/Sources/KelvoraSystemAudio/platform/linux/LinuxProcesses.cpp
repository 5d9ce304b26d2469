#include "platform/linux/LinuxProcesses.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace kelvora {

std::optional<std::int32_t> parentFromStat(std::string_view stat) {
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // rest: " <state> <ppid> ..."
    auto skipSpaces = [&] {
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
    };
    skipSpaces();
    if (rest.empty()) return std::nullopt;
    rest.remove_prefix(1);  // state letter
    skipSpaces();
    std::int32_t ppid = 0;
    const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), ppid);
    if (r.ec != std::errc() || r.ptr == rest.data()) return std::nullopt;
    return ppid;
}

namespace {

class LinuxProcesses final : public Processes {
  public:
    std::optional<std::int32_t> parentOf(std::int32_t pid) override {
        if (pid <= 0) return std::nullopt;
        const std::string path = "/proc/" + std::to_string(pid) + "/stat";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        char buf[1024];
        ssize_t n;
        do {
            n = ::read(fd, buf, sizeof buf);
        } while (n < 0 && errno == EINTR);
        ::close(fd);
        if (n <= 0) return std::nullopt;
        return parentFromStat(std::string_view(buf, static_cast<std::size_t>(n)));
    }

    std::int32_t ownParent() override { return static_cast<std::int32_t>(::getppid()); }

    bool isOperatingSystemAtLeast(OsVersion) override { return true; }
};

}  // namespace

std::shared_ptr<Processes> makeLinuxProcesses() {
    return std::make_shared<LinuxProcesses>();
}

}  // namespace kelvora
