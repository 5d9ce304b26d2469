// Linux has no application bundles and no notification center of that kind: the addon
// answers "no bundle identifier" and never gets as far as asking for a center.

#include "NotificationService.h"

namespace kelvora {
namespace {

class LinuxNotificationService final : public NotificationService {
  public:
    std::optional<std::string> bundleIdentifier() override { return std::nullopt; }
    std::shared_ptr<NotificationCenter> currentNotificationCenter() override { return nullptr; }
};

}  // namespace

NotificationService& notificationService() {
    // Never destroyed: a system thread may still ask while the process exits.
    static auto* service = new LinuxNotificationService;
    return *service;
}

}  // namespace kelvora
