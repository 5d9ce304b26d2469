#include "core/Events.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "support/ChildProcess.h"
#include "support/Descriptors.h"

namespace kelvora {
namespace {

struct EscapeCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(Escape, EveryRowOfTheTable) {
    const std::vector<EscapeCase> cases = {
        {"quote", "\"", "\\\""},
        {"backslash", "\\", "\\\\"},
        {"tab", "\t", "\\t"},
        {"carriage return", "\r", "\\r"},
        {"line feed", "\n", "\\n"},
        {"U+0000", std::string(1, '\0'), "\\u0000"},
        {"U+0008 backspace", "\b", "\\u0008"},
        {"U+000C form feed", "\f", "\\u000c"},
        {"U+001B escape", "\x1b", "\\u001b"},
        {"U+001F", "\x1f", "\\u001f"},
        {"space", " ", " "},
        {"slash", "/", "/"},
        {"U+007F", "\x7f", "\x7f"},
        {"U+2028", "\xe2\x80\xa8", "\xe2\x80\xa8"},
        {"e acute", "\xc3\xa9", "\xc3\xa9"},
        {"emoji", "\xf0\x9f\x8e\x89", "\xf0\x9f\x8e\x89"},
        {"mixed", "a\"b\\c\td\re\nf", "a\\\"b\\\\c\\td\\re\\nf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape(c.input), c.expected) << c.name;
}

TEST(Escape, InvalidUtf8BecomesReplacementCharacter) {
    const std::string fffd = "\xef\xbf\xbd";
    const std::vector<EscapeCase> cases = {
        {"lone continuation", "a\x80z", "a" + fffd + "z"},
        {"truncated two-byte at end", "a\xc3", "a" + fffd},
        {"overlong slash", "\xc0\xaf", fffd + fffd},
        {"surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"truncated three-byte then ascii", "\xe2\x82x", fffd + "x"},
        {"truncated four-byte then quote", "\xf0\x9f\x8e\"", fffd + "\\\""},
        {"0xFF byte", "\xff", fffd},
        {"Latin-1 bundle id", "com.caf\xe9.app", "com.caf" + fffd + ".app"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape(c.input), c.expected) << c.name;
}

TEST(EventLine, ByteExactLines) {
    EXPECT_EQ(eventLine("stopped", {}), "{\"event\":\"stopped\"}\n");
    EXPECT_EQ(eventLine("error",
                        {{"code", Field::string("unsupported_os")},
                         {"message", Field::string("Native system-audio capture requires macOS 15 "
                                                   "(Sequoia) or later.")}}),
              "{\"event\":\"error\",\"code\":\"unsupported_os\",\"message\":\"Native system-audio "
              "capture requires "
              "macOS 15 (Sequoia) or later.\"}\n");
    EXPECT_EQ(eventLine("status", {{"a", Field::integer(-5)},
                                   {"b", Field::integer(INT64_MIN)},
                                   {"c", Field::integer(0)}}),
              "{\"event\":\"status\",\"a\":-5,\"b\":-9223372036854775808,\"c\":0}\n");
    // Keys are escaped like values; repeated keys (even "event") are written again.
    EXPECT_EQ(eventLine("x\"y", {{"k\"\n", Field::string("v")}, {"event", Field::string("again")}}),
              "{\"event\":\"x\\\"y\",\"k\\\"\\n\":\"v\",\"event\":\"again\"}\n");
    // Raw values go out verbatim, even when they are not JSON; empty leaves nothing. That is
    // what a raw value is defined to do (the caller answers for its JSON): the line writer
    // neither checks nor repairs it, so "b":, is the expected output here, not a fault.
    EXPECT_EQ(eventLine("r", {{"a", Field::raw("[1,2]")},
                              {"b", Field::raw("")},
                              {"c", Field::raw("not json\"")}}),
              "{\"event\":\"r\",\"a\":[1,2],\"b\":,\"c\":not json\"}\n");
}

TEST(EventLine, NeverHoldsARawLineFeedBeforeItsEnd) {
    const std::string line = eventLine("e", {{"m", Field::string("a\nb\r\n")}});
    EXPECT_EQ(line.find('\n'), line.size() - 1);
}

// Standard error as the smallest pipe, read a little at a time by a thread of its own until
// the object goes.
class SlowlyReadStandardError {
  public:
    SlowlyReadStandardError() {
        ::pipe2(fds_, O_CLOEXEC);
        ::fcntl(fds_[1], F_SETPIPE_SZ, 4096);
        previous_ = eventFd();
        setEventFdForTesting(fds_[1]);
        reader_ = std::thread([this] {
            char buf[300];
            for (;;) {
                pollfd p{fds_[0], POLLIN, 0};
                if (::poll(&p, 1, 20) == 1) {
                    const ssize_t n = ::read(fds_[0], buf, sizeof buf);
                    if (n > 0) {
                        std::lock_guard<std::mutex> g(mutex_);
                        got_.append(buf, static_cast<std::size_t>(n));
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                } else if (done_.load()) {
                    return;
                }
            }
        });
    }
    ~SlowlyReadStandardError() {
        finish();
        setEventFdForTesting(previous_);
        for (const int fd : fds_)
            ::close(fd);
    }
    // Everything, once the reader has caught up.
    std::string finish() {
        done_ = true;
        if (reader_.joinable()) reader_.join();
        std::lock_guard<std::mutex> g(mutex_);
        return got_;
    }

  private:
    int fds_[2] = {-1, -1};
    int previous_ = 2;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::string got_;
    std::thread reader_;
};

TEST(Emit, WritesOneLinePerCallAndConcurrentLinesStayWholeOnASlowlyReadPipe) {
    // Lines longer than the pipe: the OS takes each one in parts, and only the lock keeps
    // another thread's line from coming between them.
    SlowlyReadStandardError err;
    const std::string big(5000, 'x');
    // Four threads, so that every time the reader makes room more than one line is waiting
    // for it.
    const std::vector<std::string> who = {"a", "b", "c", "d"};
    auto writer = [&](const std::string& name) {
        for (int i = 0; i < 30; ++i)
            emit("t", {{"who", Field::string(name)}, {"pad", Field::string(big)}});
    };
    std::vector<std::thread> threads;
    for (const std::string& name : who)
        threads.emplace_back(writer, name);
    for (std::thread& t : threads)
        t.join();
    bool complete = false;
    const auto lines = test::splitLines(err.finish(), &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(lines.size(), 120u);
    std::size_t whole = 0;
    for (const auto& l : lines) {
        for (const std::string& name : who)
            whole += l == "{\"event\":\"t\",\"who\":\"" + name + "\",\"pad\":\"" + big + "\"}";
    }
    EXPECT_EQ(whole, 120u);
}

TEST(Emit, AWriteToAGoneReaderIsSwallowedAndTheCallerGoesOn) {
    ::signal(SIGPIPE, SIG_IGN);
    test::CapturedEvents events;
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    const int captured = eventFd();
    setEventFdForTesting(p[1]);
    emit("lost", {});
    setEventFdForTesting(captured);
    ::close(p[1]);
    emit("after", {});
    EXPECT_EQ(events.text(), "{\"event\":\"after\"}\n");
}

// Standard error as a socket or pipe (of one page) whose reader does not read, with no room
// left unless `full` is false.
struct UnreadStandardError {
    explicit UnreadStandardError(bool socket, bool full = true) {
        if (socket) {
            ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        } else {
            ::pipe2(fds, O_CLOEXEC);
            ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
        }
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        const std::string filler(256, 'x');
        while (full && ::write(fds[1], filler.data(), filler.size()) > 0) {
        }
        ::fcntl(fds[1], F_SETFL, 0);  // as a child is given it: blocking
        previous = eventFd();
        setEventFdForTesting(fds[1]);
    }
    ~UnreadStandardError() {
        setEventFdForTesting(previous);
        for (const int fd : fds)
            ::close(fd);
    }
    // Reads what is there now.
    std::string drain() const {
        std::string out;
        char buf[65536];
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        ::fcntl(fds[0], F_SETFL, 0);
        return out;
    }
    int fds[2] = {-1, -1};
    int previous = 2;
};

TEST(Emit, ALineWaitsForItsReaderUntilAStopGivesUpOnIt) {
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        {
            // Before a stop a line is never dropped: it waits for the reader.
            UnreadStandardError err(socket);
            auto line = std::async(std::launch::async, [] { emit("kept"); });
            EXPECT_EQ(line.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
            std::string got;
            while (line.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
                got += err.drain();
            got += err.drain();
            EXPECT_EQ(got.substr(got.size() - 17), "{\"event\":\"kept\"}\n");
        }
        {
            // After a stop a line that finds no room within the grace is dropped, and so is
            // a later one that finds none at once: the process is about to end. A line that
            // finds room still goes out.
            UnreadStandardError err(socket);
            const auto began = std::chrono::steady_clock::now();
            test::InBackground line([] { emit("stopping"); }, [&] { err.drain(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stopEventLinesWithin(100 * NANOS_PER_MILLI);
            ASSERT_TRUE(line.returnsWithin(std::chrono::seconds(3)));
            emit("later");
            EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
            EXPECT_EQ(err.drain().find("event"), std::string::npos);
            emit("stopped");
            EXPECT_EQ(err.drain(), "{\"event\":\"stopped\"}\n");
        }
    }
}

TEST(Emit, ALineCutByTheStopsDeadlineIsFollowedByNothing) {
    // A pipe of one page that nobody reads: a line longer than that goes out in part and
    // waits for the rest, until the stop gives up on it.
    UnreadStandardError err(/*socket=*/false, /*full=*/false);
    const std::string line = eventLine("cut", {{"pad", Field::string(std::string(6000, 'y'))}});
    std::string got;
    test::InBackground cut(
        [] {
            emit("cut", {{"pad", Field::string(std::string(6000, 'y'))}});
        },
        [&] { got += err.drain(); });
    ASSERT_FALSE(cut.returnsWithin(std::chrono::milliseconds(100)));
    stopEventLinesWithin(50 * NANOS_PER_MILLI);
    ASSERT_TRUE(cut.returnsWithin(std::chrono::seconds(3)));
    // The reader comes back: it finds the part of the line that went out, and nothing after
    // it, though there is room now and the lines after it are short.
    got += err.drain();
    emit("stopped");
    got += err.drain();
    ASSERT_FALSE(got.empty());
    EXPECT_LT(got.size(), line.size());
    EXPECT_EQ(got, line.substr(0, got.size()));
}

TEST(Emit, TheFirstStopRequestsDeadlineHoldsWhenAnotherComes) {
    UnreadStandardError err(false);
    const auto began = std::chrono::steady_clock::now();
    test::InBackground line([] { emit("stopping"); }, [&] { err.drain(); });
    ASSERT_FALSE(line.returnsWithin(std::chrono::milliseconds(50)));
    stopEventLinesWithin(50 * NANOS_PER_MILLI);
    // A second signal, with more time: the first request's deadline stands.
    stopEventLinesWithin(30 * NANOS_PER_SECOND);
    EXPECT_TRUE(line.returnsWithin(std::chrono::seconds(3)));
    line.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
}

TEST(CaptureFailure, CarriesCodeAndMessage) {
    try {
        throw CaptureFailure("converter_failed", "Could not convert.");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Could not convert.");
        const auto* f = dynamic_cast<const CaptureFailure*>(&e);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->code, "converter_failed");
    }
}

}  // namespace
}  // namespace kelvora
