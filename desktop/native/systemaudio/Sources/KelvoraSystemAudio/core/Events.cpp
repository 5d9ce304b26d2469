#include "core/Events.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <new>

namespace kelvora {

namespace {

std::atomic<int> gEventFd{2};

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence starting at s[i], or 0 if the bytes there do not
// form one (overlong forms, surrogates and values above U+10FFFF included).
std::size_t validSequence(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    const std::size_t left = s.size() - i;
    const auto cont = [&](std::size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

// Length of the maximal prefix of an invalid sequence at s[i] that is replaced by one
// U+FFFD (the usual "maximal subpart" practice): a lead byte and the continuation bytes
// that could still have belonged to it.
std::size_t invalidRun(std::string_view s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t k = 1;
    while (k <= need && i + k < s.size()) {
        const unsigned char n = static_cast<unsigned char>(s[i + k]);
        if (n < lo || n > hi) break;
        lo = 0x80;
        hi = 0xBF;
        ++k;
    }
    return k;
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '\t':
                    out += "\\t";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                default:
                    if (c < 0x20) {
                        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                        out.append(u, 6);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        if (const std::size_t n = validSequence(text, i)) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out += kReplacement;
            i += invalidRun(text, i);
        }
    }
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

std::string eventLine(std::string_view event, const FieldList& fields) {
    std::string line;
    line.reserve(32 + event.size());
    line += "{\"event\":\"";
    appendEscaped(line, event);
    line += '"';
    for (const auto& [key, field] : fields) {
        line += ",\"";
        appendEscaped(line, key);
        switch (field.kind) {
            case Field::Kind::string:
                line += "\":\"";
                appendEscaped(line, field.text);
                line += '"';
                break;
            case Field::Kind::integer: {
                line += "\":";
                char digits[24];
                const auto r = std::to_chars(digits, digits + sizeof digits, field.number);
                line.append(digits, r.ptr);
                break;
            }
            case Field::Kind::raw:
                line += "\":";
                line += field.text;
                break;
        }
    }
    line += "}\n";
    return line;
}

std::mutex& stderrLock() {
    // Never destroyed: lines may still be written while static objects go away at exit.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

void emit(std::string_view event, const FieldList& fields) {
    std::string line;
    try {
        line = eventLine(event, fields);
    } catch (const std::bad_alloc&) {
        return;  // no error path: the caller goes on
    }
    std::lock_guard<std::mutex> guard(stderrLock());
    writeAll(gEventFd.load(std::memory_order_relaxed), line.data(), line.size());
}

int eventFd() {
    return gEventFd.load(std::memory_order_relaxed);
}
void setEventFdForTesting(int fd) {
    gEventFd.store(fd, std::memory_order_relaxed);
}

}  // namespace kelvora
