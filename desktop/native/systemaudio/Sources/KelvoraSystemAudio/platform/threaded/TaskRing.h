#pragma once
// A FIFO of tasks over a ring that only grows: once it has reached the size a queue needs,
// pushing and popping allocate nothing (a small lambda fits inside std::function).

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/Dispatch.h"

namespace kelvora {

class TaskRing {
  public:
    explicit TaskRing(std::size_t capacity = 64) : slots_(capacity) {}

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

    void push(Task task) {
        if (count_ == slots_.size()) grow();
        slots_[(head_ + count_) % slots_.size()] = std::move(task);
        ++count_;
    }

    Task pop() {
        Task t = std::move(slots_[head_]);
        slots_[head_] = nullptr;
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return t;
    }

  private:
    void grow() {
        std::vector<Task> bigger(slots_.size() * 2);
        for (std::size_t i = 0; i < count_; ++i) {
            bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
        }
        slots_ = std::move(bigger);
        head_ = 0;
    }

    std::vector<Task> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace kelvora
