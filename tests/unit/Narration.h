// Narration for the tests, spoken by espeak-ng and resampled to 44.1 kHz by sox (both
// from scripts/deps), so that where its words start and end is known without any
// speech detector of the program's; and room tone to lay it over.

#pragma once

#include "Chapter.h"
#include "Ffmpeg.h"
#include "UnitHelpers.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lkunit
{

/** Some sentences spoken at 44.1 kHz, trimmed to their first and last sample above
    -80 dB (espeak-ng leaves digital silence at both ends). sox dithers what it resamples
    with the same noise every run (-R), so the same text gives the same samples. Empty
    when either program is missing or fails. */
inline std::vector<float> spokenWords (const juce::String& text, const juce::File& folder)
{
    const auto espeak = findProgram ("espeak-ng"), sox = findProgram ("sox");
    const auto spoken = folder.getChildFile ("spoken.wav"), resampled = folder.getChildFile ("spoken44.wav");
    juce::String ignored;

    if (! espeak.existsAsFile() || ! sox.existsAsFile()
        || ! runProgram ({ espeak.getFullPathName(), "-v", "en", "-w", spoken.getFullPathName(), text }, ignored)
        || ! runProgram ({ sox.getFullPathName(), "-R", spoken.getFullPathName(), "-r", "44100", resampled.getFullPathName() },
                         ignored))
        return {};

    auto reader = openReader (resampled);

    if (reader == nullptr || reader->lengthInSamples <= 0)
        return {};

    juce::AudioBuffer<float> audio (1, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, false);

    const auto* x = audio.getReadPointer (0);
    const auto n = audio.getNumSamples();
    int first = 0, last = n - 1;

    while (first < n && std::abs (x[first]) <= 1.0e-4f)
        ++first;

    while (last > first && std::abs (x[last]) <= 1.0e-4f)
        --last;

    return first < last ? std::vector<float> (x + first, x + last + 1) : std::vector<float>();
}

/** Room tone of an RMS of db over length samples at 44.1 kHz: "white" is uniform noise
    drawn in order from juce::Random (1234); "pinknoise" and "brownnoise" are sox's.
    Empty when sox is missing or fails. */
inline std::vector<float> roomTone (const juce::String& kind, int length, double db, const juce::File& folder)
{
    std::vector<float> tone ((size_t) std::max (0, length));

    if (kind == "white")
    {
        juce::Random random (1234);
        const auto amplitude = (float) (std::sqrt (3.0) * std::pow (10.0, db / 20.0));

        for (auto& x : tone)
            x = amplitude * (random.nextFloat() * 2.0f - 1.0f);

        return tone;
    }

    const auto sox = findProgram ("sox");
    const auto file = folder.getChildFile ("room.wav");
    juce::String ignored;

    if (! sox.existsAsFile()
        || ! runProgram ({ sox.getFullPathName(), "-R", "-r", "44100", "-n", "-b", "32", "-e", "floating-point",
                           file.getFullPathName(), "synth", juce::String (length) + "s", kind }, ignored))
        return {};

    auto reader = openReader (file);

    if (reader == nullptr || reader->lengthInSamples < length)
        return {};

    juce::AudioBuffer<float> made (1, length);
    reader->read (&made, 0, length, 0, true, false);

    double squares = 0.0;

    for (int i = 0; i < length; ++i)
        squares += (double) made.getSample (0, i) * made.getSample (0, i);

    const auto gain = std::pow (10.0, db / 20.0) / std::sqrt (squares / std::max (1, length));

    for (int i = 0; i < length; ++i)
        tone[(size_t) i] = (float) (made.getSample (0, i) * gain);

    return tone;
}

/** Narrations that open and close on soft sounds: a fricative, a breath, the burst
    after a stop's closure, a sibilant's hiss. */
inline const std::vector<juce::String>& softEdgedNarrations()
{
    static const std::vector<juce::String> texts {
        "Chapter three. She sells sea shells by the sea shore, and the tide comes in. "
        "Nobody hears it but the gulls, who wait, softly.",
        "Hush. The lamps go out along the street, one by one, until the town is dark. "
        "Everything stops at last.",
        "Fifty feet of frost lay over the field that morning, white and still. "
        "The wind came up from the river, fading into a whispered hiss.",
        "Shh, the house sleeps. The clock ticks in the hall, the stairs creak once, "
        "and so does the cat.",
    };
    return texts;
}

/** A chapter of one raw segment over the whole of a file. */
struct FileChapter
{
    FileChapter (const juce::File& file, double rate, int channels)
    {
        chapter.rate = rate;
        chapter.channels = channels;
        auto reader = lkunit::openReader (file);

        if (reader != nullptr)
        {
            const auto length = reader->lengthInSamples;
            const auto take = chapter.addTake (file, std::move (reader), nullptr);
            chapter.replaceRange (0, 0, take, 0, length, false);
        }
    }

    lk::Chapter chapter;
};

} // namespace lkunit
