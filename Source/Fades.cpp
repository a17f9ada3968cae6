#include "Fades.h"

#include "AudioFormats.h"
#include "Chapter.h"
#include "ChapterReaders.h"
#include "FileWriting.h"
#include "Peaks.h"
#include "TakeReading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lk::fades
{

using juce::int64;

namespace
{
    bool continues (const Segment& before, const Segment& after) noexcept
    {
        return before.take >= 0 && after.take == before.take && after.start == before.start + before.len;
    }

    const juce::String readBackMessage = "The rendered audio was written but could not be read back.";

    /** The edit list with the clip before the join going on past it in its take, so that
        nothing is joined there. */
    std::vector<Segment> playedOnPast (const std::vector<Segment>& list, int64 join, int64 length)
    {
        std::vector<Segment> played;
        int64 position = 0;

        for (auto& s : list)
        {
            if (position >= join)
                break;

            played.push_back (s);
            position += s.len;
        }

        jassert (position == join && ! played.empty()); // a join lies where two segments meet
        auto on = played.back();
        on.start += on.len;
        on.len = length;
        played.push_back (on);
        return played;
    }

    /** The edit list with the clip after the join begun earlier in its take, from the
        chapter's start, so that nothing is joined there. */
    std::vector<Segment> begunBefore (const std::vector<Segment>& list, int64 join)
    {
        std::vector<Segment> begun;
        int64 position = 0;

        for (auto& s : list)
        {
            if (position == join && begun.empty())
            {
                auto before = s;
                before.start -= join;
                before.len = join;
                begun.push_back (before);
            }

            if (position >= join)
                begun.push_back (s);

            position += s.len;
        }

        return begun;
    }

    /** Renders both sides of a join as they play with nothing joined there: the clip
        before it over [join - count, join) and the clip after it over [join, join + count).
        The chapter's render smooths the join, and a crossfade that takes its place must not
        take that smoothing in with it: a short one would begin and end in the middle of it.
        Reads through a copy of its own; false with the read's sentence when one failed. */
    bool renderSides (const Chapter& chapter, const std::vector<Segment>& list, int64 join, int count,
                      juce::AudioBuffer<float>& outgoing, juce::AudioBuffer<float>& incoming, juce::String& error)
    {
        auto copy = copyForReading (chapter);

        if (copy == nullptr)
        {
            // No copy of its own to be had: the chapter as it plays, join and all.
            const ChapterReaders source (chapter, 1);
            source[0].read (outgoing, count, join - count);
            source[0].read (incoming, count, join);
            error = source.readFailure();
            return error.isEmpty();
        }

        {
            const juce::ScopedLock sl (copy->lock);
            copy->segments = playedOnPast (list, join, count);
        }

        copy->read (outgoing, count, join - count);

        {
            const juce::ScopedLock sl (copy->lock);
            copy->segments = begunBefore (list, join);
        }

        copy->read (incoming, count, join);

        if (copy->failedReadCount() != 0)
        {
            error = copy->latestReadFailure();
            return false;
        }

        return true;
    }

    /** The gain of sample i of a linear fade n samples long: a straight line that reaches
        full level (or silence) exactly at the last sample. */
    double fadeGain (int64 i, int64 n, bool fadeIn) noexcept
    {
        if (n < 2)
            return fadeIn ? 1.0 : 0.0;

        const auto t = juce::jlimit (0.0, 1.0, (double) i / (double) (n - 1));
        return fadeIn ? t : 1.0 - t;
    }
}

//==============================================================================
Join findJoin (const std::vector<Segment>& segments, int64 from, int64 to)
{
    Join join;

    if (from >= to || segments.size() < 2)
        return join;

    int64 position = 0;

    for (size_t i = 0; i + 1 < segments.size(); ++i)
    {
        position += segments[i].len;
        const auto& a = segments[i];
        const auto& b = segments[i + 1];

        if (a.take < 0 || b.take < 0 || continues (a, b))
            continue;

        if (! (from < position && position < to))
            continue;

        if (join.found)
            return { false, true };

        join.found = true;
        join.joinPos = position;

        // The clip before the join, walked back through the entries it is held in.
        auto start = position;
        for (size_t k = i + 1; k-- > 0;)
        {
            start -= segments[k].len;
            join.leftMastered = join.leftMastered || segments[k].mastered;

            if (k == 0 || ! continues (segments[k - 1], segments[k]))
                break;
        }

        join.leftStart = start;
        join.leftLen = position - start;

        for (size_t k = i + 1; k < segments.size(); ++k)
        {
            join.rightLen += segments[k].len;
            join.rightMastered = join.rightMastered || segments[k].mastered;

            if (k + 1 >= segments.size() || ! continues (segments[k], segments[k + 1]))
                break;
        }
    }

    return join;
}

Plan planCrossfade (const std::vector<Segment>& segments, int64 from, int64 to)
{
    Plan plan;
    const auto join = findJoin (segments, from, to);

    if (join.moreThanOne)
    {
        plan.error = "The selection covers more than one join. Select across just the one pair of clips you want crossfaded.";
        return plan;
    }

    if (! join.found)
    {
        plan.error = "Select across the point where two clips meet, with some of each side inside the selection, "
                     "and that join is what gets crossfaded.";
        return plan;
    }

    plan.join = join.joinPos;

    // Symmetrical: the shorter side of the selection, and the clip after the join keeps
    // at least one sample of its own.
    auto half = std::min (join.joinPos - from, to - join.joinPos);
    half = std::min (half, join.leftLen);
    half = std::min (half, join.rightLen - 1);

    if (half > 1)
        plan.half = half;
    else
        plan.error = "There is not enough of both clips inside the selection to crossfade. Select a little more of each side.";

    return plan;
}

//==============================================================================
int adoptTake (Chapter& chapter, const juce::File& file, int64& length, juce::String& error)
{
    juce::AudioFormatManager formats;
    lk::registerReadableFormats (formats);
    auto reader = openTakeReader (formats, file);

    if (reader == nullptr)
    {
        error = readBackMessage;
        return -1;
    }

    auto peaks = Peaks::forTake (file, *reader);
    length = reader->lengthInSamples;
    return chapter.addTake (file, std::move (reader), std::move (peaks));
}

bool applyFade (Chapter& chapter, const juce::File& folder, int64 from, int64 to, bool fadeIn, juce::String& error)
{
    // A range reaching before the chapter is held to its start, so every piece lands
    // where it was.
    from = std::max ((int64) 0, from);

    if (to - from < 2)
    {
        error = "Select the stretch the fade should happen over.";
        return false;
    }

    const auto pieces = chapter.extract (from, to);
    const auto file = nextIntermediate (chapter, folder);
    const auto channels = std::max (1, (int) chapter.channels);
    const auto n = to - from;

    {
        auto writer = createFloatWavWriter (file, chapter.rate, channels, error);

        if (writer == nullptr)
            return false;

        constexpr int blockSize = 16384;
        juce::AudioBuffer<float> block (channels, blockSize);
        const ChapterReaders source (chapter, 1);

        for (int64 offset = 0; offset < n; offset += blockSize)
        {
            const auto count = (int) std::min ((int64) blockSize, n - offset);
            block.clear();
            source[0].read (block, count, from + offset);

            // A fade over audio that did not read would keep silence in its place.
            if (const auto unread = source.readFailure(); unread.isNotEmpty())
            {
                writer.reset();
                file.deleteFile();
                error = unread;
                return false;
            }

            for (int c = 0; c < channels; ++c)
            {
                auto* x = block.getWritePointer (c);

                for (int i = 0; i < count; ++i)
                    x[i] *= (float) fadeGain (offset + i, n, fadeIn);
            }

            if (! writer->writeFromAudioSampleBuffer (block, 0, count))
            {
                writer.reset();
                file.deleteFile();
                error = "The disk refused part of the write, so the fade was thrown away rather than kept half finished.";
                return false;
            }
        }

        if (! writer->finish())
        {
            error = "The disk refused part of the write, so the fade was thrown away rather than kept half finished.";
            return false;
        }
    }

    // A file that vanished between the writing and the reading is a failed read-back,
    // and says so.
    if (! file.existsAsFile())
    {
        error = readBackMessage;
        return false;
    }

    int64 written = 0;
    const auto take = adoptTake (chapter, file, written, error);

    if (take < 0)
        return false;

    if (written != n)
    {
        error = "The fade came back " + juce::String (std::abs (written - n))
              + " samples the wrong length, so it was not put in.";
        return false;
    }

    chapter.beginGesture();
    auto position = from;

    for (auto& piece : pieces)
    {
        if (piece.len <= 0)
            continue;

        if (piece.take < 0)
            chapter.replaceRange (position, position + piece.len, -1, 0, piece.len, false);
        else
            chapter.replaceRange (position, position + piece.len, take, position - from, piece.len, piece.mastered);

        position += piece.len;
    }

    chapter.endGesture();
    return true;
}

bool applyCrossfade (Chapter& chapter, const juce::File& folder, int64 from, int64 to, juce::String& error)
{
    const auto segments = chapter.snapshot();
    const auto join = findJoin (segments, from, to);
    const auto plan = planCrossfade (segments, from, to);

    if (plan.half < 1 || plan.error.isNotEmpty())
    {
        error = plan.error;
        return false;
    }

    const auto channels = std::max (1, (int) chapter.channels);
    const auto h = plan.half;

    if (h > (int64) std::numeric_limits<int>::max())
    {
        error = "There is not enough of both clips inside the selection to crossfade. Select a little more of each side.";
        return false;
    }

    const auto count = (int) h;
    juce::AudioBuffer<float> outgoing (channels, count), incoming (channels, count);
    outgoing.clear();
    incoming.clear();

    if (! renderSides (chapter, segments, join.joinPos, count, outgoing, incoming, error))
        return false;

    // Equal power: the first sample is the outgoing clip alone, the last the incoming one.
    for (int i = 0; i < count; ++i)
    {
        const auto theta = juce::jlimit (0.0, 1.0, count > 1 ? (double) i / (double) (count - 1) : 1.0)
                         * juce::MathConstants<double>::halfPi;
        const auto gainOut = (float) std::cos (theta), gainIn = (float) std::sin (theta);

        for (int c = 0; c < channels; ++c)
            outgoing.setSample (c, i, outgoing.getSample (c, i) * gainOut + incoming.getSample (c, i) * gainIn);
    }

    const auto file = nextIntermediate (chapter, folder);

    {
        auto writer = createFloatWavWriter (file, chapter.rate, channels, error);

        if (writer == nullptr)
            return false;

        if (! writer->writeFromAudioSampleBuffer (outgoing, 0, count) || ! writer->finish())
        {
            writer.reset();
            file.deleteFile();
            error = "The disk refused the crossfade, so nothing was changed.";
            return false;
        }
    }

    int64 written = 0;
    const auto take = adoptTake (chapter, file, written, error);

    if (take < 0)
        return false;

    if (written != h)
    {
        error = "The crossfade came back the wrong length, so it was not put in.";
        return false;
    }

    const auto rest = chapter.extract (join.joinPos + h, join.joinPos + join.rightLen);
    const auto rightEnd = join.joinPos + join.rightLen;

    chapter.beginGesture();
    chapter.replaceRange (join.joinPos - h, join.joinPos, take, 0, h, join.leftMastered || join.rightMastered);
    chapter.splice (join.joinPos, rightEnd - h, rest);
    chapter.replaceRange (rightEnd - h, rightEnd, -1, 0, h, false);
    chapter.endGesture();
    return true;
}

} // namespace lk::fades
