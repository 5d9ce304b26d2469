#pragma once
// Shared pieces of the window tests: a simulated screen on virtual time, running a mode into
// a temporary descriptor, Base64 decoding and an independent JPEG decoder (djpeg).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/SimScreenCapture.h"
#include "platform/sim/VirtualDispatch.h"
#include "support/ChildProcess.h"

namespace kelvora::test {

struct SimScreen {
    std::shared_ptr<VirtualDispatch> dispatch;
    std::shared_ptr<SimScreenCapture> screen;
    Platform platform;
};

inline SimScreen simScreen(const std::string& scenarioText) {
    SimScreen s;
    s.dispatch = VirtualDispatch::make();
    s.screen = std::make_shared<SimScreenCapture>(*Scenario::parse(scenarioText), s.dispatch);
    s.platform.dispatch = s.dispatch;
    s.platform.screen = s.screen;
    return s;
}

struct ModeRun {
    std::optional<int> status;  // absent: the mode returned without ending the process
    std::string out;
};

// Runs a mode that writes to a descriptor and ends through SimulatedExit.
inline ModeRun runMode(const std::function<void(int fd)>& mode) {
    std::FILE* f = std::tmpfile();
    if (f == nullptr) throw std::runtime_error("tmpfile failed");
    const int fd = ::fileno(f);
    ModeRun r;
    try {
        mode(fd);
    } catch (const SimulatedExit& e) {
        r.status = e.status;
    }
    ::lseek(fd, 0, SEEK_SET);
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        r.out.append(buf, static_cast<std::size_t>(n));
    std::fclose(f);
    return r;
}

// Strict standard Base64 (padding required); absent on anything else.
inline std::optional<std::vector<std::uint8_t>> decodeBase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                if (pad > 0) return std::nullopt;
                v[k] = value(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        const std::uint32_t n =
            (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

// Decodes JPEG bytes with djpeg (libjpeg-turbo's own command-line decoder, a separate
// program) into RGBA; fails the test if it cannot.
inline std::optional<CapturedImage> decodeJpegWithDjpeg(const std::vector<std::uint8_t>& bytes) {
    TempFile file(std::string(bytes.begin(), bytes.end()), "picture.jpg");
    const auto r = runProgram("/usr/bin/djpeg", {"-pnm", file.path()});
    EXPECT_TRUE(r.exit.exited && r.exit.status == 0) << r.err;
    return decodeNetpbm(r.out);
}

// A binary PPM of the given RGB rows.
inline std::string ppm(std::size_t width, std::size_t height,
                       const std::vector<std::uint8_t>& rgb) {
    std::string s =
        "P6\n# test picture\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    s.append(rgb.begin(), rgb.end());
    return s;
}

// A picture whose left half is black and right half white.
inline CapturedImage halfBlackHalfWhite(std::size_t width, std::size_t height) {
    CapturedImage img{width, height, std::vector<std::uint8_t>(width * height * 4, 255)};
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width / 2; ++x) {
            std::uint8_t* p = &img.rgba[(y * width + x) * 4];
            p[0] = p[1] = p[2] = 0;
        }
    }
    return img;
}

}  // namespace kelvora::test
