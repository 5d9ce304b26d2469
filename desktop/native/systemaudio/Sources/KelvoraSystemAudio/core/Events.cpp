#include "core/Events.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <new>

#include "core/Utf8.h"

namespace kelvora {

namespace {

std::atomic<int> gEventFd{2};

constexpr char kHex[] = "0123456789abcdef";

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
        const utf8::Decoded d = utf8::decodeAt(text, i);
        if (d.valid)
            out.append(text.substr(i, d.length));
        else
            out += utf8::kReplacementBytes;
        i += d.length;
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

bool writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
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
