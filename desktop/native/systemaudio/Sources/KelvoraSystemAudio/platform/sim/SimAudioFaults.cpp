// Failures injected into the simulated HAL, and its log of calls.

#include "platform/sim/SimAudioCore.h"

namespace kelvora {

const char* halOpName(HalOp op) {
    switch (op) {
        case HalOp::createProcessTap:
            return "createProcessTap";
        case HalOp::destroyProcessTap:
            return "destroyProcessTap";
        case HalOp::createAggregateDevice:
            return "createAggregateDevice";
        case HalOp::destroyAggregateDevice:
            return "destroyAggregateDevice";
        case HalOp::createIOProcID:
            return "createIOProcID";
        case HalOp::destroyIOProcID:
            return "destroyIOProcID";
        case HalOp::deviceStart:
            return "deviceStart";
        case HalOp::deviceStop:
            return "deviceStop";
        case HalOp::getPropertyDataSize:
            return "getPropertyDataSize";
        case HalOp::getPropertyData:
            return "getPropertyData";
        case HalOp::setPropertyData:
            return "setPropertyData";
        case HalOp::addPropertyListener:
            return "addPropertyListener";
        case HalOp::removePropertyListener:
            return "removePropertyListener";
    }
    return "?";
}

void SimAudioHardware::injectFault(SimFault fault) {
    std::lock_guard<std::mutex> g(core_->mutex);
    core_->faults.push_back({fault});
}

void SimAudioHardware::clearFaults() {
    std::lock_guard<std::mutex> g(core_->mutex);
    core_->faults.clear();
}

void SimAudioHardware::setCallLogging(bool on) {
    std::lock_guard<std::mutex> g(core_->mutex);
    core_->logging = on;
    if (!on) core_->calls.clear();
}

std::vector<SimHalCall> SimAudioHardware::calls() const {
    std::lock_guard<std::mutex> g(core_->mutex);
    return core_->calls;
}

}  // namespace kelvora
