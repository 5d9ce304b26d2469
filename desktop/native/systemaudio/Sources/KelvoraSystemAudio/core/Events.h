#pragma once
// Event lines: one compact JSON object per line on standard error, first member "event".

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "core/WriteAll.h"

namespace kelvora {

// One field value of an event line.
struct Field {
    enum class Kind { string, integer, raw };

    Kind kind = Kind::string;
    std::string text;         // payload of `string` and `raw`
    std::int64_t number = 0;  // payload of `integer`

    static Field string(std::string value) { return Field{Kind::string, std::move(value), 0}; }
    static Field integer(std::int64_t value) { return Field{Kind::integer, {}, value}; }
    // Written verbatim: the caller supplies JSON of its own making.
    static Field raw(std::string value) { return Field{Kind::raw, std::move(value), 0}; }

    bool operator==(const Field&) const = default;
};

using FieldList = std::vector<std::pair<std::string, Field>>;

// The capture's error value, reported as the event "error" with `code` then `message`.
struct CaptureFailure : std::exception {
    std::string code;
    std::string message;

    CaptureFailure(std::string c, std::string m) : code(std::move(c)), message(std::move(m)) {}
    const char* what() const noexcept override { return message.c_str(); }
    bool operator==(const CaptureFailure& o) const {
        return code == o.code && message == o.message;
    }
};

// JSON string escaping. Bytes that are not valid UTF-8 (they can come from other
// processes' names, window titles or accessibility values) become U+FFFD by the rule of
// core/Utf8.h, so every line we write is valid UTF-8.
std::string escape(std::string_view text);
void appendEscaped(std::string& out, std::string_view text);

// The whole line, braces and final line feed included.
std::string eventLine(std::string_view event, const FieldList& fields);

// Builds the line, then writes it whole under stderrLock(), in one write while the reader
// keeps up; a reader that does not read holds it up (lines are never dropped while it reads)
// until stopEventLinesWithin. Never reports failure.
void emit(std::string_view event, const FieldList& fields = {});

// The process is about to end: a line that cannot be written within `grace` from now is
// dropped; after that a line goes out only if the reader has left room for it.
void stopEventLinesWithin(Nanos grace);

// Process-wide lock that serialises event lines; created on first use, never destroyed.
std::mutex& stderrLock();

// The descriptor event lines go to: 2 unless a test redirects it.
int eventFd();
void setEventFdForTesting(int fd);

}  // namespace kelvora
