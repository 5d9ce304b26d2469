#pragma once
// Simulated screen capture: windows and their pictures from the scenario's "screen" section
// (see docs/simulation.md). Answers arrive on a pool thread of the dispatch runtime, as the
// platform's do, so a caller that waits for them really has to wait.
//
//   "screen": {
//     "permission": true,              false: every shareable-content request is refused
//     "refuseListings": [2],           numbers (from 1) of the requests that are refused
//     "windows": [ { "id": 812, "bundleId": "us.zoom.xos", "title": "Zoom Meeting",
//                    "frame": {"x": 0, "y": 38, "width": 1280, "height": 762},
//                    "onScreen": true, "picture": {"solid": [40, 90, 200]},
//                    "captureError": "...", "imageSize": {"width": 9, "height": 8},
//                    "changes": [ {"after": "capture", "title": "Other"} ] } ]
//   }

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/ScreenCapture.h"
#include "platform/sim/Scenario.h"

namespace kelvora {

class SimScreenCapture final : public ScreenCapture {
  public:
    struct Colour {
        std::uint8_t r = 0, g = 0, b = 0, a = 255;
    };

    // What a screenshot of a window shows, rendered at whatever size is asked for.
    struct Picture {
        enum class Kind { solid, gradient, columns, rows, image };
        Kind kind = Kind::solid;
        std::vector<Colour> colours = std::vector<Colour>(1, Colour{128, 128, 128, 255});
        bool vertical = false;  // gradient: top to bottom instead of left to right
        CapturedImage image;    // Kind::image: scaled to the requested size
    };

    // Something that happens to a window once, right after the first listing that is
    // answered, or right after the first screenshot (of any window).
    struct Change {
        enum class After { listing, capture };
        After after = After::listing;
        bool setsTitle = false;
        std::optional<std::string> title;  // with setsTitle; nothing: the window loses its title
        bool closes = false;
    };

    struct Window {
        ShareableWindow window;
        Picture picture;
        std::optional<std::string> captureError;
        // Answer screenshots at this size instead of the requested one.
        std::optional<std::pair<std::size_t, std::size_t>> imageSize;
        std::vector<Change> changes;
        bool closed = false;
    };

    // Pictures larger than this are refused, as a real screenshot of that size would be.
    static constexpr std::size_t MAX_PIXELS = std::size_t{1} << 25;

    explicit SimScreenCapture(std::shared_ptr<Dispatch> dispatch)
        : dispatch_(std::move(dispatch)) {}
    // Reads the "screen" section (absent: no windows, permission granted).
    SimScreenCapture(const Scenario& scenario, std::shared_ptr<Dispatch> dispatch);

    void addWindow(Window w);
    void setPermission(bool granted);

    void getShareableContent(Completion<ShareableContent> completion) override;
    void captureImage(const ContentFilter& filter, const StreamConfiguration& config,
                      Completion<CapturedImage> completion) override;

    // What the simulation has seen, for tests.
    int listingRequests() const;
    int captureRequests() const;
    std::optional<StreamConfiguration> lastConfiguration() const;

    // The picture at a size (width and height at least 1).
    static CapturedImage render(const Picture& picture, std::size_t width, std::size_t height);

  private:
    void applyChanges(Change::After after);

    std::shared_ptr<Dispatch> dispatch_;
    mutable std::mutex mutex_;
    std::vector<Window> windows_;
    bool permission_ = true;
    std::set<std::int64_t> refusedListings_;
    int listings_ = 0;
    int captures_ = 0;
    bool listedOnce_ = false;
    bool capturedOnce_ = false;
    std::optional<StreamConfiguration> lastConfiguration_;
};

// A binary PGM (P5) or PPM (P6) with a maximum value up to 255, as RGBA; absent if the bytes
// are not one.
std::optional<CapturedImage> decodeNetpbm(const std::string& bytes);

}  // namespace kelvora
