/*
 * Turns the compressed blocks of a WAV into float samples on demand, holding one decoded block at
 * a time. readSamples() works out which block a frame lies in, has it decoded if it is not the one
 * held, and copies frames out of it until the request is met. Blocks that stand alone go straight
 * to decodeBlock(); those that depend on earlier ones go through decodeOnUpTo(), which keeps the
 * decoder's state in step with nextInStream. A failure leaves its frame in failedAt, from which
 * readFailure() makes its sentence.
 */
#include "CodedSampleReader.h"


namespace lk
{

CodedSampleReader::CodedSampleReader (juce::InputStream* stream, const PcmLayout& layout)
    : juce::AudioFormatReader (stream, layout.formatName()),
      samples (layout)
{
    sampleRate = layout.sampleRate;
    numChannels = (unsigned int) layout.channels;
    bitsPerSample = 16;
    // The decoders give 16-bit samples, but readSamples() writes floats into the int pointers it
    // is given; this flag is how callers know to read them so.
    usesFloatingPointData = true;
    lengthInSamples = layout.frames;

    block.allocate ((size_t) juce::jmax (1, layout.blockBytes), true);
    decoded.allocate ((size_t) juce::jmax (1, layout.blockFrames) * (size_t) juce::jmax (1, layout.channels), true);

    // A null decoder is what isOpen() reports for a GSM file, and decodeBlock() fails on it too.
    if (layout.coding == HeaderCheck::Coding::gsm610)
        gsm = GsmDecoder::create();
}

ReadFailure CodedSampleReader::readFailure() const
{
    // Frame 0 can fail, so "no failure" is -1. A later good read does not clear failedAt.
    if (failedAt < 0)
        return {};

    if (failedAtEnd)
        return { ReadFailure::Kind::cutShort,
                 "The WAV file ends at " + describeTime (failedAt, sampleRate) + ", before the "
                     + describeTime (lengthInSamples, sampleRate) + " its header counts.", {} };

    return { ReadFailure::Kind::damaged,
             "The WAV file is damaged at " + describeTime (failedAt, sampleRate) + ": its audio there cannot be read.", {} };
}

juce::int64 CodedSampleReader::blocksCounted() const noexcept
{
    return samples.blockFrames > 0 ? (samples.frames + samples.blockFrames - 1) / samples.blockFrames : 0;
}

bool CodedSampleReader::decodeBlock (juce::int64 index)
{
    const auto start = index * (juce::int64) samples.blockBytes;
    // The last block may be short: with blocks of 1024 bytes and 2500 bytes of audio, block 2
    // starts at 2048 and wants 452. Block 3 would want less than nothing, and fails below as past
    // the end.
    const auto wanted = (int) juce::jmin ((juce::int64) samples.blockBytes, samples.audioBytes - start);
    const auto at = index * (juce::int64) samples.blockFrames;
    auto got = 0;

    if (wanted > 0 && input->setPosition (samples.audioStart + start))
        got = juce::jmax (0, input->read (block.get(), wanted));

    // The samples decoded earlier are untouched here, so decodedBlock still names them rightly and
    // is left as it is.
    if (wanted <= 0 || got < wanted)
    {
        failedAt = at;
        failedAtEnd = true;
        return false;
    }

    auto ok = false;
    auto frames = 0;

    switch (samples.coding)
    {
        case HeaderCheck::Coding::imaAdpcm:
            frames = adpcm::imaBlockFrames (wanted, samples.channels);
            ok = adpcm::decodeImaBlock (block.get(), wanted, samples.channels, decoded.get());
            break;

        case HeaderCheck::Coding::msAdpcm:
            frames = adpcm::msBlockFrames (wanted, samples.channels);
            ok = adpcm::decodeMsBlock (block.get(), wanted, samples.channels, decoded.get());
            break;

        case HeaderCheck::Coding::yamahaAdpcm:
            frames = adpcm::yamahaFrames (wanted, samples.channels);
            // Gives no result of its own, so success is judged by the frame count. It moves the
            // state in yamaha on, which is why blocks must come here in order.
            adpcm::decodeYamaha (block.get(), wanted, samples.channels, yamaha, decoded.get());
            ok = frames > 0;
            break;

        case HeaderCheck::Coding::gsm610:
            frames = GsmDecoder::blockFrames;
            ok = gsm != nullptr && wanted == GsmDecoder::blockBytes && gsm->decodeBlock (block.get(), decoded.get());
            break;

        // Named one by one rather than by a default, so a compiler can warn of a coding added
        // later. None is decoded here: ok stays false and the read fails as damaged.
        case HeaderCheck::Coding::framework:
        case HeaderCheck::Coding::float64LittleEndian:
        case HeaderCheck::Coding::float64BigEndian:
        case HeaderCheck::Coding::muLaw:
        case HeaderCheck::Coding::aLaw:
        case HeaderCheck::Coding::integerLittleEndian:
        case HeaderCheck::Coding::float32LittleEndian:
            break;
    }

    if (! ok)
    {
        failedAt = at;
        failedAtEnd = false;
        // The decoder may have written part of the buffer, so no block may be taken as held.
        decodedBlock = -1;
        return false;
    }

    decodedBlock = index;
    decodedFrames = frames;
    return true;
}

bool CodedSampleReader::carriesState() const noexcept
{
    return samples.coding == HeaderCheck::Coding::gsm610 || samples.coding == HeaderCheck::Coding::yamahaAdpcm;
}

bool CodedSampleReader::decodeOnUpTo (juce::int64 index)
{
    // With block 5 just decoded, nextInStream is 6: asking for 8 decodes 6, 7 and 8, while asking
    // for 3 starts over and decodes 0 to 3. After a failure it holds the largest value, so this
    // branch is taken whatever the index.
    if (index < nextInStream)
    {
        if (gsm != nullptr)
            gsm->restart();

        yamaha.restart();
        nextInStream = 0;
    }

    while (nextInStream <= index)
    {
        const auto next = nextInStream;

        // A failed block leaves the state part way: the next read starts again from the first.
        nextInStream = std::numeric_limits<juce::int64>::max();

        if (! decodeBlock (next))
            return false;

        nextInStream = next + 1;
    }

    return true;
}

bool CodedSampleReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                     juce::int64 startSampleInFile, int numSamples)
{
    // Also shortens numSamples to what the file holds, so the loop below never asks for a frame
    // past lengthInSamples.
    clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                       numSamples, lengthInSamples);

    const auto channels = samples.channels;

    while (numSamples > 0)
    {
        const auto index = startSampleInFile / samples.blockFrames;

        if (index != decodedBlock)
        {
            const auto ok = carriesState() ? decodeOnUpTo (index) : decodeBlock (index);

            if (! ok)
                return false;
        }

        // With 505 frames to a block, frame 1200 is in block 2 (which starts at 1010), at first =
        // 190; at most 315 frames come from this block, and the loop goes on in the next.
        const auto first = (int) (startSampleInFile - index * samples.blockFrames);
        const auto frames = juce::jmin (numSamples, decodedFrames - first);

        // A block holding fewer frames than counted is one the header lies about.
        if (frames <= 0)
        {
            failedAt = startSampleInFile;
            failedAtEnd = false;
            return false;
        }

        for (int ch = 0; ch < numDestChannels; ++ch)
        {
            if (destChannels[ch] == nullptr)
                continue;

            auto* dest = reinterpret_cast<float*> (destChannels[ch]) + startOffsetInDestBuffer;

            // A destination past the file's channels is given silence.
            if (ch >= channels)
            {
                juce::FloatVectorOperations::clear (dest, frames);
                continue;
            }

            // The samples are interleaved: frame 190 of the second of two channels is at 190 * 2 +
            // 1 = 381, and the next frame's is two further on.
            const auto* from = decoded.get() + first * channels + ch;

            for (int i = 0; i < frames; ++i, from += channels)
                dest[i] = (float) *from * (1.0f / 32768.0f);
        }

        startOffsetInDestBuffer += frames;
        startSampleInFile += frames;
        numSamples -= frames;
    }

    return true;
}

} // namespace lk
