#include "capture/PCMSink.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace kelvora {

namespace {

constexpr std::size_t kHeaderBytes = 4;
// Room for the payload of a usual callback (and more) without growing.
constexpr std::size_t kInitialPayloadBytes = 32000;

void putLength(std::uint8_t* at, std::uint32_t length) {
    at[0] = static_cast<std::uint8_t>(length);
    at[1] = static_cast<std::uint8_t>(length >> 8);
    at[2] = static_cast<std::uint8_t>(length >> 16);
    at[3] = static_cast<std::uint8_t>(length >> 24);
}

// Raises (never lowers) the send buffer of a socket; anything else is left alone.
void holdAtLeast(int fd, int bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return;
    int current = 0;
    socklen_t length = sizeof current;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &current, &length) == 0 && current >= bytes) return;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);  // the OS may cap it
}

}  // namespace

PCMSink::PCMSink(int fd, Clock clock)
    : writer_(fd, std::move(clock)),
      chunk_(kHeaderBytes + kInitialPayloadBytes),
      silence_(kHeaderBytes + 2 * MAX_SILENCE_CHUNK_FRAMES) {
    holdAtLeast(fd, MIN_SOCKET_SEND_BUFFER);
}

PCMSink::PCMSink(int fd, Clock clock, DescriptorWriter::Method method)
    : writer_(fd, std::move(clock), method),
      chunk_(kHeaderBytes + kInitialPayloadBytes),
      silence_(kHeaderBytes + 2 * MAX_SILENCE_CHUNK_FRAMES) {
    holdAtLeast(fd, MIN_SOCKET_SEND_BUFFER);
}

void PCMSink::write(std::span<const std::int16_t> samples) {
    if (samples.empty()) return;
    const std::size_t payload = samples.size_bytes();
    if (payload > 0xFFFFFFFFu) return;  // cannot be described by the length field
    std::lock_guard<std::mutex> guard(lock_);
    if (chunk_.size() < kHeaderBytes + payload) {
        try {
            chunk_.resize(kHeaderBytes + payload);
        } catch (const std::bad_alloc&) {
            return;  // dropped like a failed write
        }
    }
    putLength(chunk_.data(), static_cast<std::uint32_t>(payload));
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(chunk_.data() + kHeaderBytes, samples.data(), payload);
    } else {
        std::uint8_t* out = chunk_.data() + kHeaderBytes;
        for (const std::int16_t s : samples) {
            const auto u = static_cast<std::uint16_t>(s);
            *out++ = static_cast<std::uint8_t>(u);
            *out++ = static_cast<std::uint8_t>(u >> 8);
        }
    }
    writer_.writeWhole(chunk_.data(), kHeaderBytes + payload);
}

void PCMSink::writeSilence(std::int64_t frames) {
    std::int64_t remaining = frames;
    while (remaining > 0) {
        const std::int64_t n = std::min(remaining, MAX_SILENCE_CHUNK_FRAMES);
        const auto bytes = static_cast<std::uint32_t>(2 * n);
        {
            // One chunk per hold of the lock, so other writers can interleave whole chunks.
            std::lock_guard<std::mutex> guard(lock_);
            putLength(silence_.data(), bytes);
            writer_.writeWhole(silence_.data(), kHeaderBytes + bytes);
        }
        remaining -= n;
    }
}

}  // namespace kelvora
