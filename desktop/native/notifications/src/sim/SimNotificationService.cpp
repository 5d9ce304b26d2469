#include "sim/SimNotificationService.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kelvora::sim {
namespace {

using Delivery = std::function<void()>;

// Process-wide and never destroyed: answering threads may outlive every JavaScript
// environment and run while the process exits.
struct State {
    std::mutex lock;
    std::condition_variable idle;
    SimNotificationConfig config;
    SimNotificationStats stats;
    std::vector<Delivery> held;
};

State& state() {
    static auto* shared = new State;
    return *shared;
}

void finishedOne(bool threaded) {
    State& s = state();
    std::lock_guard guard(s.lock);
    ++s.stats.answered;
    if (threaded && --s.stats.inFlight == 0) s.idle.notify_all();
}

// Delivers one answer the way the script says.
void deliver(Delivery delivery) {
    State& s = state();
    SimNotificationConfig config;
    {
        std::lock_guard guard(s.lock);
        config = s.config;
        if (config.answerTwice) {
            delivery = [once = std::move(delivery)] {
                once();
                once();
            };
        }
        if (config.answer == AnswerMode::held) {
            s.held.push_back(std::move(delivery));
            ++s.stats.held;
            return;
        }
        if (config.answer == AnswerMode::otherThread) ++s.stats.inFlight;
    }
    if (config.answer == AnswerMode::callingThread) {
        delivery();
        finishedOne(false);
        return;
    }
    std::thread([delivery = std::move(delivery), delay = config.delayMs] {
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        delivery();
        finishedOne(true);
    }).detach();
}

class SimCenter final : public NotificationCenter {
  public:
    void getNotificationSettings(SettingsHandler handler) override {
        std::optional<NotificationSettings> settings;
        {
            State& s = state();
            std::lock_guard guard(s.lock);
            ++s.stats.settingsRequests;
            settings = s.config.settings;
        }
        deliver(
            [handler = std::move(handler), settings] { handler(settings ? &*settings : nullptr); });
    }

    void requestAuthorization(std::int64_t options, RequestHandler handler) override {
        bool granted = false;
        std::optional<std::string> error;
        {
            State& s = state();
            std::lock_guard guard(s.lock);
            ++s.stats.authorizationRequests;
            s.stats.lastOptions = options;
            granted = s.config.granted;
            error = s.config.requestError;
        }
        deliver([handler = std::move(handler), granted, error] {
            handler(granted, error ? &*error : nullptr);
        });
    }
};

class SimService final : public NotificationService {
  public:
    std::optional<std::string> bundleIdentifier() override {
        State& s = state();
        std::lock_guard guard(s.lock);
        ++s.stats.bundleQueries;
        return s.config.bundleIdentifier;
    }

    std::shared_ptr<NotificationCenter> currentNotificationCenter() override {
        State& s = state();
        std::unique_lock guard(s.lock);
        ++s.stats.centerQueries;
        switch (s.config.center) {
            case CenterKind::available:
                return std::make_shared<SimCenter>();
            case CenterKind::none:
                return nullptr;
            case CenterKind::exception:
                CenterException exception{s.config.exceptionName, s.config.exceptionReason};
                guard.unlock();
                throw exception;
        }
        return nullptr;
    }
};

}  // namespace

void configure(const SimNotificationConfig& config) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.config = config;
    const std::int64_t inFlight = s.stats.inFlight;
    const std::int64_t held = static_cast<std::int64_t>(s.held.size());
    s.stats = {};
    s.stats.inFlight = inFlight;
    s.stats.held = held;
}

SimNotificationStats stats() {
    State& s = state();
    std::lock_guard guard(s.lock);
    return s.stats;
}

std::int64_t answerHeld() {
    std::vector<Delivery> held;
    {
        State& s = state();
        std::lock_guard guard(s.lock);
        held.swap(s.held);
        s.stats.held = 0;
    }
    std::thread([&held] {
        for (auto& delivery : held) {
            delivery();
            finishedOne(false);
        }
    }).join();
    return static_cast<std::int64_t>(held.size());
}

void settle() {
    State& s = state();
    std::unique_lock guard(s.lock);
    s.idle.wait(guard, [&] { return s.stats.inFlight == 0; });
}

}  // namespace kelvora::sim

namespace kelvora {

NotificationService& notificationService() {
    static auto* service = new sim::SimService;
    return *service;
}

}  // namespace kelvora
