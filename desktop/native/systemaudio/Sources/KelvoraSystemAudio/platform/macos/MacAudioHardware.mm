// The audio hardware seam on the Core Audio HAL. Each operation is the HAL call of the same
// name; property data passes through as bytes, except that string properties hand out our
// own string references (the HAL's string is converted and released at once).

#include <CoreAudio/AudioHardwareTapping.h>
#include <CoreAudio/CATapDescription.h>
#include <CoreAudio/CoreAudio.h>
#include <Foundation/Foundation.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/PropertyList.h"
#include "platform/macos/MacQueue.h"
#include "platform/macos/MacSeams.h"
#include "platform/macos/MacText.h"

namespace kelvora {

// Our buffer list is the HAL's, byte for byte: the I/O block hands the HAL's lists over
// without copying.
static_assert(sizeof(AudioBuffer) == sizeof(::AudioBuffer));
static_assert(offsetof(AudioBuffer, dataByteSize) == offsetof(::AudioBuffer, mDataByteSize));
static_assert(offsetof(AudioBuffer, data) == offsetof(::AudioBuffer, mData));
static_assert(offsetof(AudioBufferList, buffers) == offsetof(::AudioBufferList, mBuffers));
static_assert(sizeof(AudioStreamBasicDescription) == sizeof(::AudioStreamBasicDescription));
static_assert(sizeof(IOProcID) >= sizeof(AudioDeviceIOProcID));
static_assert(sizeof(StringRef) == sizeof(CFStringRef));

namespace {

::AudioObjectPropertyAddress halAddress(const PropertyAddress& a) {
    return ::AudioObjectPropertyAddress{a.selector, a.scope, a.element};
}

// Properties whose data is a string reference the caller must release.
bool isStringProperty(FourCC selector) {
    return selector == sel::deviceUID || selector == sel::processBundleID;
}

// nil for text that is not UTF-8.
NSString* nsText(const std::string& text) {
    return [[NSString alloc] initWithBytes:text.data()
                                    length:text.size()
                                  encoding:NSUTF8StringEncoding];
}

// The platform's object for a property-list value; nil if a text in it is not UTF-8.
id plistObject(const PlistValue& value) {
    switch (value.kind) {
        case PlistValue::Kind::text:
            return nsText(value.text);
        case PlistValue::Kind::boolean:
            return [NSNumber numberWithBool:value.boolean ? YES : NO];
        case PlistValue::Kind::list: {
            NSMutableArray* list = [NSMutableArray arrayWithCapacity:value.items.size()];
            for (const PlistValue& item : value.items) {
                id object = plistObject(item);
                if (object == nil) return nil;
                [list addObject:object];
            }
            return list;
        }
        case PlistValue::Kind::dictionary: {
            NSMutableDictionary* dictionary =
                [NSMutableDictionary dictionaryWithCapacity:value.entries.size()];
            for (const auto& [key, item] : value.entries) {
                NSString* k = nsText(key);
                id object = plistObject(item);
                if (k == nil || object == nil) return nil;
                [dictionary setObject:object forKey:k];
            }
            return dictionary;
        }
    }
    return nil;
}

AudioTimeStamp ourTime(const ::AudioTimeStamp* t) {
    AudioTimeStamp out;
    if (t != nullptr) {
        out.sampleTime = t->mSampleTime;
        out.hostTime = t->mHostTime;
        out.flags = t->mFlags;
    }
    return out;
}

class MacAudioHardware final : public AudioHardware {
  public:
    // The Foundation objects made here are released before the call returns: its callers run
    // on our own queues, which drain no autorelease pool of their own.
    OSStatus createProcessTap(const TapDescription& d, AudioObjectID* outTap) override {
        *outTap = kAudioObjectUnknown;
        @autoreleasepool {
            NSMutableArray<NSNumber*>* excluded =
                [NSMutableArray arrayWithCapacity:d.excludedProcesses.size()];
            for (AudioObjectID process : d.excludedProcesses)
                [excluded addObject:[NSNumber numberWithUnsignedInt:process]];
            NSString* uuidText = nsText(d.uuid);
            NSUUID* uuid = uuidText != nil ? [[NSUUID alloc] initWithUUIDString:uuidText] : nil;
            NSString* name = nsText(d.name);
            if (uuid == nil || name == nil) return status::unspecified;

            // Process taps came with 14.2; the helper itself starts on older systems for the
            // modes that need no tap (the capture refuses to start before 15 anyway).
            if (@available(macOS 14.2, *)) {
                CATapDescription* tap =
                    [[CATapDescription alloc] initStereoGlobalTapButExcludeProcesses:excluded];
                tap.UUID = uuid;
                tap.name = name;
                tap.privateTap = d.isPrivate ? YES : NO;
                tap.muteBehavior = static_cast<CATapMuteBehavior>(d.muteBehavior);
                ::AudioObjectID id = kAudioObjectUnknown;
                const OSStatus st = AudioHardwareCreateProcessTap(tap, &id);
                *outTap = id;
                return st;
            }
            return status::unspecified;
        }
    }

    OSStatus destroyProcessTap(AudioObjectID tap) override {
        if (@available(macOS 14.2, *)) return AudioHardwareDestroyProcessTap(tap);
        return status::badObject;
    }

    OSStatus createAggregateDevice(const AggregateDescription& d,
                                   AudioObjectID* outDevice) override {
        *outDevice = kAudioObjectUnknown;
        @autoreleasepool {
            NSDictionary* description = plistObject(aggregateDeviceDictionary(d));
            if (description == nil) return status::unspecified;
            ::AudioObjectID id = kAudioObjectUnknown;
            const OSStatus st =
                AudioHardwareCreateAggregateDevice((__bridge CFDictionaryRef)description, &id);
            *outDevice = id;
            return st;
        }
    }

    OSStatus destroyAggregateDevice(AudioObjectID device) override {
        return AudioHardwareDestroyAggregateDevice(device);
    }

    OSStatus createIOProcIDWithBlock(IOProcID* outProc, AudioObjectID device,
                                     std::shared_ptr<Queue> queue, IOBlock block) override {
        *outProc = 0;
        dispatch_queue_t q = queue ? macDispatchQueueOf(*queue) : nil;
        if (q == nil) return status::unspecified;
        // The block keeps the queue object alive for as long as the HAL keeps the block.
        std::shared_ptr<Queue> owner = queue;
        AudioDeviceIOBlock io = ^(const ::AudioTimeStamp* inNow, const ::AudioBufferList* input,
                                  const ::AudioTimeStamp* inputTime, ::AudioBufferList* output,
                                  const ::AudioTimeStamp* outputTime) {
          const Nanos now = inNow != nullptr && (inNow->mFlags & kAudioTimeStampHostTimeValid) != 0
                                ? AudioConvertHostTimeToNanos(inNow->mHostTime)
                                : uptimeNanos();
          const AudioTimeStamp in = ourTime(inputTime);
          const AudioTimeStamp out = ourTime(outputTime);
          runAsTaskOf(*owner, [&] {
              block(now, reinterpret_cast<const AudioBufferList*>(input), &in,
                    reinterpret_cast<AudioBufferList*>(output), &out);
          });
        };
        AudioDeviceIOProcID proc = nullptr;
        const OSStatus st = AudioDeviceCreateIOProcIDWithBlock(&proc, device, q, io);
        *outProc = static_cast<IOProcID>(reinterpret_cast<std::uintptr_t>(proc));
        return st;
    }

    OSStatus destroyIOProcID(AudioObjectID device, IOProcID proc) override {
        return AudioDeviceDestroyIOProcID(device, halProc(proc));
    }

    OSStatus deviceStart(AudioObjectID device, IOProcID proc) override {
        return AudioDeviceStart(device, halProc(proc));
    }

    OSStatus deviceStop(AudioObjectID device, IOProcID proc) override {
        return AudioDeviceStop(device, halProc(proc));
    }

    OSStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                 std::uint32_t* outSize) override {
        const ::AudioObjectPropertyAddress a = halAddress(address);
        UInt32 size = 0;
        const OSStatus st = AudioObjectGetPropertyDataSize(object, &a, 0, nullptr, &size);
        *outSize = size;
        return st;
    }

    OSStatus getPropertyData(AudioObjectID object, const PropertyAddress& address,
                             std::uint32_t* ioSize, void* data) override {
        const ::AudioObjectPropertyAddress a = halAddress(address);
        if (!isStringProperty(address.selector)) {
            UInt32 size = *ioSize;
            const OSStatus st = AudioObjectGetPropertyData(object, &a, 0, nullptr, &size, data);
            *ioSize = size;
            return st;
        }
        if (*ioSize < sizeof(StringRef)) return status::badPropertySize;
        CFStringRef string = nullptr;
        UInt32 size = sizeof string;
        const OSStatus st = AudioObjectGetPropertyData(object, &a, 0, nullptr, &size, &string);
        StringRef ref = nullptr;
        if (string != nullptr) {
            // Ours to release, whatever the status says.
            if (st == noErr) ref = keep(utf8Of(string));
            CFRelease(string);
        }
        if (st != noErr) return st;
        std::memcpy(data, &ref, sizeof ref);
        *ioSize = sizeof ref;
        return noErr;
    }

    OSStatus setPropertyData(AudioObjectID object, const PropertyAddress& address,
                             std::uint32_t size, const void* data) override {
        const ::AudioObjectPropertyAddress a = halAddress(address);
        return AudioObjectSetPropertyData(object, &a, 0, nullptr, size, data);
    }

    OSStatus addPropertyListenerBlock(AudioObjectID object, const PropertyAddress& address,
                                      std::shared_ptr<Queue> queue,
                                      ListenerBlock listener) override {
        dispatch_queue_t q = queue ? macDispatchQueueOf(*queue) : nil;
        if (q == nil || !listener) return status::unspecified;
        std::shared_ptr<Queue> owner = queue;
        ListenerBlock run = listener;
        AudioObjectPropertyListenerBlock block = ^(UInt32, const ::AudioObjectPropertyAddress*) {
          runAsTaskOf(*owner, [&run] { (*run)(); });
        };
        const ::AudioObjectPropertyAddress a = halAddress(address);
        const OSStatus st = AudioObjectAddPropertyListenerBlock(object, &a, q, block);
        if (st == noErr) {
            std::lock_guard<std::mutex> g(mutex_);
            listeners_.emplace(ListenerKey{object, address.selector, address.scope, address.element,
                                           queue.get(), listener.get()},
                               block);
        }
        return st;
    }

    OSStatus removePropertyListenerBlock(AudioObjectID object, const PropertyAddress& address,
                                         std::shared_ptr<Queue> queue,
                                         ListenerBlock listener) override {
        dispatch_queue_t q = queue ? macDispatchQueueOf(*queue) : nil;
        if (q == nil) return status::illegalOperation;
        AudioObjectPropertyListenerBlock block = nil;
        {
            std::lock_guard<std::mutex> g(mutex_);
            auto it = listeners_.find(ListenerKey{object, address.selector, address.scope,
                                                  address.element, queue.get(), listener.get()});
            if (it == listeners_.end()) return status::illegalOperation;
            block = it->second;
            listeners_.erase(it);
        }
        // The HAL knows a listener by the block it was given, so the same block goes back.
        const ::AudioObjectPropertyAddress a = halAddress(address);
        return AudioObjectRemovePropertyListenerBlock(object, &a, q, block);
    }

    void releaseString(StringRef string) override {
        if (string == nullptr) return;
        std::unique_ptr<HardwareString> owned;
        std::lock_guard<std::mutex> g(mutex_);
        if (auto it = strings_.find(string); it != strings_.end()) {
            owned = std::move(it->second);
            strings_.erase(it);
        }
    }

  private:
    using ListenerKey = std::tuple<AudioObjectID, FourCC, FourCC, std::uint32_t, const Queue*,
                                   const std::function<void()>*>;

    static AudioDeviceIOProcID halProc(IOProcID proc) {
        return reinterpret_cast<AudioDeviceIOProcID>(static_cast<std::uintptr_t>(proc));
    }

    StringRef keep(std::string text) {
        auto owned = std::make_unique<HardwareString>(HardwareString{std::move(text)});
        StringRef ref = owned.get();
        std::lock_guard<std::mutex> g(mutex_);
        strings_.emplace(ref, std::move(owned));
        return ref;
    }

    std::mutex mutex_;
    std::multimap<ListenerKey, AudioObjectPropertyListenerBlock> listeners_;
    std::map<StringRef, std::unique_ptr<HardwareString>> strings_;
};

}  // namespace

// The HAL runs its callbacks on the queues each call names; nothing else needs the runtime.
std::shared_ptr<AudioHardware> makeMacAudioHardware(std::shared_ptr<Dispatch>) {
    return std::make_shared<MacAudioHardware>();
}

}  // namespace kelvora
