#pragma once
// Writes compact JSON into a string: objects and arrays, strings escaped by appendEscaped
// (so keys and values are always valid UTF-8), integers in decimal, and raw JSON of the
// caller's making written verbatim. Commas go where they belong; nothing else is added
// (no spaces, no line feed), so a line reads exactly as it is built.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvora {

class JsonLine {
  public:
    // Appends to `out`, which must outlive the writer.
    explicit JsonLine(std::string& out) : out_(out) {}

    // Containers: with a key inside an object, without one inside an array or at the top.
    JsonLine& beginObject();
    JsonLine& beginObject(std::string_view key);
    JsonLine& endObject();
    JsonLine& beginArray();
    JsonLine& beginArray(std::string_view key);
    JsonLine& endArray();

    // Members of the current object.
    JsonLine& member(std::string_view key, std::string_view text);
    JsonLine& member(std::string_view key, std::int64_t number);
    // A bool would pass for the number 0 or 1: write raw "true" or "false" instead.
    template <typename T>
    requires std::same_as<T, bool> JsonLine& member(std::string_view key, T) = delete;
    // Written verbatim, even when empty or not JSON: the caller answers for it.
    JsonLine& raw(std::string_view key, std::string_view json);

    // Elements of the current array (or a value at the top).
    JsonLine& element(std::string_view text);
    JsonLine& element(std::int64_t number);
    template <typename T>
    requires std::same_as<T, bool> JsonLine& element(T) = delete;
    JsonLine& rawElement(std::string_view json);

  private:
    void separate();
    void key(std::string_view key);
    void open(char bracket);
    void close(char bracket);

    std::string& out_;
    // Bit d set: the container at depth d has nothing in it yet (no comma before the next).
    std::uint64_t empty_ = 1;
    unsigned depth_ = 0;
};

}  // namespace kelvora
