#include "core/Events.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "core/DescriptorWriter.h"
#include "core/JsonLine.h"
#include "core/Utf8.h"

namespace kelvora {

namespace {

std::atomic<int> gEventFd{2};
// The writer of gEventFd, made on first use; replaced (under stderrLock) only when a test
// redirects the lines, never while a stop may be using it.
std::atomic<DescriptorWriter*> gEventWriter{nullptr};

DescriptorWriter& eventWriter() {
    DescriptorWriter* w = gEventWriter.load();
    if (w != nullptr) return *w;
    auto* made = new DescriptorWriter(gEventFd.load());  // lives until the process exits
    if (gEventWriter.compare_exchange_strong(w, made)) return *made;
    delete made;
    return *w;
}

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
    JsonLine json(line);
    json.beginObject().member("event", event);
    for (const auto& [key, field] : fields) {
        switch (field.kind) {
            case Field::Kind::string:
                json.member(key, field.text);
                break;
            case Field::Kind::integer:
                json.member(key, field.number);
                break;
            case Field::Kind::raw:
                json.raw(key, field.text);
                break;
        }
    }
    json.endObject();
    line += '\n';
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
    eventWriter().writeWhole(line.data(), line.size());
}

void stopEventLinesWithin(Nanos grace) {
    // Not under stderrLock: a writer may hold it while it waits for the reader.
    eventWriter().stopWithin(grace, DescriptorWriter::AfterStop::ifRoomNow);
}

int eventFd() {
    return gEventFd.load();
}
void setEventFdForTesting(int fd) {
    std::lock_guard<std::mutex> guard(stderrLock());
    gEventFd.store(fd);
    delete gEventWriter.exchange(nullptr);
}

}  // namespace kelvora
