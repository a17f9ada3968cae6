// GSM 06.10 full-rate speech in a WAV (format 0x31): blocks of 65 bytes, each two
// frames of 160 samples packed as Microsoft packs them, decoded by the system's libgsm
// (Debian's libgsm1), loaded when first needed as the MP3 encoder is. Its frames carry
// the decoder's state from one to the next, so a block decodes to ffmpeg's samples only
// after every block before it.
//
// Threads: the library is loaded once, under the compiler's lock for statics; a decoder
// is used by one thread at a time, allocates only when made (starting again included)
// and takes no lock.

#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace lk
{

class GsmDecoder
{
public:
    static constexpr int blockBytes = 65;
    static constexpr int blockFrames = 320;

    /** Whether the system's libgsm can be loaded (without it no GSM file is read). */
    static bool available();

    /** A decoder at the start of a stream; null when the library cannot be loaded. */
    static std::unique_ptr<GsmDecoder> create();

    ~GsmDecoder();

    /** Back to the state at the start of a stream, allocating nothing. */
    void restart() noexcept;

    /** Decodes the next block into blockFrames 16-bit samples; false when its frames
        do not decode. */
    bool decodeBlock (const juce::uint8* block, juce::int16* samples) noexcept;

private:
    struct Library;

    explicit GsmDecoder (const Library& library) noexcept : gsm (library) {}

    const Library& gsm;
    void* state = nullptr;
    void* atTheStart = nullptr;     // a state as made, copied over the one in use to start again
    size_t stateBytes = 0;

    void* makeState() const;

    JUCE_DECLARE_NON_COPYABLE (GsmDecoder)
};

} // namespace lk
