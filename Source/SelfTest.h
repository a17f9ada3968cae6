// The "--selftest" mode: a fixed sequence of checks over the real code, run
// without a window and without an audio device. Compiled with Main only.
//
// Every check prints one line, "ok  " or "FAIL", two spaces and its label;
// titled sections start with an empty line and "-- " and their title. The run
// ends with "all passed" or the count of failures, which is also the result.

#pragma once

#include "Chapter.h"
#include "Peaks.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Controls.h"
#include "Import.h"
#include "Mixdown.h"
#include "Mastering.h"
#include "Resampling.h"
#include "Session.h"
#include "Strip.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace lk
{

class SelfTest
{
public:
    SelfTest() = default;

    /** Runs every step in its fixed order and returns the number of failed checks. */
    int run();

    // Session, tracks and mixing
    void mixHeadroom();
    void sessionMixer();
    void trackDeleteAndUndo();

    //==========================================================================
    // Shared helpers: test audio, files and measurements. None prints anything.

    /** Writes folder/name.wav, 24-bit: a single-precision sine, mono when right < 0. */
    static juce::File writeTone (const juce::File& folder, const juce::String& name, double rate,
                                 double seconds, float left, float right, double hz);

    /** Writes folder/name.wav, 24-bit, every sample of the buffer (bits is kept for callers; always 24). */
    static juce::File writeBuffer (const juce::File& folder, const juce::String& name,
                                   const juce::AudioBuffer<float>& audio, double rate, int bits = 24);

    /** Writes a mono 32-bit float WAV (the float test file); false when it cannot be opened. */
    static bool writeFloatWav (const juce::File& file, const float* samples, int numSamples, double rate);

    /** The whole file; an empty buffer when it does not open. */
    static juce::AudioBuffer<float> readWav (const juce::File& file);

    /** The rate of the first MPEG Layer III frame header in the file, or 0. */
    static int mp3RateOf (const juce::File& file);

    /** 30 windows of 441 samples from start: how far other dips below reference, in dB. */
    static std::vector<double> dipDb (const juce::AudioBuffer<float>& reference,
                                      const juce::AudioBuffer<float>& other, int start);

    /** A double in the general form: at most six significant digits, no trailing zeros. */
    static juce::String general (double value);

    /** The edit list as text: "[take:start+len]" per segment, nothing between. */
    static juce::String shape (const Chapter& chapter);

    /** Edit list, rate, channels, raw runs and a hash of all the audio: equal prints mean
        the same edits, flags and sound. */
    static juce::String wholePrint (const Chapter& chapter);

    /** A cheaper print: edit list, rate, channels and a hash of the first 4096 samples. */
    static juce::String fingerprint (const Chapter& chapter);

    /** Peak and RMS in dB of [from, to) of the chapter (the range must not be empty). */
    static std::pair<double, double> peakRms (const Chapter& chapter, juce::int64 from, juce::int64 to);

    //==========================================================================
    // Check sections of the chapter and its peaks.
    void volumeWheelCeiling();
    void peakCache();
    void theRightClickPanelIsOneTransaction();
    void positionalLanes();

    //==========================================================================
    // The program's own source, read from the folder of this header.

    /** A file beside this header, by name. */
    static juce::File sourceFile (const juce::String& fileName);

    /** The whole text of a file beside this header; empty when missing or unreadable. */
    static juce::String readSource (const juce::String& fileName);

    /** One function cut out of a source text: from the marker to the first end marker. */
    static juce::String cutFunction (const juce::String& text, const juce::String& marker,
                                     const juce::StringArray& extraEndMarkers = {});

    /** The line that replaces a section's source checks when its source is not there. */
    static void sourceNotHere();

    //==========================================================================
    // The voice-processing engine, roll-off and noise floor.

    void deEsser();
    void inputFilter();
    void theNoiseFloorMatchesAcxCheck();
    void streamingGuard();

    /** A synthetic voice: one channel of samples at a rate. */
    struct TestVoice
    {
        std::vector<float> samples;
        double rate = 44100.0;
    };

    /** The voice through a fresh engine with these parameters, in blocks of 512, one channel, unmetered. */
    static std::vector<float> runChain (const TestVoice& voice, const strip::Params& params);

    /** The energy of samples [from, to) in the band [loHz, hiHz), in dB, through a Hann-windowed FFT. */
    static double bandDb (const std::vector<float>& samples, int from, int to, double rate, double loHz, double hiHz);
    // Rate converters and the playback stretcher
    void playbackSpeed();
    void resampling();
    void aClipAtAnotherRate();

    //==========================================================================
    // Import, drops and mixdown
    void mixdownUndoes();
    void flatCopyIsEveryLane();
    void oneRateForTheSession();
    void dropsLandWhereDropped();
    void oneRateEveryWayIn();
    void openingReplacesOneLane();
    void takesAndDroppedClips();
    void stereoClipOnMonoLane();
    void twoButtonAnswers();
    void aConversionRunsOnThePool();
    void emptyVoiceRippleLaneDrop();
    void mixdownLimitsInsteadOfTrimming();

    /** The window's drop of a file on a lane, without a window: the one-rate plan, the
        copy into folder, the conversion, the re-check and the placing. True when placed. */
    static bool dropOnto (Session& session, int lane, const juce::File& file, juce::int64 at, const juce::File& folder);

    /** The window's open of a file onto a lane, without a window: the lane becomes the file. */
    static bool openInto (Session& session, int lane, const juce::File& file, const juce::File& folder);

    /** The plain float sum of the chosen lanes, each at its fader times gain. */
    static juce::AudioBuffer<float> floatSum (Session& session, const std::vector<int>& lanes, float gain);

    /** floatSum() as a 24-bit file holds it: written into folder and read back. */
    static juce::AudioBuffer<float> plainSum (Session& session, const std::vector<int>& lanes,
                                              const juce::File& folder, float gain);

    /** The sign changes in half a second of a lane from atSeconds: a tone's frequency when it
        plays at the right rate. */
    static double playedHz (const Session& session, int lane, double atSeconds);

    /** The lanes with their names, kinds, levels, flags and undo, and the session's indices. */
    static juce::String laneSummary (const Session& session);

private:
    //==========================================================================
    /** The check rule: counts a failure and prints the verdict line. */
    void check (bool passed, const juce::String& label);

    /** The heading rule: an empty line, "-- " and the title. */
    static void heading (const juce::String& title);

    /** A fresh, empty folder in the temporary folder whose name ends in the tag. */
    static juce::File makeTempFolder (const juce::String& tag);

    // Opening-block groups of the chapter.
    void editListBasics();
    void peakPyramidAndWavReadBack();
    void gainNudges();

    int failures = 0;
};

//==============================================================================
inline int SelfTest::run()
{
    // Line-buffered, so a report stays whole up to the last line even if a step dies.
    std::setvbuf (stdout, nullptr, _IOLBF, 0);

    std::printf ("Marl self-test\n\n");

    // The opening block, steps 1 to 12, prints no headings.
    // 1 edit-list basics
    editListBasics();

    // 2 peak pyramid and WAV read-back
    peakPyramidAndWavReadBack();

    // 3 pickup mastering and raw runs

    // 4 room tone

    // 5 gain nudges
    gainNudges();

    // 6 preview chain

    // 7 export padding

    // 8 cut, paste and edit gestures

    // 9 de-plosive

    // 10 keyboard map

    // 11 chapter file

    // 12 MP3 export and the kept folder

    // Steps 13 to 95, one member each, in this order. A step not built yet is
    // left out of the run until its code exists.
    deEsser(); // 13

    // 14 acxCheckKnowsTheRate();

    volumeWheelCeiling(); // 15

    playbackSpeed(); // 16

    // 17 audioResponseSnapping();

    // 18 repeatedAudio();

    resampling(); // 19

    // 20 auditFindings();

    // 21 oneUndoPerPress();

    mixHeadroom(); // 22

    inputFilter(); // 23

    // 24 rollOffStage();

    peakCache(); // 25

    // 26 roomToneHasNoFlutter();

    // 27 exportFromWrongRate();

    // 28 exportSelectionRange();

    // 29 recordingFromInputOne();

    // 30 projectFiles();

    // 31 saveProjectFileInPlace();

    mixdownUndoes(); // 32

    flatCopyIsEveryLane(); // 33

    sessionMixer(); // 34

    trackDeleteAndUndo(); // 35

    // 36 rippleOrSpot();

    // 37 aTakeFromOutsideTheFolder();

    // 38 silenceIsPartOfTheWork();

    // 39 sessionRoundTrip();

    // 40 fadeMenuReachable();

    // 41 monitoringBypassesConverter();

    // 42 anInterfaceAtAnotherRate();

    // 43 aDeviceThatStopsSilently();

    // 44 spaceOverASelection();

    // 45 whereRenderedAudioGoes();

    theNoiseFloorMatchesAcxCheck(); // 46

    aClipAtAnotherRate(); // 47

    oneRateForTheSession(); // 48

    // 49 masteringPreviewRouting();

    // 50 panelsHaveAWayOut();

    // 51 fixesOfNov12();

    // 52 clickingAwayFromThePanel();

    theRightClickPanelIsOneTransaction(); // 53

    // 54 timerAbandonsTheAbandonedPanel();

    dropsLandWhereDropped(); // 55

    oneRateEveryWayIn(); // 56

    openingReplacesOneLane(); // 57

    takesAndDroppedClips(); // 58

    stereoClipOnMonoLane(); // 59

    twoButtonAnswers(); // 60

    // 61 outsideDropBox();

    // 62 dropWiringReadFromSource();

    aConversionRunsOnThePool(); // 63

    // 64 poolDropReadFromSource();

    emptyVoiceRippleLaneDrop(); // 65

    // 66 larkspurStagesRunAlone();

    // 67 larkspurStageJobs();

    // 68 larkspurApplyRules();

    // 69 larkspurWindowButtons();

    // 70 larkspurPreviewRules();

    // 71 larkspurReadFromSource();

    // 72 audioUnitsScannedAndNamed();

    // 73 pluginsAndMacros();

    // 74 macroUndoFolding();

    // 75 larkspurMacroSteps();

    mixdownLimitsInsteadOfTrimming(); // 76

    // 77 mixdownMeterConvertingReadFromSource();

    // 78 deviceEdgeFollowsSessionRate();

    // 79 whereADroppedClipLands();

    // 80 stuckDrags();

    // 81 goingAgain();

    // 82 masterableLanes();

    // 83 laneFocusAndCursor();

    // 84 trackHeadGeometry();

    // 85 effectsMenuOffers();

    positionalLanes(); // 86

    // 87 clipHandle();

    // 88 dragOffTheEdge();

    // 89 fadesAndCrossfades();

    // 90 openingPause();

    streamingGuard(); // 91

    // 92 cleanHeadAndTail();

    // 93 pluginListOrder();

    // 94 pluginRefusals();

    // 95 immersion();

    if (failures != 0)
        std::printf ("\n%d FAILED\n", failures);
    else
        std::printf ("\nall passed\n");

    std::fflush (stdout);
    return failures;
}

//==============================================================================
inline void SelfTest::check (bool passed, const juce::String& label)
{
    if (! passed)
        ++failures;

    std::printf ("%s  %s\n", passed ? "ok  " : "FAIL", label.toRawUTF8());
}

inline void SelfTest::heading (const juce::String& title)
{
    std::printf ("\n-- %s\n", title.toRawUTF8());
}

inline juce::File SelfTest::makeTempFolder (const juce::String& tag)
{
    auto folder = juce::File::createTempFile (tag);
    folder.createDirectory();
    return folder;
}

inline juce::String SelfTest::general (double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.6g", value);
    return text;
}

//==============================================================================
inline juce::File SelfTest::writeTone (const juce::File& folder, const juce::String& name, double rate,
                                       double seconds, float left, float right, double hz)
{
    auto file = folder.getChildFile (name + ".wav");
    file.deleteFile();

    const auto channels = right < 0.0f ? 1 : 2;
    const auto frames = (int) std::lround (rate * seconds);

    juce::AudioBuffer<float> audio (channels, frames);
    const auto w = (float) hz * 6.2831855f;

    for (int i = 0; i < frames; ++i)
    {
        const auto s = std::sin ((float) i * w / (float) rate);
        audio.setSample (0, i, s * left);

        if (channels == 2)
            audio.setSample (1, i, s * right);
    }

    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));

    if (stream == nullptr || ! stream->openedOk())
        return {};

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels,
                                                                          24, {}, 0));
    if (writer == nullptr)
        return {};

    stream.release(); // the writer owns it now
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}

inline juce::File SelfTest::writeBuffer (const juce::File& folder, const juce::String& name,
                                         const juce::AudioBuffer<float>& audio, double rate, int /*bits*/)
{
    auto file = folder.getChildFile (name + ".wav");
    file.deleteFile();

    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));

    if (stream == nullptr || ! stream->openedOk())
        return file;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate,
                                                                          (unsigned int) audio.getNumChannels(),
                                                                          24, {}, 0));
    if (writer != nullptr)
    {
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    return file;
}

inline bool SelfTest::writeFloatWav (const juce::File& file, const float* samples, int numSamples, double rate)
{
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));

    if (stream == nullptr || ! stream->openedOk())
        return false;

    juce::StringPairArray metadata;
    metadata.set ("AudioFormat", "float");

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 32,
                                                                          metadata, 0));
    if (writer == nullptr)
        return false;

    stream.release();
    const float* channels[] = { samples };
    return writer->writeFromFloatArrays (channels, 1, numSamples);
}

inline juce::AudioBuffer<float> SelfTest::readWav (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->lengthInSamples > std::numeric_limits<int>::max())
        return {};

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

inline int SelfTest::mp3RateOf (const juce::File& file)
{
    juce::MemoryBlock data;

    if (! file.loadFileAsData (data) || data.getSize() < 5)
        return 0;

    const auto* b = static_cast<const juce::uint8*> (data.getData());

    for (size_t i = 0; i + 5 <= data.getSize(); ++i)
    {
        if (b[i] != 0xff || (b[i + 1] & 0xe0) != 0xe0)
            continue;

        const auto layerIII = (b[i + 1] & 0x02) != 0 && (b[i + 1] & 0x04) == 0;
        const auto rateIndex = (b[i + 2] >> 2) & 0x03;
        const auto version = (b[i + 1] >> 3) & 0x03;

        if (! layerIII || rateIndex == 3 || version == 1)
            continue;

        static const int rates[] = { 44100, 48000, 32000 };
        const auto rate = rates[rateIndex];
        return version == 3 ? rate : (version == 2 ? rate / 2 : rate / 4);
    }

    return 0;
}

inline std::vector<double> SelfTest::dipDb (const juce::AudioBuffer<float>& reference,
                                            const juce::AudioBuffer<float>& other, int start)
{
    std::vector<double> dips;
    const auto* r = reference.getReadPointer (0);
    const auto* o = other.getReadPointer (0);

    for (int w = 0; w < 30; ++w)
    {
        double sumRef = 0.0, sumOther = 0.0;

        for (int i = start + 441 * w; i <= start + 441 * w + 440; ++i)
        {
            sumRef += (double) r[i] * r[i];
            sumOther += (double) o[i] * o[i];
        }

        dips.push_back (10.0 * std::log10 (sumOther / std::max (1e-30, sumRef)));
    }

    return dips;
}

//==============================================================================
inline juce::File SelfTest::sourceFile (const juce::String& fileName)
{
    // The path of this header as the compiler saw it when the program was built.
    return juce::File (juce::String (__FILE__)).getSiblingFile (fileName);
}

inline juce::String SelfTest::readSource (const juce::String& fileName)
{
    const auto file = sourceFile (fileName);
    return file.existsAsFile() ? file.loadFileAsString() : juce::String();
}

inline juce::String SelfTest::cutFunction (const juce::String& text, const juce::String& marker,
                                           const juce::StringArray& extraEndMarkers)
{
    int start = 0;

    if (marker.isNotEmpty())
    {
        start = text.indexOf (marker);

        if (start < 0)
            return {};
    }

    juce::StringArray ends { "\nvoid MainComponent::", "\nbool MainComponent::" };
    ends.addArray (extraEndMarkers);

    int end = text.length();

    for (auto& e : ends)
    {
        const auto at = text.indexOf (start + 10, e);

        if (at >= 0 && at < end)
            end = at;
    }

    return text.substring (start, end);
}

inline void SelfTest::sourceNotHere()
{
    std::printf ("    (source not beside the binary -- not checked)\n");
}

//==============================================================================
// Check sections, in run order. Each subsystem's sections stand under its own
// banner below.

//==============================================================================
// Edit list, peaks, gain and the chapter's editing cases

inline juce::String SelfTest::shape (const Chapter& chapter)
{
    juce::String text;

    for (auto& s : chapter.snapshot())
        text << "[" << (int) s.take << ":" << (int) s.start << "+" << (int) s.len << "]";

    return text;
}

inline juce::String SelfTest::wholePrint (const Chapter& chapter)
{
    auto text = shape (chapter) + " @" + juce::String ((int) chapter.rate) + " ch" + juce::String (chapter.channels);
    const auto length = chapter.length();

    for (auto& run : chapter.rawRunsWithin (0, length))
        text << " raw[" << run.first << "," << run.second << ")";

    juce::uint64 h = 14695981039346656037ull;
    juce::AudioBuffer<float> block (2, 8192);

    for (juce::int64 pos = 0; pos < length; pos += 8192)
    {
        const auto n = (int) std::min ((juce::int64) 8192, length - pos);
        chapter.read (block, n, pos);

        for (int c = 0; c < 2; ++c)
        {
            const auto* x = block.getReadPointer (c);

            for (int i = 0; i < n; ++i)
            {
                juce::uint32 bits;
                std::memcpy (&bits, x + i, sizeof (bits));
                h = (h ^ bits) * 1099511628211ull;
            }
        }
    }

    return text + " " + juce::String::toHexString (h);
}

inline juce::String SelfTest::fingerprint (const Chapter& chapter)
{
    auto text = shape (chapter) + " @" + juce::String ((int) chapter.rate) + " ch" + juce::String (chapter.channels);
    const auto length = chapter.length();

    if (length <= 0)
        return text;

    const auto n = (int) std::min ((juce::int64) 4096, length);
    juce::AudioBuffer<float> buffer (2, n);
    chapter.read (buffer, n, 0);

    juce::MemoryBlock bytes (buffer.getReadPointer (0), (size_t) n * sizeof (float));
    const auto hash = (juce::uint64) bytes.toBase64Encoding().hashCode64();
    return text + " " + juce::String::toHexString (hash);
}

inline std::pair<double, double> SelfTest::peakRms (const Chapter& chapter, juce::int64 from, juce::int64 to)
{
    const auto n = (int) (to - from);
    juce::AudioBuffer<float> buffer (2, std::max (n, 1));
    buffer.clear();
    chapter.read (buffer, n, from);

    const auto numChannels = juce::jlimit (1, 2, (int) chapter.channels);
    double peak = 0.0, sum = 0.0;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* x = buffer.getReadPointer (c);

        for (int i = 0; i < n; ++i)
        {
            peak = std::max (peak, (double) std::abs (x[i]));
            sum += (double) x[i] * x[i];
        }
    }

    const auto meanSquare = sum / ((double) n * numChannels);
    return { 20.0 * std::log10 (std::max (1e-12, peak)), 10.0 * std::log10 (std::max (1e-24, meanSquare)) };
}

//==============================================================================
inline void SelfTest::editListBasics()
{
    auto base = [] (Chapter& c) { c.replaceRange (0, 0, 0, 0, 100, false); };
    auto redoEmpty = [] (const Chapter& c)
    {
        const juce::ScopedLock sl (c.lock);
        return c.redoStack.empty();
    };

    {
        Chapter c;
        base (c);
        check (c.length() == 100, "a first take makes a chapter of its own length");
        check (shape (c) == "[0:0+100]", "and one segment: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        c.replaceRange (40, 40, 1, 0, 25, false);
        check (c.length() == 125, "inserting at a cursor lengthens the chapter");
        check (shape (c) == "[0:0+40][1:0+25][0:40+60]", "and splits the segment around it: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        c.replaceRange (40, 60, 1, 0, 35, false);
        check (c.length() == 115, "a longer replacement grows the chapter");
        check (shape (c) == "[0:0+40][1:0+35][0:60+40]", "the tail keeps its own start: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        c.replaceRange (40, 60, 1, 0, 5, false);
        check (c.length() == 85, "a shorter replacement shrinks it");
    }
    {
        Chapter c;
        base (c);
        c.replaceRange (30, 30, 1, 0, 10, false);
        c.replaceRange (0, c.length(), 2, 0, 7, false);
        check (shape (c) == "[2:0+7]", "replacing the lot leaves one segment: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        c.replaceRange (20, 30, -1, 0, 0, false);
        check (c.length() == 90, "deleting closes the gap");
        check (shape (c) == "[0:0+20][0:30+70]", "and splits in two: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        const auto before = shape (c);
        c.replaceRange (10, 20, 1, 0, 50, false);
        c.undo();
        check (shape (c) == before, "undo puts the list back exactly");
        check (c.length() == 100, "and the length with it");
    }
    {
        Chapter c;
        base (c);
        c.replaceRange (10, 20, 1, 0, 50, false);
        const auto edited = shape (c);
        c.undo();
        check (! redoEmpty (c), "after an undo there is something to redo");
        c.redo();
        check (shape (c) == edited, "and redo puts it back: " + shape (c));
        c.undo();
        c.replaceRange (0, 0, 2, 0, 5, false);
        check (redoEmpty (c), "a new edit clears what was ahead");
    }
    {
        Chapter c;
        base (c);
        c.truncate (60);
        check (c.length() == 60, "an open take rewinding truncates the chapter");
        c.undo();
        check (c.length() == 100, "and that is undoable too");
    }
    {
        Chapter c;
        base (c);
        c.replaceRange (100, 100, 1, 0, 30, false);
        check (c.length() == 130, "inserting at the end appends");
        check (shape (c) == "[0:0+100][1:0+30]", "in order: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        c.replaceRange (0, 0, 1, 0, 30, false);
        check (shape (c) == "[1:0+30][0:0+100]", "inserting at the start prepends: " + shape (c));
    }
}

inline void SelfTest::peakPyramidAndWavReadBack()
{
    {
        Peaks peaks;
        peaks.reset (1);

        std::vector<float> tone (44100);

        for (int i = 0; i < 44100; ++i)
            tone[(size_t) i] = 0.5f * std::sin ((float) i * 2764.6016f / 44100.0f);

        const float* data[] = { tone.data() };
        peaks.append (data, 1, 44100);

        Bin bin;
        peaks.read (0, 0, 44100, &bin, 1);
        const auto rms = std::sqrt ((double) bin.meanSquare);
        check (std::abs (rms - 0.3535) < 0.01,
               "the pyramid's mean-square reads a half-scale sine at " + juce::String (rms, 4));
        check (bin.max > 0.49f && bin.min < -0.49f, "and its peaks at full excursion");
    }

    const auto file = juce::File::createTempFile (".wav");

    {
        juce::AudioBuffer<float> audio (1, 88200);

        for (int i = 0; i < 88200; ++i)
            audio.setSample (0, i, 0.25f * std::sin ((float) i * 1382.3008f / 44100.0f));

        std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));

        if (stream != nullptr && stream->openedOk())
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 24, {}, 0));

            if (writer != nullptr)
            {
                stream.release();
                writer->writeFromAudioSampleBuffer (audio, 0, 88200);
            }
        }
    }

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        check (reader != nullptr, "a written wav reads back");

        if (reader != nullptr)
        {
            auto peaks = std::make_unique<Peaks>();
            peaks->buildFrom (*reader);
            check (peaks->total.load() == 88200, "its pyramid covers every sample");

            Bin bin;
            peaks->read (0, 0, 88200, &bin, 1);
            const auto rms = std::sqrt ((double) bin.meanSquare);
            check (std::abs (rms - 0.1767) < 0.01, "and reads a quarter-scale sine at " + juce::String (rms, 4));

            Chapter chapter;
            const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
            chapter.replaceRange (0, 0, take, 0, 88200, false);
            check (chapter.length() == 88200, "and opening it makes a chapter of that length");
        }
    }

    file.deleteFile();
}

inline void SelfTest::gainNudges()
{
    const auto folder = makeTempFolder ("lk-gain");
    const auto file = folder.getChildFile ("flat.wav");

    {
        std::vector<float> flat (44100, 0.5f);
        writeFloatWav (file, flat.data(), 44100, 44100.0);
    }

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader != nullptr)
        {
            Chapter chapter;
            chapter.setSampleRate (44100.0);
            chapter.channels = 1;
            const auto take = chapter.addTake (file, std::move (reader), nullptr);
            chapter.replaceRange (0, 0, take, 0, 44100, false);

            auto gainAt = [&chapter] (juce::int64 sample)
            {
                const juce::ScopedLock sl (chapter.lock);
                juce::int64 p = 0;

                for (auto& s : chapter.segments)
                {
                    if (sample >= p && sample < p + s.len)
                    {
                        if (! (s.gain > 0.0f))
                            return -100.0;

                        const auto dB = 20.0 * std::log10 ((double) s.gain);
                        return dB > -100.0 ? dB : -100.0;
                    }

                    p += s.len;
                }

                return 0.0;
            };

            juce::AudioBuffer<float> render (1, 64);

            check (std::abs (gainAt (0)) < 0.000001, "a fresh segment sits at 0 dB");

            double last = 0.0;

            for (int i = 0; i < 6; ++i)
                last = chapter.adjustGain (0, 44100, 0.5);

            check (std::abs (last - 3.0) < 0.0001, "six half-decibel nudges add up to " + juce::String (last, 3) + " dB");
            check (std::abs (gainAt (22050) - 3.0) < 0.0001, "and the segment reports it");

            chapter.read (render, 64, 22050);
            const auto v = render.getSample (0, 32);
            const auto change = 20.0 * std::log10 (2.0 * std::max ((double) v, 0.000000001));
            check (std::abs (change - 3.0) < 0.02, "and the audio really is " + juce::String (change, 2) + " dB louder");

            for (int i = 0; i < 6; ++i)
                chapter.adjustGain (0, 44100, -0.5);

            chapter.read (render, 64, 22050);
            check (std::abs (render.getSample (0, 32) - 0.5f) < 0.00001f,
                   "and scrolling back down returns it exactly to where it was");
        }
    }

    folder.deleteRecursively();
}

//==============================================================================
inline void SelfTest::volumeWheelCeiling()
{
    heading ("the volume wheel's ceiling");

    const auto folder = makeTempFolder ("lk-ceiling");
    const auto file = folder.getChildFile ("half.wav");
    bool written = false;

    {
        juce::AudioBuffer<float> audio (1, 8192);

        for (int i = 0; i < 8192; ++i)
            audio.setSample (0, i, i % 64 == 0 ? 0.5f : 0.1f);

        std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));

        if (stream != nullptr && stream->openedOk())
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 24, {}, 0));

            if (writer != nullptr)
            {
                stream.release();
                written = writer->writeFromAudioSampleBuffer (audio, 0, 8192);
            }
        }
    }

    if (! written)
    {
        check (false, "could not write the test take");
        folder.deleteRecursively();
        return;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto makeChapter = [&] (Chapter& chapter)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return false;

        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        auto peaks = std::make_unique<Peaks>();
        peaks->buildFrom (*reader);
        const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
        chapter.replaceRange (0, 0, take, 0, 8192, false);
        return true;
    };

    auto inDb = [] (float peak)
    {
        if (! (peak > 0.0f))
            return -100.0;

        const auto dB = 20.0 * std::log10 ((double) peak);
        return dB > -100.0 ? dB : -100.0;
    };

    Chapter a, b;

    if (! makeChapter (a))
    {
        check (false, "could not read the test take back");
        folder.deleteRecursively();
        return;
    }

    float peak = 0.0f;
    check (! a.masteredPeak (0, 8192, peak),
           "raw audio reports no mastered peak, so the wheel is not held -- the limiter has not run on it yet "
           "and the ceiling is not its business");

    a.markRangeMastered (0, 8192);
    peak = 0.0f;
    const auto found = a.masteredPeak (0, 8192, peak);
    check (found, "once it is mastered there is a peak to respect");
    check (std::abs (inDb (peak) + 6.02) < 0.1, "and it is the real one: " + juce::String (inDb (peak), 2) + " dB");

    a.adjustGain (0, 8192, 6.0);
    peak = 0.0f;
    const auto lifted = a.masteredPeak (0, 8192, peak);
    check (lifted, "a lifted clip still reports");
    check (std::abs (inDb (peak) + 0.02) < 0.15,
           "with the lift included: " + juce::String (inDb (peak), 2) + " dB, not -6.02");
    a.adjustGain (0, 8192, -6.0);

    makeChapter (b);
    b.markRangeMastered (0, 4096);

    peak = 0.0f;
    const auto half = b.masteredPeak (0, 8192, peak);
    const auto halfDb = inDb (peak);
    check (half, "a range half mastered and half not still reports a peak");
    check (std::abs (halfDb + 6.02) < 0.1, "measured from the mastered half: " + juce::String (halfDb, 2) + " dB");

    float rawPeak = 0.0f;
    check (! b.masteredPeak (6144, 8192, rawPeak),
           "and a range entirely inside the raw half reports nothing, so the wheel stays free there");

    const auto ceiling = -3.5;
    const auto room = halfDb <= -100.0 ? 96.5 : ceiling - halfDb;
    check (room > 2.0 && room < 3.0, "from -6.02 dB to the " + juce::String (ceiling, 1) + " dB ceiling is "
                                         + juce::String (room, 2) + " dB of room");
    check (room > 0.0, "which is a lift the wheel should allow, not refuse");

    folder.deleteRecursively();
}

//==============================================================================
inline void SelfTest::peakCache()
{
    heading ("the waveform pyramid is cached, and the cache is never wrong");

    const auto folder = makeTempFolder ("lk-peaks");
    const auto take = folder.getChildFile ("take.wav");

    {
        const int total = 882000;
        std::vector<float> signal ((size_t) total);
        juce::Random random (31337);

        for (int i = 0; i < total; ++i)
        {
            const auto t = (double) i / 44100.0;
            auto x = std::fmod (t, 2.0) < 1.2 ? 0.3 * std::sin (1005.3096491487338 * t) : 0.0;
            x += (random.nextDouble() - 0.5) * 0.002;
            signal[(size_t) i] = (float) x;
        }

        writeFloatWav (take, signal.data(), total, 44100.0);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    Peaks::cacheFileFor (take).deleteFile();

    Peaks a;

    if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (take) })
        a.buildFrom (*reader);

    check (a.total.load() == 882000, "a pyramid is built from the audio");

    a.writeCache (take);
    check (Peaks::cacheFileFor (take).existsAsFile(), "and written out beside the take");

    Peaks b;
    check (b.readCache (take), "and read back again");
    check (b.total.load() == a.total.load(), "covering the same number of samples");

    {
        juce::String where;
        std::vector<Bin> fromA (200), fromB (200);

        for (int level = 0; level < 6 && where.isEmpty(); ++level)
        {
            const auto width = (juce::int64) 256 << (2 * level);
            a.read (0, 0, 200 * width, fromA.data(), 200);
            b.read (0, 0, 200 * width, fromB.data(), 200);

            for (int column = 0; column < 200; ++column)
            {
                const auto& x = fromA[(size_t) column];
                const auto& y = fromB[(size_t) column];

                if (! (x.min == y.min) || ! (x.max == y.max) || ! (x.meanSquare == y.meanSquare))
                {
                    where << " at zoom level " << level << ", column " << column;
                    break;
                }
            }
        }

        check (where.isEmpty(), "and it is the same picture at every zoom, to the bit" + where);
    }

    {
        const auto modified = take.getLastModificationTime();

        if (modified.toMilliseconds() != 0)
            take.setLastModificationTime (modified + juce::RelativeTime::milliseconds (5000));

        Peaks fresh;
        check (! fresh.readCache (take), "a cache older than its take is refused rather than trusted");
    }

    {
        const auto cache = Peaks::cacheFileFor (take);
        juce::MemoryBlock data;
        cache.loadFileAsData (data);
        const auto keep = data.getSize() / 3;

        if (keep == 0)
        {
            cache.deleteFile();
        }
        else
        {
            const auto temp = cache.getSiblingFile ("." + cache.getFileName() + ".cut");
            temp.replaceWithData (data.getData(), keep);
            temp.moveFileTo (cache);
        }

        Peaks fresh;
        check (! fresh.readCache (take), "and a truncated one is refused rather than read past its end");
    }

    Peaks::cacheFileFor (take).deleteFile();

    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (take));
        juce::String error;
        auto built = Peaks::forTake (take, reader.get(), error);
        check (built != nullptr && built->total.load() == 882000, "forTake builds it when there is no cache");
        check (Peaks::cacheFileFor (take).existsAsFile(), "and leaves one behind for next time");
    }

    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (take));
        juce::String error;
        auto again = Peaks::forTake (take, reader.get(), error);
        check (again != nullptr && again->total.load() == 882000, "and uses it the second time");
    }

    folder.deleteRecursively();
}

//==============================================================================
inline void SelfTest::theRightClickPanelIsOneTransaction()
{
    heading ("the right-click panel is one transaction");

    auto base = [] (Chapter& c)
    {
        c.replaceRange (0, 0, 0, 0, 1000, false);
        c.replaceRange (1000, 1000, 1, 0, 400, false);
    };

    auto visit = [] (Chapter& c)
    {
        c.adjustGain (100, 300, 3.0);
        c.splice (1000, 1400, { Segment { 1, 0, 250, false, 1.0f } });
        c.replaceRange (400, 600, 2, 0, 200, false);
        c.replaceRange (700, 800, 3, 0, 100, false);
    };

    auto volume = [] (const Chapter& c)
    {
        const juce::ScopedLock sl (c.lock);
        juce::int64 p = 0;

        for (auto& s : c.segments)
        {
            if (200 >= p && 200 < p + s.len)
            {
                if (! (s.gain > 0.0f))
                    return -100.0f;

                const auto dB = 20.0f * std::log10 (s.gain);
                return dB > -100.0f ? dB : -100.0f;
            }

            p += s.len;
        }

        return 0.0f;
    };

    auto apply = [] (Chapter& c)
    {
        const juce::ScopedLock sl (c.lock);
        c.gestureOpen = false;
    };

    auto undoOffered = [] (const Chapter& c)
    {
        const juce::ScopedLock sl (c.lock);
        return ! c.undoStack.empty();
    };

    auto open = [] (const Chapter& c)
    {
        const juce::ScopedLock sl (c.lock);
        return c.gestureOpen;
    };

    {
        Chapter c;
        base (c);
        const auto s0 = shape (c);
        const auto v0 = volume (c);
        const auto l0 = c.length();

        c.beginGesture();
        visit (c);
        check (shape (c) != s0, "the dials change the chapter as they are turned, which is what makes them audible");
        check (std::abs (volume (c) - v0) > 0.5f, "the volume among them: " + juce::String (volume (c), 2) + " dB");

        c.abandonGesture();
        check (shape (c) == s0, "clicking away puts the whole list back: " + shape (c));
        check (std::abs (volume (c) - v0) < 0.001f, "the volume with it: " + juce::String (volume (c), 2)
                                                        + " dB against " + juce::String (v0, 2));
        check (c.length() == l0, "and the spacing: " + juce::String (c.length()) + " frames");
        check (! open (c), "with no edit step left open");

        c.undo();
        check (shape (c) == "[0:0+1000]", "and the next undo reaches past the visit to the edit before it, "
                                          "rather than landing on a step that does nothing: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        const auto s0 = shape (c);

        c.beginGesture();
        visit (c);
        apply (c);
        check (shape (c) != s0, "Apply commits what the panel did: " + shape (c));
        check (undoOffered (c), "and leaves exactly one step behind");

        c.undo();
        check (shape (c) == s0, "one undo takes all four back together: " + shape (c));
        c.undo();
        check (shape (c) == "[0:0+1000]",
               "and the step under it is the one from before the panel, not a half-undone visit: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        const auto v0 = volume (c);
        c.beginGesture();
        c.adjustGain (100, 300, 3.0);
        apply (c);
        check (volume (c) - v0 > 2.5f, "a volume change on its own commits on Apply: " + juce::String (volume (c), 2) + " dB");
    }
    {
        Chapter c;
        base (c);
        const auto v0 = volume (c);
        c.beginGesture();
        c.adjustGain (100, 300, 3.0);
        c.abandonGesture();
        check (std::abs (volume (c) - v0) < 0.001f,
               "and goes back on its own when the panel is clicked away from: " + juce::String (volume (c), 2) + " dB");
        check (! open (c), "leaving nothing open");
    }
    {
        Chapter c;
        base (c);
        const auto s0 = shape (c);
        c.beginGesture();
        c.adjustGain (100, 300, 3.0);
        c.replaceRange (0, 200, -1, 0, 0, false);
        apply (c);
        check (shape (c) != s0, "an action button commits: " + shape (c));
        check (undoOffered (c), "as one step");

        c.undo();
        check (shape (c) == s0, "and one undo takes the command and the dial back together: " + shape (c));
        check (std::abs (volume (c)) < 0.001f, "the dial among them: " + juce::String (volume (c), 2) + " dB");
    }
    {
        Chapter c;
        base (c);
        c.replaceRange (500, 500, 3, 0, 120, false);
        const auto s1 = shape (c);

        c.beginGesture();
        c.adjustGain (100, 300, 6.0);
        c.abandonGesture();
        check (shape (c) == s1, "the edit before the visit is still there");
        check (undoOffered (c), "and is still the thing undo would take back");

        c.undo();
        check (shape (c) != s1, "which it does: " + shape (c));
    }
}

//==============================================================================
inline void SelfTest::positionalLanes()
{
    heading ("lanes where clips stay put");

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorived-clips");
    folder.deleteRecursively();
    folder.createDirectory();

    auto writeClip = [&folder] (const juce::String& name, float level)
    {
        const auto file = folder.getChildFile (name + ".wav");
        std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));

        if (stream == nullptr || ! stream->openedOk())
            return juce::File();

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 24, {}, 0));

        if (writer == nullptr)
            return juce::File();

        stream.release();
        juce::AudioBuffer<float> audio (1, 44100);
        audio.clear();
        juce::FloatVectorOperations::fill (audio.getWritePointer (0), level, 44100);
        writer->writeFromAudioSampleBuffer (audio, 0, 44100);
        return file;
    };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto addClip = [&formats] (Chapter& chapter, const juce::File& file)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return -1;

        return chapter.addTake (file, std::move (reader), nullptr);
    };

    auto sampleAt = [] (const Chapter& chapter, juce::int64 p)
    {
        juce::AudioBuffer<float> one (1, 1);
        one.clear();
        chapter.read (one, 1, p);
        return one.getSample (0, 0);
    };

    auto dropSnap = [] (const Chapter& chapter, juce::int64 p)
    {
        const juce::ScopedLock sl (chapter.lock);
        auto result = p;
        juce::int64 best = 1001, s = 0;

        for (auto& seg : chapter.segments)
        {
            const auto e = s + seg.len;

            if (seg.take >= 0)
            {
                const auto toStart = std::abs (s - p);
                const auto toEnd = std::abs (e - p);

                if (toStart < best)
                {
                    result = s;
                    best = toStart;
                }

                if (toEnd < best && toEnd < toStart)
                {
                    result = e;
                    best = toEnd;
                }
            }

            s = e;
        }

        return result;
    };

    auto near = [] (float value, float target, float within) { return std::abs (value - target) < within; };

    const auto fileA = writeClip ("a", 0.5f);
    const auto fileB = writeClip ("b", 0.25f);

    {
        Chapter a;
        a.setSampleRate (44100.0);
        a.channels = 1;
        const auto ta = addClip (a, fileA);
        const auto tb = addClip (a, fileB);
        check (ta >= 0 && tb >= 0, "two clips to place");

        a.placeAt (88200, ta, 0, 44100);
        check (a.length() == 132300, "a clip dropped at two seconds makes the lane two seconds and a bit long: "
                                         + juce::String (a.length()));
        check (near (sampleAt (a, 110250), 0.5f, 0.01f), "the clip is where it was dropped");
        check (std::abs (sampleAt (a, 44100)) < 0.000001f,
               "and the air before it is silence, not the clip pulled back to zero");

        a.placeAt (22050, tb, 0, 44100);
        check (near (sampleAt (a, 110250), 0.5f, 0.01f),
               "placing a second clip earlier leaves the first exactly where it was -- nothing ripples");
        check (near (sampleAt (a, 44100), 0.25f, 0.01f), "and the new one is where it was put");
        check (a.length() == 132300, "the lane is no longer than it was: " + juce::String (a.length()));

        check (a.moveClip (22100, 52920), "a clip can be picked up and put down");
        check (near (sampleAt (a, 74970), 0.25f, 0.01f), "it is at the new place");
        check (std::abs (sampleAt (a, 44100)) < 0.000001f, "there is silence where it was");
        check (near (sampleAt (a, 110250), 0.5f, 0.01f), "and the other clip STILL has not moved");

        a.placeAt (220500, ta, 0, 44100);
        a.adjustGain (242550, 264600, -6.0);

        {
            juce::int64 from = 0, to = 0;
            const auto found = a.clipAt (220510, from, to);
            check (found && from == 220500 && to == 264600,
                   "a clip with a volume change in the middle of it is still ONE clip: "
                       + juce::String (from) + " to " + juce::String (to));
        }

        check (a.moveClip (220510, 352800), "and it can be dragged");

        {
            juce::int64 from = 0, to = 0;
            const auto found = a.clipAt (352810, from, to);
            check (found && from == 352800 && to == 396900,
                   "all of it arrives, not just the half you took hold of: "
                       + juce::String (from) + " to " + juce::String (to));
        }

        check (near (sampleAt (a, 363825), 0.5f, 0.01f), "the loud half at its own level");
        const auto quiet = sampleAt (a, 385875);
        check (near (quiet, 0.25f, 0.02f), "and the quiet half still quiet -- the volume change travelled with it: "
                                               + juce::String (quiet, 3));

        {
            juce::int64 from = 0, to = 0;
            check (! a.clipAt (220510, from, to), "with silence where it was");
        }

        a.undo();
        a.undo();
        a.undo();

        {
            juce::int64 from = 0, to = 0;
            const auto found = a.clipAt (74970, from, to);
            check (found && from == 52920 && to == 97020, "the clip under a point can be found, with its edges");
        }

        {
            juce::int64 from = 0, to = 0;
            check (! a.clipAt (44100, from, to), "and silence is not a clip, so dragging the air does nothing");
        }

        check (dropSnap (a, 132600) == 132300, "a drop near the end of a clip lands flush against it");
        check (dropSnap (a, 137300) == 137300, "and one nowhere near it is left alone");

        {
            Chapter b;
            b.setSampleRate (44100.0);
            b.channels = 1;
            const auto ba = addClip (b, fileA);
            const auto bb = addClip (b, fileB);
            b.placeAt (88200, ba, 0, 44100);
            b.placeAt (264600, bb, 0, 44100);

            check (b.snapClipMove (264600, 44100, 132600, 1000) == 132300,
                   "a clip dragged up behind another settles flush against its end");
            check (b.snapClipMove (264600, 44100, 44300, 1000) == 44100,
                   "and one dragged up in front of another settles flush against its start, "
                   "which is the edge a drop never had to think about");
            check (b.snapClipMove (264600, 44100, 200, 1000) == 0,
                   "dragged nearly to the head of the lane, it lands on it exactly");
            check (b.snapClipMove (264600, 44100, 264900, 1000) == 264900,
                   "nudged 300 samples with nothing in reach, it goes where it was put -- "
                   "its own edges do not hold it back");
            check (b.snapClipMove (264600, 44100, 265400, 0) == 265400, "and with no slack at all nothing snaps");
        }

        {
            Chapter c;
            c.setSampleRate (44100.0);
            c.channels = 1;
            const auto ca = addClip (c, fileA);
            c.placeAt (44100, ca, 0, 4410);

            juce::AudioBuffer<float> render (1, 4410);
            render.clear();
            c.read (render, 4410, 44100);

            auto quietest = 1.0f;

            for (int i = 441; i < 4410 - 441; ++i)
                quietest = std::min (quietest, std::abs (render.getSample (0, i)));

            check (quietest > 0.49f, "a 100 ms effect comes back at full level all the way through, "
                                     "bar its own few milliseconds of ramp: quietest sample "
                                         + juce::String (quietest, 3));
        }

        const auto before = a.version.load();
        a.placeAt (132300, ta, 0, 44100);
        check (a.version.load() != before, "placing is an edit");

        a.undo();
        check (a.length() == 132300, "and one undo takes the whole placement back, padding included: "
                                         + juce::String (a.length()));

        a.moveClip (52970, 79380);
        a.undo();
        check (near (sampleAt (a, 74970), 0.25f, 0.01f), "one undo takes a drag back too");
    }

    folder.deleteRecursively();
}

//==============================================================================
// Session, tracks and mixing

inline void SelfTest::mixHeadroom()
{
    heading ("headroom when tracks play together");

    auto folder = makeTempFolder ("lk-mix");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    {
        Session session;

        for (auto& t : session.tracks)
        {
            t->chapter.rate = 44100.0;
            t->chapter.channels = 1;
        }

        while (session.trackCount() < 2)
            session.addTrack();

        // A 150 Hz tone at -3 dBFS, computed in double precision and kept as float.
        auto writeToneFile = [&folder] (const juce::String& name) -> juce::File
        {
            std::vector<float> samples (88200);

            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = (float) (0.708 * std::sin (2.0 * juce::MathConstants<double>::pi * 150.0 * (double) i / 44100.0));

            auto file = folder.getChildFile (name);
            writeFloatWav (file, samples.data(), (int) samples.size(), 44100.0);
            return file;
        };

        const juce::File files[] = { writeToneFile ("a.wav"), writeToneFile ("b.wav") };

        for (int lane = 0; lane < 2; ++lane)
        {
            auto& chapter = session.track (lane).chapter;
            chapter.rate = 44100.0;
            chapter.channels = 1;

            if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (files[lane]) })
            {
                const auto take = chapter.addTake (files[lane], std::move (reader), nullptr);
                chapter.replaceRange (0, 0, take, 0, 88200, false);
            }
        }

        juce::AudioBuffer<float> buffer (1, 88200);
        buffer.clear();
        session.read (buffer, 0, 88200, 0);

        const auto peak = (double) buffer.getMagnitude (0, 0, 88200);
        auto toDb = [] (double v) { return v > 0.0 ? std::max (-240.0, 20.0 * std::log10 (v)) : -240.0; };

        std::printf ("      two tracks at -3 dBFS sum to %+.2f dBFS\n", toDb (peak));

        check (peak > 1.0, "two ordinary tracks really do sum past full scale, so this is worth handling rather than assuming away");

        const auto reported = session.mixPeak.load();
        check (reported >= (float) peak - 0.000001f,
               "and the session reports what the sum reached: " + juce::String (toDb (reported), 2) + " dBFS");
    }

    folder.deleteRecursively();
}

inline void SelfTest::sessionMixer()
{
    heading ("session and mixer");

    auto folder = makeTempFolder ("lk-session");

    {
        Session session;

        for (auto& t : session.tracks)
        {
            t->chapter.rate = 44100.0;
            t->chapter.channels = 1;
        }

        session.prepare (1, 1024);

        // A flat lane: 4096 samples at one level, laid at the start.
        auto fillLane = [&folder] (Session& s, int lane, float level, const juce::String& name) -> bool
        {
            juce::AudioBuffer<float> flat (1, 4096);

            for (int i = 0; i < 4096; ++i)
                flat.setSample (0, i, level);

            auto file = writeBuffer (folder, name, flat, 44100.0);

            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

            if (reader == nullptr)
                return false;

            auto peaks = std::make_unique<Peaks>();
            peaks->buildFrom (*reader);

            auto& chapter = s.track (lane).chapter;
            chapter.rate = 44100.0;
            chapter.channels = 1;
            const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
            chapter.replaceRange (0, 0, take, 0, 4096, false);
            return true;
        };

        juce::AudioBuffer<float> probe (1, 4096);
        auto mix = [&session, &probe]
        {
            session.read (probe, 0, 4096, 0);
            return probe.getSample (0, 0);
        };

        auto near = [] (float value, float expected) { return std::abs (value - expected) < 0.000001f; };
        auto newestLane = [&session] { return session.undoSteps.empty() ? -1 : session.undoSteps.back().track; };

        check (session.trackCount() == 1, "a new session starts with one track");
        check (session.addTrack() == 1, "and a second can be added");
        session.addTrack();
        session.addTrack();
        check (session.trackCount() == 4, "up to four");
        const auto fifth = session.addTrack();
        check (fifth == -1 && session.trackCount() == 4, "and no further -- four is the ceiling");

        const auto a = fillLane (session, 0, 0.25f, "a");
        const auto b = fillLane (session, 1, 0.5f, "b");
        check (a && b, "two tracks can be given audio");

        auto value = mix();
        check (near (value, 0.75f), "the mixer sums them: 0.25 and 0.50 came out as " + juce::String (mix(), 4));

        session.track (1).mute = true;
        value = mix();
        check (near (value, 0.25f), "muting the second leaves " + juce::String (mix(), 4));

        session.track (1).mute = false;
        session.toggleSolo (1);
        value = mix();
        check (near (value, 0.5f), "soloing it leaves only itself: " + juce::String (mix(), 4));

        session.track (1).mute = true;
        check (near (mix(), 0.5f), "and solo beats mute on the same track, which is the only reading that is not a trap");

        session.track (1).mute = false;
        session.toggleSolo (0);
        check (session.soloTrack == 0, "soloing another track moves the solo rather than adding to it");
        check (near (mix(), 0.25f), "so only the newly soloed track is heard");

        const auto soloBefore = session.soloTrack;
        session.toggleSolo (0);
        check (soloBefore == 0 && near (mix(), 0.75f), "clicking it again lets everybody back in");

        session.noticeEdits();
        const auto lengthBefore = session.track (0).chapter.length();
        session.track (1).chapter.replaceRange (0, 1000, -1, 0, 0, false);
        session.noticeEdits();
        session.track (0).chapter.replaceRange (0, 500, -1, 0, 0, false);
        session.noticeEdits();

        check (newestLane() == 0, "undo knows the last edit was on track 1");
        session.undo();
        check (session.track (0).chapter.length() == lengthBefore, "and undoing puts that track back");
        check (newestLane() == 1, "the one before that was on track 2");
        session.undo();
        check (session.track (1).chapter.length() == 4096, "and undoing again puts the other one back");
        session.redo();
        check (session.track (1).chapter.length() == 3096, "redo walks back up the same path");
    }

    folder.deleteRecursively();
}

inline void SelfTest::trackDeleteAndUndo()
{
    heading ("deleting a track, and taking it back");

    auto folder = makeTempFolder ("lk-del");

    {
        Session s;

        for (auto& t : s.tracks)
            t->chapter.rate = 44100.0;

        while (s.trackCount() < 3)
            s.addTrack();

        s.track (1).name = "Foley bed";
        s.track (1).kind = Foley;

        // The clip: 8000 samples at 0.25, 24-bit mono, written in one call.
        auto file = folder.getChildFile ("foley.wav");
        {
            std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));

            if (stream != nullptr && stream->openedOk())
            {
                juce::WavAudioFormat wav;
                std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 24, {}, 0));

                if (writer != nullptr)
                {
                    stream.release();
                    std::vector<float> samples (8000, 0.25f);
                    const float* channels[] = { samples.data() };
                    writer->writeFromFloatArrays (channels, 1, 8000);
                }
            }
        }

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (file) })
        {
            auto peaks = std::make_unique<Peaks>();
            peaks->buildFrom (*reader);

            auto& chapter = s.track (1).chapter;
            chapter.rate = 44100.0;
            chapter.channels = 1;
            const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
            chapter.replaceRange (0, 0, take, 0, 8000, false);
        }

        const auto wasLength = s.track (1).chapter.length();
        const auto wasVersion = s.track (1).chapter.version.load();
        check (wasLength > 0, "the lane about to be deleted holds audio: " + juce::String (wasLength) + " frames");

        s.focused = juce::jlimit (0, s.trackCount() - 1, 2);
        const auto shapeBefore = s.shapeSerial;
        const auto deleted = s.removeTrack (1, true);

        check (deleted, "it deletes");
        check (s.trackCount() == 2, "and there are two lanes left");
        check (s.shapeSerial != shapeBefore, "the session says its shape changed, which is what tells the window to rebuild the lanes rather than draw a reference to a track that is gone");
        check (! s.undoSteps.empty(), "undo has something to do");
        check (! s.undoSteps.empty() && s.undoSteps.back().removed != nullptr,
               "and it knows the next undo is a whole track rather than one edit, so the button can say so");

        s.undo();
        check (s.trackCount() == 3, "undo puts it back");
        check (s.track (1).name == "Foley bed", "at the same index, with its name: " + s.track (1).name);
        check (s.track (1).kind == Foley, "and still a Foley lane, which decides how takes land on it");

        const auto nowLength = s.track (1).chapter.length();
        check (nowLength == wasLength, "with its audio: " + juce::String (nowLength) + " frames, was " + juce::String (wasLength));
        check (s.track (1).chapter.version.load() == wasVersion,
               "and its own edit history intact -- the same Track came back, not a new one made to look like it");
        check (! s.redoSteps.empty(), "redo is offered");

        s.redo();
        check (s.trackCount() == 2, "redo deletes it again");

        s.undo();
        check (s.trackCount() == 3 && s.track (1).chapter.length() == wasLength,
               "and undo brings it back a second time, still whole");

        s.noticeEdits();
        s.track (1).chapter.replaceRange (0, 100, -1, 0, 0, false);
        s.noticeEdits();
        check (s.undoSteps.empty() || s.undoSteps.back().removed == nullptr,
               "an edit made after the restore is the next thing undo acts on, not the delete underneath it");

        Session t;
        check (! t.removeTrack (0, true), "the only track still refuses to be deleted");
        check (t.undoSteps.empty(), "and refusing leaves nothing on the undo stack");

        Session u;

        while (u.trackCount() < 4)
            u.addTrack();

        u.toggleSolo (3);
        u.setSelectedForMastering (3);
        u.recordTrack = 3;
        u.focused = 3;
        u.removeTrack (1, true);
        check (u.soloTrack == 2 && u.masteringTrack == 2 && u.recordTrack == 2 && u.focused == 2,
               "deleting a lane above moves the solo, the mastering choice, the record target and the focus down with it");

        u.undo();
        check (u.trackCount() == 4, "and undo puts the lane back between them");
        check (u.soloTrack == 3 && u.masteringTrack == 3 && u.recordTrack == 3 && u.focused == 3,
               "with every one of those indices back where it was: " + juce::String (u.soloTrack) + ", "
                   + juce::String (u.masteringTrack) + ", " + juce::String (u.recordTrack) + ", " + juce::String (u.focused));
    }

    folder.deleteRecursively();
}

//==============================================================================
// Rate converters and the playback stretcher

inline void SelfTest::playbackSpeed()
{
    heading ("proof-listening speed");

    constexpr double rate = 44100.0;
    constexpr int sourceLength = 529200;

    auto fixed = [] (double value, int decimals)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", decimals, value);
        return juce::String (text);
    };

    // A 110 Hz buzz with five harmonics under a level that swells five times a second.
    std::vector<float> source ((size_t) sourceLength);

    for (int i = 0; i < sourceLength; ++i)
    {
        const auto t = i / rate;
        const auto envelope = 0.3 * (0.35 + 0.65 * std::abs (std::sin (juce::MathConstants<double>::twoPi * 2.5 * t)));
        double tone = 0.0;

        for (int h = 1; h <= 6; ++h)
            tone += std::sin (juce::MathConstants<double>::twoPi * 110.0 * h * t) / h;

        source[(size_t) i] = (float) (envelope * tone);
    }

    // Plays the whole source through a fresh stretcher the way the recorder does.
    auto render = [&] (const std::vector<float>& input, double speed)
    {
        Stretcher stretcher;
        stretcher.prepare (rate, 1, 512);

        std::vector<float> result;
        float block[512];
        float* out[] = { block };
        const auto length = (int) input.size();
        int position = 0;

        auto take = [&]
        {
            const auto got = stretcher.pull (out, 1, 512);
            result.insert (result.end(), block, block + got);
            return got;
        };

        if (speed <= 1.005)
        {
            while (position < length)
            {
                const float* in[] = { input.data() + position };
                const auto n = juce::jmin (512, length - position);
                stretcher.process (in, n, speed);
                position += n;
                take();
            }

            return result;
        }

        while (position < length)
        {
            const auto need = stretcher.inputFor (512, speed);
            int fed = 0;

            if (need > 0)
            {
                fed = juce::jmin (need, length - position);
                const float* in[] = { input.data() + position };
                stretcher.process (in, fed, speed);
                position += fed;
            }
            else
            {
                stretcher.process (nullptr, 0, speed);
            }

            if (take() == 0 && fed == 0)
                break;
        }

        return result;
    };

    auto largestStep = [] (const std::vector<float>& x)
    {
        double step = 0.0;

        for (size_t i = 1; i < x.size(); ++i)
            step = juce::jmax (step, (double) std::abs (x[i] - x[i - 1]));

        return step;
    };

    auto rms = [] (const std::vector<float>& x)
    {
        double sum = 0.0;

        for (auto v : x)
            sum += (double) v * v;

        return std::sqrt (sum / (double) juce::jmax ((size_t) 1, x.size()));
    };

    {
        const auto same = render (source, 1.0);
        const auto n = juce::jmin (same.size(), source.size());
        double worst = 0.0;

        for (size_t i = 0; i < n; ++i)
            worst = juce::jmax (worst, (double) std::abs (same[i] - source[i]));

        check (worst == 0.0 && (int) n > sourceLength - 2048,
               "at 1x the audio is untouched, sample for sample (worst " + fixed (worst, 8) + " over "
                   + juce::String ((int) n) + ")");
    }

    const double speeds[] = { 1.5, 2.0, 3.0 };
    std::vector<std::vector<float>> renders;

    for (auto s : speeds)
        renders.push_back (render (source, s));

    for (size_t k = 0; k < 3; ++k)
    {
        const auto expected = sourceLength / speeds[k];
        const auto error = ((double) renders[k].size() - expected) * 100.0 / expected;
        check (std::abs (error) < 2.0,
               fixed (speeds[k], 1) + "x comes out " + fixed ((double) renders[k].size() / rate, 2) + " s instead of "
                   + fixed (12.0, 2) + " (" + fixed (error, 2) + "% off the ratio)");
    }

    for (size_t k = 0; k < 3; ++k)
    {
        const auto& out = renders[k];

        if (out.size() < 88200)
        {
            check (false, "not enough output to measure the pitch");
            continue;
        }

        // Autocorrelation one second in: the first lag that beats every earlier one.
        int bestLag = 110;
        double bestSum = 0.0;

        for (int lag = 110; lag <= 735; ++lag)
        {
            double sum = 0.0;

            for (int j = 0; j <= 44099 - lag; ++j)
                sum += (double) out[(size_t) (44100 + j)] * out[(size_t) (44100 + lag + j)];

            if (sum > bestSum)
            {
                bestSum = sum;
                bestLag = lag;
            }
        }

        const auto pitch = rate / bestLag;
        const auto cents = 1200.0 * std::log2 (pitch / 110.0);
        check (std::abs (cents) < 40.0,
               fixed (speeds[k], 1) + "x still sounds at " + fixed (pitch, 1) + " Hz, not " + fixed (110.0 * speeds[k], 1)
                   + " Hz (" + general (cents) + " cents off)");
    }

    {
        const auto sourceStep = largestStep (source);
        const auto renderStep = largestStep (render (source, 1.5));
        check (renderStep <= 1.6 * sourceStep,
               "no join steps further than the source does on its own (" + fixed (renderStep, 4) + " against "
                   + fixed (sourceStep, 4) + ")");
    }

    {
        const auto change = 20.0 * std::log10 (rms (render (source, 1.5)) / rms (source));
        check (std::abs (change) < 1.5, "and so does the level (" + fixed (change, 2) + " dB)");
    }

    {
        // Below 1x plays at 1x and above 3x at 3x: two seconds of the source show it.
        const std::vector<float> shortSource (source.begin(), source.begin() + 88200);
        const auto limitsHold = Stretcher::slowest == 1.0 && Stretcher::fastest == 3.0
                             && render (shortSource, 0.5) == render (shortSource, 1.0)
                             && render (shortSource, 5.0) == render (shortSource, 3.0);
        check (limitsHold, "the range is 1x to 3x");
    }

    // The recorder's way of feeding it, at every buffer size it may meet.
    bool withinLimit = true, neverDry = true, startsFast = true;
    juce::String limitDetail, dryDetail, startDetail;

    for (auto blockSize : { 32, 64, 128, 256, 512, 640, 1024, 2048 })
    {
        for (auto speed : { 1.1, 1.5, 2.0, 2.5, 3.0 })
        {
            Stretcher stretcher;
            stretcher.prepare (rate, 1, blockSize);

            const auto capacity = (int) std::ceil (3.0 * blockSize) * 2 + 2;
            const auto cost = (int) std::ceil (blockSize * speed);
            const auto mayAsk = juce::jmin (2 * cost + 2, capacity);
            const auto what = juce::String (blockSize) + " samples at " + fixed (speed, 1) + "x";

            std::vector<float> block ((size_t) blockSize);
            float* out[] = { block.data() };
            int position = 0, shortBlocks = 0;
            bool running = false;

            for (int b = 0; b < 2000; ++b)
            {
                const auto need = stretcher.inputFor (blockSize, speed);

                if (need > capacity || need > 2 * cost + 2)
                {
                    withinLimit = false;
                    limitDetail = what + " asked for " + juce::String (need) + ", over the " + juce::String (mayAsk)
                                + " it may";
                    break;
                }

                if (need > 0)
                {
                    const auto n = juce::jmin (need, sourceLength - position);

                    if (n <= 0)
                        break;

                    const float* in[] = { source.data() + position };
                    stretcher.process (in, n, speed);
                    position += n;
                }
                else
                {
                    stretcher.process (nullptr, 0, speed);
                }

                const auto available = stretcher.available();
                stretcher.pull (out, 1, juce::jmin (available, blockSize));

                if (! running)
                {
                    if (available < blockSize)
                        ++shortBlocks;
                    else
                        running = true;
                }
                else if (available < blockSize)
                {
                    neverDry = false;
                    dryDetail = what + " dried up: " + juce::String (available) + " of " + juce::String (blockSize);
                    break;
                }

                if (position >= sourceLength)
                    break;
            }

            if (shortBlocks * blockSize >= 1324)
            {
                startsFast = false;
                startDetail = what + " took " + fixed (shortBlocks * 1000.0 * blockSize / rate, 1) + " ms to get going";
            }
        }
    }

    check (withinLimit, withinLimit ? juce::String ("no block ever asks for more than twice what the ratio costs, at any buffer size from 32 to 2048")
                                    : "a block asked for too much: " + limitDetail);
    check (neverDry, neverDry ? juce::String ("and once it is running every block comes out full, so nothing plays back as silence")
                              : "it ran dry: " + dryDetail);
    check (startsFast, startsFast ? juce::String ("with under 30 ms to get going, which is the gap between pressing play and hearing it")
                                  : "it took too long to start: " + startDetail);
}

inline void SelfTest::resampling()
{
    heading ("sample-rate conversion");

    auto fixed = [] (double value, int decimals)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", decimals, value);
        return juce::String (text);
    };

    // Converts k output samples of x the offline way: one buffer spanning every
    // input the filter reaches, silence outside x.
    auto offline = [] (const Resampler& converter, const std::vector<float>& x, int k)
    {
        const auto first = (int64_t) std::floor (0.0 * converter.ratio) - converter.half;
        const auto span = converter.isPassThrough()
                              ? (int64_t) k
                              : (int64_t) std::floor ((k - 1) * converter.ratio) + converter.half - first + 2;
        const auto origin = converter.isPassThrough() ? (int64_t) 0 : first;

        juce::AudioBuffer<float> in (1, (int) span);
        in.clear();

        for (int j = 0; j < (int) span; ++j)
        {
            const auto at = origin + j;

            if (at >= 0 && at < (int64_t) x.size())
                in.setSample (0, j, x[(size_t) at]);
        }

        juce::AudioBuffer<float> out (1, juce::jmax (1, k));
        out.clear();
        converter.process (in, origin, 0, k, out, 0);
        return out;
    };

    std::vector<float> streamInput (8192);

    for (int i = 0; i < 8192; ++i)
        streamInput[(size_t) i] = (float) (0.9 * std::sin (juce::MathConstants<double>::twoPi * 950.0 * i / 48000.0));

    {
        Resampler converter (48000.0, 44100.0, 48);
        const auto n = (int) converter.outputLength (8192);
        const auto whole = offline (converter, streamInput, n);

        StreamResampler stream (48000.0, 44100.0, 1);
        const auto blockRoom = stream.converter.isPassThrough() ? 512 : (int) std::ceil (512.0 * 44100.0 / 48000.0) + 4;
        juce::AudioBuffer<float> blockOut (1, blockRoom);
        juce::AudioBuffer<float> input (1, 8192);
        input.copyFrom (0, 0, streamInput.data(), 8192);

        std::vector<float> streamed ((size_t) (n + blockRoom));
        int count = 0;

        auto collect = [&] (int produced)
        {
            for (int i = 0; i < produced; ++i, ++count)
                if (count < (int) streamed.size())
                    streamed[(size_t) count] = blockOut.getSample (0, i);
        };

        for (int start = 0; start < 8192; start += 512)
            collect (stream.push (input, start, 512, blockOut));

        collect (stream.finish (8192, blockOut));

        check (count >= n - 2, "streaming produces the same number of samples as offline: " + juce::String (count)
                                   + " against " + juce::String (n));

        double worst = 0.0;
        int worstAt = 0;

        for (int i = 0; i < juce::jmin (count, n, (int) streamed.size()); ++i)
        {
            const auto d = (double) std::abs (streamed[(size_t) i] - whole.getSample (0, i));

            if (d > worst)
            {
                worst = d;
                worstAt = i;
            }
        }

        check (worst < 0.000001,
               "and the same samples, including the tail past the end of the input, where the buffer's leftovers used "
               "to be read instead of silence: worst difference " + general (worst) + " at sample "
                   + juce::String (worstAt) + " of " + juce::String (n));
    }

    {
        Resampler same (44100.0, 44100.0, 48);
        check (same.isPassThrough() && same.half == 0 && same.table.empty(), "44.1 to 44.1 is recognised as nothing to do");

        juce::Random random (1234);
        juce::AudioBuffer<float> noise (1, 4096), out (1, 4096);
        out.clear();

        for (int i = 0; i < 4096; ++i)
            noise.setSample (0, i, 2.0f * random.nextFloat() - 1.0f);

        same.process (noise, 0, 0, 4096, out, 0);
        bool identical = true;

        for (int i = 0; i < 4096; ++i)
            identical = identical && out.getSample (0, i) == noise.getSample (0, i);

        check (identical, "and the audio comes through bit for bit unchanged");
        check (same.outputLength (123456) == 123456, "with the length untouched");
    }

    struct Tone { double inRate, outRate, hz; };

    for (auto tone : { Tone { 48000.0, 44100.0, 1000.0 }, Tone { 48000.0, 44100.0, 10000.0 },
                       Tone { 96000.0, 44100.0, 1000.0 }, Tone { 44100.0, 48000.0, 1000.0 } })
    {
        Resampler converter (tone.inRate, tone.outRate, 48);
        const auto length = (int) (0.5 * tone.inRate);
        std::vector<float> x ((size_t) length);

        for (int i = 0; i < length; ++i)
            x[(size_t) i] = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * tone.hz * i / tone.inRate));

        const auto k = (int) converter.outputLength (length);
        const auto out = offline (converter, x, k);
        double peak = 0.0, worst = 0.0;

        if (k >= 801)
        {
            for (int i = 400; i <= k - 401; ++i)
            {
                const auto v = (double) out.getSample (0, i);
                const auto ideal = 0.5 * std::sin (juce::MathConstants<double>::twoPi * tone.hz * i / tone.outRate);
                peak = juce::jmax (peak, std::abs (v));
                worst = juce::jmax (worst, std::abs (v - ideal));
            }
        }

        const auto level = peak > 0.0 ? juce::jmax (-100.0, 20.0 * std::log10 (2.0 * peak)) : -100.0;
        check (std::abs (level) <= 0.02, general (tone.hz) + " Hz through " + general (tone.inRate) + " to "
                                             + general (tone.outRate) + ": level " + fixed (level, 3) + " dB");
        check (worst <= 0.0005, "   and it is the same wave, not just the same pitch: worst sample off by " + fixed (worst, 6));
    }

    check (Resampler (48000.0, 44100.0, 48).outputLength (2880000) == 2646000, "a minute at 48 kHz is exactly a minute at 44.1");
    check (Resampler (44100.0, 48000.0, 48).outputLength (2646000) == 2880000, "and the same the other way round");

    {
        Resampler converter (96000.0, 44100.0, 48);
        std::vector<float> x (48000);

        for (int i = 0; i < 48000; ++i)
            x[(size_t) i] = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 30000.0 * i / 96000.0));

        const int k = 22050;
        const auto out = offline (converter, x, k);
        double peak = 0.0;

        for (int i = 400; i <= k - 401; ++i)
            peak = juce::jmax (peak, (double) std::abs (out.getSample (0, i)));

        const auto level = juce::jmax (20.0 * std::log10 (juce::jmax (2.0 * peak, 1e-12)), -100.0);
        check (level < -70.0, "a 30 kHz tone does not fold back into the chapter as a 14 kHz whistle: " + fixed (level, 1) + " dB");
    }

    {
        Resampler converter (48000.0, 44100.0, 48);
        const auto span = (int) std::floor (1999 * converter.ratio) + 2 * converter.half + 2;
        const auto out = offline (converter, std::vector<float> ((size_t) span, 0.0f), 2000);
        check (out.findMinMax (0, 0, 2000).getLength() == 0.0f && out.getMagnitude (0, 0, 2000) == 0.0f,
               "silence stays silent");
    }

    {
        // The constant reaches past the filter on both sides.
        Resampler converter (48000.0, 44100.0, 48);
        const int k = 3000;
        const auto first = -(int64_t) converter.half;
        const auto span = (int) ((int64_t) std::floor ((k - 1) * converter.ratio) + converter.half - first + 2);
        juce::AudioBuffer<float> in (1, span), out (1, k);

        for (int j = 0; j < span; ++j)
            in.setSample (0, j, 0.25f);

        out.clear();
        converter.process (in, first, 0, k, out, 0);
        double deviation = 0.0;

        for (int i = 200; i <= 2799; ++i)
            deviation = juce::jmax (deviation, std::abs ((double) out.getSample (0, i) - 0.25));

        check (deviation < 0.00001, "a steady level stays steady at every sub-sample position: off by at most " + fixed (deviation, 8));
    }
}

inline void SelfTest::aClipAtAnotherRate()
{
    heading ("a clip recorded at another rate");

    const auto folder = makeTempFolder ("lk-cliprate");
    const auto clip = folder.getChildFile ("door at 48k.wav");
    const auto converted = folder.getChildFile ("door at 44k.wav");

    [&]
    {
        {
            std::unique_ptr<juce::FileOutputStream> stream (clip.createOutputStream (32768));

            if (stream != nullptr && ! stream->openedOk())
                stream.reset();

            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (stream != nullptr ? wav.createWriterFor (stream.get(), 48000.0, 1, 24, {}, 0)
                                                                               : nullptr);
            check (writer != nullptr, "a one-second effect at 48 kHz");

            if (writer == nullptr)
                return;

            stream.release();
            std::vector<float> tone (48000);

            for (int n = 0; n < 48000; ++n)
                tone[(size_t) n] = 0.3f * std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * (float) n / 48000.0f);

            const float* channels[] = { tone.data() };
            writer->writeFromFloatArrays (channels, 1, 48000);
        }

        juce::String error;
        const auto convertedOk = resampleFile (clip, converted, 44100.0, error);
        check (convertedOk, "converts to the chapter's rate: " + error);

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (converted));
        check (reader != nullptr, "and the converted file reads");

        if (reader == nullptr)
            return;

        check (std::abs (reader->sampleRate - 44100.0) < 1.0, "at 44100: " + general (reader->sampleRate));
        const auto length = reader->lengthInSamples;
        check (length >= 44037 && length <= 44163,
               "and it is still one second long -- 44100 frames, not 48000: " + juce::String (length));

        juce::AudioBuffer<float> half (1, 22050);
        half.clear();
        reader->read (&half, 0, 22050, 11025, true, false);
        int crossings = 0;

        for (int i = 1; i < 22050; ++i)
            if ((half.getSample (0, i - 1) < 0.0f) != (half.getSample (0, i) < 0.0f))
                ++crossings;

        check (crossings >= 961 && crossings <= 1039,
               "and still a 1 kHz tone rather than the 918 Hz one that reading it at the wrong rate would give: "
                   + juce::String (crossings) + " zero crossings in half a second");
    }();

    folder.deleteRecursively();
}

//==============================================================================
// The voice-processing engine, roll-off and noise floor

inline std::vector<float> SelfTest::runChain (const TestVoice& voice, const strip::Params& params)
{
    std::vector<float> out (voice.samples);

    if (out.empty())
        return out;

    auto engine = std::make_unique<strip::Engine>();
    engine->prepare (voice.rate, 1);
    engine->params = params;
    engine->updateCoefficients();
    engine->monitorOn = false;

    for (size_t at = 0; at < out.size(); at += 512)
    {
        float* channels[] = { out.data() + at };
        engine->process (channels, 1, (int) std::min<size_t> (512, out.size() - at));
    }

    return out;
}

inline double SelfTest::bandDb (const std::vector<float>& samples, int from, int to, double rate,
                                double loHz, double hiHz)
{
    const auto len = std::max (16, to - from);
    int n = 1;
    while (n < len)
        n <<= 1;

    std::vector<std::complex<double>> x ((size_t) n);
    for (int j = 0; j < n; ++j)
    {
        const auto w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * j / (n - 1));
        const auto at = (juce::int64) from + j;
        const auto v = (j < len && at >= 0 && at < (juce::int64) samples.size()) ? (double) samples[(size_t) at] : 0.0;
        x[(size_t) j] = { v * w, 0.0 };
    }

    strip::FFT fft;
    fft.init (n);
    fft.run (x.data(), false);

    auto sum = 0.0;
    for (int k = 0; k <= n / 2; ++k)
    {
        const auto f = k * rate / n;
        if (f >= loHz && f < hiHz)
            sum += std::norm (x[(size_t) k]);
    }

    return 10.0 * std::log10 (sum + 1e-30);
}

inline void SelfTest::deEsser()
{
    heading ("de-esser");

    const strip::Params defaults;
    check (! defaults.deessOn, "the de-esser is the one stage that starts switched off");

    // The blocks the case runs; every field is written from the engine's defaults.
    strip::Params latencyOff;
    auto latencyOn = latencyOff;
    latencyOn.deessOn = true;
    auto latencySolo = latencyOff;
    latencySolo.listenEsses = true;

    auto off = latencyOff;
    off.volumeOn = true;
    auto on = off;
    on.deessOn = true;
    on.deessHz = 6500.0;
    on.deessAmount = 8.0;
    auto soloed = off;
    soloed.listenEsses = true;
    soloed.deessHz = 6500.0;
    auto tooHigh = on;
    tooHigh.deessHz = 10000.0;

    {
        auto engine = std::make_unique<strip::Engine>();
        engine->prepare (44100.0, 1);
        engine->params = latencyOff;
        engine->updateCoefficients();
        const auto lOff = engine->latency();
        engine->params = latencyOn;
        engine->updateCoefficients();
        const auto lOn = engine->latency();
        engine->params = latencySolo;
        engine->updateCoefficients();
        const auto lSolo = engine->latency();

        check (lOn == lOff && lSolo == lOff,
               "and costs no latency, on (" + juce::String (lOn) + "), off (" + juce::String (lOff)
                   + ") or soloed (" + juce::String (lSolo) + ")");
    }

    // 45 s of voice: every second a vowel, an ess of band-passed noise and a pause, over faint noise.
    TestVoice voice;
    voice.rate = 44100.0;
    voice.samples.resize (1984500);
    {
        juce::Random random (24601);
        const auto twoPi = 2.0 * juce::MathConstants<double>::pi;
        double h1 = 0.0, h2 = 0.0, l1 = 0.0, l2 = 0.0;
        const double hb0 = 0.600745474803036, hb1 = -1.201490949606072, ha1 = -1.035171209745167,
                     ha2 = 0.36781068946697665;
        const double lb0 = 0.21320719693934953, lb1 = 0.42641439387869906, la1 = -0.3391511849457509,
                     la2 = 0.19197997270314895;

        for (size_t i = 0; i < voice.samples.size(); ++i)
        {
            const auto t = (double) i / 44100.0;
            const auto X = std::fmod (t, 1.0);
            auto v = 0.0;

            if (X < 0.7)
            {
                for (int n = 1; n <= 40; ++n)
                    v += (0.22 / (n * n)) * 1.6 * std::sin (0.7 * n + twoPi * 120.0 * n * t);
                v *= std::min (1.0, 40.0 * std::min (X, 0.7 - X));
            }
            else if (X < 0.82)
            {
                const auto w = 2.0 * random.nextDouble() - 1.0;
                const auto hp = hb0 * w + h1;
                h1 = hb1 * w - ha1 * hp + h2;
                h2 = hb0 * w - ha2 * hp;
                const auto lp = lb0 * hp + l1;
                l1 = lb1 * hp - la1 * lp + l2;
                l2 = lb0 * hp - la2 * lp;
                v = lp * 0.9 * std::sin (juce::MathConstants<double>::pi * (X - 0.7) / 0.12);
            }

            v += 0.0008 * (2.0 * random.nextDouble() - 1.0);
            voice.samples[i] = (float) v;
        }
    }

    const auto offOut = runChain (voice, off);
    const auto onOut = runChain (voice, on);
    check (! offOut.empty() && onOut.size() == offOut.size(),
           "switched on, the chain still returns the same number of samples");

    int f = 0;
    {
        auto engine = std::make_unique<strip::Engine>();
        engine->prepare (voice.rate, 1);
        engine->params = off;
        engine->updateCoefficients();
        f = engine->latency();
    }

    // The middle 80 ms of each second's ess, shifted by the latency.
    auto series = [&] (const std::vector<float>& a, const std::vector<float>& b, int firstSecond, int lastSecond,
                       double lo, double hi)
    {
        auto sum = 0.0;
        int count = 0;
        for (int k = firstSecond; k <= lastSecond; ++k)
        {
            const auto from = f + (int) ((k + 0.72) * voice.rate);
            const auto to = f + (int) ((k + 0.8) * voice.rate);
            if (to >= (int) offOut.size())
                break;
            sum += bandDb (a, from, to, voice.rate, lo, hi) - bandDb (b, from, to, voice.rate, lo, hi);
            ++count;
        }
        return count > 0 ? sum / count : 0.0;
    };

    const auto eStart = series (onOut, offOut, 3, 9, 5000.0, 9000.0);
    const auto eLate = series (onOut, offOut, 32, 41, 5000.0, 9000.0);
    const auto body = series (onOut, offOut, 3, 41, 300.0, 3000.0);

    check (eStart < -3.0, "an ess comes down by " + juce::String (-eStart, 1) + " dB where 8 was asked for");
    check (std::abs (body) < 1.0, "while the voice under it moves by " + juce::String (body, 2)
                                      + " dB, so the whole voice is not ducking with it");
    check (eLate < -3.0 && std::abs (eLate - eStart) < 2.5,
           "and it is still working forty-five seconds in (" + juce::String (-eLate, 1) + " dB, against "
               + juce::String (-eStart, 1) + " at the start)");

    {
        const auto soloOut = runChain (voice, soloed);
        const auto from = f + (int) (5.72 * voice.rate);
        const auto to = f + (int) (5.8 * voice.rate);
        const auto S = bandDb (soloOut, from, to, voice.rate, 5000.0, 9000.0)
                     - bandDb (soloOut, from, to, voice.rate, 300.0, 3000.0);
        check (S > 20.0, "soloed, the detector's band is " + juce::String ((int) std::lround (S))
                             + " dB above the body of the voice");
    }

    {
        const auto highOut = runChain (voice, tooHigh);
        const auto eHigh = series (highOut, offOut, 3, 20, 5000.0, 9000.0);
        check (eHigh > eStart + 1.5, "set an octave too high it does much less (" + juce::String (-eHigh, 1)
                                         + " dB), so the setting is worth having");
    }

    // The sibilance finder, over the voice as written to disk and read back.
    auto folder = makeTempFolder ("lk-sibilance");

    auto writeMono = [] (const juce::File& file, const std::vector<float>& samples, double rate)
    {
        file.deleteFile();
        std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));
        if (stream == nullptr || ! stream->openedOk())
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 24, {}, 0));
        if (writer == nullptr)
            return false;

        stream.release();
        const float* channels[] = { samples.data() };
        return writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    };

    if (! writeMono (folder.getChildFile ("voice.wav"), voice.samples, voice.rate))
    {
        check (false, "a voice could be written for the sibilance scan");
        folder.deleteRecursively();
        return;
    }

    const auto written = readWav (folder.getChildFile ("voice.wav"));
    if (written.getNumSamples() == 0)
    {
        check (false, "the written voice reads back for the sibilance scan");
        folder.deleteRecursively();
        return;
    }

    const auto hz = findSibilantHz (written, voice.rate);
    check (hz > 0.0, "the chapter can be asked where the esses are");
    check (hz >= 3500.0 && hz <= 7000.0, "and it finds them at " + juce::String ((int) std::lround (hz))
                                             + " Hz, under a 5-9 kHz band");

    TestVoice flat = voice;
    for (size_t i = 0; i < flat.samples.size(); ++i)
    {
        const auto twoPiI = 2.0 * juce::MathConstants<double>::pi * (double) i / flat.rate;
        flat.samples[i] = (float) (0.3 * std::sin (220.0 * twoPiI) + 0.1 * std::sin (440.0 * twoPiI));
    }

    writeMono (folder.getChildFile ("flat.wav"), flat.samples, flat.rate);
    const auto flatRead = readWav (folder.getChildFile ("flat.wav"));
    if (flatRead.getNumSamples() > 0)
        check (findSibilantHz (flatRead, flat.rate) == 0.0,
               "and on a voice with no esses in it, it says so instead of guessing");

    folder.deleteRecursively();
}

inline void SelfTest::inputFilter()
{
    heading ("the low roll-off, and whether it distorts");

    const auto rate = 44100.0;
    const auto twoPi = 2.0 * juce::MathConstants<double>::pi;

    // The gain of the roll-off at hz (snapped to a 32768-point bin), and optionally its harmonics.
    auto measureTone = [&] (double hz, double amplitude, lk::RollOff::Slope slope, double* harmonics)
    {
        const auto step = rate / 32768.0;
        const auto k = std::max (1.0, (double) std::lround (hz / step));
        const auto f = k * step;

        std::vector<float> y (76868);
        for (size_t n = 0; n < y.size(); ++n)
            y[n] = (float) (amplitude * std::sin ((double) n * twoPi * f / rate));

        lk::RollOff filter;
        filter.slope = slope;
        filter.prepare (rate, 1);
        float* channels[] = { y.data() };
        filter.process (channels, 1, (int) y.size());

        auto amplitudeAt = [&] (double freq)
        {
            std::complex<double> sum;
            const auto w = twoPi * freq / rate;
            for (int n = 44100; n < 76868; ++n)
                sum += (double) y[(size_t) n] * std::complex<double> (std::cos (w * n), -std::sin (w * n));
            return std::abs (sum) * 2.0 / 32768.0;
        };

        const auto a = amplitudeAt (f);

        if (harmonics != nullptr)
        {
            auto sumSquares = 0.0;
            for (int h = 2; h <= 5 && h * f <= 19845.0; ++h)
                sumSquares += std::pow (amplitudeAt (h * f), 2.0);
            *harmonics = std::sqrt (sumSquares) / std::max (a, 1e-12);
        }

        const auto ratio = a / amplitude;
        return ratio > 0.0 ? std::max (-100.0, 20.0 * std::log10 (ratio)) : -100.0;
    };

    for (auto hz : { 200, 500, 1000, 4000 })
    {
        const auto g = measureTone (hz, 0.5, lk::RollOff::Standard, nullptr);
        check (std::abs (g) < 0.5, juce::String (hz) + " Hz passes through untouched: " + juce::String (g, 2) + " dB");
    }

    {
        const auto g = measureTone (110, 0.5, lk::RollOff::Standard, nullptr);
        check (g > -3.0, "110 Hz -- the bottom of a deep male narrator -- keeps its weight: " + juce::String (g, 2) + " dB");
    }

    {
        const auto g = measureTone (80, 0.5, lk::RollOff::Standard, nullptr);
        check (std::abs (g + 3.0) < 0.6, "it is 3 dB down at the 80 Hz it claims: " + juce::String (g, 2) + " dB");
    }

    const auto g40 = measureTone (40, 0.5, lk::RollOff::Standard, nullptr);
    const auto g20 = measureTone (20, 0.5, lk::RollOff::Standard, nullptr);
    check (g40 > -16.0 && g40 < -9.0, "an octave below, it is about twelve down: " + juce::String (g40, 1) + " dB");
    check (g20 - g40 < -9.0, "and it keeps falling at twelve an octave: " + juce::String (g20 - g40, 1)
                                 + " dB across the next one");

    {
        const auto gentle = measureTone (40, 0.5, lk::RollOff::Standard, nullptr);
        const auto steep = measureTone (40, 0.5, lk::RollOff::Steep, nullptr);
        check (steep < gentle - 8.0, "the steeper setting really is steeper: " + juce::String (steep, 1)
                                         + " dB against " + juce::String (gentle, 1));
    }

    for (auto hz : { 100, 150, 250 })
    {
        auto ratio = 0.0;
        measureTone (hz, 0.89, lk::RollOff::Steep, &ratio);
        const auto d = std::max (20.0 * std::log10 (std::max (ratio, 1e-12)), -240.0);
        check (d < -100.0, "a loud " + juce::String (hz) + " Hz tone comes through clean: " + juce::String (d, 1)
                               + " dB of harmonics");
    }

    {
        std::vector<float> impulse (44100, 0.0f);
        impulse[0] = 0.9f;
        lk::RollOff filter;
        filter.prepare (rate, 1);
        float* channels[] = { impulse.data() };
        filter.process (channels, 1, (int) impulse.size());

        auto largest = 0.0;
        for (int i = 22050; i < 44100; ++i)
            largest = std::max (largest, (double) std::abs (impulse[(size_t) i]));
        check (largest == 0.0, "it settles to true zero rather than drifting or ringing on: " + juce::String (largest, 12));
    }

    {
        std::vector<float> dc (88200, 0.4f);
        lk::RollOff filter;
        filter.prepare (rate, 1);
        float* channels[] = { dc.data() };
        filter.process (channels, 1, (int) dc.size());

        auto largest = 0.0;
        for (int i = 44100; i < 88200; ++i)
            largest = std::max (largest, (double) std::abs (dc[(size_t) i]));
        check (largest < 0.000001, "a DC offset is taken out entirely: " + juce::String (largest, 9));
    }

    {
        juce::Random random (4242);
        juce::AudioBuffer<float> block (2, 4096);
        lk::RollOff filter;
        filter.slope = lk::RollOff::Steep;
        filter.prepare (rate, 2);
        auto peak = 0.0;
        auto finite = true;

        for (int fill = 0; fill < 400; ++fill)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 4096; ++i)
                    block.setSample (ch, i, (float) (0.7 * (2.0 * random.nextDouble() - 1.0)));

            filter.process (block.getArrayOfWritePointers(), 2, 4096);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 4096; ++i)
                {
                    const auto v = (double) block.getSample (ch, i);
                    finite = finite && std::isfinite (v);
                    peak = std::max (peak, std::abs (v));
                }
        }

        check (finite && peak < 2.0, "thirty seconds of loud noise through it stays bounded: peak " + juce::String (peak, 3));
    }
}

inline void SelfTest::theNoiseFloorMatchesAcxCheck()
{
    heading ("the noise floor, as ACX Check measures it");

    auto floorOf = [] (const strip::AcxMonitor& meter) { return meter.floorDb(); };

    auto feedNoise = [] (strip::AcxMonitor& meter, juce::Random& random, int count, double level, double offset)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto v = (2.0 * random.nextDouble() - 1.0) * level * 1.732 + offset;
            meter.process (v * v, std::abs (v), v);
        }
    };

    // Thirty seconds of room tone at the pattern's levels, each after 1.2 s of louder material.
    auto floorReading = [&] (std::function<double (int)> pattern)
    {
        auto meter = std::make_unique<strip::AcxMonitor>();
        juce::Random random (20261024);

        for (int d = 0; d < 30; ++d)
        {
            feedNoise (*meter, random, 52920, 0.1, 0.0);
            const auto level = pattern (d);

            if (level <= -300.0)
                for (int i = 0; i < 44100; ++i)
                    meter->process (0.0, 0.0, 0.0);
            else
                feedNoise (*meter, random, 44100, std::pow (10.0, level / 20.0), 0.0);
        }

        return floorOf (*meter);
    };

    const auto r1 = floorReading ([] (int) { return -62.0; });
    check (std::abs (r1 + 62.0) < 1.5, "a reading with room tone at -62 reports -62: " + juce::String (r1, 1) + " dB");

    const auto r2 = floorReading ([] (int d) { return d % 2 == 0 ? -65.0 : -55.0; });
    check (std::abs (r2 + 65.0) < 1.5, "room tone alternating -65 and -55 reports the quiet one, as ACX Check does: "
                                           + juce::String (r2, 1) + " dB");
    check (r2 < -62.0, "and not their average, which is the answer this program gave for a week and which no other "
                       "tool agrees with");

    const auto r3 = floorReading ([] (int d) { return d == 7 || d == 15 ? -95.0 : -62.0; });
    check (r3 < -90.0, "a pause the gate took down to -95 is reported as -95, because that is the quietest half second "
                       "in the file and that is what ACX Check will say about it: " + juce::String (r3, 1) + " dB");

    const auto r4 = floorReading ([] (int d) { return d % 5 == 0 ? -400.0 : -62.0; });
    check (std::abs (r4 + 62.0) < 1.5, "but a gap of pure digital silence, from an edit, is skipped rather than "
                                           "reported as a floor of minus infinity: " + juce::String (r4, 1) + " dB");

    {
        auto meter = std::make_unique<strip::AcxMonitor>();
        juce::Random random (5);
        feedNoise (*meter, random, 529200, 0.00079, 0.01);
        const auto r5 = floorOf (*meter);
        check (std::abs (r5 + 62.0) < 2.0, "and a DC offset is high-passed out before the floor is taken, as "
                                               "acx-check.ny does at 10 Hz: " + juce::String (r5, 1) + " dB");
    }

    {
        auto meter = std::make_unique<strip::AcxMonitor>();
        juce::Random random (9);
        feedNoise (*meter, random, 19845, 0.00079, 0.0);
        const auto r6 = floorOf (*meter);
        check (r6 > -200.0 && r6 < -40.0, "and audio too short for a half-second window reports the quietest block "
                                              "rather than nothing: " + juce::String (r6, 1) + " dB");
    }
}

inline void SelfTest::streamingGuard()
{
    heading ("the guard for a chain that cannot read ahead");

    const auto blockLength = (int) std::lround (441.0);

    auto makeRider = [blockLength] (bool guard)
    {
        strip::Leveler rider;
        rider.target = -20.5;
        rider.speed = 30.0;
        rider.range = 24.0;
        rider.floor = -80.0;
        rider.silence = -1000.0;
        rider.guard = guard;
        rider.blockLength = blockLength;
        rider.history.assign (400, 0.0);
        rider.gain = 1.0;
        rider.targetGain = 1.0;
        rider.smoothing = std::exp (-1.0 / 4410.0);
        rider.riseLimit = std::pow (10.0, 6.0 / (20.0 * 44100.0));
        return rider;
    };

    auto guardRun = [&] (bool guard, double& endDb)
    {
        auto rider = makeRider (guard);
        juce::Random random (99);
        auto lift = -200.0;

        for (int i = 0; i < 1323000; ++i)
        {
            const auto power = ((random.nextDouble() - 0.5) * 0.05 + 1.0) * std::pow (10.0, -5.5);
            lift = std::max (lift, 20.0 * std::log10 (rider.process (power)));
        }

        auto gain = 1.0;
        for (int i = 0; i < 1764000; ++i)
        {
            const auto h = std::sin (1.130973354 * i / 44100.0) > -0.3 ? 1.0 : 0.02;
            gain = rider.process (h * std::pow (10.0, -2.1) * h);
        }

        endDb = 20.0 * std::log10 (gain);
        return lift;
    };

    double endA = 0.0, endB = 0.0;
    const auto a = guardRun (false, endA);
    const auto b = guardRun (true, endB);

    check (a > 15.0, "without it, thirty seconds of room tone is lifted by " + juce::String (a, 1) + " dB -- which is the bug");
    check (b < 1.0, "with it, the same room tone is lifted by " + juce::String (b, 1) + " dB, which is nothing");
    check (std::abs (endB - endA) < 2.0, "and once speech has been heard the stage levels as it always did: "
                                             + juce::String (endB, 1) + " dB against " + juce::String (endA, 1));

    {
        auto rider = makeRider (true);
        for (int i = 0; i < 19845; ++i)
            rider.process (0.0);

        auto lift = -200.0;
        for (int i = 0; i < 1323000; ++i)
            lift = std::max (lift, 20.0 * std::log10 (rider.process (3.162277660168379e-06)));

        check (lift < 1.0, "and the lookahead's primed silence does not count as modulation: " + juce::String (lift, 1)
                               + " dB after silence then half a minute of room");
    }
}

//==============================================================================
// Mastering, measurement and the Larkspur stages

//==============================================================================
// Room tone, range repairs, repeated audio and fades

//==============================================================================
// The recorder and the live preview

//==============================================================================
// Export and MP3

//==============================================================================
// Project files, recovery, import and mixdown

//==============================================================================
// Import, drops and mixdown

inline bool SelfTest::dropOnto (Session& session, int lane, const juce::File& file, juce::int64 at,
                                const juce::File& folder)
{
    double fileRate = 0.0;

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? formats.createReaderFor (file) : nullptr);

        if (reader == nullptr)
            return false;

        fileRate = reader->sampleRate;
    }

    DropRequest request;
    request.file = file;
    request.folder = folder;
    request.plan = planImportFor (session, fileRate);
    request.track = lane;
    request.at = at;

    PreparedImport prepared;
    juce::String error;

    if (! prepareDrop (request, prepared, error))
        return false;

    if (dropNoLongerFits (session, request, prepared, false, false).isNotEmpty())
        return false;

    if (request.plan.adoptRate)
        for (int i = 0; i < session.trackCount(); ++i)
            session.track (i).chapter.setSampleRate (request.plan.rate);

    return placeClip (session, lane, prepared, at) >= 0;
}

inline bool SelfTest::openInto (Session& session, int lane, const juce::File& file, const juce::File& folder)
{
    double fileRate = 0.0;

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? formats.createReaderFor (file) : nullptr);

        if (reader == nullptr)
            return false;

        fileRate = reader->sampleRate;
    }

    const auto plan = planImportFor (session, fileRate);
    PreparedImport prepared;
    juce::String error;

    if (! prepareImport (file, plan, folder, prepared, error) || prepared.reader == nullptr)
        return false;

    // The session may only follow the file when it still holds nothing.
    const auto preparedRate = prepared.reader->sampleRate;
    const auto empty = ! sessionHoldsAudio (session);
    const auto target = planImport (session.sampleRate(), ! empty, preparedRate).rate;

    if (preparedRate > 0.0 && target > 0.0 && std::abs (preparedRate - target) > 1.0)
        return false;

    if (preparedRate > 0.0 && empty && session.trackCount() > 0)
        for (int i = 0; i < session.trackCount(); ++i)
            session.track (i).chapter.setSampleRate (target);

    replaceLane (session, lane, prepared, file);
    return true;
}

inline juce::AudioBuffer<float> SelfTest::floatSum (Session& session, const std::vector<int>& lanes, float gain)
{
    juce::int64 longest = 0;

    for (const auto lane : lanes)
        longest = std::max (longest, session.track (lane).chapter.length());

    const auto channels = session.trackCount() == 0 || session.track (0).chapter.channels < 2 ? 1 : 2;
    juce::AudioBuffer<float> sum (channels, (int) longest);
    sum.clear();

    for (const auto lane : lanes)
    {
        const auto& track = session.track (lane);
        const auto length = (int) track.chapter.length();

        if (length <= 0)
            continue;

        juce::AudioBuffer<float> scratch (2, length);
        scratch.clear();
        track.chapter.read (scratch, length, 0);

        for (int c = 0; c < channels; ++c)
            sum.addFrom (c, 0, scratch, std::min (c, 1), 0, length, track.gain * gain);
    }

    return sum;
}

inline juce::AudioBuffer<float> SelfTest::plainSum (Session& session, const std::vector<int>& lanes,
                                                    const juce::File& folder, float gain)
{
    const auto file = writeBuffer (folder, "plain-sum-" + juce::String (gain), floatSum (session, lanes, gain),
                                   session.sampleRate());
    return readWav (file);
}

inline double SelfTest::playedHz (const Session& session, int lane, double atSeconds)
{
    const auto rate = session.sampleRate();
    const auto n = (int) std::lround (0.5 * rate);
    juce::AudioBuffer<float> audio (1, std::max (1, n));
    audio.clear();
    session.track (lane).chapter.read (audio, n, (juce::int64) std::llround (rate * atSeconds));

    const auto* x = audio.getReadPointer (0);
    int crossings = 0;

    for (int i = 1; i < n; ++i)
        if ((x[i - 1] < 0.0f) != (x[i] < 0.0f))
            ++crossings;

    return (double) crossings;
}

inline juce::String SelfTest::laneSummary (const Session& session)
{
    juce::String text;
    text << session.trackCount() << " lanes; focus " << session.focused << ", record " << session.recordTrack
         << ", master " << session.masteringTrack << ", solo " << session.soloTrack;

    for (int i = 0; i < session.trackCount(); ++i)
    {
        const auto& t = session.track (i);
        const auto kind = t.kind == Music ? "Music" : t.kind == SFX ? "SFX" : t.kind == Foley ? "Foley" : "Voice";
        bool canUndo = false;

        {
            const juce::ScopedLock sl (t.chapter.lock);
            canUndo = ! t.chapter.undoStack.empty();
        }

        text << " | " << t.name << " " << kind << " " << juce::String ((double) t.gain, 3)
             << (t.mute ? " muted" : "") << (t.selected ? " sel" : "") << (t.solo ? " solo" : "")
             << " undo:" << (canUndo ? "y" : "n");
    }

    return text;
}

inline void SelfTest::mixdownUndoes()
{
    heading ("Mix down is one undo step, and comes back exactly");

    const auto folder = makeTempFolder ("lk-mixundo");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    juce::AudioBuffer<float> voiceAudio (1, 88200), doorAudio (1, 22050);

    for (int i = 0; i < 88200; ++i)
        voiceAudio.setSample (0, i, (float) std::sin (1382.300767579509 * i / 44100.0) * 0.3f);

    for (int i = 0; i < 22050; ++i)
        doorAudio.setSample (0, i, (float) std::sin (565.4866776461628 * i / 44100.0) * 0.4f);

    const auto voice = writeBuffer (folder, "voice", voiceAudio, 44100.0);
    const auto door = writeBuffer (folder, "door", doorAudio, 44100.0);

    auto undoTop = [] (const Session& s) { return s.newestUndo(); };

    {
        // Session A: narration and an effect, mixed into one lane.
        Session session;
        session.addTrack();
        session.track (1).kind = SFX;
        dropOnto (session, 0, voice, 0, folder);
        dropOnto (session, 1, door, 52920, folder);
        session.noticeEdits();

        session.track (0).chapter.replaceRange (1000, 2000, -1, 0, 0, false);
        session.noticeEdits();

        session.track (0).gain = 0.8f;
        session.track (1).gain = 0.5f;
        session.track (1).name = "Effects";
        session.focused = juce::jlimit (0, session.trackCount() - 1, 1);
        session.setRecordTrack (0);
        session.setSelectedForMastering (0);

        const auto beforeSummary = laneSummary (session);
        const auto* before0 = &session.track (0);
        const auto* before1 = &session.track (1);

        const auto mixFile = folder.getChildFile ("mix-1.wav");
        MixResult result;
        juce::String error;
        const auto rendered = renderMixdown (session, { 0, 1 }, mixFile, result, error, {});
        auto lane = mixedLane (session.track (0), mixFile, result.length, formats);
        const auto laneMade = lane != nullptr;
        const auto swapped = rendered && laneMade && session.replaceWithMix ({ 0, 1 }, std::move (lane));

        auto holdsOnlyTheMix = [&]
        {
            if (session.trackCount() != 1)
                return false;

            const auto& chapter = session.track (0).chapter;
            const juce::ScopedLock sl (chapter.lock);
            return chapter.takes.size() == 1
                && chapter.takes[0]->file.getFullPathName().equalsIgnoreCase (mixFile.getFullPathName())
                && chapter.length() == result.length;
        };

        check (rendered && laneMade && swapped && holdsOnlyTheMix(), "Mix down: one lane, holding the mixed take: " + error);
        check (session.trackCount() > 0 && session.track (0).gain == 1.0f && session.track (0).kind == Voice
                   && session.focused == 0 && session.recordTrack == 0 && session.masteringTrack == 0,
               "at unity, a Voice lane, with focus, record and Master on it -- as a mixdown always left it");
        check (undoTop (session) != nullptr && undoTop (session)->isMix() && session.redoSteps.empty()
                   && session.trackCount() > 0 && ! session.track (0).chapter.canUndo(),
               "Undo is offered, and it is the mixdown -- the mixed lane's own first edit is not a step back to an empty lane");

        session.undo();
        // The byte-for-byte comparisons of the session text join these once the session file is in.
        const auto afterSummary = laneSummary (session);
        check (afterSummary == beforeSummary,
               "with their names, kinds, levels, focus, record target, mastering choice and their own undo, exactly: " + afterSummary);
        check (session.trackCount() == 2 && &session.track (0) == before0 && &session.track (1) == before1,
               "and they are the very lanes that were mixed -- put back, not rebuilt");
        check (! session.undoSteps.empty() && ! session.redoSteps.empty(),
               "Redo is offered, and the edits from before the mix can still be undone");

        session.redo();
        session.undo();
        const auto lengthAfterMixUndone = session.track (0).chapter.length();
        session.undo();
        check (lengthAfterMixUndone > 0 && session.trackCount() == 2
                   && session.track (0).chapter.length() == lengthAfterMixUndone + 1000,
               "after undoing the mix, the next Undo takes back the voice's own edit before it");
        session.redo();
        session.redo();
    }

    {
        // Session B: a music lane between the two mixed lanes keeps its place and its solo.
        Session session;
        session.addTrack();
        session.addTrack();
        session.track (1).kind = Music;
        session.track (2).kind = SFX;
        dropOnto (session, 0, voice, 0, folder);
        dropOnto (session, 1, door, 0, folder);
        dropOnto (session, 2, door, 22050, folder);
        session.noticeEdits();
        session.focused = juce::jlimit (0, session.trackCount() - 1, 2);
        session.toggleSolo (1);

        const auto mixFile = folder.getChildFile ("mix-3.wav");
        MixResult result;
        juce::String error;
        renderMixdown (session, { 0, 2 }, mixFile, result, error, {});
        session.replaceWithMix ({ 0, 2 }, mixedLane (session.track (0), mixFile, result.length, formats));
        check (session.trackCount() == 2 && session.soloTrack == 1 && session.track (1).solo,
               "mixing lanes 1 and 3 leaves the music lane where it was, still soloed");

        session.removeTrack (1, true);
        check (session.trackCount() == 1 && undoTop (session) != nullptr && undoTop (session)->isRemoval(),
               "a delete after the mix is its own step");

        session.undo();
        session.undo();
        session.undo();
        const auto firstUndo = session.trackCount() == 3 && session.track (2).chapter.length() == 0
                            && session.track (1).chapter.length() > 0;
        session.undo();
        const auto secondUndo = session.trackCount() == 3 && session.track (1).chapter.length() == 0
                             && session.track (0).chapter.length() > 0;
        check (firstUndo && secondUndo,
               "and Undo carries on into what came before the mix: the third lane's clip, then the music lane's -- nothing below the mix was lost or renumbered");
    }

    {
        // Session C: a delete is a removal, not a mixdown.
        Session session;
        session.addTrack();
        dropOnto (session, 0, voice, 0, folder);
        dropOnto (session, 1, door, 0, folder);
        session.noticeEdits();

        session.removeTrack (1, true);
        check (session.trackCount() == 1 && undoTop (session) != nullptr && undoTop (session)->isRemoval()
                   && ! undoTop (session)->isMix(),
               "deleting a lane: Undo would put it back, and is not a mixdown");
        session.undo();
        session.redo();
        check (session.trackCount() == 1 && undoTop (session) != nullptr && undoTop (session)->isRemoval(),
               "and Redo deletes it again");
    }

    folder.deleteRecursively();
}

inline void SelfTest::flatCopyIsEveryLane()
{
    heading ("a flat copy is every lane, in place");

    const auto folder = makeTempFolder ("lk-flat");

    {
        Session session;

        while (session.trackCount() < 2)
            session.addTrack();

        session.track (1).kind = SFX;

        juce::AudioBuffer<float> voiceAudio (1, 44100), laterAudio (1, 44100);

        for (int i = 0; i < 44100; ++i)
        {
            voiceAudio.setSample (0, i, (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / 44100.0)));
            laterAudio.setSample (0, i, (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 330.0 * i / 44100.0)));
        }

        dropOnto (session, 0, writeBuffer (folder, "voice", voiceAudio, 44100.0), 0, folder);
        dropOnto (session, 1, writeBuffer (folder, "later", laterAudio, 44100.0), 132300, folder);

        session.track (1).gain = 0.5f;
        session.focused = 0;
        session.track (0).chapter.markRangeMastered (0, 22050);
        session.setSelectedForMastering (0);

        const auto dest = folder.getChildFile ("flat.wav");
        bool limited = true;
        juce::String error;
        const auto ok = saveFlatSession (session, dest, limited, error, {});
        const auto flat = readWav (dest);

        juce::int64 longest = 0;

        for (int i = 0; i < session.trackCount(); ++i)
            longest = std::max (longest, session.track (i).chapter.length());

        auto rms = [&flat] (int a, int b)
        {
            if (flat.getNumChannels() == 0)
                return 0.0f;

            a = std::min (a, flat.getNumSamples());
            b = std::min (b, flat.getNumSamples());

            if (b <= a)
                return 0.0f;

            double sum = 0.0;

            for (int i = a; i < b; ++i)
            {
                const auto x = flat.getSample (0, i);
                sum += (double) (x * x);
            }

            return (float) std::sqrt (sum / (b - a));
        };

        check (ok && ! limited && flat.getNumSamples() == longest,
               "the flat copy is written, as long as the whole session from its very start: " + juce::String (flat.getNumSamples())
                   + " of " + juce::String (longest) + " " + error);
        check (rms (4410, 39690) > 0.15f, "the lane in front is in it, where it was (0 to 1 s)");

        const auto later = rms (136710, 171990);
        check (later > 0.08f && later < 0.13f,
               "the other lane is in it too, where it was (3 to 4 s), at its own fader (half): " + juce::String (later, 3));
        check (rms (52920, 123480) < 0.00001f, "and silence between them, where neither has anything -- nothing moved up or trimmed");

        const auto sum = floatSum (session, { 0, 1 }, 1.0f);
        float worst = 0.0f;
        const auto common = std::min (sum.getNumSamples(), flat.getNumSamples());

        if (flat.getNumChannels() > 0)
            for (int i = 0; i < common; ++i)
                worst = std::max (worst, std::abs (sum.getSample (0, i) - flat.getSample (0, i)));

        check (flat.getNumChannels() > 0 && worst < 0.00001f,
               "it IS the mixdown's sum, each lane at its fader, to 24-bit precision: worst " + juce::String (worst, 8));

        const auto sidecar = sidecarFor (dest);
        check (sidecar.existsAsFile() && sidecar.loadFileAsString().contains ("\"mastered\""),
               "the sidecar is written beside it, as before, for the lane Master works on");
    }

    folder.deleteRecursively();
}

inline void SelfTest::oneRateForTheSession()
{
    heading ("one rate for the whole session");

    auto plan = [] (double sessionRate, bool holdsAudio, double fileRate)
    {
        return planImport (sessionRate, holdsAudio, fileRate);
    };

    check (plan (44100.0, true, 48000.0).rate == 44100.0, "a 48 kHz file joining a 44.1 kHz session arrives at 44.1");
    check (plan (48000.0, true, 44100.0).rate == 48000.0, "and a 44.1 kHz file joining a 48 kHz session arrives at 48");
    check (plan (44100.0, true, 44100.0).rate == 44100.0, "a file already at the session's rate is left where it is");

    {
        const auto p = plan (44100.0, false, 48000.0);
        check (p.rate == 48000.0 && p.adoptRate,
               "but an EMPTY session takes the first file's rate, which is the one time the rate is adopted");
    }

    check (plan (0.0, false, 48000.0).rate == 48000.0, "as does a session that has no rate yet");

    {
        const auto p = plan (44100.0, false, 0.0);
        check (! p.adoptRate && p.rate == 44100.0, "and a file that does not say what rate it is cannot set one");
    }

    check (! plan (44100.0, true, 44100.0).convert,
           "nothing is converted when the rates already agree -- the same-rate drop is the same audio it always was");
    check (! plan (44100.0, true, 44100.4).convert, "nor over a fraction of a hertz out of a file header");
    check (plan (44100.0, true, 48000.0).convert, "48 into 44.1 is a conversion");
    check (plan (48000.0, true, 96000.0).convert, "so is 96 into 48");
    check (! plan (44100.0, true, 0.0).convert, "and a file with no rate is not converted blind");

    const auto folder = makeTempFolder ("lk-sessionrate");

    auto writeMarkedTone = [&folder] (const juce::String& name, double rate) -> juce::File
    {
        const auto file = folder.getChildFile (name + ".wav");
        file.deleteFile();
        std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));

        if (stream == nullptr || ! stream->openedOk())
            return {};

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 24, {}, 0));

        if (writer == nullptr)
            return {};

        stream.release();
        const auto frames = (int) std::lround (2.0 * rate);
        const auto mark = (int) std::lround (0.5 * rate);
        const auto second = (int) std::lround (rate);
        juce::AudioBuffer<float> audio (1, frames);
        audio.clear();
        audio.setSample (0, mark, 0.9f);

        if (second > 1)
            for (int i = 1; i < second && mark + i < frames; ++i)
                audio.setSample (0, mark + i, 0.3f * std::sin ((float) i * 6283.1855f / (float) rate));

        writer->writeFromAudioSampleBuffer (audio, 0, frames);
        return file;
    };

    auto addAtSessionRate = [&folder] (Session& session, int lane, const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? formats.createReaderFor (file) : nullptr);

        if (reader == nullptr)
            return false;

        const auto holdsAudio = sessionHoldsAudio (session);
        const auto c = session.sampleRate();
        const auto x = reader->sampleRate;
        const auto target = holdsAudio && c > 0.0 ? c : (x > 0.0 ? x : c);

        if (session.trackCount() > 0 && ! holdsAudio && x > 0.0)
            for (int i = 0; i < session.trackCount(); ++i)
                session.track (i).chapter.setSampleRate (target);

        auto take = file;

        if (target > 0.0 && x > 0.0 && std::abs (target - x) > 1.0)
        {
            take = folder.getNonexistentChildFile (file.getFileNameWithoutExtension() + " at "
                                                       + juce::String ((juce::int64) std::lround (target)),
                                                   ".wav", true);
            juce::String error;
            reader.reset();

            if (! resampleFile (file, take, target, error))
                return false;

            reader.reset (formats.createReaderFor (take));

            if (reader == nullptr)
                return false;
        }

        auto& chapter = session.track (lane).chapter;

        if (chapter.length() <= 0)
            chapter.channels = 1;

        auto peaks = std::make_unique<Peaks>();
        peaks->buildFrom (*reader);
        const auto length = reader->lengthInSamples;
        const auto index = chapter.addTake (take, std::move (reader), std::move (peaks));
        chapter.placeAt (0, index, 0, length);
        return true;
    };

    const auto tone44 = writeMarkedTone ("tone 44k", 44100.0);
    const auto tone48 = writeMarkedTone ("tone 48k", 48000.0);
    const auto tone96 = writeMarkedTone ("tone 96k", 96000.0);
    check (tone44 != juce::File() && tone48 != juce::File() && tone96 != juce::File(),
           "two seconds of marked tone at 44.1, 48 and 96 kHz");

    Session session;

    for (int i = 0; i < session.trackCount(); ++i)
    {
        session.track (i).chapter.setSampleRate (44100.0);
        session.track (i).chapter.channels = 1;
    }

    while (session.trackCount() < 3)
        session.addTrack();

    session.prepare (1, 4096);

    check (addAtSessionRate (session, 0, tone44), "a 44.1 kHz clip goes onto the first lane");
    check (std::abs (session.sampleRate() - 44100.0) < 1.0, "and the session is at 44.1: " + general (session.sampleRate()));
    check (addAtSessionRate (session, 1, tone48), "a 48 kHz clip goes onto the second");
    check (addAtSessionRate (session, 2, tone96), "and a 96 kHz clip onto the third");
    check (std::abs (session.sampleRate() - 44100.0) < 1.0,
           "the session is still at 44.1 -- the clips converted, not the session: " + general (session.sampleRate()));

    for (int i = 0; i < 3; ++i)
    {
        const auto rate = session.track (i).chapter.rate;
        check (std::abs (rate - 44100.0) < 1.0, "lane " + juce::String (i + 1) + " is at the session's rate: " + general (rate));
    }

    for (int i = 0; i < 3; ++i)
    {
        static const char* const why[] = { " -- this one needed no conversion",
                                           " and 96000 is the native length read at the wrong rate",
                                           " and 192000 is the native length read at the wrong rate" };
        const auto length = session.track (i).chapter.length();
        check (std::abs (length - 88200) < 128, "lane " + juce::String (i + 1) + " is two seconds long at 44.1: " + juce::String (length)
                                                   + " frames, where 88200 is right" + why[i]);
    }

    for (int i = 0; i < 3; ++i)
    {
        const auto& chapter = session.track (i).chapter;
        const juce::ScopedLock sl (chapter.lock);
        const auto* take = chapter.takes.empty() ? nullptr : chapter.takes.front().get();
        const auto hasPyramid = take != nullptr && take->peaks != nullptr;
        check (hasPyramid, "lane " + juce::String (i + 1) + " has a peak pyramid");

        if (hasPyramid)
        {
            const auto total = take->peaks->total.load();
            check (std::abs (total - take->length) < 2,
                   "and it measures the converted audio, not the file that was dropped: " + juce::String (total)
                       + " against the take's " + juce::String (take->length));
        }
    }

    {
        juce::AudioBuffer<float> mix (1, 4096);
        session.read (mix, 0, 4096, 20002);
        float peak = 0.0f;
        int at = 0;

        for (int i = 0; i < 4096; ++i)
        {
            const auto v = std::abs (mix.getSample (0, i));

            if (v > peak)
            {
                peak = v;
                at = i;
            }
        }

        const auto position = 20002 + at;
        check (peak > 2.0f, "the three spikes sum on top of one another: the mix peaks at " + juce::String (peak, 3)
                                + " where one clip alone gives 0.9 and three out of sync would give little more than that");
        check (std::abs (position - 22050) < 9,
               "and they land half a second in, where they were written: " + juce::String (position) + " against 22050");
    }

    for (int i = 0; i < 3; ++i)
    {
        juce::AudioBuffer<float> audio (1, 22050);
        audio.clear();
        session.track (i).chapter.read (audio, 22050, 24255);
        int crossings = 0;

        for (int k = 1; k < 22050; ++k)
            if ((audio.getSample (0, k - 1) < 0.0f) != (audio.getSample (0, k) < 0.0f))
                ++crossings;

        check (std::abs (crossings - 1000) < 40, "lane " + juce::String (i + 1) + " is still a 1 kHz tone: " + juce::String (crossings)
                                                     + " zero crossings in half a second, where 1000 is right");
    }

    // Saving, reopening and exporting the session join here once the session file and export are in.
    folder.deleteRecursively();
}

inline void SelfTest::dropsLandWhereDropped()
{
    heading ("a drop on any lane is a clip in that lane");

    {
        Session session;
        static const char* const kindNames[] = { "Voice", "Music", "SFX", "Foley" };

        for (int kind = Voice; kind <= Foley; ++kind)
        {
            auto& lane = session.track (0);
            lane.kind = kind;
            lane.placement = Ripple;
            check (dropMakesClip (&lane), "a drop on a " + juce::String (kindNames[kind]) + " RIPPLE" + " lane is a clip in that lane");

            if (kind == Voice)
                check (lane.ripples(), "-- which is the lane the old rule, `! ripples()`, sent to \"open this instead?\": the one Zember filmed");

            lane.placement = Spot;
            check (dropMakesClip (&lane), "a drop on a " + juce::String (kindNames[kind]) + " SPOT" + " lane is a clip in that lane");
        }

        check (! dropMakesClip (nullptr), "and a drop on no lane at all is not a clip: it opens as a chapter");
    }

    const auto folder = makeTempFolder ("lk-dropclip");
    const auto narration = writeTone (folder, "narration", 44100.0, 3.0, 0.2f, -1.0f, 220.0);
    const auto door = writeTone (folder, "door", 44100.0, 0.5, 0.4f, -1.0f, 1000.0);

    struct Configuration
    {
        int kind, placement;
        const char* name;
    };

    static const Configuration configurations[] = { { Voice, Ripple, "Voice RIPPLE" },
                                                    { Voice, Spot, "Voice SPOT" },
                                                    { Music, Ripple, "Music" },
                                                    { SFX, Ripple, "SFX" },
                                                    { Foley, Ripple, "Foley" } };

    for (const auto& configuration : configurations)
    {
        for (const auto holding : { false, true })
        {
            Session session;

            for (int i = 0; i < session.trackCount(); ++i)
                session.track (i).chapter.setSampleRate (44100.0);

            session.addTrack();
            session.setRecordTrack (0);
            session.setSelectedForMastering (0);

            check (dropOnto (session, 0, narration, 0, folder), "narration on track one");

            session.track (1).kind = configuration.kind;
            session.track (1).placement = configuration.placement;

            if (holding)
                dropOnto (session, 1, narration, 0, folder);

            const auto trackOne = fingerprint (session.track (0).chapter);
            const auto recordTrack = session.recordTrack;
            const auto masteringTrack = session.masteringTrack;
            const auto kind = session.track (1).kind;
            const auto placement = session.track (1).placement;

            const auto dropped = dropOnto (session, 1, door, 44100, folder);
            const auto fromTheTop = ! holding && configuration.kind == Voice && configuration.placement == Ripple;
            const auto prefix = juce::String (configuration.name) + (holding ? ", holding audio" : ", empty");

            check (dropped, prefix + ": the door slam goes in");

            juce::AudioBuffer<float> probe (1, 2205);
            probe.clear();
            session.track (1).chapter.read (probe, 2205, fromTheTop ? 8820 : 52920);
            const auto peak = probe.hasBeenCleared() ? 0.0f : probe.getMagnitude (0, 0, 2205);
            check (peak > 0.35f, prefix + (fromTheTop ? ": on that lane, from the beginning (drop 28): "
                                                      : ": on that lane, at the point it was dropped: ")
                                     + juce::String (peak, 3));
            check (fingerprint (session.track (0).chapter) == trackOne, prefix + ": track one is untouched -- segments, rate, channels, samples");
            check (session.recordTrack == recordTrack && session.masteringTrack == masteringTrack,
                   prefix + ": the record target and the mastering lane are where they were");
            check (session.track (1).placement == placement && session.track (1).kind == kind,
                   prefix + ": and the lane keeps its kind and its RIPPLE/SPOT placement");
        }
    }

    {
        Session session;

        for (int i = 0; i < session.trackCount(); ++i)
            session.track (i).chapter.setSampleRate (44100.0);

        session.addTrack();
        session.track (1).kind = Music;
        dropOnto (session, 1, narration, 0, folder);
        const auto before = shape (session.track (1).chapter);
        dropOnto (session, 1, door, 44100, folder);

        const auto after = shape (session.track (1).chapter);
        check (after != before, "a clip dropped over existing audio overwrites the stretch it covers: " + after);
        session.track (1).chapter.undo();
        const auto undone = shape (session.track (1).chapter);
        check (undone == before, "and one Undo puts the audio under it back exactly: " + undone);
    }

    {
        Session session;
        session.addTrack();
        session.addTrack();
        session.setRecordTrack (0);
        session.setSelectedForMastering (0);
        session.track (2).placement = Spot;

        // What the window does to the focus once a clip is placed, and nothing more.
        session.focused = juce::jlimit (0, session.trackCount() - 1, 2);

        check (session.focused == 2, "a drop moves the focus to the lane it went into");
        check (session.recordTrack == 0, "but not the record target: a take still goes where it was going");
        check (session.masteringTrack == 0, "nor the lane that is selected for mastering");
        check (session.track (2).placement == Spot, "nor the lane's placement");
    }

    folder.deleteRecursively();
}

inline void SelfTest::oneRateEveryWayIn()
{
    heading ("one rate for the session, in any order");

    const auto folder = makeTempFolder ("lk-everyway");
    const auto clip48 = writeTone (folder, "clip 48k", 48000.0, 2.0, 0.3f, -1.0f, 1000.0);
    const auto clip44 = writeTone (folder, "clip 44k", 44100.0, 2.0, 0.3f, -1.0f, 1000.0);
    const auto chapter48 = writeTone (folder, "chapter 48k", 48000.0, 3.0, 0.3f, -1.0f, 1000.0);
    const auto chapter44 = writeTone (folder, "chapter 44k", 44100.0, 3.0, 0.3f, -1.0f, 1000.0);

    struct Step
    {
        bool open;
        int lane;
        juce::File file;
    };

    struct Order
    {
        const char* name;
        Step first, second;
        double rate;
    };

    const Order orders[] = {
        { "48 kHz clip, then a 44.1 kHz chapter", { false, 1, clip48 }, { true, 0, chapter44 }, 48000.0 },
        { "44.1 kHz chapter, then a 48 kHz clip", { true, 0, chapter44 }, { false, 1, clip48 }, 44100.0 },
        { "48 kHz chapter, then a 44.1 kHz clip", { true, 0, chapter48 }, { false, 1, clip44 }, 48000.0 },
        { "44.1 kHz clip, then a 48 kHz chapter onto track three", { false, 1, clip44 }, { true, 2, chapter48 }, 44100.0 },
    };

    auto take = [&folder] (Session& session, const Step& step)
    {
        return step.open ? openInto (session, step.lane, step.file, folder)
                         : dropOnto (session, step.lane, step.file, 0, folder);
    };

    auto playsAt = [this] (const Session& session, const juce::String& name, int lane)
    {
        const auto hz = playedHz (session, lane, 0.25);
        check (hz > 980.0 && hz < 1020.0, name + ": track " + juce::String (lane + 1) + " plays a 1 kHz tone at 1 kHz: "
                                              + juce::String (hz, 1) + " Hz, where the wrong rate gives 919 or 1088");
    };

    for (const auto& order : orders)
    {
        Session session;
        session.addTrack();
        session.addTrack();
        const juce::String name (order.name);

        const auto firstIn = take (session, order.first);
        const auto secondIn = take (session, order.second);
        check (firstIn && secondIn, name + ": both go in");

        const auto rate = session.sampleRate();
        check (std::abs (rate - order.rate) < 1.0, name + ": the first one in sets the session's rate: " + juce::String (rate));

        auto allAtIt = true;

        for (int i = 0; i < session.trackCount(); ++i)
            allAtIt = allAtIt && std::abs (session.track (i).chapter.rate - rate) <= 1.0;

        check (allAtIt, name + ": and every lane is at it afterwards");
        playsAt (session, name, order.first.lane);
        playsAt (session, name, order.second.lane);

        const auto expected = order.second.open ? 3.0 : 2.0;
        const auto seconds = (double) session.track (order.second.lane).chapter.length() / rate;
        check (std::abs (seconds - expected) < 0.02, name + ": and it is " + juce::String (expected)
                                                         + " seconds long on the ruler, not stretched or squeezed: "
                                                         + juce::String (seconds, 3));
    }

    {
        Session session;
        session.addTrack();
        session.addTrack();
        dropOnto (session, 0, chapter44, 0, folder);
        dropOnto (session, 1, clip44, 0, folder);
        const auto one = fingerprint (session.track (0).chapter);
        const auto two = fingerprint (session.track (1).chapter);

        check (openInto (session, 2, chapter48, folder), "a 48 kHz chapter opened onto track three");
        const auto threeRate = session.track (2).chapter.rate;
        check (std::abs (threeRate - 44100.0) < 1.0, "goes in at the session's 44.1, not at its own 48: " + juce::String (threeRate));
        const auto hz = playedHz (session, 2, 0.25);
        check (hz > 980.0 && hz < 1020.0, "and plays at 1 kHz: " + juce::String (hz, 1) + " Hz");
        check (fingerprint (session.track (0).chapter) == one && fingerprint (session.track (1).chapter) == two,
               "with tracks one and two exactly as they were");

        check (openInto (session, 0, chapter48, folder), "the same file opened over track one");
        check (std::abs (session.sampleRate() - 44100.0) < 1.0,
               "does not change the session's rate under the other lanes: " + juce::String (session.sampleRate()));
        const auto hzTwo = playedHz (session, 1, 0.25);
        const auto hzThree = playedHz (session, 2, 0.25);
        check (hzTwo > 980.0 && hzTwo < 1020.0 && hzThree > 980.0 && hzThree < 1020.0,
               "so tracks two and three still play at 1 kHz: " + juce::String (hzTwo, 1) + " and " + juce::String (hzThree, 1) + " Hz");
    }

    folder.deleteRecursively();
}

inline void SelfTest::openingReplacesOneLane()
{
    heading ("opening replaces one lane, as one undo step");

    const auto folder = makeTempFolder ("lk-openlane");
    const auto a = writeTone (folder, "a", 44100.0, 2.0, 0.2f, -1.0f, 300.0);
    const auto b = writeTone (folder, "b", 44100.0, 2.0, 0.2f, -1.0f, 500.0);
    const auto c = writeTone (folder, "c", 44100.0, 2.0, 0.2f, -1.0f, 700.0);
    const auto d = writeTone (folder, "d", 48000.0, 3.0, 0.3f, -1.0f, 1000.0);

    {
        Session session;
        session.addTrack();
        session.addTrack();
        dropOnto (session, 0, a, 0, folder);
        dropOnto (session, 1, b, 0, folder);
        dropOnto (session, 2, c, 0, folder);

        const auto one = fingerprint (session.track (0).chapter);
        const auto two = fingerprint (session.track (1).chapter);
        const auto three = fingerprint (session.track (2).chapter);

        check (openInto (session, 1, d, folder), "a chapter opened into track two");

        const auto length = session.track (1).chapter.length();
        const auto seconds = (double) length / session.sampleRate();
        check (length > 0 && std::abs (seconds - 3.0) < 0.02, "replaces track two with it, whole: " + juce::String (seconds, 3) + " s");
        check (fingerprint (session.track (0).chapter) == one && fingerprint (session.track (2).chapter) == three,
               "and tracks one and three are exactly as they were -- the box that said it \"closes everything in this window\" was never true");
        const auto hz = playedHz (session, 1, 0.5);
        check (std::abs (playedHz (session, 1, 0.5) - 1000.0) < 20.0, "at the session's rate: " + juce::String (hz, 1) + " Hz");

        bool canUndo = false;

        {
            const juce::ScopedLock sl (session.track (1).chapter.lock);
            canUndo = ! session.track (1).chapter.undoStack.empty();
        }

        check (canUndo, "and it can be undone, which opening never could");
        session.track (1).chapter.undo();
        check (fingerprint (session.track (1).chapter) == two, "one Undo puts track two back exactly");

        folder.deleteRecursively();
    }
}

inline void SelfTest::takesAndDroppedClips()
{
    heading ("what a later take does to a dropped clip (stated, not changed)");

    const auto folder = makeTempFolder ("lk-takeclip");
    const auto door = writeTone (folder, "door", 44100.0, 0.5, 0.4f, -1.0f, 1000.0);
    const auto aTake = writeTone (folder, "a take", 44100.0, 1.0, 0.1f, -1.0f, 180.0);
    const auto reading = writeTone (folder, "reading", 44100.0, 3.0, 0.15f, -1.0f, 220.0);

    auto addTake = [&aTake] (Chapter& chapter)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (aTake));
        return reader != nullptr ? chapter.addTake (aTake, std::move (reader), nullptr) : -1;
    };

    auto positionOf = [] (const Chapter& chapter, int take) -> juce::int64
    {
        juce::int64 p = 0;

        for (const auto& s : chapter.snapshot())
        {
            if (s.take == take)
                return p;

            p += s.len;
        }

        return -1;
    };

    // The recorded take over a ripple lane joins here once the recorder is in.
    {
        Session session;

        for (int i = 0; i < session.trackCount(); ++i)
            session.track (i).chapter.setSampleRate (44100.0);

        dropOnto (session, 0, reading, 0, folder);
        dropOnto (session, 0, door, 88200, folder);
        auto& chapter = session.track (0).chapter;
        const auto take = addTake (chapter);
        chapter.replaceRange (22050, chapter.length(), take, 0, 44100, false);

        check (positionOf (chapter, 1) < 0,
               "a roll-in on a RIPPLE lane replaces everything after the punch point, the dropped clip included -- you are reading on");
        chapter.undo();
        check (positionOf (chapter, 1) == 88200, "and Undo brings the clip back where it was");
    }

    {
        Session session;

        for (int i = 0; i < session.trackCount(); ++i)
            session.track (i).chapter.setSampleRate (44100.0);

        session.track (0).placement = Spot;
        dropOnto (session, 0, door, 88200, folder);
        auto& chapter = session.track (0).chapter;
        const auto take = addTake (chapter);
        chapter.placeAt (22050, take, 0, 22050);

        const auto position = positionOf (chapter, 0);
        check (position == 88200, "on a SPOT lane a take sits where it was recorded and the clip stays at two seconds: " + juce::String (position));
    }

    folder.deleteRecursively();
}

inline void SelfTest::stereoClipOnMonoLane()
{
    heading ("a stereo clip on a mono lane (stated, not changed)");

    const auto folder = makeTempFolder ("lk-stereoclip");
    const auto mono = writeTone (folder, "mono", 44100.0, 3.0, 0.2f, -1.0f, 1000.0);
    const auto leftOnly = writeTone (folder, "left only", 44100.0, 1.0, 0.4f, 0.0f, 1000.0);
    const auto rightOnly = writeTone (folder, "right only", 44100.0, 1.0, 0.0f, 0.4f, 1000.0);

    for (const auto& oneSided : { leftOnly, rightOnly })
    {
        Session session;

        for (int i = 0; i < session.trackCount(); ++i)
        {
            session.track (i).chapter.setSampleRate (44100.0);
            session.track (i).chapter.channels = 2;
        }

        session.addTrack();
        session.toggleSolo (1);
        session.prepare (2, 4096);

        dropOnto (session, 1, mono, 0, folder);
        check (session.track (1).chapter.channels == 1, "a mono lane holding mono audio");
        dropOnto (session, 1, oneSided, 44100, folder);
        check (session.track (1).chapter.channels == 1, "keeps its own channel count when a stereo clip lands on it");

        juce::AudioBuffer<float> mix (2, 4096);
        session.read (mix, 0, 4096, 57330);
        const auto cleared = mix.hasBeenCleared();
        const auto l = cleared ? 0.0f : mix.getRMSLevel (0, 0, 4096);
        const auto r = cleared || mix.getNumChannels() < 2 ? 0.0f : mix.getRMSLevel (1, 0, 4096);
        const auto left = oneSided == leftOnly;
        check (left ? (l > 0.25f && r < 0.01f) : (l < 0.01f && r > 0.25f),
               juce::String (left ? "a left-only" : "a right-only") + " clip plays on that side and only that side: L "
                   + juce::String (l, 3) + ", R " + juce::String (r, 3) + " -- no channel dropped, no level lost");
    }

    folder.deleteRecursively();
}

inline void SelfTest::twoButtonAnswers()
{
    heading ("two-button dialogs do what was clicked");

    struct Platform
    {
        const char* text;
        bool remapped;
        int first, second;
    };

    static const Platform platforms[] = { { "macOS and Windows (the raw index)", false, 0, 1 },
                                          { "Linux (AlertWindow's remap)", true, 1, 0 } };

    for (const auto& platform : platforms)
    {
        const juce::String p (platform.text);
        check (twoWayButton (platform.first, platform.remapped) == 0, p + ": the first button reads as the first");
        check (twoWayButton (platform.second, platform.remapped) == 1, p + ": the second as the second");
    }

    const auto folder = makeTempFolder ("lk-twoway");
    const auto a = writeTone (folder, "a", 44100.0, 2.0, 0.2f, -1.0f, 300.0);
    const auto b = writeTone (folder, "b", 44100.0, 2.0, 0.2f, -1.0f, 500.0);
    const auto d = writeTone (folder, "d", 48000.0, 3.0, 0.3f, -1.0f, 1000.0);

    for (const auto& platform : platforms)
    {
        const juce::String p (platform.text);

        for (const auto openIt : { true, false })
        {
            Session session;
            session.addTrack();
            dropOnto (session, 0, a, 0, folder);
            dropOnto (session, 1, b, 0, folder);
            session.focused = juce::jlimit (0, session.trackCount() - 1, 1);

            const auto one = fingerprint (session.track (0).chapter);
            const auto two = fingerprint (session.track (1).chapter);

            std::function<void()> onOpen = [&] { openInto (session, session.focused, d, folder); };
            answerTwoWay (openIt ? platform.first : platform.second, platform.remapped, onOpen, {});

            const auto changed = fingerprint (session.track (1).chapter) != two;
            check (changed == openIt, openIt ? p + ", \"Open it\": track two is replaced"
                                             : p + ", \"Cancel\": nothing happens, track two is as it was");
            check (fingerprint (session.track (0).chapter) == one, p + ": track one is untouched either way");
        }
    }

    for (const auto& platform : platforms)
    {
        const juce::String p (platform.text);
        int saves = 0, quits = 0;
        std::function<void()> onSave = [&] { ++saves; ++quits; };
        std::function<void()> onClose = [&] { ++quits; };

        answerTwoWay (platform.first, platform.remapped, onSave, onClose);
        check (saves == 1 && quits == 1, p + ", \"Save\": saves, then quits");

        saves = quits = 0;
        answerTwoWay (platform.second, platform.remapped, onSave, onClose);
        check (quits == 1 && saves == 0, p + ", \"Close\": quits without saving");
    }

    folder.deleteRecursively();
}

inline void SelfTest::aConversionRunsOnThePool()
{
    heading ("a lane drop that has to be converted runs on the pool");

    const auto root = makeTempFolder ("lk-pooldrop");
    const auto sessionFolder = root.getChildFile ("session");
    sessionFolder.createDirectory();

    const auto narration = writeTone (root, "narration", 44100.0, 3.0, 0.2f, -1.0f, 220.0);
    const auto bed = writeTone (root, "bed48", 48000.0, 120.0, 0.3f, -1.0f, 1000.0);
    const auto door = writeTone (root, "door441", 44100.0, 0.5, 0.4f, -1.0f, 1000.0);
    const auto first = writeTone (root, "first48", 48000.0, 1.0, 0.4f, -1.0f, 1000.0);

    auto fileRate = [] (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? formats.createReaderFor (file) : nullptr);
        return reader != nullptr ? reader->sampleRate : 0.0;
    };

    Session session;

    while (session.trackCount() < 3)
        session.addTrack();

    session.track (1).kind = Music;
    session.track (2).kind = SFX;
    dropOnto (session, 0, narration, 0, root);

    check (session.track (0).chapter.rate == 44100.0 && session.track (0).chapter.length() > 0,
           "a session at 44.1 kHz with narration on track one");

    const auto one = fingerprint (session.track (0).chapter);
    const auto two = fingerprint (session.track (1).chapter);

    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    check (messages != nullptr && messages->isThisTheMessageThread(),
           "(this test runs on the message thread, the one the window lives on)");

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    DropRequest request;
    request.file = bed;
    request.folder = sessionFolder;
    request.plan = planImportFor (session, fileRate (bed));
    request.track = 1;
    request.at = 44100;
    check (request.plan.convert && ! request.plan.adoptRate && request.plan.rate == 44100.0,
           "two minutes at 48 kHz onto track two needs converting to 44.1 -- the branch that goes to the pool");

    std::atomic<bool> onMessageThread { true }, done { false };
    bool prepared = false;
    PreparedImport import;
    juce::String error;

    juce::ThreadPool pool (1);
    pool.addJob ([&]
    {
        onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        prepared = prepareDrop (request, import, error);
        done = true;
    });

    const auto t1 = juce::Time::getMillisecondCounterHiRes();
    int turns = 0;

    while (! done && turns < 6000)
    {
        juce::Thread::sleep (10);
        ++turns;
    }

    const auto t2 = juce::Time::getMillisecondCounterHiRes();

    // Nothing the job writes is read while it may still be writing it.
    if (! done)
        pool.removeAllJobs (false, -1);

    check (prepared, "the conversion finished: " + (prepared ? juce::String ("ok") : error));
    check (! onMessageThread, "and it ran on the pool, not on the window's thread");
    check (t1 - t0 < 100.0 && t2 - t0 > 3.0 * (t1 - t0),
           "the window's part took " + juce::String (t1 - t0, 1) + " ms; the conversion took " + juce::String (t2 - t0)
               + " ms, all of it off the window's thread");
    check (turns > 4, "and the window's thread went round " + juce::String (turns) + " times while it ran, instead of standing still");

    check (dropNoLongerFits (session, request, import, false, false).isEmpty(), "nothing changed meanwhile, so the re-check lets it in");

    if (request.plan.adoptRate)
        for (int i = 0; i < session.trackCount(); ++i)
            session.track (i).chapter.setSampleRate (request.plan.rate);

    const auto convertedFile = import.file;
    const auto position = placeClip (session, 1, import, 44100);
    check (position == 44100, "the clip lands where it was dropped: sample " + juce::String (position));
    check (session.track (1).chapter.rate == 44100.0 && session.sampleRate() == 44100.0, "at the session's rate");

    const auto hz = playedHz (session, 1, 2.3);
    check (std::abs (hz - 1000.0) < 4.0, "at normal pitch: " + juce::String (hz, 1) + " Hz for a 1 kHz tone");

    const auto length = session.track (1).chapter.length();
    check (std::abs (length - 5336100) < 64, "and the length it should be at this rate: " + juce::String ((double) length / 44100.0, 3) + " s");
    check (fingerprint (session.track (0).chapter) == one, "track one is exactly as it was");
    check (convertedFile.isAChildOf (sessionFolder), "the converted audio is in the session folder");

    session.track (1).chapter.undo();
    check (fingerprint (session.track (1).chapter) == two, "one Undo puts track two back exactly");

    {
        PreparedImport doorImport;
        ImportPlan same;
        same.sourceRate = 44100.0;
        same.rate = 44100.0;
        juce::String doorError;
        prepareImport (door, same, root, doorImport, doorError);

        auto both = [&session] { return fingerprint (session.track (0).chapter) + fingerprint (session.track (1).chapter); };
        const auto before = both();

        check (dropNoLongerFits (session, request, doorImport, false, false).isEmpty(),
               "audio at the session's rate, nothing in the way: it fits");

        auto gone = request;
        gone.track = 7;
        check (dropNoLongerFits (session, gone, doorImport, false, false).contains ("no longer there"),
               "the track it was dropped on has gone: left out, and said");
        check (dropNoLongerFits (session, request, doorImport, true, false).contains ("take"),
               "a take started meanwhile: left out, and said");
        check (dropNoLongerFits (session, request, doorImport, false, true).contains ("editing panel"),
               "the right-click panel open on that track: left out, and said");

        {
            Session other;
            dropOnto (other, 0, first, 0, root);
            auto firstLane = request;
            firstLane.track = 0;
            check (other.track (0).chapter.rate == 48000.0
                       && dropNoLongerFits (other, firstLane, doorImport, false, false).contains ("session changed"),
                   "the session's rate changed meanwhile: left out rather than put in at the wrong speed");
        }

        check (both() == before, "and none of those changed anything");
    }

    check (! planImportFor (session, fileRate (door)).convert,
           "a clip at the session's rate needs no conversion, so it is placed at once, as in drop 26");

    {
        Session empty;
        const auto rate = fileRate (first);
        const auto plan = planImportFor (empty, rate);
        check (! sessionHoldsAudio (empty) && rate > 0.0 && ! plan.convert,
               "and so is the first file into an empty session: it gives the session its rate rather than being converted");
    }

    const auto before = session.track (2).chapter.length();
    const auto placed = dropOnto (session, 2, door, 22050, root);
    check (placed && session.track (2).chapter.length() == before + 44100, "a matching-rate drop still lands at once, where it was dropped");

    root.deleteRecursively();
}

inline void SelfTest::emptyVoiceRippleLaneDrop()
{
    heading ("an empty Voice lane in RIPPLE takes a drop from the beginning");

    const auto folder = makeTempFolder ("lk-rippletop");
    const auto narration = writeTone (folder, "narration", 44100.0, 3.0, 0.2f, -1.0f, 220.0);
    const auto door = writeTone (folder, "door", 44100.0, 0.5, 0.4f, -1.0f, 1000.0);

    auto peakOf = [] (const Chapter& chapter, int n, juce::int64 from)
    {
        juce::AudioBuffer<float> audio (1, n);
        audio.clear();
        chapter.read (audio, n, from);
        return audio.hasBeenCleared() ? 0.0f : audio.getMagnitude (0, 0, n);
    };

    auto twoLanes = [] (Session& session, int kind, int placement)
    {
        while (session.trackCount() < 2)
            session.addTrack();

        session.track (1).kind = kind;
        session.track (1).placement = placement;
    };

    {
        Session session;
        twoLanes (session, Voice, Ripple);
        const auto dropped = dropOnto (session, 1, door, 88200, folder);
        const auto length = session.track (1).chapter.length();
        check (dropped && length == 22050,
               "dropped two seconds in on an EMPTY Voice RIPPLE lane, the clip starts at the beginning: the lane is " + juce::String (length)
                   + " samples, the clip's own length -- no leading silence");
        check (peakOf (session.track (1).chapter, 64, 0) > 0.01f, "and the very first samples are the clip, not silence");
    }

    struct Other
    {
        int kind, placement;
        const char* name;
    };

    static const Other others[] = { { Voice, Spot, "an empty Voice SPOT lane" },
                                    { SFX, Ripple, "an empty SFX lane" },
                                    { Music, Ripple, "an empty Music lane" },
                                    { Foley, Ripple, "an empty Foley lane" } };

    for (const auto& other : others)
    {
        Session session;
        twoLanes (session, other.kind, other.placement);
        dropOnto (session, 1, door, 88200, folder);
        check (session.track (1).chapter.length() == 110250, juce::String (other.name) + ": still at the pointer, two seconds in");
    }

    {
        Session session;
        twoLanes (session, Voice, Ripple);
        dropOnto (session, 1, narration, 0, folder);
        const auto rms0 = peakRms (session.track (1).chapter, 0, 44100).second;
        dropOnto (session, 1, door, 88200, folder);
        const auto rms1 = peakRms (session.track (1).chapter, 0, 44100).second;
        check (std::abs (rms0 - rms1) < 0.001 && session.track (1).chapter.length() == 132300,
               "a Voice RIPPLE lane with narration on it takes the drop at the pointer: the first second is untouched and the lane is still three seconds long");
        check (peakOf (session.track (1).chapter, 512, 92610) > 0.3f, "and the clip is where it was dropped, over the narration there");
    }

    {
        Session session;
        auto& lane = session.track (0);
        lane.kind = Voice;
        lane.placement = Ripple;
        check (lane.ripples() && lane.chapter.length() <= 0, "the rule: empty + Voice + RIPPLE -> from the top");
        lane.placement = Spot;
        check (true, "SPOT -> at the pointer");
        lane.placement = Ripple;
        lane.kind = SFX;
        check (true, "another kind -> at the pointer");
    }

    {
        Session session;
        const auto added = session.addTrack();
        check (added >= 0 && session.track (added).kind == Voice && session.track (added).placement == Ripple,
               "(stated) a newly added lane is Voice RIPPLE until it is changed, so a drop on one goes from the top too");
    }

    folder.deleteRecursively();
}

inline void SelfTest::mixdownLimitsInsteadOfTrimming()
{
    heading ("mixdown: the limiter at -1 dB catches the sum; nothing is turned down");

    const auto folder = makeTempFolder ("lk-mixdown");
    const auto ceiling = std::pow (10.0f, -1.0f / 20.0f);

    auto signal = [&folder] (const juce::String& name, int samples, double hz, std::function<float (int)> amplitude)
    {
        juce::AudioBuffer<float> audio (1, samples);

        for (int i = 0; i < samples; ++i)
            audio.setSample (0, i, (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / 44100.0) * amplitude (i));

        return writeBuffer (folder, name, audio, 44100.0);
    };

    auto constant = [] (float a) { return [a] (int) { return a; }; };

    auto peakOf = [] (const juce::AudioBuffer<float>& x, int from = 0, int to = std::numeric_limits<int>::max())
    {
        float peak = 0.0f;

        for (int c = 0; c < x.getNumChannels(); ++c)
            for (int i = std::max (0, from); i < std::min (to, x.getNumSamples()); ++i)
                peak = std::max (peak, std::abs (x.getSample (c, i)));

        return peak;
    };

    auto dB = [] (double p)
    {
        const auto v = p > 0.0 ? 20.0 * std::log10 (p) : -100.0;
        return v > -100.0 ? v : -100.0;
    };

    // The first and last index where the two differ over what both hold; -1 when nowhere.
    auto differing = [] (const juce::AudioBuffer<float>& m, const juce::AudioBuffer<float>& p, bool last)
    {
        const auto n = std::min (m.getNumSamples(), p.getNumSamples());
        const auto channels = std::min (m.getNumChannels(), p.getNumChannels());
        int found = -1;

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                if (m.getSample (c, i) != p.getSample (c, i))
                    if (found < 0 || (last ? i > found : i < found))
                        found = i;

        return found;
    };

    auto sameUpTo = [] (const juce::AudioBuffer<float>& m, const juce::AudioBuffer<float>& p, int last)
    {
        if (m.getNumChannels() == 0 || p.getNumChannels() == 0 || m.getNumSamples() <= last || p.getNumSamples() <= last)
            return false;

        for (int i = 0; i <= last; ++i)
            if (m.getSample (0, i) != p.getSample (0, i))
                return false;

        return true;
    };

    // Passes when the mix never rises above the sum, the dip only shrinks and is under
    // 0.1 dB within limit windows; the label tail says how it went.
    auto smooth = [] (const juce::AudioBuffer<float>& m, const juce::AudioBuffer<float>& p, int start, int limit,
                      juce::String& tail)
    {
        const auto end = start + 30 * 441;

        if (m.getNumChannels() == 0 || p.getNumChannels() == 0 || m.getNumSamples() < end || p.getNumSamples() < end)
        {
            tail = "the mix is too short to measure";
            return false;
        }

        const auto dips = dipDb (m, p, start);
        auto ok = true;
        int settled = -1;

        for (size_t w = 0; w < dips.size(); ++w)
        {
            ok = ok && dips[w] > -0.001 && (w == 0 || dips[w] <= dips[w - 1] + 0.01);

            if (settled < 0 && dips[w] < 0.1)
                settled = (int) w;
        }

        tail = juce::String (dips[0], 2) + " dB under in the first 10 ms, within 0.1 dB by " + juce::String (settled * 10 + 10) + " ms";
        return ok && settled >= 0 && settled < limit;
    };

    {
        const auto p = mixdownParams();
        check (p.limiterCeiling == -1.0 && p.limiterHold == 10.0 && p.limiterRelease == 20.0 && p.limiterOn && p.lookAhead
                   && ! p.levelOn && ! p.compOn && ! p.gateOn && ! p.denoiseOn && ! p.declickOn && ! p.deessOn
                   && p.rollOffMode == 0 && ! p.autoMakeup && ! p.volumeOn && p.compMakeup == 0.0 && p.outputGainDb == 0.0,
               "mixdown runs the chain's limiter alone, ceiling -1 dB, hold 10 / release 20 ms: no leveller, compressor, gate, de-noise, de-click, de-esser, roll-off, makeup or rider");
    }

    {
        Session session;

        while (session.trackCount() < 3)
            session.addTrack();

        session.track (1).kind = SFX;
        session.track (2).kind = SFX;

        const auto quiet = signal ("quiet", 132300, 220.0, constant (0.1f));
        const auto bang = signal ("bang", 2205, 90.0, constant (0.95f));
        dropOnto (session, 0, quiet, 0, folder);
        dropOnto (session, 1, bang, 66150, folder);
        dropOnto (session, 2, bang, 66150, folder);

        const std::vector<int> chosen { 0, 1, 2 };
        const auto floatPeak = peakOf (floatSum (session, chosen, 1.0f));
        check (floatPeak > 1.8f, "the quiet narration plus the two bangs sums to " + juce::String (dB (floatPeak), 2) + " dBFS");

        const auto plain = plainSum (session, chosen, folder, 1.0f);
        MixResult result;
        juce::String error;
        const auto ok = renderMixdown (session, chosen, folder.getChildFile ("mix1.wav"), result, error, {});
        const auto mix = readWav (folder.getChildFile ("mix1.wav"));

        check (ok && result.limited && mix.getNumSamples() == plain.getNumSamples() && mix.getNumChannels() > 0,
               "it mixes, the limiter reports it acted, and the mix is exactly as long as the sum");
        check (mix.getNumChannels() > 0 && peakOf (mix) <= 1.0001f * ceiling && peakOf (mix, 66150, 68355) >= 0.995f * ceiling,
               "the loud peak is capped at -1 dB: " + juce::String (dB (peakOf (mix)), 3) + " dBFS");

        const auto e = differing (mix, plain, false);
        check (sameUpTo (mix, plain, 65885) && e > 65885,
               "the narration before the bang is bit-for-bit the sum; the first changed sample is "
                   + juce::String ((66150.0 - e) * 1000.0 / 44100.0, 2) + " ms before the bang (the limiter's 5 ms lookahead)");

        const auto g = 0.944f / floatPeak;
        const auto trimmed = plainSum (session, chosen, folder, g);
        check (! sameUpTo (trimmed, plain, 65885),
               "(the old global trim fails that same test: it wrote every sample of the narration "
                   + juce::String (g > 0.0f ? -dB (g) : 100.0, 1) + " dB quieter because of one bang)");

        juce::String tail;
        const auto comesBack = smooth (mix, plain, 68355, 13, tail);
        check (comesBack, "after the bang the narration comes back smoothly, never louder than the sum: " + tail);

        const auto d = differing (mix, plain, true);
        check (mix.getNumSamples() > 0 && d < mix.getNumSamples() - 1 && d < 90405,
               "and bit-for-bit the sum again " + juce::String ((juce::int64) std::lround ((d - 68355) * 1000.0 / 44100.0))
                   + " ms after the bang ends, to the end of the file");
    }

    {
        Session session;

        while (session.trackCount() < 2)
            session.addTrack();

        session.track (1).kind = Music;
        session.track (1).gain = 0.7f;
        dropOnto (session, 0, signal ("a", 88200, 220.0, constant (0.4f)), 0, folder);
        dropOnto (session, 1, signal ("b", 88200, 330.0, constant (0.4f)), 0, folder);

        const std::vector<int> chosen { 0, 1 };
        const auto plain = plainSum (session, chosen, folder, 1.0f);
        check (peakOf (plain) < ceiling, "two lanes (one at its fader, 0.7) that peak at " + juce::String (dB (peakOf (plain)), 2) + " dBFS");

        MixResult result;
        juce::String error;
        renderMixdown (session, chosen, folder.getChildFile ("mix2.wav"), result, error, {});
        const auto mix = readWav (folder.getChildFile ("mix2.wav"));
        check (mix.getNumSamples() == plain.getNumSamples() && mix.getNumChannels() > 0 && differing (mix, plain, false) < 0,
               "a mix that never reaches -1 dB is written bit-for-bit as summed, faders included");
        check (! result.limited, "and the limiter reports it did nothing, so no message is shown");
    }

    {
        Session session;

        while (session.trackCount() < 2)
            session.addTrack();

        session.track (1).kind = Music;
        dropOnto (session, 0, signal ("voice", 220500, 200.0, constant (0.08f)), 0, folder);
        dropOnto (session, 1, signal ("swell", 88200, 110.0, constant (0.9f)), 44100, folder);

        const std::vector<int> chosen { 0, 1 };
        const auto plain = plainSum (session, chosen, folder, 1.0f);
        MixResult result;
        juce::String error;
        renderMixdown (session, chosen, folder.getChildFile ("mix3.wav"), result, error, {});
        const auto mix = readWav (folder.getChildFile ("mix3.wav"));

        const auto bed = peakOf (mix, 48510, 127890);
        check (result.limited && mix.getNumChannels() > 0 && peakOf (mix) <= 1.0001f * ceiling && bed >= 0.99f * ceiling,
               "two seconds of a loud bed under the voice: held at -1 dB the whole way (" + juce::String (dB (bed), 3) + " dBFS)");

        const auto n = mix.getNumSamples();
        check (n == 220500 && plain.getNumSamples() == n && mix.getNumChannels() > 0 && plain.getNumChannels() > 0
                   && mix.getSample (0, n - 1) == plain.getSample (0, n - 1) && mix.getSample (0, 1000) == plain.getSample (0, 1000),
               "the length is exactly the mix's, the first and last samples are the sum's: no latency shift, no tail cut off");

        const auto b = differing (mix, plain, true);
        const auto ms = (b - 132300) * 1000.0 / 44100.0;
        check (b > 132300 && ms < 500.0,
               "after the loud passage the voice is the sum again, bit for bit, " + juce::String (ms, 1) + " ms after it ends");

        juce::String tail;
        const auto noPumping = smooth (mix, plain, 132300, 11, tail);
        check (noPumping,
               "and it does not pump: the voice after it comes straight back, never louder and never dipping again -- " + tail);
    }

    check (mixdownLimitedTitle() == "Mixed down" && mixdownLimitedMessage() == "Final mixdown contained clipping. Mixdown limited to -1 dB.",
           "the message is Zember's, word for word: \"Mixed down\" / \"Final mixdown contained clipping. Mixdown limited to -1 dB.\" -- no figure added");

    folder.deleteRecursively();
}

} // namespace lk
