// The processes seam on libproc and sysctl.

#include <Foundation/Foundation.h>
#include <libproc.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <string>

#include "platform/SystemVersion.h"
#include "platform/macos/MacSeams.h"

namespace kelvora {
namespace {

// The product version ("15.1") as the kernel reports it; absent if it cannot be read.
std::optional<OsVersion> kernelProductVersion() {
    char text[64] = {};
    std::size_t size = sizeof text - 1;
    if (::sysctlbyname("kern.osproductversion", text, &size, nullptr, 0) != 0) return std::nullopt;
    // The reported size counts the terminating NUL.
    std::string_view view(text, size);
    if (!view.empty() && view.back() == '\0') view.remove_suffix(1);
    return parseOsVersion(view);
}

class MacProcesses final : public Processes {
  public:
    std::optional<std::int32_t> parentOf(std::int32_t pid) override {
        if (pid <= 0) return std::nullopt;
        struct proc_bsdinfo info = {};
        const int size = ::proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info);
        // Anything short of the whole record means the process is gone or not ours to see.
        if (size != static_cast<int>(sizeof info)) return std::nullopt;
        return static_cast<std::int32_t>(info.pbi_ppid);
    }

    std::int32_t ownParent() override { return static_cast<std::int32_t>(::getppid()); }

    bool isOperatingSystemAtLeast(OsVersion version) override {
        if (auto running = kernelProductVersion()) return *running >= version;
        NSOperatingSystemVersion v;
        v.majorVersion = version.major;
        v.minorVersion = version.minor;
        v.patchVersion = version.patch;
        return [[NSProcessInfo processInfo] isOperatingSystemAtLeastVersion:v];
    }
};

}  // namespace

std::shared_ptr<Processes> makeMacProcesses() {
    return std::make_shared<MacProcesses>();
}

}  // namespace kelvora
