#include "Mp3Writer.h"

#include <dlfcn.h>

#include <cmath>

namespace lk
{

namespace
{
    // LAME's own values for the settings the writer passes.
    constexpr int lameModeJointStereo = 1;
    constexpr int lameModeMono        = 3;
    constexpr int lameVbrOff          = 0;
    constexpr int lameQuality         = 2;

    // LAME's worst case of output bytes for one call, beyond 1.25 bytes a sample.
    constexpr std::size_t worstCaseExtra = 7200;

    // The largest tag frame LAME can hand back.
    constexpr std::size_t tagBufferSize = 0x24000;

    const char* const couldNotStart = "The mp3 encoder would not start.";

    template <typename Function>
    bool find (void* library, const char* name, Function& function)
    {
        function = reinterpret_cast<Function> (dlsym (library, name));
        return function != nullptr;
    }
}

//==============================================================================
Mp3Writer::Lame::~Lame()
{
    if (library != nullptr)
        dlclose (library);
}

std::unique_ptr<Mp3Writer::Lame> Mp3Writer::Lame::load (const char* libraryName)
{
    if (libraryName == nullptr)
        return {};

    auto* handle = dlopen (libraryName, RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
        return {};

    auto lame = std::make_unique<Lame>();
    lame->library = handle;   // closed by the destructor if a call is missing

    const bool complete = find (handle, "lame_init", lame->init)
                       && find (handle, "lame_set_in_samplerate", lame->setInSampleRate)
                       && find (handle, "lame_set_out_samplerate", lame->setOutSampleRate)
                       && find (handle, "lame_set_num_channels", lame->setNumChannels)
                       && find (handle, "lame_set_mode", lame->setMode)
                       && find (handle, "lame_set_VBR", lame->setVbr)
                       && find (handle, "lame_set_brate", lame->setBitRate)
                       && find (handle, "lame_set_quality", lame->setQuality)
                       && find (handle, "lame_set_bWriteVbrTag", lame->setWriteVbrTag)
                       && find (handle, "lame_init_params", lame->initParams)
                       && find (handle, "lame_encode_buffer_ieee_float", lame->encodeBufferIeeeFloat)
                       && find (handle, "lame_encode_flush", lame->encodeFlush)
                       && find (handle, "lame_get_lametag_frame", lame->getLameTagFrame)
                       && find (handle, "lame_close", lame->close);

    if (! complete)
        return {};

    find (handle, "lame_get_encoder_delay", lame->getEncoderDelay);
    return lame;
}

const Mp3Writer::Lame* Mp3Writer::Lame::system()
{
    // A function-local static is initialised once, under the compiler's own lock.
    static const std::unique_ptr<Lame> systemLame = load ("libmp3lame.so.0");
    return systemLame.get();
}

//==============================================================================
Mp3Writer::Mp3Writer (juce::OutputStream* stream, double rate, int channels, int kbps)
    : Mp3Writer (stream, rate, channels, kbps, Lame::system())
{
}

Mp3Writer::Mp3Writer (juce::OutputStream* stream, double rate, int channels, int kbps, const Lame* lameToUse)
    : juce::AudioFormatWriter (stream, "MP3", rate,
                               juce::AudioChannelSet::canonicalChannelSet (juce::jlimit (1, 2, channels)), 16),
      lame (lameToUse)
{
    usesFloatingPointData = true;

    if (lame == nullptr)
    {
        error = couldNotStart;
        return;
    }

    auto* state = lame->init();

    if (state == nullptr)
    {
        error = couldNotStart;
        return;
    }

    const auto hz = (int) std::lround (rate);
    const auto channelCount = (int) numChannels;

    // LAME answers a rate it cannot write by resampling to one it can; the
    // file must be at the rate asked, so a refused setting refuses the lot.
    const bool accepted = lame->setInSampleRate (state, hz) >= 0
                        && lame->setOutSampleRate (state, hz) >= 0
                        && lame->setNumChannels (state, channelCount) >= 0
                        && lame->setMode (state, channelCount == 1 ? lameModeMono : lameModeJointStereo) >= 0
                        && lame->setVbr (state, lameVbrOff) >= 0
                        && lame->setBitRate (state, kbps) >= 0
                        && lame->setQuality (state, lameQuality) >= 0
                        && lame->setWriteVbrTag (state, 1) >= 0;

    if (! accepted || lame->initParams (state) < 0)
    {
        lame->close (state);
        error = "The mp3 encoder would not accept " + juce::String (kbps) + " kbps at "
              + juce::String (rate / 1000.0, 1) + " kHz.";
        return;
    }

    encoder = state;
    dataStart = output != nullptr ? output->getPosition() : 0;
}

int Mp3Writer::encoderDelay() const
{
    if (encoder == nullptr || lame->getEncoderDelay == nullptr)
        return -1;

    return lame->getEncoderDelay (encoder);
}

Mp3Writer::~Mp3Writer()
{
    flush();

    if (encoder != nullptr)
    {
        lame->close (encoder);
        encoder = nullptr;
    }

    mp3Buffer.free();
    mp3BufferSize = 0;
}

bool Mp3Writer::ensureBuffer (std::size_t needed)
{
    if (mp3BufferSize >= needed)
        return true;

    // The old contents are never needed again, so nothing is copied.
    mp3Buffer.free();
    mp3Buffer.malloc (needed);
    mp3BufferSize = mp3Buffer != nullptr ? needed : 0;
    return mp3Buffer != nullptr;
}

bool Mp3Writer::write (const int** samples, int numSamples)
{
    if (encoder == nullptr)
        return false;

    if (samples == nullptr || numSamples <= 0)
        return true;

    auto* left = reinterpret_cast<const float*> (samples[0]);
    auto* right = numChannels >= 2 && samples[1] != nullptr ? reinterpret_cast<const float*> (samples[1]) : left;

    if (left == nullptr)
        return true;

    const auto needed = (std::size_t) (1.25 * numSamples) + worstCaseExtra;

    if (! ensureBuffer (needed))
        return false;

    const auto produced = lame->encodeBufferIeeeFloat (encoder, left, right, numSamples,
                                                        mp3Buffer, (int) juce::jmin (mp3BufferSize, (std::size_t) 0x7fffffff));

    if (produced < 0)
        return false;

    if (produced == 0)
        return true;

    return output != nullptr && output->write (mp3Buffer, (std::size_t) produced);
}

bool Mp3Writer::flush()
{
    if (encoder == nullptr || flushed)
        return true;

    flushed = true;

    if (! ensureBuffer (worstCaseExtra))
        return false;

    const auto produced = lame->encodeFlush (encoder, mp3Buffer, (int) juce::jmin (mp3BufferSize, (std::size_t) 0x7fffffff));

    // A negative count is the encoder failing: the last frames are lost, so
    // the file is incomplete and must not be reported as written.
    if (produced < 0)
        return false;

    if (output == nullptr)
        return true;

    if (produced > 0 && ! output->write (mp3Buffer, (std::size_t) produced))
        return false;

    juce::HeapBlock<unsigned char> tag (tagBufferSize);
    const auto tagSize = lame->getLameTagFrame (encoder, tag, tagBufferSize);

    if (tagSize >= 1 && tagSize <= tagBufferSize)
    {
        // Only a stream that can seek gets its placeholder replaced; the
        // placeholder left in place still decodes as a silent frame.
        const auto end = output->getPosition();

        if (output->setPosition (dataStart))
        {
            output->write (tag, tagSize);
            output->setPosition (end);
        }
    }

    output->flush();

    // A file stream keeps its last bytes in a buffer until this flush, and
    // reports a failure to write them only through its status.
    if (auto* file = dynamic_cast<juce::FileOutputStream*> (output))
        return file->getStatus().wasOk();

    return true;
}

} // namespace lk
