#pragma once
// Shared pieces of the speaker-watcher tests: simulated accessibility on virtual time, trees
// written as JSON, and an output descriptor that keeps every write as its own message.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sim/Scenario.h"
#include "platform/sim/SimAccessibility.h"
#include "platform/sim/VirtualDispatch.h"
#include "speakers/AccessibilityWalk.h"

namespace kelvora::test {

// One element tree from its scenario form.
inline std::shared_ptr<SimNode> tree(const std::string& json) {
    auto s = Scenario::parse("{\"element\":" + json + "}", "tree");
    return SimAccessibility::parseElement(s->root().require("element"));
}

inline std::shared_ptr<SimAccessibility> simFrom(const std::string& scenarioJson,
                                                 std::shared_ptr<Dispatch> dispatch) {
    return std::make_shared<SimAccessibility>(*Scenario::parse(scenarioJson), std::move(dispatch));
}

// A wall clock that moves with virtual time and with the time simulated requests take.
inline WallClock simWallClock(std::shared_ptr<VirtualDispatch> d,
                              std::shared_ptr<SimAccessibility> ax) {
    return [d, ax] {
        return std::chrono::system_clock::time_point(
            std::chrono::nanoseconds(d->now() + ax->spentNanos()));
    };
}

// A descriptor whose reader sees each write(2) as one message, so tests can tell that
// every line left in a single write.
class MessageOutput {
  public:
    MessageOutput() {
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_) != 0)
            throw std::runtime_error("socketpair failed");
        int size = 4 << 20;
        ::setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(fds_[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~MessageOutput() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int fd() const { return fds_[0]; }

    // Every write made since the last call, one entry per write.
    std::vector<std::string> writes() {
        std::vector<std::string> out;
        std::vector<char> buf(1 << 20);
        for (;;) {
            const ssize_t n = ::recv(fds_[1], buf.data(), buf.size(), MSG_DONTWAIT);
            if (n <= 0) break;
            out.emplace_back(buf.data(), static_cast<std::size_t>(n));
        }
        return out;
    }

  private:
    int fds_[2] = {-1, -1};
};

}  // namespace kelvora::test
