#pragma once
// The messaging timeout of each accessibility element object we hold. The platform keeps a
// timeout per element object, while callers set it once on an application element and rely
// on it for everything read from there; so an element read through one with a timeout gets
// the same timeout as it is handed out. The platform may hand the same object out more than
// once, so entries count their owners and go with the last.

#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/Accessibility.h"

namespace kelvora {

class ElementTimeouts {
  public:
    // One more owned reference to `handle`, read through an element whose timeout is
    // `inherited`. Returns the timeout to set on the object now: the inherited one when the
    // object has none yet, else nothing.
    std::optional<float> adopt(ElementHandle handle, std::optional<float> inherited);

    // A timeout the caller set on an element we hold; zero or less goes back to the system's
    // default (none of ours). Elements we do not hold are ignored.
    void set(ElementHandle handle, float seconds);

    std::optional<float> timeoutOf(ElementHandle handle) const;

    // One owned reference fewer.
    void release(ElementHandle handle);

    // Element objects with at least one owned reference.
    std::size_t tracked() const;

  private:
    struct Entry {
        std::size_t owners = 0;
        std::optional<float> timeout;
    };

    mutable std::mutex lock_;
    std::unordered_map<ElementHandle, Entry> entries_;
};

}  // namespace kelvora
