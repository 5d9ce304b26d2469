#pragma once
// Which processes are taking audio input right now: the audio process objects that run
// input, each with its PID, its chain of parent processes and its bundle identifier.
// Nothing is cached; every call asks the platform afresh, and every failure only narrows
// the answer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioHardware.h"
#include "platform/Processes.h"

namespace kelvora {

// The longest parent chain walked; a deeper one is cut here.
inline constexpr std::size_t MAX_ANCESTORS = 64;

struct MicUser {
    // Absent when the query fails or answers 0 or less.
    std::optional<std::int32_t> pid;
    // Parents, nearest first; empty without a pid.
    std::vector<std::int32_t> ancestors;
    // Absent when the query fails, answers no string or an empty one.
    std::optional<std::string> bundleID;

    bool operator==(const MicUser&) const = default;

    // {"pid":812,"ancestors":[640,1],"bundleId":"us.zoom.xos"}, with "pid":null when absent
    // and no "bundleId" member when absent.
    std::string json() const;
};

// The audio process objects in the platform's order; empty on any failure.
std::vector<AudioObjectID> processObjects(AudioHardware& hal);

// Whether the platform says the process object runs audio input; false on failure.
bool isRunningInput(AudioHardware& hal, AudioObjectID process);

// Parent PIDs of `pid`, nearest first, up to process 1 or MAX_ANCESTORS entries; a loop,
// a self-parent, a parent of 0 or a process that cannot be inspected ends the chain; the
// process itself is never part of it.
std::vector<std::int32_t> ancestors(Processes& processes, std::int32_t pid);

// The input-using processes, sorted by PID (absent first, in the platform's order).
std::vector<MicUser> micUsers(AudioHardware& hal, Processes& processes);

}  // namespace kelvora
