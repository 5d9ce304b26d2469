#include "platform/ElementTimeouts.h"

namespace kelvora {

std::optional<float> ElementTimeouts::adopt(ElementHandle handle, std::optional<float> inherited) {
    std::lock_guard<std::mutex> guard(lock_);
    Entry& entry = entries_[handle];
    ++entry.owners;
    if (!inherited || entry.timeout) return std::nullopt;
    entry.timeout = inherited;
    return inherited;
}

void ElementTimeouts::set(ElementHandle handle, float seconds) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(handle);
    if (it == entries_.end()) return;
    it->second.timeout = seconds > 0 ? std::optional<float>(seconds) : std::nullopt;
}

std::optional<float> ElementTimeouts::timeoutOf(ElementHandle handle) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(handle);
    return it != entries_.end() ? it->second.timeout : std::nullopt;
}

void ElementTimeouts::release(ElementHandle handle) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(handle);
    if (it != entries_.end() && --it->second.owners == 0) entries_.erase(it);
}

std::size_t ElementTimeouts::tracked() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

}  // namespace kelvora
