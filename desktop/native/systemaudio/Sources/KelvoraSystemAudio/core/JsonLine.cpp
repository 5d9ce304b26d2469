#include "core/JsonLine.h"

#include <charconv>

#include "core/Events.h"

namespace kelvora {

namespace {

void appendNumber(std::string& out, std::int64_t v) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    out.append(digits, r.ptr);
}

}  // namespace

void JsonLine::separate() {
    const std::uint64_t bit = std::uint64_t{1} << depth_;
    if (empty_ & bit)
        empty_ &= ~bit;
    else
        out_ += ',';
}

void JsonLine::key(std::string_view key) {
    separate();
    out_ += '"';
    appendEscaped(out_, key);
    out_ += "\":";
}

void JsonLine::open(char bracket) {
    out_ += bracket;
    // Deeper than 63 levels the commas would go wrong; no line of ours comes near.
    if (depth_ < 63) ++depth_;
    empty_ |= std::uint64_t{1} << depth_;
}

void JsonLine::close(char bracket) {
    out_ += bracket;
    if (depth_ > 0) --depth_;
}

JsonLine& JsonLine::beginObject() {
    separate();
    open('{');
    return *this;
}

JsonLine& JsonLine::beginObject(std::string_view k) {
    key(k);
    open('{');
    return *this;
}

JsonLine& JsonLine::endObject() {
    close('}');
    return *this;
}

JsonLine& JsonLine::beginArray() {
    separate();
    open('[');
    return *this;
}

JsonLine& JsonLine::beginArray(std::string_view k) {
    key(k);
    open('[');
    return *this;
}

JsonLine& JsonLine::endArray() {
    close(']');
    return *this;
}

JsonLine& JsonLine::member(std::string_view k, std::string_view text) {
    key(k);
    out_ += '"';
    appendEscaped(out_, text);
    out_ += '"';
    return *this;
}

JsonLine& JsonLine::member(std::string_view k, std::int64_t number) {
    key(k);
    appendNumber(out_, number);
    return *this;
}

JsonLine& JsonLine::raw(std::string_view k, std::string_view json) {
    key(k);
    out_ += json;
    return *this;
}

JsonLine& JsonLine::element(std::string_view text) {
    separate();
    out_ += '"';
    appendEscaped(out_, text);
    out_ += '"';
    return *this;
}

JsonLine& JsonLine::element(std::int64_t number) {
    separate();
    appendNumber(out_, number);
    return *this;
}

JsonLine& JsonLine::rawElement(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

}  // namespace kelvora
