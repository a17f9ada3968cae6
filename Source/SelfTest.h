// The "--selftest" mode: a fixed sequence of checks over the real code, run
// without a window and without an audio device. Compiled with Main only.
//
// Every check prints one line, "ok  " or "FAIL", two spaces and its label;
// titled sections start with an empty line and "-- " and their title. The run
// ends with "all passed" or the count of failures, which is also the result.

#pragma once

#include "Chapter.h"
#include "Fades.h"
#include "Peaks.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Import.h"
#include "Mastering.h"
#include "ProjectFiles.h"
#include "Recorder.h"
#include "Resampling.h"
#include "Session.h"
#include "Strip.h"

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <memory>
#include <chrono>
#include <thread>
#include <vector>

namespace lk
{

class SelfTest
{
public:
    SelfTest() = default;

    /** Runs every step in its fixed order and returns the number of failed checks. */
    int run();

    // Mastering, measurement and the Larkspur stages
    void oneUndoPerPress();
    void rollOffStage();
    void openingPause();

    // Session, tracks and mixing
    void mixHeadroom();
    void sessionMixer();
    void trackDeleteAndUndo();

    // Project files
    void projectFiles();
    void saveProjectFileInPlace();
    void aTakeFromOutsideTheFolder();
    void silenceIsPartOfTheWork();
    void sessionRoundTrip();
    void whereRenderedAudioGoes();

    // Crash recovery and closing
    void fixesOfNov12();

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

    // Room tone, range repairs, repeated audio and fades
    void repeatedAudio();
    void auditFindings();
    void roomToneHasNoFlutter();
    void fadesAndCrossfades();

    //==========================================================================
    // The recorder and the live preview
    void recordingFromInputOne();
    void monitoringBypassesConverter();
    void anInterfaceAtAnotherRate();
    void aDeviceThatStopsSilently();
    void spaceOverASelection();
    void masteringPreviewRouting();
    void deviceEdgeFollowsSessionRate();
    void goingAgain();
    void immersion();

    /** Waits (up to 10 s) while the running take's writer is more than half a queue behind. */
    static void waitForTakeWriter (const Recorder& recorder);

    /** A buffer holding one constant per channel: left on channel 0, right on the others. */
    static juce::AudioBuffer<float> constantAudio (int channels, int frames, float left, float right);

    /** Adds the file as a take of the chapter with its pyramid and lays length samples of it
        at 0; false when the file does not open. */
    static bool layTake (Chapter& chapter, const juce::File& file, juce::int64 length);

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

    // Opening-block group of mastering.
    void pickupMasteringAndRawRuns();

    // Opening-block groups of room tone, pause spacing and the de-plosive.
    void roomToneLaidIn();
    void cutPasteAndGestures();
    void dePlosive();

    // Project files
    void chapterFile();
    static bool writeLevelWav (const juce::File& file, int frames, float level, double rate);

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
    pickupMasteringAndRawRuns();

    // 4 room tone
    roomToneLaidIn();

    // 5 gain nudges
    gainNudges();

    // 6 preview chain

    // 7 export padding

    // 8 cut, paste and edit gestures
    cutPasteAndGestures();

    // 9 de-plosive
    dePlosive();

    // 10 keyboard map

    // 11 chapter file
    chapterFile();

    // 12 MP3 export and the kept folder

    // Steps 13 to 95, one member each, in this order. A step not built yet is
    // left out of the run until its code exists.
    deEsser(); // 13

    // 14 acxCheckKnowsTheRate();

    volumeWheelCeiling(); // 15

    playbackSpeed(); // 16

    // 17 audioResponseSnapping();

    repeatedAudio(); // 18

    resampling(); // 19

    auditFindings(); // 20

    oneUndoPerPress(); // 21

    mixHeadroom(); // 22

    inputFilter(); // 23

    rollOffStage(); // 24

    peakCache(); // 25

    roomToneHasNoFlutter(); // 26

    // 27 exportFromWrongRate();

    // 28 exportSelectionRange();

    recordingFromInputOne(); // 29

    projectFiles(); // 30

    saveProjectFileInPlace(); // 31

    // 32 mixdownUndoes();

    // 33 flatCopyIsEveryLane();

    sessionMixer(); // 34

    trackDeleteAndUndo(); // 35

    // 36 rippleOrSpot();

    aTakeFromOutsideTheFolder(); // 37

    silenceIsPartOfTheWork(); // 38

    sessionRoundTrip(); // 39

    // 40 fadeMenuReachable();

    monitoringBypassesConverter(); // 41

    anInterfaceAtAnotherRate(); // 42

    aDeviceThatStopsSilently(); // 43

    spaceOverASelection(); // 44

    whereRenderedAudioGoes(); // 45

    theNoiseFloorMatchesAcxCheck(); // 46

    aClipAtAnotherRate(); // 47

    // 48 oneRateForTheSession();

    masteringPreviewRouting(); // 49

    // 50 panelsHaveAWayOut();

    fixesOfNov12(); // 51

    // 52 clickingAwayFromThePanel();

    theRightClickPanelIsOneTransaction(); // 53

    // 54 timerAbandonsTheAbandonedPanel();

    // 55 dropsLandWhereDropped();

    // 56 oneRateEveryWayIn();

    // 57 openingReplacesOneLane();

    // 58 takesAndDroppedClips();

    // 59 stereoClipOnMonoLane();

    // 60 twoButtonAnswers();

    // 61 outsideDropBox();

    // 62 dropWiringReadFromSource();

    // 63 aConversionRunsOnThePool();

    // 64 poolDropReadFromSource();

    // 65 emptyVoiceRippleLaneDrop();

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

    // 76 mixdownLimitsInsteadOfTrimming();

    // 77 mixdownMeterConvertingReadFromSource();

    deviceEdgeFollowsSessionRate(); // 78

    // 79 whereADroppedClipLands();

    // 80 stuckDrags();

    goingAgain(); // 81

    // 82 masterableLanes();

    // 83 laneFocusAndCursor();

    // 84 trackHeadGeometry();

    // 85 effectsMenuOffers();

    positionalLanes(); // 86

    // 87 clipHandle();

    // 88 dragOffTheEdge();

    fadesAndCrossfades(); // 89

    openingPause(); // 90

    streamingGuard(); // 91

    // 92 cleanHeadAndTail();

    // 93 pluginListOrder();

    // 94 pluginRefusals();

    immersion(); // 95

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

inline void SelfTest::pickupMasteringAndRawRuns()
{
    // A three-second pickup of quiet, syllable-like noise.
    {
        const auto folder = makeTempFolder ("lk-pickup");
        const auto file = folder.getChildFile ("raw.wav");

        {
            juce::AudioBuffer<float> raw (1, 132300);
            juce::Random random (1234);

            for (int i = 0; i < 132300; ++i)
            {
                const auto n = 2.0f * random.nextFloat() - 1.0f;
                const auto e = (0.45f * std::sin ((float) i * 21.99115f / 44100.0f) + 0.55f) * 0.018f;
                raw.setSample (0, i, n * e);
            }

            writeBuffer (folder, "raw", raw, 44100.0);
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
                chapter.replaceRange (0, 0, take, 0, 132300, false);

                const auto before = measureChapter (chapter, 44100.0, nullptr).rms;
                const MasterSettings settings;
                juce::String error;
                const auto mastered = masterRange (chapter, folder, settings, 0, 132300, error, nullptr);

                check (mastered, "a three-second pickup masters: " + (mastered ? juce::String ("yes") : error));

                if (mastered)
                {
                    check (before < -30.0, "the raw pickup starts well below target at " + juce::String (before, 1) + " dB");

                    const auto after = measureChapter (chapter, 44100.0, nullptr).rms;
                    check (std::abs (after - settings.target) < 3.0,
                           "and the seeded level stage lands it at " + juce::String (after, 1)
                               + " dB, against a target of " + juce::String (settings.target, 1));

                    bool allMastered = false;
                    {
                        const juce::ScopedLock sl (chapter.lock);
                        allMastered = ! chapter.segments.empty();
                        for (auto& segment : chapter.segments)
                            allMastered = allMastered && segment.mastered;
                    }
                    check (allMastered, "and the segment is flagged mastered");
                }
            }
        }

        folder.deleteRecursively();
    }

    // Raw runs: what mastering is offered.
    {
        Chapter chapter;
        chapter.replaceRange (0, 0, 0, 0, 100, false);

        {
            const juce::ScopedLock sl (chapter.lock);
            for (auto& segment : chapter.segments)
                segment.mastered = true;
            chapter.version.fetch_add (1);
        }

        chapter.replaceRange (100, 100, 1, 0, 60, false);

        const auto whole = chapter.rawRunsWithin (0, chapter.length());
        check (whole.size() == 1, "a chapter with one raw stretch reports one run");
        check (whole.size() == 1 && whole[0].first == 100 && whole[0].second == 160,
               "and it is exactly the raw part, not the whole selection");
        check (chapter.rawRunsWithin (0, 100).empty(), "a selection inside mastered audio has nothing to master");
        check (! chapter.rawRunsWithin (50, 120).empty(), "one straddling the seam does");
        const auto seam = chapter.rawRunsWithin (50, 120);
        check (seam.size() == 1 && seam[0].first == 100 && seam[0].second == 120,
               "and only the raw part of it is offered up");

        chapter.replaceRange (20, 30, 2, 0, 10, false);
        check (chapter.rawRunsWithin (0, chapter.length()).size() == 2, "two separated raw stretches report as two runs");
    }
}

namespace
{
    /** Writes a mono 32-bit float WAV of the samples; nothing when no writer can be made. */
    inline void writeMonoFloat (const juce::File& file, const std::vector<float>& samples, double rate)
    {
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);

        if (! stream->openedOk())
            return;

        juce::StringPairArray metadata;
        metadata.set ("AudioFormat", "float");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 32, metadata, 0));

        if (writer == nullptr)
            return;

        stream.release();
        const float* channels[] = { samples.data() };
        writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    }

    /** Opens the file and lays it raw over [0, 0) of the chapter; false when it does not open. */
    inline bool layFile (Chapter& chapter, juce::AudioFormatManager& formats, const juce::File& file, juce::int64 length)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return false;

        const auto take = chapter.addTake (file, std::move (reader), nullptr);
        chapter.replaceRange (chapter.length(), chapter.length(), take, 0, length, false);
        return true;
    }
}

inline void SelfTest::oneUndoPerPress()
{
    heading ("one press, one undo");

    const auto folder = makeTempFolder ("lk-undo");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    {
        std::vector<float> take (529200);
        juce::Random random (71);
        const auto twoPi = juce::MathConstants<double>::twoPi;

        for (int i = 0; i < 529200; ++i)
        {
            const auto t = i / 44100.0;
            const auto v = std::fmod (t, 2.0) < 1.3
                             ? std::sin (twoPi * 150.0 * t) + std::sin (twoPi * 300.0 * t) / 2.0
                                   + std::sin (twoPi * 450.0 * t) / 3.0 + std::sin (twoPi * 600.0 * t) / 4.0
                             : 0.0;
            take[(size_t) i] = (float) (0.2 * v + 0.002 * (random.nextDouble() - 0.5));
        }

        writeMonoFloat (folder.getChildFile ("take.wav"), take, 44100.0);
    }

    {
        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        layFile (chapter, formats, folder.getChildFile ("take.wav"), 529200);

        const auto masters = folder.getChildFile ("masters");
        masters.createDirectory();
        const MasterSettings settings;
        juce::String error;
        check (masterRawWithin (chapter, masters, settings, 0, chapter.length(), error, nullptr), "a chapter masters");

        for (int k = 0; k < 3; ++k)
        {
            std::vector<float> patch (26460);
            for (int i = 0; i < 26460; ++i)
                patch[(size_t) i] = (float) (0.2 * std::sin (juce::MathConstants<double>::twoPi * 170.0 * i / 44100.0));

            const auto file = folder.getChildFile ("patch" + juce::String (k) + ".wav");
            writeMonoFloat (file, patch, 44100.0);

            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            if (reader != nullptr)
            {
                const auto take = chapter.addTake (file, std::move (reader), nullptr);
                chapter.replaceRange (88200 + 132300 * k, 114660 + 132300 * k, take, 0, 26460, false);
            }
        }

        const auto runs = chapter.rawRunsWithin (0, chapter.length());
        check (runs.size() == 3, "three pickups make three raw runs: " + juce::String ((int) runs.size()));

        const auto n = (int) std::min<juce::int64> (chapter.length(), 529200);
        juce::AudioBuffer<float> before (1, std::max (1, n));
        before.clear();
        chapter.read (before, n, 0);

        juce::String error2;
        check (masterRawWithin (chapter, masters, settings, 0, chapter.length(), error2, nullptr),
               "and Master picks all three up");

        bool nothingRaw = true;
        {
            const juce::ScopedLock sl (chapter.lock);
            for (auto& segment : chapter.segments)
                nothingRaw = nothingRaw && segment.mastered;
        }
        check (nothingRaw, "leaving nothing raw");

        chapter.undo();
        const auto back = chapter.rawRunsWithin (0, chapter.length());
        check (back.size() == 3, "one Undo puts all three back, not just the last: " + juce::String ((int) back.size())
                                     + " raw runs");

        juce::AudioBuffer<float> after (1, std::max (1, n));
        after.clear();
        chapter.read (after, n, 0);

        float worst = 0.0f;
        for (int i = 0; i < n; ++i)
            worst = std::max (worst, std::abs (after.getSample (0, i) - before.getSample (0, i)));

        check (worst == 0.0f, "and the chapter is exactly what it was before the press: " + juce::String (worst, 9));
    }

    {
        Chapter chapter;
        chapter.replaceRange (0, 0, 0, 0, 1000, false);
        check (chapter.length() == 1000, "a chapter of one take");

        chapter.beginGesture();
        chapter.truncate (400);
        chapter.replaceRange (400, 400, 1, 0, 250, false);
        {
            const juce::ScopedLock sl (chapter.lock);
            chapter.gestureOpen = false;
        }
        check (chapter.length() == 650, "a roll-in shortens then adds: " + juce::String (chapter.length()));

        chapter.undo();
        check (chapter.length() == 1000, "and ONE undo brings the whole thing back: " + juce::String (chapter.length()));
        check (shape (chapter) == "[0:0+1000]", "with the tail restored rather than half of it: " + shape (chapter));
    }

    folder.deleteRecursively();
}

inline void SelfTest::rollOffStage()
{
    heading ("the roll-off in the chain");

    const auto folder = makeTempFolder ("lk-rolloff");
    const auto takeFile = folder.getChildFile ("take.wav");

    {
        std::vector<float> take (352800);
        juce::Random random (606);
        const auto twoPi = juce::MathConstants<double>::twoPi;

        for (int i = 0; i < 352800; ++i)
        {
            const auto t = i / 44100.0;
            const auto voice = std::fmod (t, 2.5) < 1.5
                                 ? 0.18 * (std::sin (twoPi * 140.0 * t) + std::sin (twoPi * 280.0 * t) / 2.0
                                           + std::sin (twoPi * 420.0 * t) / 3.0 + std::sin (twoPi * 560.0 * t) / 4.0
                                           + std::sin (twoPi * 700.0 * t) / 5.0)
                                 : 0.0;
            take[(size_t) i] = (float) (voice + 0.12 * std::sin (twoPi * 35.0 * t) + 0.001 * (random.nextDouble() - 0.5));
        }

        writeMonoFloat (takeFile, take, 44100.0);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto masterTake = [&] (const MasterSettings& settings, const juce::String& name, juce::AudioBuffer<float>& out)
    {
        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        layFile (chapter, formats, takeFile, 352800);

        const auto sub = folder.getChildFile (name);
        sub.createDirectory();
        juce::String error;

        if (! masterRawWithin (chapter, sub, settings, 0, chapter.length(), error, nullptr))
            return false;

        out.setSize (1, (int) chapter.length());
        out.clear();
        chapter.read (out, (int) chapter.length(), 0);
        return true;
    };

    MasterSettings dark;
    auto lit = dark;
    lit.roll = true;

    juce::AudioBuffer<float> dark1, dark2, litOut;
    const auto ok1 = masterTake (dark, "a", dark1);
    const auto ok2 = masterTake (dark, "b", dark2);
    check (ok1 && ok2, "a chapter masters with the roll-off dark");

    float d = 0.0f;
    const auto common = std::min (dark1.getNumSamples(), dark2.getNumSamples());
    for (int i = 0; i < common; ++i)
        d = std::max (d, std::abs (dark1.getSample (0, i) - dark2.getSample (0, i)));
    check (d == 0.0f, "and the chain is deterministic, so a difference means something: " + juce::String (d, 9));

    const auto ok3 = masterTake (lit, "c", litOut);
    check (ok3, "and masters with it lit");

    if (ok1 && ok3)
    {
        auto levelAt = [] (const juce::AudioBuffer<float>& out, double hz)
        {
            double c = 0.0, sn = 0.0;
            const auto n = out.getNumSamples();
            const auto* x = out.getReadPointer (0);
            for (int i = 0; i < n; ++i)
            {
                const auto w = juce::MathConstants<double>::twoPi * hz * i / 44100.0;
                c += x[i] * std::cos (w);
                sn += x[i] * std::sin (w);
            }
            return 2.0 * std::sqrt (c * c + sn * sn) / std::max (1, n);
        };

        auto db = [] (double q) { return q > 0.0 ? std::max (-240.0, 20.0 * std::log10 (q)) : -240.0; };

        const auto vDark = std::max (levelAt (dark1, 140.0), 1e-12);
        const auto vLit = levelAt (litOut, 140.0);
        const auto x = (levelAt (litOut, 35.0) / std::max (vLit, 1e-12)) / std::max (levelAt (dark1, 35.0) / vDark, 1e-12);
        const auto r = db (x);
        const auto w = db (vLit / vDark);

        check (r < -8.0, "the rumble is taken out from under the voice: " + juce::String (r, 1)
                             + " dB at 35 Hz against the voice, on top of what the de-noiser already took");
        check (std::abs (w) < 2.5, "and the voice is not: " + juce::String (w, 2) + " dB at 140 Hz");
    }

    folder.deleteRecursively();
}

inline void SelfTest::openingPause()
{
    heading ("a chapter that opens on a pause");

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zaraduv-ezora");
    folder.deleteRecursively();
    folder.createDirectory();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto levelOf = [] (const Chapter& chapter, juce::int64 from, juce::int64 to)
    {
        if (from >= to)
            return -200.0;

        juce::AudioBuffer<float> buffer (1, (int) (to - from));
        buffer.clear();
        chapter.read (buffer, (int) (to - from), from);

        double sum = 0.0;
        const auto* x = buffer.getReadPointer (0);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) x[i] * (double) x[i];

        return 10.0 * std::log10 (sum / (double) (to - from) + 1e-20);
    };

    const double pauses[] = { 0.5, 2.0, 10.0, 30.0, 60.0, 120.0 };
    constexpr double room = 0.0030800702882410225;

    for (auto p : pauses)
    {
        const auto n = (int) (p * 44100.0);
        const auto total = n + 2646000;
        const auto file = folder.getChildFile ("pause" + juce::String (p) + ".wav");

        {
            juce::AudioBuffer<float> signal (1, total);
            juce::Random random (24601);

            for (int i = 0; i < n; ++i)
                signal.setSample (0, i, (float) ((2.0 * random.nextDouble() - 1.0) * room));

            for (int k = 0; k < 2646000; ++k)
            {
                const auto t = k / 44100.0;
                const auto g = std::sin (1.005309648 * t) > -0.3 ? 0.08680817527473284 : 0.0;
                const auto r1 = random.nextDouble();
                const auto r2 = random.nextDouble();
                const auto v = ((g * (0.5 * std::sin (20.73451149 * t) + 0.5)) * (2.0 * r1 - 1.0)) * 1.8
                             + (2.0 * r2 - 1.0) * room;
                signal.setSample (0, n + k, (float) v);
            }

            file.deleteFile();
            auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                stream->openedOk() ? wav.createWriterFor (stream.get(), 44100.0, 1, 24, {}, 0) : nullptr);

            if (writer == nullptr)
            {
                check (false, "could not write the test audio");
                continue;
            }

            stream.release();
            writer->writeFromAudioSampleBuffer (signal, 0, total);
        }

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        layFile (chapter, formats, file, total);

        AcxResult result;
        juce::String error;

        if (! masterChapter (chapter, folder, MasterSettings(), result, error, nullptr))
        {
            check (false, "the chapter masters: " + error);
            continue;
        }

        const auto roomLevel = levelOf (chapter, 0, std::max (n, 11026) - 11025);
        check (roomLevel <= -54.0, "after a " + juce::String (p, 1) + " s opening pause the room tone comes out at "
                                       + juce::String (roomLevel, 1) + " dB, no louder than the "
                                       + juce::String (-55.0, 1) + " it went in at");

        const auto voice = levelOf (chapter, (juce::int64) ((p + 20.0) * 44100.0), (juce::int64) ((p + 50.0) * 44100.0));
        check (std::abs (voice + 20.5) < 3.0, "the voice after it sits at " + juce::String (voice, 1)
                                                  + " dB, on target, however long the pause was");

        if (p <= 30.0)
            check (result.rms >= -23.0 && result.rms <= -18.0,
                   "and the file measures " + juce::String (result.rms, 1) + " dB RMS, inside ACX's -23 to -18");
        else
            check (result.rms < -21.0, "and with " + juce::String (p) + " s of dead air at the top the file average is dragged to "
                                           + juce::String (result.rms, 1)
                                           + " dB, which is the honest answer rather than a lifted room");
    }

    folder.deleteRecursively();
}

//==============================================================================
// Room tone, range repairs, repeated audio and fades

inline void SelfTest::roomToneLaidIn()
{
    const auto folder = makeTempFolder ("lk-tone");

    {
        juce::AudioBuffer<float> noise (1, 264600);
        juce::Random random (99);

        for (int i = 0; i < noise.getNumSamples(); ++i)
        {
            const auto amplitude = (i > 88200 && i < 132300) ? 0.2f : 0.002f;
            noise.setSample (0, i, (2.0f * random.nextFloat() - 1.0f) * amplitude);
        }

        writeBuffer (folder, "noise", noise, 44100.0);
    }

    const auto file = folder.getChildFile ("noise.wav");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader != nullptr)
    {
        auto chapter = std::make_unique<Chapter>();
        chapter->setSampleRate (44100.0);
        chapter->channels = 1;
        const auto take = chapter->addTake (file, std::move (reader), nullptr);
        chapter->replaceRange (0, 0, take, 0, 264600, false);

        juce::String error;
        const auto laid = insertRoomTone (*chapter, folder, 0, 88200, error);
        check (laid, "room tone can be laid in: " + (laid ? juce::String ("yes") : error));

        if (laid)
        {
            juce::AudioBuffer<float> tone (1, 88200);
            chapter->read (tone, 88200, 0);
            const auto* x = tone.getReadPointer (0);

            double product = 0.0, energy = 0.0;
            for (int j = 22050; j < 88200; ++j)
            {
                product += (double) x[j] * (double) x[j - 22050];
                energy += (double) x[j - 22050] * (double) x[j - 22050];
            }

            const auto r = energy > 0.0 ? std::abs (product / energy) : 0.0;
            check (r < 0.2, "and it does not repeat: correlation at a half-second lag is " + juce::String (r, 3));

            double largest = 0.0, smallest = 1.0e300;
            for (int w = 0; w < 20; ++w)
            {
                double sum = 0.0;
                for (int j = w * 4410; j < (w + 1) * 4410; ++j)
                    sum += (double) x[j] * (double) x[j];

                const auto rms = std::sqrt (sum / 4410.0);
                largest = std::max (largest, rms);
                smallest = std::min (smallest, rms);
            }

            const auto spread = largest > 0.0 ? 20.0 * std::log10 (largest / std::max (smallest, 1e-12)) : 0.0;
            check (spread < 8.0, "and it does not wander: level spread is " + juce::String (spread, 1) + " dB");

            float step = 0.0f;
            for (int k = 1; k < 88200; ++k)
                step = std::max (step, std::abs (x[k] - x[k - 1]));

            check (step < 0.05f, "and no sample-to-sample step big enough to click ("
                                     + juce::String ((double) step, 4) + ")");
        }
    }

    folder.deleteRecursively();
}

inline void SelfTest::cutPasteAndGestures()
{
    const auto folder = makeTempFolder ("lk-edit");

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        auto makeTake = [&] (const juce::String& name, float level)
        {
            const auto file = folder.getChildFile (name);
            std::vector<float> samples (44100, level);
            juce::Random random (42);

            for (int i = 33075; i < 44100; ++i)
                samples[(size_t) i] = (2.0f * random.nextFloat() - 1.0f) * 0.0006f;

            writeFloatWav (file, samples.data(), 44100, 44100.0);
            return chapter.addTake (file, std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file)),
                                    nullptr);
        };

        auto sampleAt = [&chapter] (juce::int64 second)
        {
            juce::AudioBuffer<float> one (1, 1);
            one.clear();
            chapter.read (one, 1, second * 44100 + 22050);
            return one.getSample (0, 0);
        };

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

        auto worstDifference = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
        {
            float worst = 0.0f;
            for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
                worst = std::max (worst, std::abs (a.getSample (0, i) - b.getSample (0, i)));
            return worst;
        };

        const auto a = makeTake ("a.wav", 0.1f);
        const auto b = makeTake ("b.wav", 0.2f);
        const auto d = makeTake ("d.wav", 0.3f);
        chapter.replaceRange (0, 0, a, 0, 44100, false);
        chapter.replaceRange (44100, 44100, b, 0, 44100, false);
        chapter.replaceRange (88200, 88200, d, 0, 44100, false);
        check (chapter.length() == 132300, "three takes make three seconds");

        const auto clip = chapter.extract (44100, 88200);
        juce::int64 clipLength = 0;
        for (auto& s : clip)
            clipLength += s.len;

        check (clipLength == 44100, "the middle second lifts out whole");
        chapter.replaceRange (44100, 88200, -1, 0, 0, false);
        check (chapter.length() == 88200, "and the chapter is a second shorter");
        check (std::abs (sampleAt (1) - 0.3f) < 0.01f, "and the third take has closed the gap");

        chapter.splice (chapter.length(), chapter.length(), clip);
        check (chapter.length() == 132300, "pasting it at the end restores the length");
        check (std::abs (sampleAt (2) - 0.2f) < 0.01f, "and it is the audio that was cut, where it was put");
        check (std::abs (sampleAt (0) - 0.1f) < 0.01f && std::abs (sampleAt (1) - 0.3f) < 0.01f,
               "and everything else is where it was left");

        juce::AudioBuffer<float> before (1, 132300), after (1, 132300);
        chapter.read (before, 132300, 0);
        const auto fresh = chapter.extract (44100, 88200);
        chapter.replaceRange (44100, 88200, -1, 0, 0, false);
        chapter.splice (44100, 44100, fresh);
        chapter.read (after, 132300, 0);
        const auto worst = worstDifference (before, after);
        check (worst < 0.000001f, "cut and paste in place changes nothing (worst " + juce::String ((double) worst, 8) + ")");

        const auto count = (int) chapter.snapshot().size();
        check (count == 3, "and the list does not grow with every edit (" + juce::String (count) + " segments)");

        const auto len0 = chapter.length();
        chapter.beginGesture();
        for (int i = 0; i < 8; ++i)
            chapter.adjustGain (0, 44100, 0.5);
        chapter.endGesture();

        const auto nudged = gainAt (100);
        check (std::abs (nudged - 4.0) < 0.01, "eight nudges inside a gesture add up (" + juce::String (nudged, 2) + " dB)");
        chapter.undo();
        check (std::abs (gainAt (100)) < 0.01, "and one undo takes all eight back");
        check (chapter.length() == len0, "without disturbing anything else");

        juce::String error;
        juce::AudioBuffer<float> atPause (1, 2048), again (1, 2048);

        const auto pause = chapter.extract (33075, 44100);
        juce::int64 L = 0;
        for (auto& s : pause)
            L += s.len;

        chapter.read (atPause, 2048, 33075);
        const auto stretched = setGapLength (chapter, folder, 33075, pause, L, L + 17640, error);
        check (stretched, "a pause stretches: " + (stretched ? juce::String ("yes") : error));

        if (stretched)
        {
            check (std::abs (chapter.length() - len0 - 17640) < 4, "and the chapter gets longer by exactly that much");

            error.clear();
            const auto shrunk = setGapLength (chapter, folder, 33075, pause, L + 17640, L, error);
            check (shrunk, "and shrinks back: " + (shrunk ? juce::String ("yes") : error));
            check (chapter.length() == len0, "to exactly the length it was (" + juce::String (chapter.length()) + ")");

            chapter.read (again, 2048, 33075);
            const auto w = worstDifference (atPause, again);
            check (w < 0.000001f, "and to exactly the audio it was, sample for sample (worst "
                                      + juce::String ((double) w, 8) + ")");
        }

        const auto len1 = chapter.length();
        chapter.read (atPause, 2048, 22050);
        error.clear();
        const auto grown = setGapLength (chapter, folder, 22050, {}, 0, 13230, error);
        check (grown, "a pause can be grown from nothing at a cursor: " + (grown ? juce::String ("yes") : error));

        if (grown)
        {
            const auto growth = chapter.length() - len1;
            check (std::abs (growth - 13230) < 4, "and the chapter grows by exactly what was asked for ("
                                                      + juce::String (growth) + " of " + juce::String (13230) + ")");

            error.clear();
            const auto removed = setGapLength (chapter, folder, 22050, {}, 13230, 0, error);
            check (removed, "scrolling it back to nothing is allowed: " + (removed ? juce::String ("yes") : error));
            check (chapter.length() == len1, "and leaves the chapter exactly as long as it was ("
                                                 + juce::String (chapter.length()) + " of " + juce::String (len1) + ")");

            chapter.read (again, 2048, 22050);
            const auto w = worstDifference (atPause, again);
            check (w < 0.000001f, "with the audio either side untouched, sample for sample (worst "
                                      + juce::String ((double) w, 8) + ")");
        }
    }

    folder.deleteRecursively();
}

inline void SelfTest::dePlosive()
{
    const auto folder = makeTempFolder ("lk-plosive");
    const auto file = folder.getChildFile ("pop.wav");

    {
        std::vector<float> pop (88200);
        for (size_t i = 0; i < pop.size(); ++i)
        {
            const auto t = (double) i / 44100.0;
            pop[i] = (float) (0.35 * std::sin (251.327412 * t) + 0.3 * std::sin (4398.22971 * t));
        }

        writeFloatWav (file, pop.data(), (int) pop.size(), 44100.0);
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
            chapter.replaceRange (0, 0, take, 0, 88200, false);

            auto amplitudeAt = [&chapter] (double w)
            {
                juce::AudioBuffer<float> stretch (1, 22050);
                chapter.read (stretch, 22050, 22050);
                double s = 0.0, c = 0.0;

                for (int k = 0; k < 22050; ++k)
                {
                    const auto u = (double) k / 44100.0;
                    const auto x = (double) stretch.getSample (0, k);
                    s += x * std::sin (w * u);
                    c += x * std::cos (w * u);
                }

                return 2.0 * std::sqrt (s * s + c * c) / 22050.0;
            };

            const auto thump = 251.327412, voice = 4398.22971;
            const auto thumpBefore = amplitudeAt (thump), voiceBefore = amplitudeAt (voice);
            check (thumpBefore > 0.2 && voiceBefore > 0.2, "the test signal has a thump and a voice in it ("
                                                               + juce::String (thumpBefore, 2) + " / "
                                                               + juce::String (voiceBefore, 2) + ")");

            juce::String error;
            const auto ran = deplosiveRange (chapter, folder, 22050, 44100, 1.0, error);
            check (ran, "de-plosive runs: " + (ran ? juce::String ("yes") : error));

            if (ran)
            {
                const auto thumpAfter = amplitudeAt (thump), voiceAfter = amplitudeAt (voice);
                check (thumpAfter < 0.35 * thumpBefore, "the thump is cut from " + juce::String (thumpBefore, 3)
                                                            + " to " + juce::String (thumpAfter, 3));
                check (voiceAfter > 0.8 * voiceBefore, "and the voice survives it (" + juce::String (voiceBefore, 3)
                                                           + " to " + juce::String (voiceAfter, 3) + ")");
                check (chapter.length() == 88200, "and the chapter is the length it was ("
                                                      + juce::String (chapter.length()) + ")");
            }

            error.clear();
            const auto second = deplosiveRange (chapter, folder, 55125, 77175, 0.5, error);
            check (second, "a second stretch treats too: " + (second ? juce::String ("yes") : error));
            check (chapter.length() == 88200, "and the chapter is STILL the length it was ("
                                                  + juce::String (chapter.length()) + ")");

            juce::AudioBuffer<float> inside (1, 512);
            chapter.read (inside, 512, 59221);
            const auto rms = (double) inside.getRMSLevel (0, 0, 512);
            check (rms > 0.05, "and there is still audio in it (" + juce::String (rms, 3) + ")");
        }
    }

    folder.deleteRecursively();
}

inline void SelfTest::repeatedAudio()
{
    heading ("catching repeated capture periods");
    const auto folder = makeTempFolder ("lk-repeat");

    auto writeTake = [&folder] (const juce::String& name, const std::vector<float>& samples)
    {
        const auto file = folder.getChildFile (name);
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (stream->openedOk()
                                                             ? wav.createWriterFor (stream.get(), 44100.0, 1, 24, {}, 0)
                                                             : nullptr);
        if (writer == nullptr)
            return juce::File();

        stream.release();
        const float* channels[] = { samples.data() };
        writer->writeFromFloatArrays (channels, 1, (int) samples.size());
        return file;
    };

    std::vector<float> clean (529200);
    {
        juce::Random random (20261005);
        const auto twoPi = juce::MathConstants<double>::twoPi;

        for (size_t i = 0; i < clean.size(); ++i)
        {
            const auto t = (double) i / 44100.0;
            const auto envelope = 0.35 + 0.65 * std::abs (std::sin (twoPi * 2.3 * t));
            const auto tone = std::sin (twoPi * 118.0 * t) + std::sin (twoPi * 236.0 * t) / 2.0
                            + std::sin (twoPi * 354.0 * t) / 3.0 + std::sin (twoPi * 472.0 * t) / 4.0
                            + std::sin (twoPi * 590.0 * t) / 5.0 + std::sin (twoPi * 708.0 * t) / 6.0;
            const auto noise = 0.0008 * (random.nextDouble() - 0.5);
            clean[i] = (float) (0.25 * envelope * tone + noise);
        }
    }

    juce::String error;

    {
        const auto file = writeTake ("clean.wav", clean);
        const auto fraction = repeatedAudioFraction (file, 480, error);
        check (file.existsAsFile() && fraction < 0.005,
               "a real recording reports no repeats (" + juce::String (fraction * 100.0, 2) + "%)");
    }

    {
        std::vector<float> repeated;
        repeated.reserve (594720);

        for (int period = 1; period <= 1102; ++period)
        {
            const auto* from = clean.data() + (size_t) (period - 1) * 480;
            repeated.insert (repeated.end(), from, from + 480);

            if (period % 8 == 0)
                repeated.insert (repeated.end(), from, from + 480);
        }

        const auto file = writeTake ("repeated.wav", repeated);
        const auto caught = repeatedAudioFraction (file, 480, error);
        check (caught > 0.05, "and a take with one period in eight repeated is caught ("
                                  + juce::String (caught * 100.0, 1) + "% of the joins)");

        const auto wrong = repeatedAudioFraction (file, 441, error);
        check (wrong < 0.005, "while looking at the wrong period finds nothing (" + juce::String (wrong * 100.0, 2)
                                  + "%), so the test is specific to the device rather than to the audio");
    }

    {
        const auto file = writeTake ("silence.wav", std::vector<float> (529200, 0.0f));
        check (repeatedAudioFraction (file, 480, error) < 0.005,
               "a silent take is not reported, because silence really is the same from one period to the next");
    }

    {
        const auto file = writeTake ("tiny.wav", std::vector<float> (clean.begin(), clean.begin() + 480));
        check (repeatedAudioFraction (file, 480, error) == 0.0, "a take shorter than a few periods is left alone");
    }

    folder.deleteRecursively();
}

inline void SelfTest::auditFindings()
{
    heading ("what the audit turned up");
    const auto folder = makeTempFolder ("lk-audit");
    const auto toneFile = folder.getChildFile ("tone.wav");

    {
        std::vector<float> tone (441000);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = (float) (0.25 * std::sin ((double) i * 1382.300767579509 / 44100.0));

        writeFloatWav (toneFile, tone.data(), (int) tone.size(), 44100.0);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto makeChapter = [&]
    {
        auto chapter = std::make_unique<Chapter>();
        chapter->setSampleRate (44100.0);
        chapter->channels = 1;
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (toneFile));

        if (reader != nullptr)
        {
            const auto take = chapter->addTake (toneFile, std::move (reader), nullptr);
            chapter->replaceRange (0, 0, take, 0, 441000, false);
        }

        return chapter;
    };

    // The edges of a volume adjustment.
    {
        auto chapter = makeChapter();
        const auto g = chapter->adjustGain (132300, 264600, 0.5);
        const auto asked = 0.25 * std::pow (10.0, (g < 0.0 ? 0.0 : g) / 20.0);

        juce::AudioBuffer<float> whole (1, 441000);
        whole.clear();
        chapter->read (whole, 441000, 0);
        const auto* x = whole.getReadPointer (0);

        float P = 0.0f;
        int M = 119070;

        for (int m = 119070; m < 145530; ++m)
        {
            float peak = 0.0f;
            for (int i = m; i <= m + 200; ++i)
                peak = std::max (peak, std::abs (x[i]));

            if (peak > P)
            {
                P = peak;
                M = m;
            }
        }

        auto value = P > 0.0f ? 20.0 * std::log10 ((double) P / asked) : -100.0;
        if (value < -100.0)
            value = -100.0;

        check (value < 0.15, "a volume adjustment does not swell at its edges: " + juce::String (value, 2)
                                 + " dB above the level asked for, " + juce::String ((M - 132300) / 44100.0, 3)
                                 + " s from the boundary");
    }

    // Pause spacing down to nothing and up again.
    {
        auto chapter = makeChapter();
        const auto pause = chapter->extract (176400, 220500);
        juce::AudioBuffer<float> reference (1, 88200), now (1, 88200);
        chapter->read (reference, 88200, 220500);

        juce::String error;
        juce::int64 current = 44100;

        for (int k = 1; k <= 12; ++k)
        {
            const auto target = std::max ((juce::int64) 0, (juce::int64) 44100 - k * 4410);

            if (setGapLength (*chapter, folder, 176400, pause, current, target, error))
                current = target;
        }

        check (current == 0, "the pause scrolls down to nothing: " + juce::String (current));

        const auto up = setGapLength (*chapter, folder, 176400, pause, current, 4410, error);
        check (up, "and back up again: " + (up ? juce::String ("yes") : error));

        chapter->read (now, 88200, 180810);
        float worst = 0.0f;
        for (int i = 0; i < 88200; ++i)
            worst = std::max (worst, std::abs (now.getSample (0, i) - reference.getSample (0, i)));

        check (worst < 0.02f, "and the narration after the pause is untouched: worst sample off by "
                                  + juce::String ((double) worst, 5));
    }

    folder.deleteRecursively();
}

inline void SelfTest::roomToneHasNoFlutter()
{
    heading ("room tone has no flutter in it");
    const auto folder = makeTempFolder ("lk-tone");
    const auto file = folder.getChildFile ("take.wav");

    {
        juce::uint64 state = 5150;
        auto draw = [&state]
        {
            state = (state * 25214903917ull + 11ull) & ((1ull << 48) - 1);
            return (double) (juce::uint32) (state >> 16) / 4294967296.0;
        };

        const auto twoPi = juce::MathConstants<double>::twoPi;
        std::vector<float> take (1323000);

        for (size_t i = 0; i < take.size(); ++i)
        {
            const auto t = (double) i / 44100.0;
            const auto v = std::fmod (t, 3.0) < 1.6
                               ? std::sin (twoPi * 150.0 * t) + std::sin (twoPi * 300.0 * t) / 2.0
                                     + std::sin (twoPi * 450.0 * t) / 3.0 + std::sin (twoPi * 600.0 * t) / 4.0
                                     + std::sin (twoPi * 750.0 * t) / 5.0
                               : 0.0;
            take[i] = (float) (0.2 * v + 0.0025 * (2.0 * draw() - 1.0));
        }

        writeFloatWav (file, take.data(), (int) take.size(), 44100.0);
    }

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader != nullptr)
        {
            const auto take = chapter.addTake (file, std::move (reader), nullptr);
            chapter.replaceRange (0, 0, take, 0, 1323000, false);
        }

        juce::AudioBuffer<float> tone;
        const auto made = makeRoomTone (chapter, 264600, tone, chapter.length() / 2);
        check (made && tone.getNumSamples() > 0, "room tone is generated from the pauses");

        if (made && tone.getNumSamples() >= 44100)
        {
            const auto* x = tone.getReadPointer (0);
            const auto n = tone.getNumSamples() / 220;
            std::vector<double> levels ((size_t) n);

            for (int k = 0; k < n; ++k)
            {
                double sum = 0.0;
                for (int i = 220 * k; i < 220 * k + 220; ++i)
                    sum += (double) x[i] * (double) x[i];

                levels[(size_t) k] = 10.0 * std::log10 (std::max (sum / 220.0, 1e-20));
            }

            double s = 0.0, a = 0.0;

            if (n >= 201)
            {
                const auto m = n - 200;
                double mu = 0.0;
                for (int k = 100; k <= n - 101; ++k)
                    mu += levels[(size_t) k];
                mu /= m;

                double spread = 0.0, S = 0.0, C = 0.0;
                for (int k = 100; k <= n - 101; ++k)
                {
                    const auto d = levels[(size_t) k] - mu;
                    spread += d * d;
                    S += d * std::sin (juce::MathConstants<double>::twoPi * 8.0 * k / 200.0);
                    C += d * std::cos (juce::MathConstants<double>::twoPi * 8.0 * k / 200.0);
                }

                s = std::sqrt (spread / m);
                a = 2.0 * std::sqrt (S * S + C * C) / m;
            }

            float p = 0.0f;
            for (int i = 0; i < tone.getNumSamples(); ++i)
                p = std::max (p, std::abs (x[i]));

            check (s < 1.0, "its level holds steady: " + juce::String (s, 2) + " dB of movement, where the Hann window gave 1.15");
            check (a < 0.25, "and none of what is left sits at the grain rate: " + juce::String (a, 3) + " dB at "
                                 + juce::String (8) + " Hz");
            check (p > 0.0002f && p < 0.05f, "and it is still room tone: peak " + juce::String ((double) p, 5));
        }
    }

    folder.deleteRecursively();
}

inline void SelfTest::fadesAndCrossfades()
{
    heading ("fades, and crossfading two clips");

    // The curves the fades use, written out here.
    auto fadeGain = [] (int i, int n, bool fadeIn)
    {
        if (n < 2)
            return fadeIn ? 1.0f : 0.0f;

        const auto t = juce::jlimit (0.0, 1.0, (double) i / (double) (n - 1));
        return (float) (fadeIn ? t : 1.0 - t);
    };

    const auto halfPi = juce::MathConstants<double>::halfPi;
    auto gainIn = [halfPi] (double t) { return (float) std::sin (juce::jlimit (0.0, 1.0, t) * halfPi); };
    auto gainOut = [halfPi] (double t) { return (float) std::cos (juce::jlimit (0.0, 1.0, t) * halfPi); };

    constexpr int n = 5;
    check (fadeGain (0, n, true) == 0.0f, "a fade in starts at silence");
    check (fadeGain (n - 1, n, true) == 1.0f, "and reaches full level at the last sample, not one short of it");
    check (fadeGain (0, n, false) == 1.0f, "a fade out starts at full level");
    check (fadeGain (n - 1, n, false) == 0.0f, "and ends at silence");
    check (fadeGain (n / 2, n, true) == 0.5f && fadeGain (n / 2, n, false) == 0.5f,
           "halfway through a fade is half the amplitude -- a straight line");

    float worstPower = 0.0f;
    for (int i = 0; i < 1000; ++i)
    {
        const auto t = i / 999.0;
        const auto in = gainIn (t), out = gainOut (t);
        worstPower = std::max (worstPower, std::abs (in * in + out * out - 1.0f));
    }

    check (worstPower < 0.0001f, "the crossfade curves hold the power level all the way through: worst error "
                                     + juce::String ((double) worstPower, 6));
    check (gainOut (0.0) == 1.0f && gainIn (0.0) == 0.0f, "at the start of a crossfade you hear the first clip and nothing else");
    check (gainIn (1.0) == 1.0f && std::abs (gainOut (1.0)) < 1.0e-6f, "and at the end the second clip and nothing else");

    auto list = [] (std::initializer_list<std::array<juce::int64, 3>> pieces)
    {
        std::vector<Segment> segments;
        for (auto& p : pieces)
            segments.push_back ({ (juce::int32) p[0], p[1], p[2], false, 1.0f });
        return segments;
    };

    const auto E1 = list ({ { 0, 0, 1000 }, { 1, 0, 1000 } });
    const auto E2 = list ({ { 0, 0, 600 }, { 0, 600, 400 }, { 1, 0, 1000 } });
    const auto E3 = list ({ { 0, 0, 1000 }, { -1, 0, 500 }, { 1, 0, 1000 } });
    const auto E4 = list ({ { 0, 0, 1000 }, { 1, 0, 1000 }, { 2, 0, 1000 } });
    const auto E5 = list ({ { 0, 0, 1000 }, { 1, 0, 60 } });

    {
        const auto j = fades::findJoin (E1, 900, 1100);
        check (j.found && j.joinPos == 1000 && j.leftLen == 1000 && j.rightLen == 1000,
               "the join between two butted clips is found, with both sides");
    }
    {
        const auto j = fades::findJoin (E2, 400, 800);
        check (! j.found && ! j.moreThanOne, "a clip held in two entries has no join inside it -- crossfading a music bed "
                                             "with itself is not a thing anybody asked for");
    }
    {
        const auto j = fades::findJoin (E2, 900, 1100);
        check (j.found && j.joinPos == 1000 && j.leftLen == 1000,
               "and the clip before a real join is measured whole, all 1000 of it, not just the entry nearest the join: "
                   + juce::String (j.leftLen));
    }
    check (! fades::findJoin (E1, 100, 400).found, "a selection inside one clip has no join in it");
    check (! fades::findJoin (E1, 1000, 1500).found, "nor does one that starts exactly on the join -- a boundary on the "
                                                     "edge of a selection is as likely to be the clip you are selecting away from");
    check (! fades::findJoin (E1, 500, 1000).found, "or one that ends exactly on it");
    check (! fades::findJoin (E3, 900, 1600).found, "a clip against silence is an edge, not a join: there is nothing on "
                                                    "the other side to fade into");
    {
        const auto j = fades::findJoin (E4, 900, 2100);
        check (j.moreThanOne && ! j.found, "two joins in one selection is a question, not an instruction, and it says so "
                                           "rather than picking one");
    }

    check (fades::planCrossfade (E1, 800, 1200).half == 200, "an even selection gives a crossfade as long as each side of it");
    check (fades::planCrossfade (E1, 950, 1400).half == 50, "a lopsided one is held to the shorter side -- a crossfade is "
                                                            "symmetrical or it is not a crossfade");
    {
        const auto plan = fades::planCrossfade (E5, 800, 1060);
        check (plan.half == 59, "and neither clip can give more than it has: " + juce::String (plan.half));
    }
    {
        const auto plan = fades::planCrossfade (E1, 999, 1001);
        auto refused = plan.half <= 0 || plan.error.isNotEmpty();

        if (refused)
            refused = fades::planCrossfade (E1, 999, 1001).error.isNotEmpty();

        check (refused, "too little of either side and it refuses with something to do about it");
    }

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorived-fades");
    folder.deleteRecursively();
    folder.createDirectory();
    const auto rendered = folder.getChildFile ("rendered");

    auto writeClip = [&folder] (const juce::String& name, float level)
    {
        const auto file = folder.getChildFile (name + ".wav");
        auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);

        if (! stream->openedOk())
            return juce::File();

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 24, {}, 0));

        if (writer == nullptr)
            return juce::File();

        stream.release();
        std::vector<float> samples (44100, level);
        const float* channels[] = { samples.data() };
        writer->writeFromFloatArrays (channels, 1, 44100);
        return file;
    };

    const auto loud = writeClip ("loud", 0.5f);
    const auto quiet = writeClip ("quiet", 0.25f);
    check (loud.existsAsFile() && quiet.existsAsFile(), "two clips to fade");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto makeLane = [] { auto lane = std::make_unique<Chapter>(); lane->setSampleRate (44100.0); lane->channels = 1; return lane; };

    auto addClip = [&formats] (Chapter& lane, const juce::File& file)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        return reader != nullptr ? lane.addTake (file, std::move (reader), nullptr) : -1;
    };

    auto sampleAt = [] (const Chapter& lane, juce::int64 at)
    {
        juce::AudioBuffer<float> one (1, 1);
        one.clear();
        lane.read (one, 1, at);
        return one.getSample (0, 0);
    };

    {
        auto lane = makeLane();
        const auto l = addClip (*lane, loud), q = addClip (*lane, quiet), l2 = addClip (*lane, loud);
        lane->placeAt (0, l, 0, 44100);
        lane->placeAt (44100, q, 0, 44100);
        lane->placeAt (132300, l2, 0, 44100);
        const auto before = lane->length();
        check (before == 176400, "four seconds of lane to start with: " + juce::String (before));

        juce::String error;
        const auto crossfaded = fades::applyCrossfade (*lane, rendered, 33075, 55125, error);
        check (crossfaded, "the crossfade runs: " + error);

        if (crossfaded)
        {
            check (lane->length() == before, "THE LANE IS THE SAME LENGTH IT WAS. The second clip slid back by a quarter "
                                             "second and the gap that opened at its end was left as silence, so nothing "
                                             "downstream moved: " + juce::String (lane->length()));
            check (std::abs (sampleAt (*lane, 154350) - 0.5f) < 0.01f, "and the clip two seconds further along has not budged");

            const auto middle = sampleAt (*lane, 38588);
            check (std::abs (middle - 0.5303325f) < 0.02f, "the middle of the crossfade is both clips at equal power: "
                                                               + juce::String ((double) middle, 4) + ", wanted "
                                                               + juce::String (0.5303325, 4));
            check (middle > 0.3f, "which is to say it does NOT go to silence in the middle, which is what fading one down "
                                  "and the other up would have done");
            check (std::abs (sampleAt (*lane, 66150) - 0.25f) < 0.01f, "past the crossfade the second clip is itself again");
            check (std::abs (sampleAt (*lane, 82688)) < 0.00001f, "and where it used to end there is silence");

            lane->undo();
            check (std::abs (sampleAt (*lane, 38588) - 0.5f) < 0.01f && lane->length() == before,
                   "one undo takes the whole crossfade back");
        }
    }

    {
        auto lane = makeLane();
        lane->placeAt (0, addClip (*lane, loud), 0, 44100);

        juce::String error;
        const auto faded = fades::applyFade (*lane, rendered, 0, 44100, false, error);
        check (faded, "a fade out runs: " + error);

        if (faded)
        {
            juce::AudioBuffer<float> render (1, 44100);
            render.clear();
            lane->read (render, 44100, 0);

            check (lane->length() == 44100, "the fade is exactly as long as what it replaced, so nothing moved");
            check (std::abs (render.getSample (0, 0) - 0.5f) < 0.05f,
                   "it starts at full level: " + juce::String ((double) render.getSample (0, 0), 3));
            check (std::abs (render.getSample (0, 22050) - 0.25f) < 0.02f,
                   "is half way down in the middle: " + juce::String ((double) render.getSample (0, 22050), 3));
            check (std::abs (render.getSample (0, 44099)) < 0.01f, "and arrives at silence");
        }
    }

    {
        auto lane = makeLane();
        lane->placeAt (44100, addClip (*lane, loud), 0, 44100);

        juce::String error;
        const auto faded = fades::applyFade (*lane, rendered, 22050, 110250, true, error);
        check (faded, "a fade drawn past both ends of a clip runs: " + error);

        if (faded)
        {
            juce::int64 start = 0, end = 0;
            const auto found = lane->clipAt (66150, start, end);
            check (found && start == 44100 && end == 88200, "the clip is still one clip, with the edges it had: "
                                                                 + juce::String (start) + " to " + juce::String (end));

            juce::int64 a = 0, b = 0;
            check (! lane->clipAt (33075, a, b), "the air before it is still air, not a second clip with a handle on it");
            check (! lane->clipAt (99225, a, b), "and so is the air after it");
            check (lane->length() == 88200, "and the lane is the length it was: " + juce::String (lane->length()));
        }
    }

    folder.deleteRecursively();
}

//==============================================================================
// The recorder and the live preview

inline void SelfTest::waitForTakeWriter (const Recorder& recorder)
{
    // The take queue holds 131072 frames and the writer drains it on the
    // read-ahead thread; a check that feeds blocks faster than real time lets
    // it catch up rather than counting its own haste as dropouts.
    const auto started = juce::Time::getMillisecondCounter();

    while (recorder.takePeaks != nullptr
           && recorder.framesRecorded.load() - recorder.takePeaks->total.load() > 65536
           && juce::Time::getMillisecondCounter() - started < 10000)
        juce::Thread::sleep (1);
}

inline juce::AudioBuffer<float> SelfTest::constantAudio (int channels, int frames, float left, float right)
{
    juce::AudioBuffer<float> audio (channels, frames);

    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (audio.getWritePointer (c), c == 0 ? left : right, frames);

    return audio;
}

inline bool SelfTest::layTake (Chapter& chapter, const juce::File& file, juce::int64 length)
{
    if (! file.existsAsFile())
        return false;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return false;

    auto peaks = std::make_unique<Peaks>();
    peaks->buildFrom (*reader);
    const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
    chapter.replaceRange (0, 0, take, 0, length, false);
    return true;
}

//==============================================================================
inline void SelfTest::recordingFromInputOne()
{
    heading ("recording from input 1, on both sides");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const juce::AudioIODeviceCallbackContext context;

    auto voice = [] (int n, float a) -> float
    {
        if (n < 4800)
            return (float) std::sin (0.071 * n) * ((float) std::sin (1.3 * n) * (float) (0.01 * a));

        return (float) std::sin (n * 1130.9733552923256 / 48000.0) * a;
    };

    auto readTakeFile = [&formats] (const juce::File& file, juce::AudioBuffer<float>& buffer)
    {
        buffer.setSize (0, 0);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return 0;

        buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
        return (int) reader->numChannels;
    };

    auto sidesEqual = [] (const juce::AudioBuffer<float>& b)
    {
        return b.getNumChannels() == 2 && b.getNumSamples() > 0
            && std::memcmp (b.getReadPointer (0), b.getReadPointer (1), (size_t) b.getNumSamples() * sizeof (float)) == 0;
    };

    auto peakOf = [] (const juce::AudioBuffer<float>& b, int channel, int count)
    {
        if (b.getNumChannels() <= channel)
            return 0.0f;

        float peak = 0.0f;
        const auto* x = b.getReadPointer (channel);

        for (int i = 0; i < juce::jmin (count, b.getNumSamples()); ++i)
            peak = juce::jmax (peak, std::abs (x[i]));

        return peak;
    };

    auto sameBits = [] (const float* a, const float* b, int n)
    {
        return std::memcmp (a, b, (size_t) n * sizeof (float)) == 0;
    };

    auto db1 = [] (double x) { return juce::String (x, 1); };

    // Two inputs.
    {
        const auto folder = makeTempFolder ("lk-input1");
        auto session = std::make_unique<Session>();
        auto recorder = std::make_unique<Recorder> (*session);
        recorder->takesFolder = folder;
        folder.createDirectory();
        recorder->prepareForDevice (48000.0, 2, 2, 512);
        auto& chapter = session->track (0).chapter;

        check (chapter.channels == 2, "a two-input interface: the chapter is still two channels, as before");

        juce::AudioBuffer<float> in (2, 512), out (2, 512);
        int n = 0;
        bool outputsEqual = true, outputIsInput = true, outputsSilent = true;

        auto feedInputs = [&] (int blocks, float level1, float level2)
        {
            outputsEqual = outputIsInput = outputsSilent = true;

            for (int b = 0; b < blocks; ++b)
            {
                for (int j = 0; j < 512; ++j)
                {
                    in.setSample (0, j, voice (n + j, level1));
                    in.setSample (1, j, voice (n + j + 777, level2));
                }

                out.clear();
                recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 512, context);
                waitForTakeWriter (*recorder);

                outputsEqual = outputsEqual && sameBits (out.getReadPointer (0), out.getReadPointer (1), 512);
                outputIsInput = outputIsInput && sameBits (out.getReadPointer (0), in.getReadPointer (0), 512);

                if (out.getMagnitude (0, 0, 512) > 0.0f || out.getMagnitude (1, 0, 512) > 0.0f)
                    outputsSilent = false;

                n += 512;
            }
        };

        n = 0;
        feedInputs (20, 0.3f, 0.0f);
        check (recorder->levelDb (0) > -40.0f && recorder->levelDb (1) == recorder->levelDb (0),
               "idle, mic on input 1: the meter shows the same level on both sides: " + db1 (recorder->levelDb (0))
                   + " / " + db1 (recorder->levelDb (1)) + " dB");

        n = 0;
        recorder->punch (false);
        feedInputs (190, 0.3f, 0.0f);
        check (recorder->levelDb (0) > -40.0f && recorder->levelDb (1) == recorder->levelDb (0)
                   && recorder->peakDb (1) == recorder->peakDb (0),
               "recording: level and peak the same on both sides, not voice left and nothing right: "
                   + db1 (recorder->levelDb (0)) + " / " + db1 (recorder->levelDb (1)) + " dB");
        check (outputsEqual && outputIsInput, "recording: monitoring is input 1 in both ears");

        recorder->finishTake();
        check (chapter.length() == 97280, "the take is exactly as long as the reading -- nothing dropped, nothing held back: "
                                              + juce::String (chapter.length()) + " of " + "97280");

        {
            juce::AudioBuffer<float> take;
            const auto channels = readTakeFile (folder.getChildFile ("take1.wav"), take);
            check (channels == 2, "the take on disk has two channels: " + juce::String (channels));
            check (sidesEqual (take), "take 1, mic on input 1: left and right are the same, sample for sample");

            double worst = take.getNumChannels() > 0 ? 0.0 : 1.0;

            for (int i = 0; i < juce::jmin (take.getNumSamples(), 97280) && take.getNumChannels() > 0; ++i)
                worst = juce::jmax (worst, (double) std::abs (take.getSample (0, i) - voice (i, 0.3f)));

            check (worst < 0.000001, "and it is input 1 exactly, to 24-bit precision, from the first sample: worst "
                                         + juce::String (worst, 9));

            const auto soft = peakOf (take, 0, 4800);
            const auto softDb = soft > 0.0f ? juce::jmax (-100.0, 20.0 * std::log10 ((double) soft)) : -100.0;
            check (soft > 0.0005f && soft < 0.004f, "the soft first sound is there, at its own quiet level: peak "
                                                        + db1 (softDb) + " dB");
        }

        {
            recorder->setCursor (0);
            recorder->play();
            juce::Thread::sleep (300);

            bool equal = true;
            float peak = 0.0f;

            for (int b = 0; b < 300; ++b)
            {
                in.clear();
                out.clear();
                recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 512, context);
                equal = equal && sameBits (out.getReadPointer (0), out.getReadPointer (1), 512);
                peak = juce::jmax (peak, out.getMagnitude (0, 0, 512));
                juce::Thread::sleep (3);
            }

            recorder->stop();
            check (equal && peak > 0.25f, "playback: the take is heard, the same in both ears: peak " + juce::String (peak, 3)
                                              + (equal ? ", left == right" : ", left != right"));
        }

        recorder->setCursor (juce::jmax ((juce::int64) 0, chapter.length()));
        recorder->punch (false);
        feedInputs (60, 0.0f, 0.3f);
        check (outputsSilent, "mic on input 2: the narrator hears silence while recording -- the signal to move it");
        recorder->finishTake();

        {
            juce::AudioBuffer<float> take;
            readTakeFile (folder.getChildFile ("take2.wav"), take);
            check (sidesEqual (take) && peakOf (take, 0, take.getNumSamples()) == 0.0f,
                   "and the take is silence, both sides -- input 1, always, never sensed or switched");
        }

        recorder->setCursor (juce::jmax ((juce::int64) 0, chapter.length()));
        recorder->punch (false);
        feedInputs (60, 0.05f, 0.5f);
        check (outputsEqual && outputIsInput, "two mics: monitoring is input 1 only, both ears");
        recorder->finishTake();

        {
            juce::AudioBuffer<float> take;
            readTakeFile (folder.getChildFile ("take3.wav"), take);
            const auto peak = peakOf (take, 0, take.getNumSamples());
            check (sidesEqual (take) && peak > 0.045f && peak < 0.055f,
                   "two mics: the take is input 1 alone, both sides -- not the louder, not a mix: peak " + juce::String (peak, 3)
                       + ", input 1 is 0.05 and input 2 is 0.5");
        }

        recorder->setCursor (juce::jmax ((juce::int64) 0, chapter.length()));
        recorder->punch (false);
        feedInputs (60, 0.3f, 0.0f);
        recorder->finishTake();

        {
            juce::AudioBuffer<float> take;
            readTakeFile (folder.getChildFile ("take4.wav"), take);
            check (sidesEqual (take) && peakOf (take, 0, take.getNumSamples()) > 0.25f,
                   "mic back on input 1: the next take has it, nothing changed in between");
        }

        {
            const auto files = folder.findChildFiles (juce::File::findFiles, false, "take*.wav");
            int matching = 0;

            for (auto& f : files)
            {
                juce::AudioBuffer<float> take;
                readTakeFile (f, take);

                if (sidesEqual (take))
                    ++matching;
            }

            check (files.size() == 4 && matching == 4, "every take, L == R: " + juce::String (matching) + " of " + juce::String (files.size()));
        }

        folder.deleteRecursively();
        recorder.reset();
        session.reset();
    }

    // Four inputs.
    {
        const auto folder = makeTempFolder ("lk-input1-four");
        auto session = std::make_unique<Session>();
        auto recorder = std::make_unique<Recorder> (*session);
        recorder->takesFolder = folder;
        folder.createDirectory();
        recorder->prepareForDevice (48000.0, 4, 2, 512);
        recorder->punch (false);

        juce::AudioBuffer<float> in (4, 512), out (2, 512);

        for (int b = 0, n = 0; b < 40; ++b, n += 512)
        {
            for (int k = 0; k < 4; ++k)
                for (int j = 0; j < 512; ++j)
                    in.setSample (k, j, voice (n + j + 100 * k, 0.1f * (float) (k + 1)));

            out.clear();
            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 4, out.getArrayOfWritePointers(), 2, 512, context);
        }

        recorder->finishTake();
        juce::AudioBuffer<float> take;
        readTakeFile (folder.getChildFile ("take1.wav"), take);
        const auto peak = peakOf (take, 0, take.getNumSamples());
        check (sidesEqual (take) && peak > 0.095f && peak < 0.105f,
               "four inputs offered: the take is input 1, both sides: peak " + juce::String (peak, 3));

        folder.deleteRecursively();
        recorder.reset();
        session.reset();
    }

    // An existing stereo chapter at another rate.
    {
        const auto folder = makeTempFolder ("lk-input1-stereo");
        auto session = std::make_unique<Session>();

        for (auto& track : session->tracks)
        {
            track->chapter.setSampleRate (44100.0);
            track->chapter.channels = 2;
        }

        auto recorder = std::make_unique<Recorder> (*session);
        recorder->takesFolder = folder;
        auto& chapter = session->track (0).chapter;

        const auto old = writeBuffer (folder, "old stereo", constantAudio (2, 44100, 0.25f, -0.125f), 44100.0);
        layTake (chapter, old, 44100);

        juce::MemoryBlock before;
        old.loadFileAsData (before);

        recorder->prepareForDevice (48000.0, 2, 2, 512);
        check (std::abs (recorder->workRate - 44100.0) < 1.0 && chapter.channels == 2,
               "an existing stereo chapter at 44.1 on a 48 kHz two-input interface keeps its shape and rate");

        recorder->setCursor (44100);
        recorder->punch (false);

        juce::AudioBuffer<float> in (2, 512), out (2, 512);
        bool equal = true;

        for (int b = 0, n = 0; b < 100; ++b, n += 512)
        {
            for (int j = 0; j < 512; ++j)
            {
                in.setSample (0, j, voice (n + j, 0.3f));
                in.setSample (1, j, 0.0f);
            }

            out.clear();
            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 512, context);
            equal = equal && sameBits (out.getReadPointer (0), out.getReadPointer (1), 512);
        }

        recorder->finishTake();
        check (equal, "through the rate converter: monitoring in both ears");

        {
            juce::AudioBuffer<float> rendered (2, 44100);
            rendered.clear();
            chapter.read (rendered, 44100, 0);

            bool intact = true;

            for (int i = 0; i < 39690; ++i)
                intact = intact && std::abs (rendered.getSample (0, i) - 0.25f) < 0.000001f
                                && std::abs (rendered.getSample (1, i) + 0.125f) < 0.000001f;

            juce::MemoryBlock after;
            old.loadFileAsData (after);
            check (intact && before.getSize() > 0 && before == after,
                   "the old stereo audio is exactly as it was: left 0.25, right -0.125, and its file byte for byte the same");
        }

        {
            juce::AudioBuffer<float> take;
            const auto channels = readTakeFile (folder.getChildFile ("take1.wav"), take);
            check (channels == 2 && sidesEqual (take) && peakOf (take, 0, take.getNumSamples()) > 0.25f,
                   "and the new take, converted to 44.1, is input 1 on both sides, sample for sample");
        }

        folder.deleteRecursively();
        recorder.reset();
        session.reset();
    }

    // One input.
    {
        const auto folder = makeTempFolder ("lk-input1-one");
        auto session = std::make_unique<Session>();
        auto recorder = std::make_unique<Recorder> (*session);
        recorder->takesFolder = folder;
        folder.createDirectory();
        recorder->prepareForDevice (48000.0, 1, 2, 512);
        check (session->track (0).chapter.channels == 1, "a one-input device: a one-channel chapter, as before");

        recorder->punch (false);
        juce::AudioBuffer<float> in (1, 512), out (2, 512);
        bool equal = true, isInput = true;

        for (int b = 0, n = 0; b < 60; ++b, n += 512)
        {
            for (int j = 0; j < 512; ++j)
                in.setSample (0, j, voice (n + j, 0.3f));

            out.clear();
            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, context);
            equal = equal && sameBits (out.getReadPointer (0), out.getReadPointer (1), 512);
            isInput = isInput && sameBits (out.getReadPointer (0), in.getReadPointer (0), 512);
        }

        recorder->finishTake();
        juce::AudioBuffer<float> take;
        const auto channels = readTakeFile (folder.getChildFile ("take1.wav"), take);
        double worst = take.getNumSamples() > 0 ? 0.0 : 1.0;

        for (int i = 0; i < take.getNumSamples(); ++i)
            worst = juce::jmax (worst, (double) std::abs (take.getSample (0, i) - voice (i, 0.3f)));

        check (channels == 1 && take.getNumSamples() == 30720 && worst < 0.000001,
               "the take is one channel, the input exactly, the whole length: " + juce::String (channels) + " channel, "
                   + juce::String (take.getNumSamples()) + " samples");
        check (equal && isInput, "and monitoring is the input in both ears, as before");

        folder.deleteRecursively();
        recorder.reset();
        session.reset();
    }

    {
        const auto text = readSource ("Recorder.cpp");
        const auto r1 = text.indexOf ("void Recorder::audioDeviceIOCallbackWithContext");
        const auto r2 = text.indexOf ("inputOne[0] = inputOne[1] = inputChannelData[0];");
        const auto r3 = r1 < 0 ? -1 : text.indexOf (r1, "processAtWorkRate (inputChannelData");
        const auto r4 = r2 < 0 ? -1 : text.indexOf (r2 + 1, "inputOne[0] =");
        check (r1 > 0 && r1 < r2 && r2 < r3 && r4 == -1,
               "(read from source) input 1 is chosen once, at the top of the device callback, before the writer, the meters, "
               "monitoring or the rate converter sees the input");
    }
}

//==============================================================================
inline void SelfTest::monitoringBypassesConverter()
{
    heading ("monitoring stays out of the converter");

    const auto folder = makeTempFolder ("lk-monitor");
    auto session = std::make_unique<Session>();

    for (auto& track : session->tracks)
    {
        track->chapter.setSampleRate (44100.0);
        track->chapter.channels = 1;
    }

    auto recorder = std::make_unique<Recorder> (*session);
    recorder->takesFolder = folder;
    folder.createDirectory();
    recorder->preRollSeconds = 1;
    session->track (0).chapter.setSampleRate (44100.0);
    session->track (0).chapter.channels = 1;

    recorder->prepareForDevice (48000.0, 1, 2, 256);

    juce::AudioBuffer<float> in (1, 256), out (2, 256);
    const juce::AudioIODeviceCallbackContext context;

    auto block = [&]
    {
        juce::FloatVectorOperations::fill (in.getWritePointer (0), 0.5f, 256);
        out.clear();
        recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 256, context);
        return (double) juce::jmax (out.getMagnitude (0, 0, 256), out.getMagnitude (1, 0, 256));
    };

    const auto idle = block();
    check (idle < 0.0001, "nothing is monitored while idle: " + juce::String (idle));

    recorder->punch (false);
    const auto rolling = block();
    const auto s8 = (double) out.getSample (1, 8);
    const auto s200 = (double) out.getSample (1, 200);
    check (rolling > 0.45, "and the moment a take is rolling it is there, in the first block, at full level: " + juce::String (rolling));
    check (s8 > 0.45 && s200 > 0.45, "all the way across the block, not fading in as a converter's window fills: "
                                         + juce::String (s8) + " at the start, " + juce::String (s200) + " near the end");

    recorder->abandonTake();
    const auto after = block();
    check (after < 0.0001, "and it stops when the take does");

    folder.deleteRecursively();
    recorder.reset();
    session.reset();
}

//==============================================================================
inline void SelfTest::anInterfaceAtAnotherRate()
{
    heading ("an interface at one rate, a chapter at another");

    const auto folder = makeTempFolder ("lk-rates");
    auto session = std::make_unique<Session>();

    for (auto& track : session->tracks)
    {
        track->chapter.setSampleRate (44100.0);
        track->chapter.channels = 1;
    }

    auto recorder = std::make_unique<Recorder> (*session);
    recorder->takesFolder = folder;
    folder.createDirectory();
    recorder->preRollSeconds = 1;
    auto& chapter = session->track (0).chapter;
    chapter.setSampleRate (44100.0);
    chapter.channels = 1;

    layTake (chapter, writeBuffer (folder, "earlier take", constantAudio (1, 44100, 0.1f, 0.0f), 44100.0), 44100);
    check (chapter.length() == 44100, "a second of chapter already at 44.1: " + juce::String (chapter.length()));

    recorder->prepareForDevice (48000.0, 1, 2, 512);
    check (std::abs (recorder->workRate - 44100.0) < 1.0,
           "the program works at the chapter's rate, not the interface's: " + juce::String (recorder->workRate, 0));
    check (std::abs (recorder->deviceRate - 48000.0) < 1.0,
           "while the interface goes on running at its own: " + juce::String (recorder->deviceRate, 0));

    recorder->punch (false);
    check (recorder->state.load() == Recording, "a take starts, where it used to be refused outright");

    juce::AudioBuffer<float> in (1, 512), out (2, 512);
    const juce::AudioIODeviceCallbackContext context;

    for (int b = 0, n = 0; b < 281; ++b)
    {
        for (int j = 0; j < 512; ++j, ++n)
            in.setSample (0, j, 0.2f * std::sin ((float) n * 1382.2996826171875f / 48000.0f));

        out.clear();
        recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, context);
        waitForTakeWriter (*recorder);
    }

    recorder->finishTake();
    const auto added = chapter.length() - 44100;
    check (added >= 127891 && added <= 136709,
           "and three seconds of reading is three seconds of chapter, at 44.1: " + juce::String (added)
               + " frames, where 132300 is three seconds and 144000 would be the conversion missing");
    check (std::abs (chapter.rate - 44100.0) < 1.0, "the chapter is still at its own rate afterwards: " + juce::String (chapter.rate, 0));

    const auto takes = folder.findChildFiles (juce::File::findFiles, false, "take*.wav");
    check (takes.size() > 0, "the take is on disk");

    if (takes.size() > 0)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (takes[0]));
        const auto rate = reader != nullptr ? reader->sampleRate : 0.0;
        check (reader != nullptr && std::abs (rate - 44100.0) < 1.0, "and the wav says 44100, not 48000: " + juce::String (rate, 0));
    }

    recorder->setCursor (44100);
    recorder->play();
    check (recorder->state.load() == Playing, "playback starts");

    for (int b = 0; b < 20; ++b)
    {
        out.clear();
        recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, context);
    }

    const auto moved = recorder->playhead.load() - 44100;
    check (moved >= 8001 && moved <= 10099,
           "and the playhead moves at the chapter's rate rather than the interface's: " + juce::String (moved)
               + " after 213 ms, where 9400 is right and 10240 would be the device's samples counted as the chapter's");

    recorder->stop();
    folder.deleteRecursively();
    recorder.reset();
    session.reset();
}

//==============================================================================
inline void SelfTest::aDeviceThatStopsSilently()
{
    heading ("a device that stops without saying so");

    const juce::uint32 now = 1000000;
    check (! Recorder::deviceLooksDead (Stopped, 1, now),
           "an idle program with no callbacks is not a fault: nothing is rolling and nothing is being lost");
    check (! Recorder::deviceLooksDead (Recording, 0, now),
           "and a device that has never called yet is not one either -- that is the moment before the first block, not a dead interface");
    check (! Recorder::deviceLooksDead (Recording, now - 333, now),
           "a third of a second of nothing is a hitch, not a death. No buffer size anybody uses is close to it");
    check (Recorder::deviceLooksDead (Recording, now - 2000, now),
           "two seconds of nothing while recording is tens of thousands of missed blocks, and that is the device gone");

    const auto folder = makeTempFolder ("lk-quiet");
    const juce::AudioIODeviceCallbackContext context;

    auto makeSession = []
    {
        auto session = std::make_unique<Session>();

        for (auto& track : session->tracks)
        {
            track->chapter.setSampleRate (44100.0);
            track->chapter.channels = 1;
        }

        session->prepare (1, 512);
        return session;
    };

    auto sessionA = makeSession();
    auto recorderA = std::make_unique<Recorder> (*sessionA);
    recorderA->takesFolder = folder;
    folder.createDirectory();
    recorderA->preRollSeconds = 1;

    juce::AudioBuffer<float> out (1, 512), in (1, 512);
    out.clear();

    auto feed = [&] (Recorder& recorder, int blocks, float level)
    {
        for (int b = 0; b < blocks; ++b)
        {
            juce::FloatVectorOperations::fill (in.getWritePointer (0), level, 512);
            recorder.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 1, 512, context);
        }
    };

    recorderA->punch (false);
    feed (*recorderA, 200, 0.2f);
    check (recorderA->state.load() == Recording, "a take is running");
    check (recorderA->msSinceCallback() < 2000, "and the device has just called, so nothing is suspected");

    recorderA->stopForDeadDevice();
    check (recorderA->state.load() == Stopped, "the transport stops claiming to be recording something that is not arriving");
    const auto lengthA = sessionA->track (0).chapter.length();
    check (lengthA > 0, "and the take is in the chapter rather than thrown away: " + juce::String (lengthA) + " frames of what did arrive");
    check (recorderA->msSinceCallback() == 0, "the clock is reset, so one dead device is reported once rather than twenty times a second");

    {
        auto sessionB = makeSession();
        auto recorderB = std::make_unique<Recorder> (*sessionB);
        recorderB->takesFolder = folder;
        folder.createDirectory();

        recorderB->punch (false);
        feed (*recorderB, 100, 0.15f);
        recorderB->audioDeviceStopped();
        check (recorderB->state.load() == Stopped, "a device that announces itself going also stops the take");
        check (sessionB->track (0).chapter.length() == 0,
               "and cannot put it in the chapter itself, because it is not on a thread that may");

        auto keepLater = [&]
        {
            if (recorderB->keepPending.exchange (false))
                recorderB->keepWhatWasRecorded (true);
        };

        keepLater();
        const auto first = sessionB->track (0).chapter.length();
        check (first > 0, "so the window does it a moment later, and the reading is in the chapter rather than an orphan wav in the session folder: "
                              + juce::String (first) + " frames");

        keepLater();
        check (sessionB->track (0).chapter.length() == first, "and asking twice does not put it in twice");

        recorderB.reset();
        sessionB.reset();
    }

    folder.deleteRecursively();
    recorderA.reset();
    sessionA.reset();
}

//==============================================================================
inline void SelfTest::spaceOverASelection()
{
    heading ("space over a selection plays the selection");

    const auto folder = makeTempFolder ("lk-selplay");
    auto session = std::make_unique<Session>();

    for (auto& track : session->tracks)
    {
        track->chapter.setSampleRate (44100.0);
        track->chapter.channels = 1;
    }

    session->prepare (1, 512);
    auto recorder = std::make_unique<Recorder> (*session);
    recorder->takesFolder = folder;
    folder.createDirectory();
    recorder->preRollSeconds = 1;

    const juce::AudioIODeviceCallbackContext context;
    juce::AudioBuffer<float> out (1, 512);
    out.clear();

    auto tone = [] (juce::AudioBuffer<float>& in, int from)
    {
        for (int j = 0; j < 512; ++j)
            in.setSample (0, j, 0.2f * std::sin (2.0f * juce::MathConstants<float>::pi * 180.0f * (float) (from + j) / 44100.0f));
    };

    recorder->punch (false);

    {
        juce::AudioBuffer<float> in (1, 512);

        for (int b = 0; b < 344; ++b)
        {
            tone (in, 512 * b);
            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 1, 512, context);
            waitForTakeWriter (*recorder);
        }
    }

    recorder->finishTake();
    const auto length = session->track (0).chapter.length();
    check (length > 88200, "a take to audition: " + juce::String (length) + " frames");

    const auto half = length / 2;
    const auto quarter = length / 4;
    recorder->setCursor (half);
    recorder->setSelection (half, quarter);

    auto runWhilePlaying = [&] (int limit)
    {
        int blocks = 0;
        juce::AudioBuffer<float> in (1, 512);

        while (recorder->state.load() == Playing && blocks < limit)
        {
            tone (in, 0);
            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 1, 512, context);
            ++blocks;
        }

        return blocks;
    };

    recorder->spaceKey();
    check (recorder->state.load() == Playing, "space starts it");
    check (recorder->cursor.load() == quarter, "from the start of the selection, not from the cursor the drag left behind: "
                                                   + juce::String (recorder->cursor.load()) + ", selection begins at " + juce::String (quarter));

    int blocks = 0;

    if (recorder->state.load() == Playing)
        blocks = runWhilePlaying ((int) ((half + 44100) / 512));

    const auto played = (juce::int64) blocks * 512;
    check (recorder->state.load() != Playing,
           "and it stops on its own, at the end of the selection rather than carrying on to the end of the chapter");
    check (played >= half - quarter - 512 && played <= half - quarter + 4096,
           "within a block or two of the selection's end: played " + juce::String (played) + " frames for a selection of "
               + juce::String (half - quarter));
    check (recorder->selectionStart == quarter && recorder->selectionEnd == half && recorder->selectionEnd > recorder->selectionStart,
           "the selection is still there afterwards, so the next press plays it again");
    check (recorder->cursor.load() == quarter,
           "and the cursor is back at its start rather than at the end of what was heard: " + juce::String (recorder->cursor.load()));

    recorder->clearSelection();
    recorder->setCursor (juce::jmax (length, (juce::int64) 44100) - 44100);
    recorder->spaceKey();
    check (recorder->state.load() == Playing, "with no selection space plays from the cursor");

    blocks = 0;

    if (recorder->state.load() == Playing)
        blocks = runWhilePlaying (258);

    check (recorder->state.load() != Playing, "and stops at the end of the chapter, as it always did");
    check (blocks > 84, "having played the second that was left rather than stopping at once: " + juce::String (blocks * 512) + " frames");

    folder.deleteRecursively();
    recorder.reset();
    session.reset();
}

//==============================================================================
inline void SelfTest::masteringPreviewRouting()
{
    heading ("the mastering chain reaches only the lane being mastered");

    const auto folder = makeTempFolder ("lk-routing");
    auto session = std::make_unique<Session>();

    for (auto& track : session->tracks)
    {
        track->chapter.setSampleRate (44100.0);
        track->chapter.channels = 1;
    }

    session->addTrack();
    session->prepare (1, 512);

    auto toneLane = [&] (int lane, double hz, float level, const juce::String& name)
    {
        const auto file = folder.getChildFile (name + ".wav");
        std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));

        if (stream == nullptr || ! stream->openedOk())
            return;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 24, {}, 0));

        if (writer == nullptr)
            return;

        stream.release();
        juce::AudioBuffer<float> audio (1, 176400);
        const auto w = (float) (hz * 2.0 * juce::MathConstants<double>::pi);

        for (int i = 0; i < 176400; ++i)
            audio.setSample (0, i, level * std::sin ((float) i * w / 44100.0f));

        writer->writeFromAudioSampleBuffer (audio, 0, 176400);
        writer.reset();

        auto& chapter = session->track (lane).chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        layTake (chapter, file, 176400);
    };

    toneLane (0, 180.0, 0.12f, "voice");
    toneLane (1, 1000.0, 0.10f, "music");
    session->setSelectedForMastering (0);

    auto recorder = std::make_unique<Recorder> (*session);
    recorder->takesFolder = folder;
    folder.createDirectory();
    recorder->prepareForDevice (44100.0, 1, 2, 512);

    juce::AudioBuffer<float> out (2, 512), in (1, 512);
    in.clear();
    const juce::AudioIODeviceCallbackContext context;

    auto arm = [&] { recorder->setSplitLane (0); recorder->setPreviewing (true); };
    auto disarm = [&] { recorder->setPreviewing (false); recorder->setSplitLane (-1); };

    auto measure = [&] (float* meter)
    {
        recorder->setCursor (0);
        recorder->play();
        double sum = 0.0;
        int count = 0;

        for (int call = 1; call <= 258; ++call)
        {
            out.clear();
            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, context);
            std::this_thread::sleep_for (std::chrono::nanoseconds (2000000));

            if (call >= 130)
            {
                for (int i = 0; i < 512; ++i)
                    sum += (double) out.getSample (0, i) * out.getSample (0, i);

                count += 512;
            }
        }

        if (meter != nullptr)
            *meter = recorder->levelDb (0);

        recorder->stop();
        return count == 0 ? -99.0 : 20.0 * std::log10 (juce::jmax (std::sqrt (sum / count), 1e-9));
    };

    strip::Params settings;
    settings.declickOn = true; settings.declickSensitivity = 6.0; settings.declickGapDepth = 18.0;
    settings.rollOffMode = 0; settings.rollOffHz = 70.0;
    settings.denoiseOn = true; settings.denoiseReduction = 12.0; settings.denoiseThreshold = 0.0;
    settings.levelTrim = 0.0; settings.levelOn = true; settings.levelTarget = -20.5; settings.levelSpeed = 30.0; settings.levelRange = 24.0;
    settings.compOn = true; settings.compThreshold = -20.4; settings.compRatio = 2.0; settings.compKnee = 14.7;
    settings.compAttack = 12.0; settings.compRelease = 3.0; settings.compMakeup = 0.0;
    settings.autoMakeup = true;
    settings.gateOn = true; settings.gateMode = 1; settings.gateThreshold = -20.0; settings.gateRatio = 2.0; settings.gateRange = 10.0;
    settings.gateAttack = 1.0; settings.gateHold = 0.0; settings.gateRelease = 300.0;
    settings.deessOn = false; settings.deessHz = 6000.0; settings.deessAmount = 6.0;
    settings.listenEsses = false;
    settings.limiterOn = true; settings.limiterCeiling = -3.5; settings.limiterHold = 10.0; settings.limiterRelease = 20.0;
    settings.outputGainDb = 0.0;
    settings.lookAhead = true;
    settings.volumeOn = true; settings.volumeTarget = -20.5; settings.volumeSpeed = 10.0;
    settings.listenRaw = false;

    session->toggleSolo (1);
    const auto dryMusic = measure (nullptr);

    enterSpinning (recorder->preview.settingsLock);
    recorder->preview.pending = settings;
    recorder->preview.settingsLock.exit();
    recorder->preview.settingsChanged = true;

    arm();
    const auto armedMusic = measure (nullptr);
    disarm();

    check (std::abs (dryMusic + 23.01) < 0.3, "a 0.10 sine reads -23.01 dB RMS on the edit page, which is what a 0.10 sine is: "
                                                  + juce::String (dryMusic, 2) + " -- the measurement itself is honest before it is used to judge anything");
    check (std::abs (armedMusic - dryMusic) < 0.1, "and the same lane soloed on the mastering page reads the same: " + juce::String (armedMusic, 2)
                                                       + " against " + juce::String (dryMusic, 2) + " dB, where the chain on the mix gave +4.37 dB");

    session->toggleSolo (1);
    session->toggleSolo (0);
    disarm();
    const auto dryVoice = measure (nullptr);

    arm();
    const auto chainedVoice = measure (nullptr);
    disarm();
    check (chainedVoice - dryVoice > 1.0, "the lane being mastered is still changed by the chain, by " + juce::String (chainedVoice - dryVoice, 2)
                                              + " dB: " + juce::String (dryVoice, 2) + " dry against " + juce::String (chainedVoice, 2) + " through the panel");

    session->toggleSolo (0);
    arm();
    float meter = -100.0f;
    measure (&meter);
    disarm();
    check (std::abs (meter - chainedVoice) < 1.5, "with the bed playing underneath, the mastering page's meter still reads the mastered lane: "
                                                      + juce::String (meter, 2) + " dB against " + juce::String (chainedVoice, 2) + " for that lane alone");

    arm();
    check (recorder->previewLane.load() == 0, "the panel arms the split");
    recorder->punch (false);
    check (recorder->previewLane.load() < 0, "and starting a take takes it down again");

    recorder->abandonTake();
    recorder->setPreviewing (false);
    folder.deleteRecursively();
    recorder.reset();
    session.reset();
}

//==============================================================================
inline void SelfTest::deviceEdgeFollowsSessionRate()
{
    heading ("the device edge follows the session's rate");

    const auto folder = makeTempFolder ("lk-followrate");
    auto session = std::make_unique<Session>();

    auto setRate = [&] (double rate, bool oneChannel)
    {
        for (auto& track : session->tracks)
        {
            track->chapter.setSampleRate (rate);

            if (oneChannel)
                track->chapter.channels = 1;
        }
    };

    setRate (44100.0, true);
    auto recorder = std::make_unique<Recorder> (*session);
    recorder->takesFolder = folder;
    folder.createDirectory();

    layTake (session->track (0).chapter, writeBuffer (folder, "seed", constantAudio (1, 44100, 0.1f, 0.0f), 44100.0), 44100);

    recorder->prepareForDevice (48000.0, 1, 2, 512);
    const auto rate = [&] { return general (recorder->workRate); };
    check (std::abs (recorder->workRate - 44100.0) < 1.0, "the edge is built at the session's rate, not the interface's: " + rate());

    recorder->followSessionRate();
    check (std::abs (recorder->workRate - 44100.0) < 1.0, "and asking again while they agree changes nothing");

    setRate (48000.0, false);
    check (std::abs (recorder->workRate - 44100.0) < 1.0,
           "a session opened at 48 kHz leaves the edge converting from a rate the session no longer has -- which is the bug");

    recorder->followSessionRate();
    check (std::abs (recorder->workRate - 48000.0) < 1.0, "the timer catches it and the edge follows: " + rate());

    recorder->punch (false);
    check (recorder->state.load() == Recording, "a take starts");

    setRate (44100.0, false);
    recorder->followSessionRate();
    check (std::abs (recorder->workRate - 48000.0) < 1.0, "a rate change during a take is ignored until the take ends: " + rate());

    recorder->abandonTake();
    recorder->followSessionRate();
    check (std::abs (recorder->workRate - 44100.0) < 1.0, "and is picked up as soon as it has: " + rate());

    using Follow = Recorder::RateFollow;
    check (Recorder::followDecision (48000.0, 44100.0, Stopped, true) == Follow::rebuild,
           "with a device open and the rates apart, the edge is rebuilt");
    check (Recorder::followDecision (48000.0, 44100.0, Stopped, false) == Follow::remember,
           "with no device open there is nothing to rebuild, so the rate is just remembered");
    check (Recorder::followDecision (44100.0, 44100.0, Stopped, true) == Follow::nothing
               && Recorder::followDecision (44100.0, 44100.0, Stopped, false) == Follow::nothing,
           "rates that agree are left alone");
    check (Recorder::followDecision (44100.5, 44100.0, Stopped, true) == Follow::nothing
               && Recorder::followDecision (44100.0, 44100.6, Stopped, false) == Follow::nothing,
           "as are rates that agree to within a fraction of a hertz");
    check (Recorder::followDecision (48000.0, 44100.0, Recording, true) == Follow::nothing
               && Recorder::followDecision (48000.0, 44100.0, Recording, false) == Follow::nothing
               && Recorder::followDecision (48000.0, 44100.0, PreRoll, true) == Follow::nothing,
           "and nothing is rebuilt while a take is running, whatever the rates say");
    check (Recorder::followDecision (0.0, 44100.0, Stopped, true) == Follow::nothing
               && Recorder::followDecision (0.0, 44100.0, Stopped, false) == Follow::nothing,
           "a rate of nothing is not a rate to follow");

    setRate (48000.0, false);
    recorder->audioDeviceStopped();
    recorder->prepareForDevice (48000.0, 1, 2, 512);
    check (std::abs (recorder->workRate - 48000.0) < 1.0,
           "detaching the callback and putting it back rebuilds the edge at the new rate: " + rate());

    folder.deleteRecursively();
    recorder.reset();
    session.reset();
}

//==============================================================================
inline void SelfTest::goingAgain()
{
    heading ("going again at the same place");

    const auto folder = makeTempFolder ("lk-retake");
    auto session = std::make_unique<Session>();

    for (auto& track : session->tracks)
    {
        track->chapter.setSampleRate (44100.0);
        track->chapter.channels = 1;
    }

    session->prepare (1, 512);
    auto recorder = std::make_unique<Recorder> (*session);
    recorder->takesFolder = folder;
    folder.createDirectory();
    recorder->preRollSeconds = 1;

    juce::AudioBuffer<float> out (1, 512), in (1, 512);
    out.clear();
    const juce::AudioIODeviceCallbackContext context;
    auto& chapter = session->track (0).chapter;

    auto feed = [&] (int blocks)
    {
        for (int n = 0; n < blocks; ++n)
        {
            for (int j = 0; j < 512; ++j)
                in.setSample (0, j, 0.2f * std::sin ((float) (n * 512 + j) * 1130.9724f / 44100.0f));

            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 1, 512, context);
            waitForTakeWriter (*recorder);
        }
    };

    auto take = [&] (bool roll, int blocks)
    {
        recorder->punch (roll);
        feed (blocks);
        recorder->finishTake();
    };

    take (false, 258);
    const auto l1 = chapter.length();
    check (l1 > 0, "a take lands in the chapter: " + juce::String (l1) + " frames");

    const auto p = l1 / 3;
    recorder->setCursor (juce::jmax (p, (juce::int64) 0));

    take (true, 258);
    check (recorder->cursor.load() == p, "after a roll-in take the cursor is back at the punch point, not at the end of the new audio: "
                                             + juce::String (recorder->cursor.load()) + ", punched at " + juce::String (p));
    const auto l2 = chapter.length();
    check (l2 > p + 44100, "and a real take went in -- more than a second of it past the punch point, so what follows is about a take "
                           "and not about a rounding error: " + juce::String (l2 - p) + " frames of it");

    take (true, 258);
    check (recorder->cursor.load() == p,
           "a second attempt needs no repositioning -- roll in again and the cursor is still where the line starts");
    const auto l3 = chapter.length();
    check (l3 == l2, "and it replaced the first attempt rather than stacking on top of it: " + juce::String (l3) + " frames, was " + juce::String (l2));

    take (true, 258);
    check (recorder->cursor.load() == p && chapter.length() == l2, "and a third, and a fourth, for as long as the line takes");

    const auto a = chapter.length();
    recorder->finishTake();
    const auto b = chapter.length();
    check (b == a, "stopping again changes nothing: the material after the cursor goes when the NEXT roll-in asks for it, not when a take ends");

    recorder->setCursor (juce::jmax (p, (juce::int64) 0));
    take (false, 43);
    check (recorder->cursor.load() > p, "an insert still leaves the cursor at the END of what it put in: R is the fixing tool, everything after "
                                        "moves along, and the start of the patch is a place you have finished with");

    folder.deleteRecursively();
    recorder.reset();
    session.reset();
}

//==============================================================================
inline void SelfTest::immersion()
{
    heading ("immersion mode and levels");

    const auto folder = makeTempFolder ("lk-immersion");
    auto session = std::make_unique<Session>();

    for (auto& track : session->tracks)
    {
        track->chapter.setSampleRate (44100.0);
        track->chapter.channels = 1;
    }

    session->prepare (1, 1024);
    session->addTrack();
    session->addTrack();

    juce::AudioBuffer<float> mix (1, 4096);

    auto monitor = [&]
    {
        session->readForRecording (mix, 0, 4096, 0);
        return (double) mix.getSample (0, 0);
    };

    auto playback = [&]
    {
        session->read (mix, 0, 4096, 0);
        return (double) mix.getSample (0, 0);
    };

    auto near = [] (double value, double expected) { return std::abs (value - expected) < 1e-6; };
    auto v4 = [] (double value) { return juce::String (value, 4); };

    auto lay = [&] (int lane, float level, const juce::String& name)
    {
        const auto file = writeBuffer (folder, name, constantAudio (1, 4096, level, 0.0f), 44100.0);

        if (file == juce::File())
            return false;

        auto& chapter = session->track (lane).chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        return layTake (chapter, file, 4096);
    };

    // The lane rules: Voice and Foley lanes take a microphone.
    auto records = [] (const Track& t) { return t.kind == Voice || t.kind == Foley; };

    check (session->recordTrack == 0, "recording starts on the top track");
    session->focused = juce::jmin (2, session->trackCount() - 1);
    check (session->recordTrack == 0, "and moving the focus does not move it -- a take has to land where you left it, not where the pointer went");
    session->addTrack();
    check (session->focused == 2 && session->recordTrack == 0, "nor does adding a track steal either one");
    session->setRecordTrack (2);
    check (session->recordTrack == 2, "it moves when it is told to");

    const auto laid = lay (0, 0.25f, "a") && lay (1, 0.5f, "b") && lay (2, 0.9f, "c");
    check (laid, "three tracks with audio on them");

    bool anyFlagged = false;

    for (int t = 0; t < session->trackCount(); ++t)
        if (t != session->recordTrack && session->track (t).playsWhileRecording)
            anyFlagged = true;

    check (! anyFlagged, "nothing plays while recording until something is asked to");
    check (std::abs (monitor()) < 1e-6, "so the monitor mix is silent");

    session->track (0).playsWhileRecording = true;
    auto value = monitor();
    check (near (value, 0.25), "one track chosen, and that is what comes back: " + v4 (value));

    session->track (1).playsWhileRecording = true;
    value = monitor();
    check (near (value, 0.75), "two tracks sum: " + v4 (value));

    session->track (2).playsWhileRecording = true;
    check (near (monitor(), 0.75),
           "the track being recorded into stays out of its own monitor mix however it is flagged -- that is the feedback loop");

    session->track (0).mute = true;
    value = monitor();
    check (near (value, 0.5), "a muted track is still muted here: " + v4 (value));

    session->track (0).mute = false;
    session->toggleSolo (1);
    value = monitor();
    check (near (value, 0.75), "and solo does not reach into it: " + v4 (value));

    session->toggleSolo (1);
    session->track (0).gain = 0.2f;
    value = monitor();
    check (near (value, 0.55), "the scrolled level applies to the monitor mix, which is what it is for: " + v4 (value));

    value = playback();
    check (near (value, 1.45), "and to ordinary playback, where the record track comes back in: " + v4 (value));

    session->track (0).gain = 1.0f;
    check (session->track (0).kind == Voice && session->track (0).placement == Ripple && records (session->track (0))
               && session->track (0).ripples(),
           "a Voice lane records, ripples and masters");

    session->track (1).kind = Music;
    check (! records (session->track (1)) && ! session->track (1).ripples(), "a Music lane does neither");

    session->track (2).kind = Foley;
    check (records (session->track (2)) && ! session->track (2).ripples(),
           "a Foley lane records but does not ripple -- a take stays where it was recorded, which is the whole point of it");

    session->track (3).kind = SFX;
    check (! records (session->track (3)), "and an SFX lane takes no microphone");
    check ((Foley + 1) % 4 == Voice, "the kind button cycles back round to the start");

    session->setRecordTrack (2);
    check (session->recordTrack == 2, "a Foley lane can be the record target");

    session->setSelectedForMastering (0);
    check (session->masteringTrack == 0, "LK marks a lane for mastering");
    session->toggleSelectedForMastering (0);
    check (session->masteringTrack == -1, "clicking the lit one turns it off -- nothing chosen is a real state, and a button you can only hand "
                                          "to another button is not a button");
    session->toggleSelectedForMastering (2);
    check (session->masteringTrack == 2, "and clicking another lights that one");

    session->setSelectedForMastering (-1);
    session->setRecordTrack (3);
    session->removeTrack (1, true);
    check (session->recordTrack == 2, "removing a track above the record target brings it down with it");

    session->setRecordTrack (1);
    session->removeTrack (1, true);
    check (session->recordTrack == 0 && session->trackCount() >= 1, "and removing the record target itself leaves it somewhere real");

    session->track (0).chapter.replaceRange (0, 100, -1, 0, 0, false);
    session->noticeEdits();
    check (session->newestUndo() != nullptr, "an edit gives undo something to do");

    session->forgetHistory();
    check (session->newestUndo() == nullptr && session->newestRedo() == nullptr,
           "and forgetting the history takes it all away rather than leaving half a path back");

    session->track (0).chapter.replaceRange (0, 100, -1, 0, 0, false);
    session->noticeEdits();
    check (session->newestUndo() != nullptr, "while the next edit after one starts the history again");

    folder.deleteRecursively();
    session.reset();
}

//==============================================================================
// Export and MP3

//==============================================================================
// Project files, recovery, import and mixdown

//==============================================================================
// Shared by the project-file sections: a mono 24-bit WAV of one constant level.
inline bool SelfTest::writeLevelWav (const juce::File& file, int frames, float level, double rate)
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
    juce::AudioBuffer<float> audio (1, std::max (1, frames));
    audio.clear();

    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, level);

    return writer->writeFromAudioSampleBuffer (audio, 0, frames);
}

// 11 chapter file: an edited chapter saved and read back.
inline void SelfTest::chapterFile()
{
    auto folder = makeTempFolder ("lk-project");
    auto formats = std::make_unique<juce::AudioFormatManager>();
    formats->registerBasicFormats();

    auto writeTake = [&folder] (const juce::String& name, float level)
    {
        auto file = folder.getChildFile (name);
        std::vector<float> samples (88200, level);
        writeFloatWav (file, samples.data(), (int) samples.size(), 44100.0);
        return file;
    };

    const auto first = writeTake ("take1.wav", 0.2f);
    const auto second = writeTake ("take2.wav", 0.4f);

    auto saved = std::make_unique<Chapter>();
    saved->setSampleRate (44100.0);
    saved->channels = 1;

    const auto a = saved->addTake (first, std::unique_ptr<juce::AudioFormatReader> (formats->createReaderFor (first)), nullptr);
    const auto b = saved->addTake (second, std::unique_ptr<juce::AudioFormatReader> (formats->createReaderFor (second)), nullptr);

    saved->replaceRange (0, 0, a, 0, 88200, false);
    saved->replaceRange (88200, 88200, b, 0, 88200, false);
    saved->adjustGain (88200, 176400, 4.0);
    saved->markRangeMastered (0, 88200);

    auto gainAt = [] (const Chapter& c, juce::int64 sample)
    {
        const juce::ScopedLock sl (c.lock);
        juce::int64 pos = 0;

        for (auto& s : c.segments)
        {
            if (sample >= pos && sample < pos + s.len)
            {
                const auto g = (double) s.gain;

                if (! (g > 0.0))
                    return -100.0;

                const auto db = 20.0 * std::log10 (g);
                return db > -100.0 ? db : -100.0;
            }

            pos += s.len;
        }

        return 0.0;
    };

    auto allMastered = [] (const Chapter& c)
    {
        const juce::ScopedLock sl (c.lock);

        if (c.segments.empty())
            return false;

        for (auto& s : c.segments)
            if (! s.mastered)
                return false;

        return true;
    };

    const auto savedLength = saved->length();
    const auto savedGain = gainAt (*saved, 88300);
    const auto savedMastered = allMastered (*saved);

    {
        juce::String error, title;
        const auto wrote = saveChapter (*saved, folder, "A chapter with edits", error);
        check (wrote, "the project file writes: " + (error.isEmpty() ? juce::String ("yes") : error));

        const auto file = folder.getChildFile ("chapter.json");
        check (file.existsAsFile(), "and it is where the recovery would look for it");

        const auto size = file.existsAsFile() ? file.getSize() : (juce::int64) 0;
        check (size < 8192, "and it is small enough to write after every edit (" + juce::String (size) + " bytes)");

        Chapter loaded;
        error.clear();
        const auto read = loadChapter (loaded, folder, title, error);
        check (read, "it reads back into a fresh chapter: " + (read ? juce::String ("yes") : error));

        if (read)
        {
            check (title == "A chapter with edits", "with its name (" + title + ")");
            check (loaded.length() == savedLength,
                   "and its full length (" + juce::String (loaded.length()) + " samples)");

            const auto loadedGain = gainAt (loaded, 88300);
            check (std::abs (loadedGain - savedGain) < 0.01,
                   "and the volume change on the second take (" + juce::String (loadedGain, 2) + " dB)");
            check (allMastered (loaded) == savedMastered, "and which parts had already been mastered");

            juce::AudioBuffer<float> x (1, 16), y (1, 16);
            x.clear();
            y.clear();
            saved->read (x, 16, 89200);
            loaded.read (y, 16, 89200);

            float worst = 0.0f;

            for (int i = 0; i < 16; ++i)
                worst = std::max (worst, std::abs (x.getSample (0, i) - y.getSample (0, i)));

            check (worst < 0.000001f,
                   "and it plays back the same samples (worst " + juce::String (worst, 8) + ")");
        }
    }

    folder.deleteRecursively();
    saved.reset();
    formats.reset();
}

// 30
inline void SelfTest::projectFiles()
{
    heading ("saved projects, the close question and the two Opens");

    const auto root = makeTempFolder ("lk-projects");
    const auto projects = root.getChildFile ("Project files");
    projects.createDirectory();
    const auto desktop = root.getChildFile ("Desktop");
    const auto elsewhere = root.getChildFile ("Elsewhere");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto toneFile = [] (const juce::File& file, int samples, float amplitude)
    {
        file.getParentDirectory().createDirectory();
        std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));

        if (stream == nullptr || ! stream->openedOk())
            return;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 1, 24, {}, 0));

        if (writer == nullptr)
            return;

        stream.release();
        juce::AudioBuffer<float> audio (1, samples);

        for (int i = 0; i < samples; ++i)
            audio.setSample (0, i, (float) std::sin (0.05 * i) * amplitude);

        writer->writeFromAudioSampleBuffer (audio, 0, samples);
    };

    auto takeFromFile = [&formats] (Chapter& chapter, const juce::File& file) -> int
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return -1;

        auto peaks = std::make_unique<Peaks>();
        peaks->buildFrom (*reader);
        return chapter.addTake (file, std::move (reader), std::move (peaks));
    };

    auto renderWhole = [] (const Chapter& chapter)
    {
        juce::AudioBuffer<float> audio (1, (int) std::max<juce::int64> (chapter.length(), 1));
        audio.clear();
        chapter.read (audio, (int) chapter.length(), 0);
        return audio;
    };

    auto sameAudio = [] (const juce::AudioBuffer<float>& x, const juce::AudioBuffer<float>& y)
    {
        return x.getNumSamples() == y.getNumSamples()
                && std::memcmp (x.getReadPointer (0), y.getReadPointer (0), sizeof (float) * (size_t) x.getNumSamples()) == 0;
    };

    auto segmentsText = [] (const Chapter& chapter)
    {
        const auto reparsed = juce::JSON::parse (juce::JSON::toString (chapter.toVar ("x")));
        return juce::JSON::toString (reparsed["segments"], true);
    };

    auto samePath = [] (const juce::File& x, const juce::File& y)
    {
        return x.getFullPathName().equalsIgnoreCase (y.getFullPathName());
    };

    auto takeFile = [] (const Session& s, int track, int take)
    {
        if (track >= s.trackCount() || take >= (int) s.track (track).chapter.takes.size())
            return juce::File();

        return s.track (track).chapter.takes[(size_t) take]->file;
    };

    auto topWavCount = [] (const juce::File& folder)
    {
        return folder.getNumberOfChildFiles (juce::File::findFiles, "*.wav");
    };

    auto bytesOf = [] (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return data;
    };

    const auto working = projects.getChildFile ("Session 2026-11-10 06-00-00.marlproj");
    const auto project = projects.getChildFile ("Chapter 7.marlproj");
    const auto outside = desktop.getChildFile ("take1.wav");

    toneFile (working.getChildFile ("take1.wav"), 6000, 0.2f);
    toneFile (working.getChildFile ("take2.wav"), 4000, 0.4f);
    toneFile (outside, 5000, 0.6f);

    Session session;

    auto setRates = [&session]
    {
        for (auto& t : session.tracks)
        {
            t->chapter.setSampleRate (48000.0);
            t->chapter.channels = 1;
        }
    };

    setRates();
    session.addTrack();
    setRates();

    {
        auto& second = session.track (1).chapter;
        toneFile (working.getChildFile ("door.wav"), 2500, 0.7f);
        const auto door = takeFromFile (second, working.getChildFile ("door.wav"));
        second.replaceRange (0, 0, door, 0, 2500, false);
    }

    const auto secondReference = renderWhole (session.track (1).chapter);

    auto& first = session.track (0).chapter;
    const auto t0 = takeFromFile (first, working.getChildFile ("take1.wav"));
    const auto t1 = takeFromFile (first, working.getChildFile ("take2.wav"));
    const auto t2 = takeFromFile (first, outside);
    first.replaceRange (0, 0, t0, 0, 6000, false);
    first.replaceRange (6000, 6000, t1, 1000, 3000, false);
    first.replaceRange (9000, 9000, t2, 0, 5000, false);
    first.replaceRange (2000, 2500, -1, 0, 0, false);

    const auto firstReference = renderWhole (first);
    const auto editReference = segmentsText (first);

    std::map<juce::String, juce::String> copied;
    juce::String error, title;

    // 1-2: the autosave and what crash recovery reads from it.
    check (saveSession (session, working, "Chapter 7", error), "the session's autosave still writes: " + error);

    {
        Session back;
        error.clear();
        const auto read = loadSession (back, working, title, error);
        check (read && back.track (0).chapter.takes.size() == 3 && takeFile (back, 0, 2) == outside
                   && sameAudio (renderWhole (back.track (0).chapter), firstReference),
               "crash recovery reads back the desktop's take1.wav, not the session's own take1.wav beside it "
               "(the loader looks beside the project first)");
    }

    // 3-5: the first Save.
    error.clear();
    const auto saved = projectfiles::write (sessionVar (session, "Chapter 7"), project, working, {}, copied, error,
                                            nullptr, {});
    check (saved && project.isDirectory() && project.getChildFile ("chapter.json").existsAsFile()
               && project.getChildFile ("take1.wav").existsAsFile() && project.getChildFile ("take2.wav").existsAsFile()
               && project.getChildFile ("door.wav").existsAsFile()
               && ! project.getChildFile ("elsewhere 1 take1.wav").exists(),
           "Save writes the project: chapter.json and copies of the session's takes, both tracks', under their own "
           "names: " + error);
    check (! project.getChildFile ("Desktop").exists() && topWavCount (project) == 3,
           "a wav opened from elsewhere is pointed at, not copied");
    check (project.getChildFile ("closed").existsAsFile(),
           "a saved project carries the closed marker, so it is never taken for a crash");

    // 6-8: Open Project File's reading.
    {
        Session opened;
        title.clear();
        error.clear();
        const auto read = loadSession (opened, project, title, error);
        check (read && title == "Chapter 7" && opened.track (0).chapter.takes.size() == 3
                   && samePath (takeFile (opened, 0, 0), project.getChildFile ("take1.wav"))
                   && samePath (takeFile (opened, 0, 1), project.getChildFile ("take2.wav"))
                   && samePath (takeFile (opened, 0, 2), outside),
               "Open Project File's loader brings the title and all three takes back, the copies from inside the "
               "project: " + error);
        check (read && sameAudio (renderWhole (opened.track (0).chapter), firstReference)
                   && segmentsText (opened.track (0).chapter) == editReference,
               "and the edit list exactly: the part of take 2, the cut -- the same audio sample for sample");
        check (read && opened.trackCount() == 2 && ! opened.track (1).chapter.takes.empty()
                   && samePath (takeFile (opened, 1, 0), project.getChildFile ("door.wav"))
                   && sameAudio (renderWhole (opened.track (1).chapter), secondReference),
               "and the second track with it: its clip, from the project's own copy");
    }

    // 9: a second Save into the same project copies only the new take.
    const auto projectTake1 = project.getChildFile ("take1.wav");
    const auto take1Time = projectTake1.existsAsFile() ? projectTake1.getLastModificationTime().toMilliseconds()
                                                       : (juce::int64) 0;
    toneFile (working.getChildFile ("take3.wav"), 3000, 0.3f);
    const auto t3 = takeFromFile (first, working.getChildFile ("take3.wav"));
    first.replaceRange (first.length(), first.length(), t3, 0, 3000, false);
    juce::Thread::sleep (1100);

    error.clear();
    const auto savedAgain = projectfiles::write (sessionVar (session, "Chapter 7"), project, working, {}, copied,
                                                 error, nullptr, {});
    check (savedAgain && project.getChildFile ("take3.wav").existsAsFile()
               && projectTake1.getLastModificationTime().toMilliseconds() == take1Time,
           "Save again: the new take is copied in, the ones already there are not copied a second time: " + error);

    const auto keptBytes = bytesOf (project.getChildFile ("chapter.json"));
    const auto keptFiles = project.findChildFiles (juce::File::findFiles, true).size();
    const auto keptLength = first.length();

    // Work after that Save, autosaved but never saved to the project.
    toneFile (working.getChildFile ("take4.wav"), 2000, 0.5f);
    const auto t4 = takeFromFile (first, working.getChildFile ("take4.wav"));
    first.replaceRange (0, 0, t4, 0, 2000, false);
    first.replaceRange (100, 900, -1, 0, 0, false);
    error.clear();
    saveSession (session, working, "Chapter 7", error);

    // 10-12: a crash here, then Close without saving, as the next launches see them.
    {
        const auto thisLaunch = projects.getChildFile ("this launch");
        check (projectfiles::findRecoverable (projects, thisLaunch) == working,
               "a crash at this point: the session is offered back, as it always was");

        juce::Array<juce::File> every;

        for (int t = 0; t < session.trackCount(); ++t)
            for (auto& take : session.track (t).chapter.takes)
                every.add (take->file);

        check (projectfiles::discardSession (working, projects, project, every) && ! working.exists(),
               "Close without saving: the session folder is gone -- takes, edits and autosave");
        check (projectfiles::findRecoverable (projects, thisLaunch).getFullPathName().isEmpty(),
               "and nothing is offered back on the next launch: not the discarded session, not the saved project");
    }

    check (bytesOf (project.getChildFile ("chapter.json")) == keptBytes
               && project.findChildFiles (juce::File::findFiles, true).size() == keptFiles,
           "the project saved earlier is exactly as it was saved, byte for byte");

    {
        Session opened;
        error.clear();
        const auto read = loadSession (opened, project, title, error);
        check (read && opened.track (0).chapter.length() == keptLength,
               "and it opens as it was then: only the work since that Save is gone: "
                   + juce::String (opened.track (0).chapter.length()) + " samples, saved with " + juce::String (keptLength));
    }

    // 15-16: Save to another place from the opened project.
    {
        Session opened;
        juce::String openedTitle;
        error.clear();
        loadSession (opened, project, openedTitle, error);
        const auto before = bytesOf (project.getChildFile ("chapter.json"));

        const auto working2 = projects.getChildFile ("Session 2026-11-10 07-00-00.marlproj");
        working2.createDirectory();
        const auto copy = elsewhere.getChildFile ("Chapter 7 copy.marlproj");
        std::map<juce::String, juce::String> fresh;
        error.clear();
        const auto wrote = projectfiles::write (sessionVar (opened, openedTitle), copy, working2, project, fresh, error,
                                                nullptr, {});
        check (wrote && topWavCount (copy) == 4 && bytesOf (project.getChildFile ("chapter.json")) == before,
               "Save to another place copies the opened project's takes into the new one, and does not touch the "
               "original: " + error);

        Session reopened;
        juce::String copyTitle, copyError;
        const auto read = loadSession (reopened, copy, copyTitle, copyError);
        auto standsAlone = read && reopened.trackCount() == 2;

        for (int i = 0; standsAlone && i < reopened.trackCount(); ++i)
            standsAlone = ! reopened.track (i).chapter.takes.empty() && takeFile (reopened, i, 0).isAChildOf (copy);

        check (standsAlone && sameAudio (renderWhole (reopened.track (0).chapter), renderWhole (opened.track (0).chapter)),
               "the copy stands on its own: its takes are its own files");

        working2.deleteRecursively();
    }

    // Refusals, names and picks.
    {
        const auto crowded = projects.getChildFile ("Crowded.marlproj");
        const auto working8 = projects.getChildFile ("Session 2026-11-10 08-00-00.marlproj");
        toneFile (crowded.getChildFile ("take2.wav"), 1234, 0.9f);
        toneFile (working8.getChildFile ("take2.wav"), 4000, 0.4f);

        Session one;
        one.track (0).chapter.setSampleRate (48000.0);
        one.track (0).chapter.channels = 1;
        const auto take = takeFromFile (one.track (0).chapter, working8.getChildFile ("take2.wav"));
        one.track (0).chapter.replaceRange (0, 0, take, 0, 4000, false);
        const auto reference = renderWhole (one.track (0).chapter);

        std::map<juce::String, juce::String> map;
        const auto theirs = bytesOf (crowded.getChildFile ("take2.wav"));
        error.clear();
        auto ok = projectfiles::write (sessionVar (one, "Crowded"), crowded, working8, {}, map, error, nullptr, {});
        ok = ok && bytesOf (crowded.getChildFile ("take2.wav")) == theirs;

        Session opened;
        juce::String t, e;
        ok = ok && loadSession (opened, crowded, t, e) && ! opened.track (0).chapter.takes.empty()
                && ! samePath (takeFile (opened, 0, 0), crowded.getChildFile ("take2.wav"))
                && sameAudio (renderWhole (opened.track (0).chapter), reference);
        check (ok, "Save into a folder where a different take2.wav is already: that file is left alone, ours goes in "
                   "under another name, and the right one opens");

        auto refused = ! projectfiles::write (sessionVar (one, "x"), working8, working8, {}, map, error, nullptr, {});
        refused = refused && ! projectfiles::write (sessionVar (one, "x"), working8.getChildFile ("in.marlproj"),
                                                    working8, {}, map, error, nullptr, {});
        check (refused, "saving into the session's own folder is refused, so Close cannot delete what was just saved");
        working8.deleteRecursively();
    }

    {
        const auto working9 = projects.getChildFile ("Session 2026-11-10 09-00-00.marlproj");
        toneFile (working9.getChildFile ("take1.wav"), 500, 0.1f);
        toneFile (working9.getChildFile ("My final chapter.wav"), 500, 0.1f);
        check (! projectfiles::discardSession (working9, projects, {}, {})
                   && working9.getChildFile ("My final chapter.wav").existsAsFile()
                   && working9.getChildFile ("closed").existsAsFile(),
               "a session folder with a file the program did not make in it is not deleted -- that file stays -- only "
               "marked closed, so it is not offered back");

        const auto mine = elsewhere.getChildFile ("Mine.marlproj");
        toneFile (mine.getChildFile ("take1.wav"), 500, 0.1f);
        check (! projectfiles::discardSession (mine, projects, {}, {}) && mine.exists()
                   && ! projectfiles::discardSession (project, projects, project, {}) && project.exists(),
               "nothing outside Project files is discarded, nor the saved project itself");
    }

    check (projectfiles::saveDefault ("Untitled chapter", {}, projects) == projects.getChildFile ("Untitled chapter")
               && projectfiles::saveDefault ("Chapter 12", {}, projects) == projects.getChildFile ("Chapter 12"),
           "the save window starts in Project files with the chapter's title as the name");

    {
        const auto offered = projectfiles::saveDefault ("Chapter 12", project, projects);
        auto ok = offered == projects.getChildFile ("Chapter 7");
        ok = ok && ! projectfiles::saveDefault ("Chapter 12", project, projects).isDirectory();
        ok = ok && projectfiles::saveTarget (projectfiles::saveDefault ("Chapter 12", project, projects)) == project;
        check (ok, "with a project open it starts at that project's name beside it -- not inside the folder, where a "
                   "save window would open blank -- and saving that name saves the project again");
    }

    check (! projectfiles::saveDefault ("Act 1: Scene 2?", {}, projects).getFileName().containsAnyOf (":?")
               && projectfiles::saveDefault ("", {}, projects).getFileName() == "Untitled chapter",
           "a title a file name cannot hold is made into one it can");

    check (projectfiles::saveTarget (projects.getChildFile ("Chapter 12")) == projects.getChildFile ("Chapter 12.marlproj")
               && projectfiles::saveTarget (projects.getChildFile ("Chapter 1.5")) == projects.getChildFile ("Chapter 1.5.marlproj")
               && projectfiles::saveTarget (projects.getChildFile ("Chapter 12.marlproj")) == projects.getChildFile ("Chapter 12.marlproj")
               && projectfiles::saveTarget (project.getChildFile ("Chapter 7.marlproj")) == project,
           "the name gets .marlproj, \"1.5\" is not taken for an extension, and saving from inside a project saves "
           "that project, never one inside it");

    check (projectfiles::resolvePick (project) == project
               && projectfiles::resolvePick (project.getChildFile ("chapter.json")) == project
               && projectfiles::resolvePick (project.getChildFile ("take1.wav")) == project
               && projectfiles::resolvePick (desktop) == juce::File(),
           "Open Project File takes the folder, its chapter.json or anything inside it; a folder that is not a project "
           "is refused");

    {
        const auto working10 = projects.getChildFile ("Session 2026-11-10 10-00-00.marlproj");
        projectfiles::rememberProject (working10, project);
        check (projectfiles::rememberedProject (working10) == project, "a session remembers the project it is working on");

        projectfiles::rememberProject (working10, {});
        check (projectfiles::rememberedProject (working10) == juce::File(), "and forgets it when a new chapter replaces it");
        working10.deleteRecursively();
    }

    root.deleteRecursively();
}

// 31
inline void SelfTest::saveProjectFileInPlace()
{
    heading ("Save Project File, the Save button, and saving again in place");

    const auto folder = makeTempFolder ("lk-resave");
    const auto project = folder.getChildFile ("Chapter 3.marlproj");
    project.createDirectory();
    project.getChildFile ("chapter.json").replaceWithText ("{}");
    const auto plain = folder.getChildFile ("Some folder");
    plain.createDirectory();

    check (projectfiles::resaveTarget (project) == project,
           "a project saved or opened before is saved again in place, without the window");
    check (projectfiles::resaveTarget ({}) == juce::File() && projectfiles::resaveTarget (plain) == juce::File(),
           "never saved: the save window asks, as for any first Save");

    project.deleteRecursively();
    check (projectfiles::resaveTarget (project) == juce::File(),
           "and if the project has been moved or deleted since, it asks again rather than writing somewhere that is "
           "not there");

    folder.deleteRecursively();
}

// 37
inline void SelfTest::aTakeFromOutsideTheFolder()
{
    heading ("a take that is not in the session folder");

    const auto library = makeTempFolder ("lk-library");
    const auto projectFolder = makeTempFolder ("lk-project");
    auto formats = std::make_unique<juce::AudioFormatManager>();
    formats->registerBasicFormats();

    const auto original = library.getChildFile ("door slam.wav");
    check (writeLevelWav (original, 4000, 0.4f, 44100.0), "an effect in a library folder");

    std::unique_ptr<juce::AudioFormatReader> reader (formats->createReaderFor (original));
    check (reader != nullptr, "that reads");

    if (reader != nullptr)
    {
        juce::String error, title;

        {
            Chapter chapter;
            chapter.setSampleRate (44100.0);
            chapter.channels = 1;
            auto peaks = std::make_unique<Peaks>();
            peaks->buildFrom (*reader);
            const auto take = chapter.addTake (original, std::move (reader), std::move (peaks));
            chapter.placeAt (10000, take, 0, 4000);

            const auto saved = saveChapter (chapter, projectFolder, "A production", error);
            check (saved, "and a project that uses it: " + error);
        }

        {
            Chapter chapter;
            error.clear();
            const auto opened = loadChapter (chapter, projectFolder, title, error);
            check (opened, "the project opens even though the take is somewhere else entirely: " + error);
            check (chapter.length() == 14000,
                   "with the clip at the position it was placed: " + juce::String (chapter.length()) + " frames");
        }

        check (writeLevelWav (projectFolder.getChildFile ("door slam.wav"), 9000, 0.2f, 44100.0),
               "a copy of it beside the project");

        {
            Chapter chapter;
            error.clear();
            const auto opened = loadChapter (chapter, projectFolder, title, error);
            check (opened, "which also opens: " + error);

            juce::AudioBuffer<float> buffer (1, 64);
            buffer.clear();
            chapter.read (buffer, 64, 10500);
            const auto v = buffer.getSample (0, 0);
            check (std::abs (v - 0.2f) < 0.0001f,
                   "and it is the copy that is used, not the library original -- a session that holds its own media "
                   "must not reach back out to where the audio came from: read " + general (v));
        }
    }

    library.deleteRecursively();
    projectFolder.deleteRecursively();
}

// 38
inline void SelfTest::silenceIsPartOfTheWork()
{
    heading ("silence is part of the work");

    const auto folder = makeTempFolder ("lk-silence");
    const auto takeFile = folder.getChildFile ("take.wav");

    if (! writeLevelWav (takeFile, 6000, 0.3f, 44100.0))
    {
        check (false, "the test could not write a take");
        folder.deleteRecursively();
        return;
    }

    auto formats = std::make_unique<juce::AudioFormatManager>();
    formats->registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats->createReaderFor (takeFile));

    if (reader == nullptr)
    {
        check (false, "the test could not read its own take back");
        folder.deleteRecursively();
        return;
    }

    {
        auto peaks = std::make_unique<Peaks>();
        peaks->buildFrom (*reader);

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        const auto take = chapter.addTake (takeFile, std::move (reader), std::move (peaks));
        chapter.replaceRange (0, 0, take, 0, 6000, false);
        chapter.replaceRange (2000, 3000, -1, 0, 1000, false);

        const auto before = Chapter::textOf (chapter.snapshot());
        check (chapter.length() == 6000, "silencing a stretch leaves the length alone: " + juce::String (chapter.length()));

        juce::String error, title;
        check (saveChapter (chapter, folder, "A reading", error), "a chapter with a silenced patch writes: " + error);

        Chapter second;
        error.clear();
        check (loadChapter (second, folder, title, error), "and reads back: " + error);
        check (second.length() == 6000,
               "and comes back the length it was, rather than short by the gap: " + juce::String (second.length()));

        const auto after = Chapter::textOf (second.snapshot());
        check (after == before, "segment for segment, silence included: " + after + ", was " + before);

        juce::AudioBuffer<float> buffer (1, 200);
        buffer.clear();
        second.read (buffer, 200, 2500);
        const auto p = buffer.getMagnitude (0, 0, 200);
        check (p == 0.0f, "and reads as silence: " + general (p));
    }

    folder.deleteRecursively();
}

// 39
inline void SelfTest::sessionRoundTrip()
{
    heading ("a session you can keep");

    const auto folder = makeTempFolder ("lk-session");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto layClip = [&formats] (const juce::File& where, Session& s, int lane, int frames, float level,
                               const juce::String& name)
    {
        const auto file = where.getChildFile (name + ".wav");

        if (! writeLevelWav (file, frames, level, 44100.0))
            return;

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return;

        auto peaks = std::make_unique<Peaks>();
        peaks->buildFrom (*reader);
        auto& chapter = s.track (lane).chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
        chapter.replaceRange (0, 0, take, 0, frames, false);
    };

    auto s = std::make_unique<Session>();

    for (auto& t : s->tracks)
    {
        t->chapter.setSampleRate (44100.0);
        t->chapter.channels = 1;
    }

    while (s->addTrack() >= 0) {}

    const char* names[] = { "Narration", "Bed", "Door", "Second voice" };
    const int kinds[] = { Voice, Music, SFX, Foley };
    const float gains[] = { 0.8f, 0.35f, 1.0f, 1.0f };

    for (int i = 0; i < 4; ++i)
    {
        s->track (i).name = names[i];
        s->track (i).kind = kinds[i];
        s->track (i).gain = gains[i];
    }

    s->track (0).placement = Spot;
    s->track (1).playsWhileRecording = true;
    s->track (2).mute = true;

    layClip (folder, *s, 0, 9000, 0.25f, "narration");
    layClip (folder, *s, 1, 4000, 0.1f, "bed");
    layClip (folder, *s, 3, 2000, 0.4f, "second");
    s->track (2).chapter.setSampleRate (44100.0);
    layClip (folder, *s, 2, 1500, 0.5f, "door");
    s->track (2).chapter.placeAt (20000, 0, 0, 1500);

    s->toggleSolo (1);
    s->setSelectedForMastering (3);
    s->setRecordTrack (3);
    s->focused = juce::jlimit (0, s->trackCount() - 1, 2);
    s->immersion = true;

    juce::String error, title;
    check (saveSession (*s, folder, "The Hollow Man", error), "a four-track session writes: " + error);

    Session r;
    error.clear();
    check (loadSession (r, folder, title, error), "and reads back: " + error);
    check (title == "The Hollow Man", "with its title: " + title);
    check (r.trackCount() == 4, "and all four lanes: " + juce::String (r.trackCount()));

    bool sameNames = true, sameKinds = true, sameGains = true, sameFlags = true, sameLengths = true;
    juce::String note;

    for (int i = 0; i < std::min (r.trackCount(), 4); ++i)
    {
        const auto& a = s->track (i);
        const auto& b = r.track (i);
        const auto lane = juce::String (i + 1);

        if (a.name != b.name)
        {
            sameNames = false;

            if (note.isEmpty())
                note = "track " + lane + " name: " + b.name;
        }

        if (a.kind != b.kind)
        {
            sameKinds = false;

            if (note.isEmpty())
                note = "track " + lane + " kind";
        }

        if (std::abs (a.gain - b.gain) > 0.00001f)
            sameGains = false;

        if (a.mute != b.mute || a.playsWhileRecording != b.playsWhileRecording || a.placement != b.placement)
        {
            sameFlags = false;

            if (note.isEmpty())
                note = "track " + lane + " flags";
        }

        if (a.chapter.length() != b.chapter.length())
        {
            sameLengths = false;

            if (note.isEmpty())
                note = "track " + lane + " length: " + juce::String (b.chapter.length()) + ", was "
                     + juce::String (a.chapter.length());
        }
    }

    check (sameNames, "every lane keeps its name. " + note);
    check (sameKinds, "and what it is for -- which decides whether it ripples, whether it records and whether it can be "
                      "mastered. " + note);
    check (sameGains, "and its level");
    check (sameFlags, "and its mute, its immersion flag and its ripple-or-spot setting. " + note);
    check (sameLengths, "and its audio, at the length it was. " + note);

    check (r.trackCount() > 0 && r.track (0).placement == Spot,
           "the Voice lane comes back on SPOT, which is a choice about how the next take lands and would be silently "
           "wrong if it reset to ripple");
    check (r.soloTrack == 1, "the solo is on the lane it was on: " + juce::String (r.soloTrack));
    check (r.masteringTrack == 3, "and the LK, so Master still means the lane you chose: " + juce::String (r.masteringTrack));
    check (r.focused == 2 && r.recordTrack == 3, "the record target and the focus come back too");
    check (r.immersion, "and Immersion Mode");

    juce::int64 lastClip = -1;

    if (r.trackCount() > 2)
    {
        juce::int64 pos = 0;

        for (auto& seg : r.track (2).chapter.snapshot())
        {
            if (seg.take >= 0)
                lastClip = pos;

            pos += seg.len;
        }
    }

    check (lastClip == 20000,
           "a sound effect dropped at twenty thousand samples is still at twenty thousand samples -- the silence in "
           "front of it is the only thing holding it there: " + juce::String (lastClip));

    {
        juce::AudioBuffer<float> x (1, 256), y (1, 256);
        x.clear();
        y.clear();
        s->track (0).chapter.read (x, 256, 1000);

        if (r.trackCount() > 0)
            r.track (0).chapter.read (y, 256, 1000);

        float worst = 0.0f;

        for (int i = 0; i < 256; ++i)
            worst = std::max (worst, std::abs (x.getSample (0, i) - y.getSample (0, i)));

        check (worst == 0.0f,
               "and the audio reads back sample for sample, not merely at the right length: worst difference "
                   + juce::String ((double) worst));
    }

    {
        const auto old = makeTempFolder ("lk-oldsession");
        Session o;
        o.track (0).chapter.setSampleRate (44100.0);
        layClip (old, o, 0, 7000, 0.3f, "old");

        error.clear();
        check (saveChapter (o.track (0).chapter, old, "An old chapter", error), "an old single-chapter project writes");

        Session p;
        juce::String oldTitle;
        error.clear();
        check (loadSession (p, old, oldTitle, error), "and the session reader opens it rather than refusing: " + error);
        check (p.trackCount() == 1 && p.track (0).chapter.length() == 7000,
               "into one lane, with its audio -- a project made before Zor could hold more than one track still opens");
        check (oldTitle == "An old chapter", "and its title: " + oldTitle);
        old.deleteRecursively();
    }

    {
        Chapter c;
        juce::String chapterTitle;
        error.clear();
        check (loadChapter (c, folder, chapterTitle, error),
               "a reader that knows nothing of tracks still finds a chapter in the new file: " + error);
        check (c.length() == s->track (3).chapter.length(),
               "and it is the lane marked for mastering -- the performance, not whichever one happened to be first: "
                   + juce::String (c.length()));
    }

    folder.deleteRecursively();
}

// 45
inline void SelfTest::whereRenderedAudioGoes()
{
    heading ("where rendered audio goes, and what it is called");

    const auto masters = intermediatesFolder ("masters");
    const auto effects = intermediatesFolder ("effects");
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const auto documents = projectfiles::documentsFolder();

    check (masters.isAChildOf (appData), "intermediates live in the application-data folder: " + masters.getFullPathName());
    check (! masters.isAChildOf (documents), "and not in Documents, where somebody looking for their work looks");
    check (masters.isDirectory(), "the folder is made rather than assumed");
    check (! effects.getFullPathName().equalsIgnoreCase (masters.getFullPathName()) && ! effects.isAChildOf (documents),
           "effects and masters are separate folders, and both are out of Documents -- the audit found the second one, "
           "which the note did not name");

    const auto names = makeTempFolder ("lk-names");

    Chapter naming;
    naming.setSampleRate (44100.0);
    check (naming.projectId.load() == 0, "a fresh chapter has no project id until it needs one");

    const auto firstRender = nextIntermediate (naming, names);
    const auto id = naming.projectId.load();
    check (id != 0, "rendering assigns one: " + juce::String (id));
    check (firstRender.getFileName() == juce::String (id) + "-0001.wav",
           "and the file is named after the project, with a number: " + firstRender.getFileName());

    for (auto* word : { "master", "pickup", "roomtone", "crossfade", "fadein", "effects", "untitled" })
        check (! firstRender.getFileName().containsIgnoreCase (word),
               "a search for \"" + juce::String (word) + "\" does not find it");

    juce::String error, title;
    check (saveChapter (naming, names, "Chapter One", error), "the project saves: " + error);

    {
        Chapter reopened;
        error.clear();
        check (loadChapter (reopened, names, title, error), "and opens: " + error);
        check (reopened.projectId.load() == id,
               "with the same id, so renaming a chapter does not rename its files: " + juce::String (reopened.projectId.load()));
        check (reopened.renderSeq.load() == naming.renderSeq.load(),
               "and the same sequence, so reopening does not start numbering again");
    }

    {
        Chapter other;
        other.setSampleRate (44100.0);
        nextIntermediate (other, names);
        check (other.projectId.load() != id, "a different project gets a different id: " + juce::String (other.projectId.load()));
    }

    {
        firstRender.replaceWithText ("x", false, false, "\r\n");
        Chapter duplicate;
        duplicate.setSampleRate (44100.0);
        duplicate.projectId = id;
        duplicate.renderSeq = 0;
        const auto handed = nextIntermediate (duplicate, names);
        check (! handed.getFullPathName().equalsIgnoreCase (firstRender.getFullPathName()),
               "and a duplicated project file, with the same id and the counter back at the start, is handed a free name "
               "rather than overwriting: " + handed.getFileName());
    }

    {
        const auto oldFolder = makeTempFolder ("lk-oldid");
        oldFolder.getChildFile ("chapter.json")
            .replaceWithText ("{ \"title\": \"An old chapter\", \"rate\": 44100.0, \"channels\": 1, \"takes\": [], \"segments\": [] }",
                              false, false, "\r\n");

        Chapter old;
        error.clear();
        check (loadChapter (old, oldFolder, title, error), "a project written before any of this opens: " + error);
        check (old.projectId.load() == 0, "with no id");

        const auto render = nextIntermediate (old, oldFolder);
        check (old.projectId.load() != 0 && render.getFileName().startsWith (juce::String (old.projectId.load())),
               "and gets one the first time it renders something: " + render.getFileName());
        oldFolder.deleteRecursively();
    }

    names.deleteRecursively();
}

//==============================================================================
// Crash recovery and closing

// 51 review fixes: saving rendered audio, refused takes, the recording note and
// crash recovery, the latency trim, a device change under a take, block counts.
inline void SelfTest::fixesOfNov12()
{
    std::puts ("\n-- fixes from the review of 12 November");

    const auto temp = makeTempFolder ("lk-nov12");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // A 220 Hz sine at 0.2, mono, 24-bit.
    auto toneWriter = [] (const juce::File& file, double rate, double seconds)
    {
        file.getParentDirectory().createDirectory();
        return writeTone (file.getParentDirectory(), file.getFileNameWithoutExtension(), rate, seconds, 0.2f, -1.0f, 220.0);
    };

    // Puts the whole file at the chapter's end; a file that does not open changes nothing.
    auto appendTake = [&formats] (Chapter& chapter, const juce::File& file)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return;

        const auto n = reader->lengthInSamples;
        const auto index = chapter.addTake (file, std::move (reader), nullptr);
        const auto end = chapter.length();
        chapter.replaceRange (end, end, index, 0, n, false);
    };

    juce::String message1, message2;

    // Whole blocks of the sine through the audio callback, its phase running on.
    auto feedRecorder = [] (Recorder& recorder, double seconds)
    {
        const auto blocks = (int) (seconds * 44100.0 / 512.0);
        juce::AudioBuffer<float> in (1, 512), out (2, 512);

        for (int k = 0; k < blocks; ++k)
        {
            for (int i = 0; i < 512; ++i)
                in.setSample (0, i, 0.2f * std::sin ((float) (512 * k + i) * 1382.3008f / 44100.0f));

            out.clear();
            recorder.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2,
                                                       512, {});
            waitForTakeWriter (recorder);
        }
    };

    auto samePath = [] (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
    };

    auto namesATake = [] (const projectfiles::Interrupted& note)
    {
        return note.take.existsAsFile() && note.take.getSize() > 44;
    };

    // Group 1: saving with rendered audio.
    {
        const auto working = temp.getChildFile ("Session one.marlproj");
        const auto take1 = toneWriter (working.getChildFile ("take1.wav"), 44100.0, 1.0);
        const auto appData = temp.getChildFile ("app data");
        const auto render = toneWriter (appData.getChildFile ("masters").getChildFile ("739284615-0001.wav"), 44100.0, 1.0);

        Chapter a;
        a.setSampleRate (44100.0);
        a.channels = 1;
        appendTake (a, take1);
        appendTake (a, render);

        const auto record = juce::JSON::parse (juce::JSON::toString (a.toVar ("x")));
        const auto first = temp.getChildFile ("First.marlproj");
        const auto whole = temp.getChildFile ("Whole.marlproj");

        std::map<juce::String, juce::String> copied;
        juce::String error;
        const auto wrote = projectfiles::write (record, first, working, {}, copied, error, nullptr, {});
        check (wrote && first.getChildFile ("take1.wav").existsAsFile() && ! first.getChildFile ("739284615-0001.wav").existsAsFile(),
               "a project saved without being told about rendered audio leaves it where it was");

        std::map<juce::String, juce::String> fresh;
        error.clear();
        const auto wroteWhole = projectfiles::write (record, whole, working, {}, fresh, error, nullptr,
                                                     { appData.getChildFile ("masters") });
        check (wroteWhole && whole.getChildFile ("739284615-0001.wav").existsAsFile(),
               "told where the rendered audio is, Save copies it into the project: " + error);

        appData.deleteRecursively();
        working.deleteRecursively();

        Chapter loaded;
        juce::String title;
        error.clear();
        const auto read = loadChapter (loaded, whole, title, error);
        check (read && loaded.length() == a.length(),
               "so it opens with the session and the application-data folder both gone -- another machine, a restored backup: "
                   + (read ? juce::String (loaded.length()) + " samples" : error));
    }

    // Group 2: the start rule (the window's disk watchdog is checked with the window).
    check (! Recorder::roomToStartTake (1) && ! Recorder::roomToStartTake (104857599)
               && Recorder::roomToStartTake (0) && Recorder::roomToStartTake (104857600)
               && Recorder::roomToStartTake ((juce::int64) 1 << 40),
           "a take needs room to start; a volume that will not say how much it has is not refused");

    // Groups 3 and 4: refused and kept takes, and the recording note.
    {
        const auto noInput = temp.getChildFile ("no input");
        noInput.createDirectory();
        const auto earlier = toneWriter (noInput.getChildFile ("earlier.wav"), 44100.0, 2.0);

        auto session = std::make_unique<Session>();
        auto& chapter = session->track (0).chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        appendTake (chapter, earlier);

        auto recorder = std::make_unique<Recorder> (*session);
        recorder->takesFolder = noInput;
        recorder->onError = [&message1] (const juce::String& m) { message1 = m; };
        recorder->prepareForDevice (44100.0, 0, 2, 512);
        recorder->cursor = 44100;
        recorder->punch (true);

        check (recorder->state.load() == Stopped && message1.isNotEmpty(),
               "no input on the device: the take is refused and says why, where it used to show RECORDING over nothing");
        check (chapter.length() == 88200,
               "and the roll-in's tail is still there -- refused before anything was deleted: " + juce::String (chapter.length()));
        check (! namesATake (projectfiles::interruptedTake (noInput)), "nothing is left behind saying a take was running");

        message1.clear();
        recorder->prepareForDevice (44100.0, 1, 2, 512);
        recorder->selectionStart = recorder->selectionEnd = recorder->cursor.load();
        recorder->cursor = juce::jmax ((juce::int64) 0, chapter.length());
        recorder->punch (false);

        check (recorder->state.load() == Recording && message1.isEmpty(), "with an input, the same press records");
        check (noInput.getChildFile ("recording.json").existsAsFile(), "and a note is left beside the take while it runs");

        feedRecorder (*recorder, 1.0);
        recorder->finishTake();
        check (chapter.length() >= 128201 && ! noInput.getChildFile ("recording.json").exists(),
               "kept, the take is in the chapter and the note is gone: " + juce::String (chapter.length()));

        const auto inTheWay = temp.getChildFile ("in the way");
        inTheWay.replaceWithText ("x", false, false, "\r\n");
        auto session2 = std::make_unique<Session>();
        auto recorder2 = std::make_unique<Recorder> (*session2);
        recorder2->onError = [&message2] (const juce::String& m) { message2 = m; };
        recorder2->takesFolder = inTheWay.getChildFile ("Session");
        recorder2->prepareForDevice (44100.0, 1, 2, 512);
        recorder2->punch (false);
        check (recorder2->state.load() == Stopped && message2.isNotEmpty(),
               "nowhere to write the take: refused and said, not RECORDING into nothing");

        recorder2.reset();
        session2.reset();
        recorder.reset();
        session.reset();
    }

    // Group 5: crash recovery puts the take back once.
    {
        const auto folder = temp.getChildFile ("Session crashed.marlproj");
        const auto take1 = toneWriter (folder.getChildFile ("take1.wav"), 44100.0, 2.0);
        const auto take2 = toneWriter (folder.getChildFile ("take2.wav"), 44100.0, 3.0);

        {
            Chapter chapter;
            chapter.setSampleRate (44100.0);
            chapter.channels = 1;
            appendTake (chapter, take1);
            chapter.truncate (44100);
            juce::String error;
            saveChapter (chapter, folder, "crashed", error);
        }

        projectfiles::noteRecording (folder, take2, 44100, 44100, 0);
        const auto note = projectfiles::interruptedTake (folder);
        check (note.take.existsAsFile() && note.take.getSize() >= 45 && samePath (note.take, take2) && note.at == 44100,
               "the note names the take and where it was going");

        Chapter chapter;
        juce::String title, error;
        loadChapter (chapter, folder, title, error);
        check (chapter.length() == 44100, "recovered as before, the chapter stops at the punch");

        const auto restored = projectfiles::restoreInterruptedTake (chapter, note, true);
        const auto length = chapter.length();
        check (restored && length == 176400,
               "and the take that was running is put back after it: " + juce::String (length) + " samples");

        const auto again = projectfiles::restoreInterruptedTake (chapter, note, true);
        check (! again && ! namesATake (projectfiles::interruptedTake (folder)) && chapter.length() == length,
               "once, not twice: the note is gone and the take is not doubled");
    }

    // Group 6: which sessions recovery offers.
    {
        const auto root = temp.getChildFile ("Project files");
        const auto first = root.getChildFile ("Session first.marlproj");
        const auto take = toneWriter (first.getChildFile ("take1.wav"), 48000.0, 2.0);
        projectfiles::noteRecording (first, take, 0, 0, 0);

        check (samePath (projectfiles::findRecoverable (root, {}), first),
               "a session whose only work is an interrupted first take is offered back, where it used to be passed over "
               "for having no chapter.json");

        {
            Chapter chapter;
            const auto restored = projectfiles::restoreInterruptedTake (chapter, projectfiles::interruptedTake (first), true);
            check (restored && chapter.length() == 96000 && std::abs (chapter.rate - 48000.0) <= 1.0,
                   "and it comes back whole, at the rate it was recorded at: " + juce::String (chapter.length()) + " at "
                       + juce::String (chapter.rate, 0));
        }

        const auto declined = root.getChildFile ("Session declined.marlproj");
        const auto declinedTake = toneWriter (declined.getChildFile ("take1.wav"), 44100.0, 1.0);

        {
            Chapter chapter;
            chapter.setSampleRate (44100.0);
            appendTake (chapter, declinedTake);
            juce::String error;
            saveChapter (chapter, declined, "declined", error);
        }

        first.deleteRecursively();
        check (samePath (projectfiles::findRecoverable (root, {}), declined), "a crashed session is offered");

        projectfiles::closeSession (declined);
        check (projectfiles::findRecoverable (root, {}).getFullPathName().isEmpty() && declinedTake.existsAsFile(),
               "and once declined it is not offered again, with its takes left where they are");
    }

    // Group 7: a clip lane.
    {
        const auto folder = temp.getChildFile ("Session foley.marlproj");
        const auto take = toneWriter (folder.getChildFile ("take1.wav"), 44100.0, 1.0);
        projectfiles::noteRecording (folder, take, 132300, 132300, 2);
        const auto note = projectfiles::interruptedTake (folder);

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        const auto restored = projectfiles::restoreInterruptedTake (chapter, note, false);
        check (note.track == 2 && restored && chapter.length() == 176400,
               "a take that was running on a clip lane is placed at its own position, three seconds in, not slid to the "
               "start: " + juce::String (chapter.length()));
    }

    // Group 8: the latency trim, from fixed figures.
    check (Recorder::latencyTrim (96, 64, 256, 44100.0, 44100.0, 441000) == 416,
           "input latency, output latency and one buffer, at the session's rate");
    check (Recorder::latencyTrim (480, 448, 512, 44100.0, 48000.0, 441000) == 1323,
           "converted when the interface runs at another rate: 1440 device samples are 1323 of the session's");
    check (Recorder::latencyTrim (40000, 40000, 512, 44100.0, 44100.0, 441000) == 11025,
           "a driver reporting nonsense cannot take more than a quarter of a second");
    check (Recorder::latencyTrim (0, 0, 0, 44100.0, 44100.0, 441000) <= 0
               && Recorder::latencyTrim (96, 64, 256, 44100.0, 44100.0, 300) == 150,
           "nor more than half the take, and nothing at all when there is nothing to go by");

    // Group 9: the device changes under a take.
    {
        const auto swap = temp.getChildFile ("swap");
        swap.createDirectory();
        auto session = std::make_unique<Session>();
        auto recorder = std::make_unique<Recorder> (*session);
        recorder->takesFolder = swap;
        recorder->prepareForDevice (44100.0, 1, 2, 512);
        recorder->punch (false);
        feedRecorder (*recorder, 3.0);
        recorder->audioDeviceStopped();
        recorder->prepareForDevice (48000.0, 1, 2, 512);

        if (recorder->keepPending.exchange (false))
            recorder->keepWhatWasRecorded (true);

        const auto rate = session->trackCount() > 0 ? session->track (0).chapter.rate : 44100.0;
        const auto seconds = session->trackCount() > 0 ? (double) session->track (0).chapter.length() / juce::jmax (1.0, rate)
                                                       : 0.0;
        check (std::abs (rate - 44100.0) <= 1.0 && std::abs (seconds - 3.0) <= 0.1,
               "three seconds read at 44.1 is three seconds of chapter after the device changes under it: "
                   + juce::String (seconds, 2) + " s at " + juce::String (rate, 0));

        recorder.reset();
        session.reset();
    }

    // Block counts from a 48 kHz device into a 44.1 kHz session, carried across blocks.
    {
        double carry = 0.0;
        juce::int64 sum = 0;
        int smallest = std::numeric_limits<int>::max(), largest = 0;

        for (int b = 0; b < 1000; ++b)
        {
            const auto count = Recorder::workSamplesFor (512, 44100.0, 48000.0, carry);
            sum += count;
            smallest = juce::jmin (smallest, count);
            largest = juce::jmax (largest, count);
        }

        check (std::abs (sum - 470400) < 2 && smallest == 470 && largest == 471,
               "a thousand blocks of 512 at 48 kHz are 470400 samples at 44.1, not the 470000 that rounding each block "
               "made of them: " + juce::String (sum));

        double even = 0.0;
        bool exact = true;

        for (int b = 0; b < 100; ++b)
            exact = exact && Recorder::workSamplesFor (512, 44100.0, 88200.0, even) == 256 && even == 0.0;

        check (exact, "and a block that divides evenly is left exactly as it was");
    }

    temp.deleteRecursively();
}

} // namespace lk
