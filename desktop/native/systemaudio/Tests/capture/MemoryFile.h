#pragma once
// An in-memory file for a PCMSink to write to; its bytes are read back afterwards.

#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace kelvora::test {

class MemoryFile {
  public:
    MemoryFile() : fd_(::memfd_create("pcm", 0)) {}
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int fd() const { return fd_; }
    std::string bytes() const {
        std::string out;
        char buf[65536];
        off_t at = 0;
        for (;;) {
            const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
        return out;
    }

  private:
    int fd_;
};

}  // namespace kelvora::test
