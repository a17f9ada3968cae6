// A damaged FLAC for the tests: one made by sox with one frame's CRC-16 changed, so
// that frame does not decode, and where a read meets the damage.

#pragma once

#include "TakeReading.h"

#include "Ffmpeg.h"
#include "LyingFiles.h"
#include "UnitHelpers.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace lkunit
{

/** Tone bursts over a faint hiss: something every stage has to work on. */
inline float speechLike (int i)
{
    const auto hiss = 0.001f * (float) std::sin (i * 1.7) * (float) std::sin (i * 0.31);
    const auto word = (i / 11025) % 2 == 0 ? 0.3f * (float) std::sin (i * 0.05) : 0.0f;
    return word + hiss;
}

/** A 16-bit FLAC by sox, and the same with one frame's CRC-16 changed (that frame's
    audio cannot be trusted, so it does not decode), or every frame's whose number leaves
    damagedFrame over a multiple of damageEvery; empty files when sox is missing. */
struct DamagedFlac
{
    static constexpr int speechSamples = 4 * 44100;
    static constexpr int damagedFrame = 12;

    lkunit::TempFolder temp;
    juce::File good, damaged;
    juce::int64 damageStart = 0, damageEnd = 0;   // from the first place reads fail to the end of the last

    explicit DamagedFlac (int samples = speechSamples, int damageEvery = 0)
    {
        const auto source = lkunit::writeWav (temp.folder.getChildFile ("source.wav"), samples, speechLike);
        const auto sox = lkunit::findProgram ("sox");
        good = temp.folder.getChildFile ("good.flac");
        juce::String output;

        if (! sox.existsAsFile()
            || ! lkunit::runProgram ({ sox.getFullPathName(), source.getFullPathName(), "-b", "16", good.getFullPathName() }, output))
            return;

        source.deleteFile();
        juce::MemoryBlock data;
        good.loadFileAsData (data);
        size_t metadataBytes = 0;
        auto frames = lkunit::flacFrames (data, metadataBytes);

        if (frames.size() <= (size_t) damagedFrame + 2)
            return;

        juce::MemoryOutputStream out;
        out.write (data.getData(), metadataBytes);

        for (size_t k = 0; k < frames.size(); ++k)
        {
            auto frame = frames[k];

            if (k == (size_t) damagedFrame || (damageEvery > 0 && k > (size_t) damagedFrame
                                                && (k - (size_t) damagedFrame) % (size_t) damageEvery == 0))
                frame[frame.getSize() - 1] = (char) (frame[frame.getSize() - 1] ^ 0x5a);

            out.write (frame.getData(), frame.getSize());
        }

        damaged = temp.folder.getChildFile ("damaged.flac");
        damaged.replaceWithData (out.getData(), out.getDataSize());
        findDamage();
    }

    /** Where the reads of the damaged file fail, found as a pass would meet it. */
    void findDamage()
    {
        auto reader = lk::openTakeReader (damaged);

        if (reader == nullptr)
        {
            damaged.deleteFile();
            return;
        }

        juce::AudioBuffer<float> one (1, 64);

        for (juce::int64 at = 0; at < reader->lengthInSamples; at += 64)
        {
            auto fresh = lk::openTakeReader (damaged);
            const auto read = fresh->read (&one, 0, 64, at, true, false);

            if (! read && damageEnd == 0)
                damageStart = at, damageEnd = at + 64;
            else if (! read)
                damageEnd = at + 64;
        }

        if (damageEnd == 0)
            damaged.deleteFile(); // no damage a read meets: nothing to test with
    }

    bool ok() const     { return damaged.existsAsFile(); }

    /** A take of the file laid at the end of the chapter. */
    static void append (lk::Chapter& chapter, const juce::File& file)
    {
        auto reader = lk::openTakeReader (file);
        ASSERT_NE (reader, nullptr) << file.getFileName();
        const auto length = reader->lengthInSamples;
        const auto at = chapter.length();
        chapter.replaceRange (at, at, chapter.addTake (file, std::move (reader), nullptr), 0, length);
    }
};

} // namespace lkunit
