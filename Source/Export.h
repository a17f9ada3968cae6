// Delivery files: a whole chapter as WAV or MP3 with its head and tail set
// and measured against the ACX limits, a selection as a plain 24-bit WAV, and
// the ACX verdict the export panel shows for a written file.

#pragma once

#include "FileWriting.h"
#include "Mastering.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace lk
{

class Chapter;

//==============================================================================
/** The export choices; the field names are the keys they are stored under. */
struct ExportSettings
{
    /** 0 WAV 24-bit, 1 WAV 32-bit float, 2 MP3 320 kbps, 3 MP3 256 kbps, 4 MP3 192 kbps;
        any other value takes the MP3 path at the encoder's own bit rate. */
    juce::int32 format = 2;

    /** Fold the chapter to one channel. */
    bool mono = true;

    /** Seconds of lead-in before the first speech and of run-out after the last. */
    double head = 0.75;
    double tail = 3.5;

    /** Sample rate of the file in Hz; 0 or less (or not a number) means 44100, and a
        rate outside what audio interfaces use is refused. */
    double exportRate = 44100.0;
};

/** The MP3 bit rate a format asks for: 320, 256 or 192 kbps, 0 for anything else. */
int mp3BitRateFor (int format) noexcept;

/** The name an export in the format is written under: the chosen one when its extension
    is the format's (".wav" for formats 0 and 1, ".mp3" for any other, as written, in any letter case),
    with the other audio extension replaced, and with the format's added to any other
    name, so a file's content never contradicts its name. */
juce::File exportFileFor (const juce::File& chosen, int format);

/** Writes the chapter, as it plays, to target with its head and tail brought to
    the asked lengths (cut, or padded with room tone), folded to mono when asked,
    converted to the export rate and measured on the way through.

    The file is written beside the target and renamed over it only when whole, so
    every failure leaves an existing target as it was. On success result holds the
    levels of exactly the samples written and the head and tail measured on the
    file; on failure error holds one sentence for the user ("Stopped." when
    progress, called after every block with the fraction done, returned false).

    Runs on the calling thread, which alone calls progress; its passes over the
    chapter are shared out between helper threads that read copies of the chapter
    (the search for the padding's room tone runs beside the search for the speech),
    and all are joined before it returns. The chapter must not change meanwhile.
*/
bool exportChapter (const Chapter& chapter, const juce::File& target, const ExportSettings& settings,
                    AcxResult& result, juce::String& error, std::function<bool (double)> progress);

/** Writes chapter samples [from, to), clamped to the chapter, exactly as they play,
    as a 24-bit WAV at the chapter's rate and channel count; nothing is added or
    measured. Written beside the target and renamed over it like exportChapter. False
    with the sentence set, and nothing left at the target's place, when a write fails
    or a take could not be read whole ("take.flac could not be read whole: ...").
*/
bool exportRange (const Chapter& chapter, juce::int64 from, juce::int64 to, const juce::File& target,
                  juce::String& error);

//==============================================================================
/** What the export panel says about a written file. */
struct AcxVerdict
{
    bool rmsPasses = false;       // -23 to -18 dB, both ends included
    bool peakPasses = false;      // at or below -3 dB
    bool floorPasses = false;     // at or below -60 dB
    bool levelsPass = false;      // all three of the above
    bool ratePasses = false;      // within 1 Hz of 44100
    bool edgesMeasured = false;   // the file's head and tail were measured (0 s counts)
    bool edgeLevelsPass = false;  // both silences at or below -60 dB RMS and -50 dB peak
    bool passes = false;          // the whole verdict

    /** The panel's headline: "Meets ACX specifications" and the reasons it does not. */
    juce::String text;
};

/** The head and tail rule on their own: head 0.45 to 1.05 s, tail 0.95 to 5.05 s,
    both silences at or below -60 dB RMS and -50 dB peak. */
bool headAndTailPass (const AcxResult& result) noexcept;

/** The ACX verdict on a measurement: levels, rate and, when the head and tail were
    measured, the head and tail rule. */
AcxVerdict acxVerdictOf (const AcxResult& result);

} // namespace lk
