#include "mic/MicUsers.h"

#include <algorithm>

#include "core/JsonLine.h"
#include "platform/HALProperties.h"

namespace kelvora {

std::string MicUser::json() const {
    std::string out;
    JsonLine json(out);
    json.beginObject();
    if (pid)
        json.member("pid", *pid);
    else
        json.raw("pid", "null");
    json.beginArray("ancestors");
    for (const std::int32_t a : ancestors)
        json.element(a);
    json.endArray();
    if (bundleID) json.member("bundleId", *bundleID);
    json.endObject();
    return out;
}

std::vector<AudioObjectID> processObjects(AudioHardware& hal) {
    return halprop::objectList(hal, kAudioObjectSystemObject,
                               {sel::processObjectList, scope::global, 0});
}

bool isRunningInput(AudioHardware& hal, AudioObjectID process) {
    return halprop::scalar<std::uint32_t>(hal, process,
                                          {sel::processIsRunningInput, scope::global, 0})
               .value_or(0) != 0;
}

std::vector<std::int32_t> ancestors(Processes& processes, std::int32_t pid) {
    std::vector<std::int32_t> chain;
    std::int32_t current = pid;
    for (;;) {
        const auto parent = processes.parentOf(current);
        if (!parent) break;  // gone, or may not be inspected
        // A loop ends the chain, also one that leads back to the process itself, which is
        // never part of its own chain.
        if (*parent == 0 || *parent == current || *parent == pid ||
            std::find(chain.begin(), chain.end(), *parent) != chain.end()) {
            break;
        }
        chain.push_back(*parent);
        if (*parent == 1 || chain.size() >= MAX_ANCESTORS) break;
        current = *parent;
    }
    return chain;
}

namespace {

std::optional<std::int32_t> readPID(AudioHardware& hal, AudioObjectID process) {
    const auto pid =
        halprop::scalar<std::int32_t>(hal, process, {sel::processPID, scope::global, 0});
    if (!pid || *pid <= 0) return std::nullopt;
    return pid;
}

std::optional<std::string> readBundleID(AudioHardware& hal, AudioObjectID process) {
    auto text = halprop::string(hal, process, {sel::processBundleID, scope::global, 0});
    if (text && text->empty()) return std::nullopt;
    return text;
}

}  // namespace

std::vector<MicUser> micUsers(AudioHardware& hal, Processes& processes) {
    std::vector<MicUser> users;
    for (AudioObjectID object : processObjects(hal)) {
        if (!isRunningInput(hal, object)) continue;
        MicUser user;
        user.pid = readPID(hal, object);
        if (user.pid) user.ancestors = ancestors(processes, *user.pid);
        user.bundleID = readBundleID(hal, object);
        users.push_back(std::move(user));
    }
    // Users without a PID sort as -1, so they come first, in the platform's order.
    std::stable_sort(users.begin(), users.end(), [](const MicUser& a, const MicUser& b) {
        return a.pid.value_or(-1) < b.pid.value_or(-1);
    });
    return users;
}

}  // namespace kelvora
