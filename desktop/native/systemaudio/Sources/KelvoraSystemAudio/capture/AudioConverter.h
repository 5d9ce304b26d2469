#pragma once
// The audio converter: any linear PCM the tap may deliver to 16-bit integer mono, all
// channels mixed down, at another rate. It pulls its input through an input block and keeps
// its resampling state from one conversion to the next, so a stream converted callback by
// callback comes out as if converted in one piece.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "capture/AudioFormat.h"
#include "capture/PCMBuffer.h"

namespace kelvora {

// What an input block says about the buffer it gives.
enum class InputStatus { haveData = 0, noDataNow = 1, endOfStream = 2 };

// How a conversion ended.
enum class ConvertStatus { haveData, inputRanDry, endOfStream, error };

// A non-owning reference to a callable `const PCMBuffer*(InputStatus&)`, so that handing
// the block to the converter never allocates. Valid while the callable lives.
class InputBlock {
  public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, InputBlock>>>
    InputBlock(F&& f)  // NOLINT: implicit on purpose, a lambda converts in place
        : object_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, InputStatus& s) -> const PCMBuffer* {
              return (*static_cast<std::remove_reference_t<F>*>(o))(s);
          }) {}

    const PCMBuffer* operator()(InputStatus& status) const { return call_(object_, status); }

  private:
    void* object_;
    const PCMBuffer* (*call_)(void*, InputStatus&);
};

struct ConvertResult {
    ConvertStatus status = ConvertStatus::haveData;
    const char* error = nullptr;  // static text, set exactly when the conversion failed
};

class AudioConverter {
  public:
    virtual ~AudioConverter() = default;

    virtual const AudioFormat& inputFormat() const = 0;
    virtual const AudioFormat& outputFormat() const = 0;

    // Fills `output` from frame 0 with up to its capacity and sets its frame length. Pulls
    // input until the block says there is none now (or the output is full); what the output
    // cannot take stays in the converter for the next call.
    virtual ConvertResult convert(PCMBuffer& output, InputBlock input) = 0;

    // Output frames owed for the input taken so far: the converter's delay.
    virtual double delayFrames() const = 0;
};

// The converter for this pair, or null when it cannot be converted: the output must be 16-bit
// integer mono; both rates must be usable (1000...768000 Hz).
std::unique_ptr<AudioConverter> makeAudioConverter(const AudioFormat& from, const AudioFormat& to);

}  // namespace kelvora
