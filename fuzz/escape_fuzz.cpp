// Event lines from any bytes: every line is one line of valid UTF-8 holding one JSON object,
// and each string comes back as its text with ill-formed sequences repaired.

#include <nlohmann/json.hpp>

#include "FuzzInput.h"
#include "core/Events.h"

using namespace kelvora;
using kelvora::fuzz::repairUtf8;
using kelvora::fuzz::validUtf8;

namespace {

nlohmann::json parseStrict(const std::string& text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        std::fprintf(stderr, "not JSON (%s): %s\n", e.what(), text.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::string event = in.text(32);
    const std::string key = in.text(32);
    const auto number = in.integral<std::int64_t>();
    const std::string value = in.rest();

    const std::string escaped = escape(value);
    FUZZ_CHECK(validUtf8(escaped));
    // Escaped text is valid string content on its own: no raw control character, no bare
    // quote or backslash.
    FUZZ_CHECK(parseStrict("\"" + escaped + "\"").get<std::string>() == repairUtf8(value));

    const std::string line =
        eventLine(event, {{key, Field::string(value)}, {"n", Field::integer(number)}});
    FUZZ_CHECK(validUtf8(line));
    FUZZ_CHECK(!line.empty() && line.back() == '\n');
    FUZZ_CHECK(line.find('\n') == line.size() - 1);
    const auto j = parseStrict(line.substr(0, line.size() - 1));
    FUZZ_CHECK(j.is_object());
    FUZZ_CHECK(line.rfind("{\"event\":\"", 0) == 0);
    const std::string k = repairUtf8(key);
    if (k != "event" && k != "n") {
        FUZZ_CHECK(j.size() == 3);
        FUZZ_CHECK(j.at("event").get<std::string>() == repairUtf8(event));
        FUZZ_CHECK(j.at(k).get<std::string>() == repairUtf8(value));
        FUZZ_CHECK(j.at("n").get<std::int64_t>() == number);
    }
    return 0;
}
