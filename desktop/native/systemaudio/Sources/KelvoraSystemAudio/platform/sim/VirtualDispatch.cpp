#include "platform/sim/VirtualDispatch.h"

#include <stdexcept>

namespace kelvora {
namespace {

class VirtualQueue final : public Queue, public std::enable_shared_from_this<VirtualQueue> {
  public:
    VirtualQueue(std::weak_ptr<VirtualDispatch> d, std::string label)
        : d_(std::move(d)), label_(std::move(label)) {}

    const std::string& label() const override { return label_; }

    void async(Task task) override {
        auto d = runtime();
        d->schedule(d->now(), this, std::move(task));
    }

    void sync(Task task) override {
        auto d = runtime();
        if (d->isCurrent(this))
            throw DispatchMisuse("sync on queue '" + label_ + "' from its own task");
        d->drainDue(this);
        d->runEntry(VirtualDispatch::Entry{d->now(), 0, this, std::move(task)});
    }

    std::shared_ptr<WorkItem> asyncAfter(Nanos deadline, Task task) override;

    bool isCurrent() const override {
        auto d = d_.lock();
        return d && d->isCurrent(this);
    }

  private:
    std::shared_ptr<VirtualDispatch> runtime() const {
        auto d = d_.lock();
        if (!d) throw DispatchMisuse("virtual dispatch runtime is gone");
        return d;
    }

    std::weak_ptr<VirtualDispatch> d_;
    std::string label_;
};

struct Flag {
    bool cancelled = false;
};

class VirtualWorkItem final : public WorkItem {
  public:
    explicit VirtualWorkItem(std::shared_ptr<Flag> f) : f_(std::move(f)) {}
    void cancel() override { f_->cancelled = true; }
    bool isCancelled() const override { return f_->cancelled; }

  private:
    std::shared_ptr<Flag> f_;
};

std::shared_ptr<WorkItem> VirtualQueue::asyncAfter(Nanos deadline, Task task) {
    auto flag = std::make_shared<Flag>();
    auto d = runtime();
    d->schedule(deadline < d->now() ? d->now() : deadline, this, [flag, task = std::move(task)] {
        if (!flag->cancelled) task();
    });
    return std::make_shared<VirtualWorkItem>(flag);
}

class VirtualTimer final : public Timer, public std::enable_shared_from_this<VirtualTimer> {
  public:
    VirtualTimer(std::weak_ptr<VirtualDispatch> d, std::shared_ptr<Queue> q, Nanos interval, Task h)
        : d_(std::move(d)),
          queue_(std::move(q)),
          interval_(interval == 0 ? 1 : interval),
          handler_(std::move(h)) {}

    void arm(Nanos deadline) {
        auto d = d_.lock();
        if (!d || cancelled_) return;
        std::weak_ptr<VirtualTimer> weak = shared_from_this();
        d->schedule(deadline, queue_.get(), [weak, deadline] {
            auto t = weak.lock();
            if (!t || t->cancelled_) return;
            t->handler_();
            // The next deadline follows the previous one, not the handler's end; one that
            // the handler overran is skipped rather than run twice.
            if (auto dispatch = t->d_.lock()) {
                Nanos next = deadline + t->interval_;
                if (next < dispatch->now())
                    next += ((dispatch->now() - next) / t->interval_ + 1) * t->interval_;
                t->arm(next);
            }
        });
    }

    void cancel() override { cancelled_ = true; }

  private:
    std::weak_ptr<VirtualDispatch> d_;
    std::shared_ptr<Queue> queue_;
    Nanos interval_;
    Task handler_;
    bool cancelled_ = false;
};

class VirtualSignalSource final : public SignalSource {
  public:
    VirtualSignalSource(std::shared_ptr<Queue> q, Task h)
        : queue_(std::move(q)), handler_(std::move(h)) {}
    void cancel() override { cancelled_ = true; }
    void deliver(const std::shared_ptr<VirtualSignalSource>& self) {
        if (cancelled_) return;
        queue_->async([self] {
            if (!self->cancelled_) self->handler_();
        });
    }

  private:
    std::shared_ptr<Queue> queue_;
    Task handler_;
    bool cancelled_ = false;
};

class VirtualSemaphore final : public Semaphore {
  public:
    VirtualSemaphore(std::weak_ptr<VirtualDispatch> d, long v) : d_(std::move(d)), value_(v) {}
    void signal() override { ++value_; }
    void wait() override {
        // Nothing else can signal while we wait: run due work (the pool's included) until
        // something does.
        while (value_ <= 0) {
            auto d = d_.lock();
            if (!d || d->pendingTasks() == 0 || *d->nextDeadline() > d->now()) {
                throw DispatchMisuse("semaphore wait would block forever in virtual time");
            }
            d->runReady();
        }
        --value_;
    }

  private:
    std::weak_ptr<VirtualDispatch> d_;
    long value_;
};

}  // namespace

std::shared_ptr<VirtualDispatch> VirtualDispatch::make(Nanos start) {
    return std::shared_ptr<VirtualDispatch>(new VirtualDispatch(start == 0 ? 1 : start));
}

std::uint64_t VirtualDispatch::schedule(Nanos deadline, const void* queue, Task task) {
    const std::uint64_t seq = ++seq_;
    entries_.emplace(std::make_pair(deadline, seq), Entry{deadline, seq, queue, std::move(task)});
    return seq;
}

void VirtualDispatch::runEntry(Entry e) {
    if (e.deadline > now_) now_ = e.deadline;
    ++tasksRun_;
    current_.push_back(e.queue);
    try {
        e.task();
    } catch (...) {
        current_.pop_back();
        throw;
    }
    current_.pop_back();
}

void VirtualDispatch::drainDue(const void* queue) {
    for (;;) {
        auto it = entries_.begin();
        while (it != entries_.end() && it->first.first <= now_ && it->second.queue != queue)
            ++it;
        if (it == entries_.end() || it->first.first > now_) return;
        Entry e = std::move(it->second);
        entries_.erase(it);
        runEntry(std::move(e));
    }
}

bool VirtualDispatch::isCurrent(const void* queue) const {
    for (const void* q : current_) {
        if (q == queue) return true;
    }
    return false;
}

void VirtualDispatch::runUntil(Nanos deadline) {
    while (!entries_.empty() && entries_.begin()->first.first <= deadline) {
        auto it = entries_.begin();
        Entry e = std::move(it->second);
        entries_.erase(it);
        runEntry(std::move(e));
    }
    if (deadline > now_) now_ = deadline;
}

std::size_t VirtualDispatch::runUntilIdle(Nanos limit) {
    const Nanos end = now_ + limit;
    std::size_t n = 0;
    while (!entries_.empty() && entries_.begin()->first.first <= end) {
        auto it = entries_.begin();
        Entry e = std::move(it->second);
        entries_.erase(it);
        runEntry(std::move(e));
        ++n;
    }
    return n;
}

std::optional<Nanos> VirtualDispatch::nextDeadline() const {
    if (entries_.empty()) return std::nullopt;
    return entries_.begin()->first.first;
}

std::shared_ptr<Queue> VirtualDispatch::mainQueue() {
    if (!main_) main_ = std::make_shared<VirtualQueue>(weak_from_this(), "main");
    return main_;
}

std::shared_ptr<Queue> VirtualDispatch::makeQueue(std::string label, QualityOfService) {
    return std::make_shared<VirtualQueue>(weak_from_this(), std::move(label));
}

std::shared_ptr<Timer> VirtualDispatch::makeTimer(std::shared_ptr<Queue> queue, Nanos firstDeadline,
                                                  Nanos interval, Task handler) {
    auto t = std::make_shared<VirtualTimer>(weak_from_this(), std::move(queue), interval,
                                            std::move(handler));
    t->arm(firstDeadline < now_ ? now_ : firstDeadline);
    return t;
}

std::shared_ptr<SignalSource> VirtualDispatch::makeSignalSource(int signo,
                                                                std::shared_ptr<Queue> queue,
                                                                Task handler) {
    auto s = std::make_shared<VirtualSignalSource>(std::move(queue), std::move(handler));
    signalSources_.emplace(signo, s);
    return s;
}

void VirtualDispatch::ignoreSignal(int signo) {
    ignored_.insert(signo);
    held_.erase(signo);
    if (pending_.erase(signo)) raise(signo);
}

void VirtualDispatch::raise(int signo) {
    if (!ignored_.count(signo)) {
        if (!held_.count(signo)) exit(128 + signo);
        pending_.insert(signo);
        return;
    }
    auto [lo, hi] = signalSources_.equal_range(signo);
    for (auto it = lo; it != hi; ++it) {
        if (auto s = std::static_pointer_cast<VirtualSignalSource>(it->second.lock()))
            s->deliver(s);
    }
}

std::unique_ptr<Semaphore> VirtualDispatch::makeSemaphore(long initial) {
    return std::make_unique<VirtualSemaphore>(weak_from_this(), initial);
}

void VirtualDispatch::runOnPool(Task task) {
    schedule(now_, &poolTag_, std::move(task));
}

void VirtualDispatch::runMain() {
    const Nanos end = now_ + runMainLimit_;
    for (;;) {
        auto next = nextDeadline();
        if (!next) throw DispatchMisuse("main loop has nothing left to run in virtual time");
        if (*next > end) throw DispatchMisuse("main loop ran past its virtual time limit");
        runUntil(*next);
    }
}

void VirtualDispatch::exit(int status) {
    throw SimulatedExit{status};
}

}  // namespace kelvora
