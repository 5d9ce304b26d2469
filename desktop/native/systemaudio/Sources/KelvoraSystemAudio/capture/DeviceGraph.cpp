#include "capture/DeviceGraph.h"

#include <algorithm>
#include <cstring>

#include "core/Events.h"
#include "core/Uuid.h"
#include "platform/HALProperties.h"

namespace kelvora {

namespace {

std::string statusText(OSStatus status) {
    return std::to_string(status);
}

PropertyAddress global(FourCC selector) {
    return PropertyAddress{selector, scope::global, 0};
}

}  // namespace

std::optional<AudioObjectID> defaultOutputDevice(AudioHardware& hw) {
    const auto id = halprop::scalar<AudioObjectID>(hw, kAudioObjectSystemObject,
                                                   global(sel::defaultOutputDevice));
    if (!id || *id == 0) return std::nullopt;
    return id;
}

std::optional<std::string> deviceUID(AudioHardware& hw, AudioObjectID device) {
    return halprop::string(hw, device, global(sel::deviceUID));
}

std::optional<double> nominalRate(AudioHardware& hw, AudioObjectID device) {
    return halprop::scalar<double>(hw, device, global(sel::nominalSampleRate));
}

DeviceGraph::DeviceGraph(std::shared_ptr<AudioHardware> hardware, std::shared_ptr<Queue> control,
                         std::shared_ptr<Queue> io)
    : hw_(std::move(hardware)), control_(std::move(control)), io_(std::move(io)) {}

std::string DeviceGraph::createTap() {
    TapDescription tap;
    tap.uuid = newUUID();
    tap.name = TAP_NAME;
    tap.isPrivate = true;
    tap.muteBehavior = tapUnmuted;
    AudioObjectID id = 0;
    const OSStatus st = hw_->createProcessTap(tap, &id);
    if (st == noErr && id != 0) {
        tap_ = id;
        return tap.uuid;
    }
    if (st == status::permissionWho || st == status::permissionNope ||
        st == status::permissionDenied) {
        throw CaptureFailure("tcc_denied",
                             "System audio tap was refused (status " + statusText(st) +
                                 "); grant System Audio Recording in Privacy & Security.");
    }
    throw CaptureFailure("tap_create_failed", "AudioHardwareCreateProcessTap failed with status " +
                                                  statusText(st) + ".");
}

void DeviceGraph::createAggregate(const std::string& outputUID, const std::string& tapUUID) {
    AggregateDescription agg;
    agg.name = AGGREGATE_NAME;
    agg.uid = newUUID();
    agg.master = outputUID;
    agg.isPrivate = true;
    agg.stacked = false;
    agg.tapAutoStart = false;
    agg.subdevices = {AggregateDescription::SubDevice{outputUID}};
    agg.taps = {AggregateDescription::Tap{true, tapUUID}};
    AudioObjectID id = 0;
    const OSStatus st = hw_->createAggregateDevice(agg, &id);
    if (st != noErr || id == 0) {
        throw CaptureFailure(
            "aggregate_create_failed",
            "AudioHardwareCreateAggregateDevice failed with status " + statusText(st) + ".");
    }
    aggregate_ = id;
}

AudioStreamBasicDescription DeviceGraph::readTapFormat() const {
    const auto format = halprop::streamDescription(*hw_, tap_, global(sel::tapFormat));
    if (!format)
        throw CaptureFailure("format_unavailable",
                             "Could not read the process tap's stream format.");
    return *format;
}

std::optional<DeviceGraph::TapStream> DeviceGraph::readTapStream() const {
    const std::vector<AudioObjectID> ids =
        halprop::objectList(*hw_, aggregate_, PropertyAddress{sel::streams, scope::input, 0});
    if (ids.empty()) return std::nullopt;
    const AudioObjectID stream = ids.back();
    const auto format = halprop::streamDescription(*hw_, stream, global(sel::virtualFormat));
    if (!format) return std::nullopt;
    return TapStream{stream, *format};
}

std::uint32_t DeviceGraph::inputBufferCount() const {
    return halprop::bufferCount(*hw_, aggregate_,
                                PropertyAddress{sel::streamConfiguration, scope::input, 0});
}

void DeviceGraph::createIOProc(IOBlock block) {
    IOProcID proc = 0;
    const OSStatus st = hw_->createIOProcIDWithBlock(&proc, aggregate_, io_, std::move(block));
    if (st != noErr || proc == 0) {
        throw CaptureFailure(
            "ioproc_failed",
            "AudioDeviceCreateIOProcIDWithBlock failed with status " + statusText(st) + ".");
    }
    proc_ = proc;
}

OSStatus DeviceGraph::restrictStreamUsage() {
    const IOProcID proc = proc_.value_or(0);
    for (const FourCC scope : {scope::input, scope::output}) {
        const std::uint32_t n =
            halprop::objectCount(*hw_, aggregate_, PropertyAddress{sel::streams, scope, 0});
        if (n == 0) continue;
        // The proc ID (8 bytes), the stream count, then one on/off flag per stream: only the
        // last input stream (the tap's) is on.
        std::vector<unsigned char> record(12 + 4 * static_cast<std::size_t>(n), 0);
        std::memcpy(record.data(), &proc, 8);
        std::memcpy(record.data() + 8, &n, 4);
        if (scope == scope::input) {
            const std::uint32_t on = 1;
            std::memcpy(record.data() + 12 + 4 * static_cast<std::size_t>(n - 1), &on, 4);
        }
        const OSStatus st =
            hw_->setPropertyData(aggregate_, PropertyAddress{sel::ioProcStreamUsage, scope, 0},
                                 static_cast<std::uint32_t>(record.size()), record.data());
        if (st != noErr) return st;
    }
    return noErr;
}

void DeviceGraph::start() {
    const OSStatus st = hw_->deviceStart(aggregate_, proc_.value_or(0));
    if (st != noErr) {
        throw CaptureFailure("device_start_failed",
                             "AudioDeviceStart failed with status " + statusText(st) + ".");
    }
}

void DeviceGraph::watch(AudioObjectID object, PropertyAddress address, ListenerBlock listener) {
    if (hw_->addPropertyListenerBlock(object, address, control_, listener) == noErr)
        listeners_.push_back({object, address, std::move(listener)});
}

void DeviceGraph::stopListenersAndProc() {
    for (const Listener& l : listeners_)
        hw_->removePropertyListenerBlock(l.object, l.address, control_, l.block);
    listeners_.clear();
    if (proc_ && aggregate_ != 0) {
        hw_->deviceStop(aggregate_, *proc_);
        hw_->destroyIOProcID(aggregate_, *proc_);
    }
    proc_.reset();
}

void DeviceGraph::release(AudioHardware& hw, const Retired& r) {
    if (r.aggregate != 0) hw.destroyAggregateDevice(r.aggregate);
    if (r.tap != 0) hw.destroyProcessTap(r.tap);
}

void DeviceGraph::teardown() {
    stopListenersAndProc();
    // Wait for any I/O callback already queued or running before the devices go away.
    io_->sync([] {});
    release(*hw_, Retired{0, aggregate_, tap_});
    aggregate_ = 0;
    tap_ = 0;
    for (const Retired& r : *retired_)
        release(*hw_, r);
    retired_->clear();
}

void DeviceGraph::retire() {
    stopListenersAndProc();
    if (aggregate_ == 0 && tap_ == 0) return;
    const Retired r{nextRetiredId_++, aggregate_, tap_};
    aggregate_ = 0;
    tap_ = 0;
    retired_->push_back(r);
    // Behind whatever the callback still has to do on `io`, then back on `control`; a
    // teardown that came first has released it already. The tasks hold the hardware weakly:
    // queued work must not keep it (and what it holds) alive past its owners.
    std::weak_ptr<AudioHardware> weak = hw_;
    io_->async([weak, control = control_, retired = retired_, id = r.id] {
        control->async([weak, retired, id] {
            const auto it = std::find_if(retired->begin(), retired->end(),
                                         [id](const Retired& x) { return x.id == id; });
            if (it == retired->end()) return;
            const Retired done = *it;
            retired->erase(it);
            if (auto hw = weak.lock()) release(*hw, done);
        });
    });
}

}  // namespace kelvora
