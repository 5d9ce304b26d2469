// The scenario reader and every simulated seam built from it, on any bytes: a file is either
// accepted or refused with a ScenarioError that says where and what; nothing else may escape,
// nothing may crash, and reading costs memory linear in the file's size. Accepted scenarios
// then run ten virtual seconds.

#include <string>

#include "FuzzInput.h"
#include "platform/Platform.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/VirtualDispatch.h"

using namespace kelvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Files the scenario names (WAV, pictures) are opened; keep off devices and the like.
    for (const char* banned : {"/dev", "/proc", "/sys", "writeLog"}) {
        if (text.find(banned) != std::string::npos) return -1;
    }
    try {
        const auto scenario = Scenario::parse(text, "fuzz.json");
        auto dispatch = VirtualDispatch::make();
        Platform p = makeSimPlatform(scenario, dispatch);
        dispatch->advance(10 * NANOS_PER_SECOND);
    } catch (const ScenarioError& e) {
        const std::string what = e.what();
        FUZZ_CHECK(what.rfind("fuzz.json: ", 0) == 0);
        // Where: a JSON pointer or a line and column; then what.
        const std::string where = what.substr(11);
        FUZZ_CHECK(where.rfind("/", 0) == 0 || where.rfind("line ", 0) == 0);
    }
    return 0;
}
