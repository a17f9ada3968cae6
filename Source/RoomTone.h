// Room tone made from a chapter's own pauses: the search for its quietest
// stretches, the grains taken from them and the tone stitched from the grains,
// and laying room tone over a selection.
//
// Threads: export makes room tone on the job thread, its search started on a
// thread of its own beside the speech search (RoomToneSearch); room-tone insertion
// and pause spacing make it on the message thread. The chapter is read through
// its own reads, each under its lock; a search over ten minutes or more is shared
// out between threads that read copies of the chapter with readers of their own.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace lk
{

class Chapter;

namespace mc
{
    /** A plain multichannel float buffer: one room-tone grain, or the tone being built. */
    struct Buf
    {
        juce::int32 channels = 1;
        juce::int64 samples = 0;
        std::vector<std::vector<float>> data;

        /** At least one channel and no negative length; every channel becomes that many zeros. */
        void setSize (int numChannels, juce::int64 numSamples);
    };
}

/** Fills count samples of each given channel with the chapter as played from position on. */
using ChapterReader = std::function<void (float* const* channels, int count, juce::int64 position)>;

/** A reader over the chapter as it plays; past its end it reads zeros. The chapter must
    outlive the reader. */
ChapterReader readerFor (const Chapter& chapter);

/** Picks up to 24 grains of grainSeconds from the quietest stretches of [from, to) of a
    chapter of the given length, each wholly inside a pause and as quiet as the room tone
    measured over the range's pauses (judged by the frames of the speech search,
    SpeechEdges.h), at whatever level the room lies beside the speech (beside a soft
    voice, as little as 6 dB under its loudest window, where a pause lies between its
    sounds), and judged by the room tone between the words where a gate has left the
    lead-in and run-out far quieter than every pause; none where the range has no pause.
    Where none qualifies so, the windows and pauses are judged once more in the band where
    speech is, and any window wholly in a pause is taken where one of 0.45 s lies between
    sounds (a soft voice over hum or a whine, every window within a few dB of every other).
    Whichever way it is judged, a window is taken only where it is room tone over 1 kHz
    too: rumble, a fan or hum may hide a breath or a whisper in the band it was judged in.
    False, with grains kept, when none qualifies; quietRms is always written (the RMS of
    the tenth-percentile window over the full band, 0 when nothing was scored). */
bool collectGrains (const ChapterReader& reader, juce::int64 length, double rate, int channels,
                    double grainSeconds, juce::int64 from, juce::int64 to,
                    std::vector<mc::Buf>& grains, double& quietRms);

/** count samples of room tone (at most 2147483647) made from the chapter's own pauses,
    sought around near first; the same chapter gives the same tone every time. False,
    with out untouched, when no room tone can be found or count is not above 0, and when
    a read the search made failed: then unread holds that read's sentence. The search
    reads through copies of its own, so only its own reads count. */
bool makeRoomTone (const Chapter& chapter, juce::int64 count, juce::AudioBuffer<float>& out, juce::int64 near,
                   juce::String& unread);

/** The same, for a caller that has nothing to say of a failed read but no tone. */
bool makeRoomTone (const Chapter& chapter, juce::int64 count, juce::AudioBuffer<float>& out, juce::int64 near);

/** Room tone of each of the counts from one search: outs gets the tone makeRoomTone
    makes of each count that is above 0 and an empty buffer for the others, for the cost
    of one search (an export's head and tail). False, with outs untouched, where
    makeRoomTone finds no tone or a read failed (unread then holds its sentence). */
bool makeRoomTones (const Chapter& chapter, const std::vector<juce::int64>& counts,
                    std::vector<juce::AudioBuffer<float>>& outs, juce::int64 near, juce::String& unread);

/**
    The search makeRoomTones makes, started before the counts are known: an export starts
    it beside its search for the speech, which tells how much padding each end wants, so
    that the two read the chapter at once. The search runs on a thread of its own, or,
    where none can be started, on the thread that asks for the tones.

    Threads: made, asked and destroyed on one thread (an export's job thread); the search
    reads the chapter through copies of its own. The chapter must not change while this
    lives, and must outlive it.
*/
class RoomToneSearch
{
public:
    /** Starts the search, sought around near first. */
    RoomToneSearch (const Chapter& chapter, juce::int64 near);

    /** Waits for the search; one never asked for is let go between its stages. */
    ~RoomToneSearch();

    /** What makeRoomTones gives for the counts, from this search: waits for it to end. */
    bool makeTones (const std::vector<juce::int64>& counts, std::vector<juce::AudioBuffer<float>>& outs,
                    juce::String& unread);

private:
    struct Outcome;

    /** Makes the search, on its thread or on the one asking for the tones. */
    void search();

    const Chapter& chapter;
    const juce::int64 near;
    std::unique_ptr<Outcome> outcome;   // written by the search's thread until it is joined
    std::atomic<bool> abandoned { false };
    std::thread searching;

    JUCE_DECLARE_NON_COPYABLE (RoomToneSearch)
};

/** The room tone to make beyond each end of a stretch of it that is laid into a chapter:
    as long as the longest fade of a join (Chapter::read). With it the smoothing of each
    join fades between room tone and the audio either side of the cut, never in the audio
    that lies beyond the cut (the word after a pause, the selection the tone replaces).
    The take holds the tone with this much before and after; the chapter plays its middle. */
juce::int64 roomToneHandleFor (double rate);

/** Replaces [from, to) by room tone written as a new take in folder, as one edit. False
    with the sentence set, the chapter as it was, when no tone is found, a read of the
    chapter fails, or the tone cannot be written. */
bool insertRoomTone (Chapter& chapter, const juce::File& folder, juce::int64 from, juce::int64 to,
                     juce::String& error);

} // namespace lk
