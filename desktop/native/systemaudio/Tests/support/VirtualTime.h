#pragma once
// Running a mode on virtual time until it would end the process.

#include <optional>

#include "platform/sim/VirtualDispatch.h"

namespace kelvora::test {

// Runs the clock on by `by`; the status the process ended with, if it ended meanwhile.
inline std::optional<int> advanceToExit(VirtualDispatch& dispatch, Nanos by) {
    try {
        dispatch.advance(by);
    } catch (const SimulatedExit& e) {
        return e.status;
    }
    return std::nullopt;
}

}  // namespace kelvora::test
