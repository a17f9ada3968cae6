// The program's MP3 encoder: a juce::AudioFormatWriter over the LAME library,
// which is loaded at run time so that the program starts without it.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>
#include <memory>

namespace lk
{

/** LAME's encoder state; only ever handled through a pointer. */
struct LameState;

/** Writes floating-point samples as a constant-bit-rate MP3.

    The writer never fails as an object: the owner tests `encoder` after making
    it and, when that is null, shows `error` and deletes the writer (which also
    deletes the stream). When it is finished (the first flush(), at the latest
    the destructor) LAME's tag frame is written back over the placeholder frame
    at the start of the MP3 data, so the owner must delete the writer before it
    moves or reads the file.
*/
class Mp3Writer : public juce::AudioFormatWriter
{
public:
    /** The LAME calls the writer needs, found in a shared library at run time. */
    struct Lame
    {
        using Init          = LameState* (*) ();
        using SetInt        = int (*) (LameState*, int);
        using InitParams    = int (*) (LameState*);
        using EncodeFloat   = int (*) (LameState*, const float*, const float*, int, unsigned char*, int);
        using EncodeFlush   = int (*) (LameState*, unsigned char*, int);
        using GetTagFrame   = std::size_t (*) (const LameState*, unsigned char*, std::size_t);
        using GetInt        = int (*) (const LameState*);
        using Close         = int (*) (LameState*);

        Init        init = nullptr;
        SetInt      setInSampleRate = nullptr, setOutSampleRate = nullptr, setNumChannels = nullptr,
                    setMode = nullptr, setVbr = nullptr, setBitRate = nullptr, setQuality = nullptr,
                    setWriteVbrTag = nullptr;
        InitParams  initParams = nullptr;
        EncodeFloat encodeBufferIeeeFloat = nullptr;
        EncodeFlush encodeFlush = nullptr;
        GetTagFrame getLameTagFrame = nullptr;
        GetInt      getEncoderDelay = nullptr;   // may be missing: the delay is then not known
        Close       close = nullptr;

        Lame() = default;
        ~Lame();

        /** Opens the named library and finds every call; null when the library
            or any one of the calls is missing (but getEncoderDelay, which may be).
        */
        static std::unique_ptr<Lame> load (const char* libraryName);

        /** The system's libmp3lame, loaded on first use and kept for the rest of
            the process; safe to call from any thread. Null when it is missing.
        */
        static const Lame* system();

    private:
        void* library = nullptr;

        JUCE_DECLARE_NON_COPYABLE (Lame)
    };

    /** Encodes at kbps (0 lets the encoder choose) with the system's LAME. */
    Mp3Writer (juce::OutputStream* stream, double rate, int channels, int kbps);

    /** Encodes with the given LAME calls, which must outlive the writer; a null
        `lame` gives a writer whose encoder did not start.
    */
    Mp3Writer (juce::OutputStream* stream, double rate, int channels, int kbps, const Lame* lame);

    ~Mp3Writer() override;

    /** samples[0] (and samples[1] for two channels) are floats in -1..1. */
    bool write (const int** samples, int numSamples) override;

    /** Ends the encoding and places the tag frame; later calls do nothing. */
    bool flush() override;

    /** The running encoder; null when it did not start or refused its settings. */
    LameState* encoder = nullptr;

    /** Why the encoder is not running, as a sentence for the user; empty otherwise. */
    juce::String error;

    /** The samples of silence the encoder puts before the audio, as the file's LAME tag
        will say; -1 when it did not start or does not tell. */
    int encoderDelay() const;

private:
    const Lame* lame = nullptr;
    juce::HeapBlock<unsigned char> mp3Buffer;
    std::size_t mp3BufferSize = 0;
    juce::int64 dataStart = 0;
    bool flushed = false;

    bool ensureBuffer (std::size_t needed);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Mp3Writer)
};

} // namespace lk
