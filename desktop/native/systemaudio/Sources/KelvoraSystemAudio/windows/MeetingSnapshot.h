#pragma once
// The --meeting-windows listing and the pieces the window capture shares with it: which
// applications count as meeting applications, waiting for one asynchronous screen-capture
// call, and the error line of both modes. Both modes write one line on standard output.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Dispatch.h"
#include "platform/Platform.h"
#include "platform/ScreenCapture.h"

namespace kelvora {

// Lower-case bundle-identifier prefixes of meeting applications, in the order they are tried.
inline constexpr std::array<std::string_view, 9> snapshotBundles{
    "us.zoom.xos",
    "com.microsoft.teams2",
    "com.microsoft.teams",
    "com.google.chrome",
    "com.microsoft.edgemac",
    "com.brave.browser",
    "company.thebrowser.browser",
    "com.vivaldi.vivaldi",
    "com.operasoftware.opera",
};

// Whether the lower-cased identifier begins with one of snapshotBundles.
bool isMeetingBundle(std::string_view bundleIdentifier);

// Runs one asynchronous call to completion while the calling thread waits. The call starts on
// a pool thread (so it may not need the caller's thread) and its first answer is the result;
// a second answer from a misbehaving platform is dropped rather than racing the reader.
template <class T, class Operation>
Outcome<T> blocking(Dispatch& dispatch, Operation operation) {
    struct Cell {
        std::atomic<bool> answered{false};
        std::optional<Outcome<T>> result;
    };
    auto cell = std::make_shared<Cell>();
    std::shared_ptr<Semaphore> done = dispatch.makeSemaphore(0);
    dispatch.runOnPool([operation = std::move(operation), cell, done]() mutable {
        operation(Completion<T>([cell, done](Outcome<T> outcome) {
            if (cell->answered.exchange(true)) return;
            cell->result.emplace(std::move(outcome));
            done->signal();
        }));
    });
    done->wait();
    return std::move(*cell->result);
}

// Writes {"event":"error","code":"<code>"} on fd in one write and ends the process with 1.
[[noreturn]] void failSnapshot(Dispatch& dispatch, int fd, std::string_view code);

// The on-screen windows, or the "no_permission" error line and the end of the process when
// the request fails (as it does where this platform has no screen capture at all).
ShareableContent shareableContent(Platform& platform, int fd);

// A frame coordinate as an integer: cut toward zero, held to the 64-bit range.
std::int64_t truncatePoints(double points);

// The whole "windows" line, line feed included.
std::string windowsLine(const ShareableContent& content);

// The mode on a given descriptor: one listing line, then status 0.
[[noreturn]] void listMeetingWindows(Platform& platform, int fd);

// The --meeting-windows mode.
[[noreturn]] void runMeetingWindows(Platform& platform);

}  // namespace kelvora
