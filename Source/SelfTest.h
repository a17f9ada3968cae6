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
#include "Resampling.h"
#include "Session.h"
#include "Strip.h"

#include <array>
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

    // Room tone, range repairs, repeated audio and fades
    void repeatedAudio();
    void auditFindings();
    void roomToneHasNoFlutter();
    void fadesAndCrossfades();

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

    // Opening-block groups of room tone, pause spacing and the de-plosive.
    void roomToneLaidIn();
    void cutPasteAndGestures();
    void dePlosive();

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

    // 21 oneUndoPerPress();

    mixHeadroom(); // 22

    inputFilter(); // 23

    // 24 rollOffStage();

    peakCache(); // 25

    roomToneHasNoFlutter(); // 26

    // 27 exportFromWrongRate();

    // 28 exportSelectionRange();

    // 29 recordingFromInputOne();

    // 30 projectFiles();

    // 31 saveProjectFileInPlace();

    // 32 mixdownUndoes();

    // 33 flatCopyIsEveryLane();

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

    // 48 oneRateForTheSession();

    // 49 masteringPreviewRouting();

    // 50 panelsHaveAWayOut();

    // 51 fixesOfNov12();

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

    fadesAndCrossfades(); // 89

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

    auto makeLane = []
    {
        auto lane = std::make_unique<Chapter>();
        lane->setSampleRate (44100.0);
        lane->channels = 1;
        return lane;
    };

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

//==============================================================================
// Export and MP3

//==============================================================================
// Project files, recovery, import and mixdown

} // namespace lk
