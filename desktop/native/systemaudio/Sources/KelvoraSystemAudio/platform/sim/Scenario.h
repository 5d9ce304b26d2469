#pragma once
// Scenario files of the simulation (KELVORA_SIM): a JSON object with one section per
// seam. Every reader goes through ScenarioNode, so a bad file always yields a
// ScenarioError that says what is wrong and where, never a crash.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One step of a node's path, shared with its descendants, so a node costs the same memory
// however deep it sits or however long the keys above it are.
struct ScenarioPathStep {
    std::shared_ptr<const ScenarioPathStep> parent;
    std::string_view key;   // an object member's name (in the document), or
    std::size_t index = 0;  // an array element's index when `isIndex`
    bool isIndex = false;
};

// A node of the scenario with its path (like "/audio/devices/0/rate") for messages.
class ScenarioNode {
  public:
    ScenarioNode(const nlohmann::json* value, std::shared_ptr<const ScenarioPathStep> step,
                 std::shared_ptr<const std::string> origin)
        : value_(value), step_(std::move(step)), origin_(std::move(origin)) {}

    // A JSON pointer; "" for the root.
    std::string path() const;
    const nlohmann::json& json() const { return *value_; }

    [[noreturn]] void fail(std::string_view what) const;

    bool isObject() const { return value_->is_object(); }
    bool isArray() const { return value_->is_array(); }
    bool isString() const { return value_->is_string(); }
    bool isNumber() const { return value_->is_number(); }
    bool isNull() const { return value_->is_null(); }

    // Members of an object node; fails if the node is not an object.
    std::optional<ScenarioNode> get(std::string_view key) const;
    ScenarioNode require(std::string_view key) const;
    // Fails on any member not in `allowed` (catches misspelt keys).
    void allowOnly(std::initializer_list<std::string_view> allowed) const;

    // Elements of an array node; fails if the node is not an array.
    std::vector<ScenarioNode> items() const;

    double asNumber() const;     // any finite JSON number
    std::int64_t asInt() const;  // a whole number
    std::int64_t asInt(std::int64_t lo, std::int64_t hi) const;
    bool asBool() const;
    std::string asString() const;
    // One of the listed words.
    std::string asWord(std::initializer_list<std::string_view> words) const;
    // Seconds from the start of the run, as nanoseconds (a non-negative number).
    std::uint64_t asSecondsNanos() const;

    // Convenience with defaults for optional members.
    double number(std::string_view key, double fallback) const;
    std::int64_t integer(std::string_view key, std::int64_t fallback) const;
    bool boolean(std::string_view key, bool fallback) const;
    std::string string(std::string_view key, std::string fallback) const;

  private:
    ScenarioNode child(const nlohmann::json* v, std::string_view key) const;
    ScenarioNode child(const nlohmann::json* v, std::size_t index) const;

    const nlohmann::json* value_;
    std::shared_ptr<const ScenarioPathStep> step_;  // null for the root
    std::shared_ptr<const std::string> origin_;
};

class Scenario {
  public:
    // Arrays and objects nested deeper than this are refused before any tree is built, so
    // reading costs memory linear in the file's size and nothing recurses deeply.
    static constexpr std::size_t MAX_DEPTH = 256;

    // Reads and parses a file; throws ScenarioError naming the file and the place.
    static std::shared_ptr<const Scenario> load(const std::string& path);
    // Parses text; `origin` names it in messages.
    static std::shared_ptr<const Scenario> parse(std::string_view text,
                                                 std::string origin = "scenario");

    ScenarioNode root() const { return ScenarioNode(&json_, nullptr, origin_); }
    // A top-level section, or absent.
    std::optional<ScenarioNode> section(std::string_view name) const { return root().get(name); }

  private:
    Scenario(nlohmann::json json, std::string origin)
        : json_(std::move(json)), origin_(std::make_shared<const std::string>(std::move(origin))) {}

    nlohmann::json json_;
    std::shared_ptr<const std::string> origin_;
};

}  // namespace kelvora
