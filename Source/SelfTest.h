// The "--selftest" mode: a fixed sequence of checks over the real code, run
// without a window and without an audio device. Compiled with Main only.
//
// Every check prints one line, "ok  " or "FAIL", two spaces and its label;
// titled sections start with an empty line and "-- " and their title. The run
// ends with "all passed" or the count of failures, which is also the result.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Mastering.h"
#include "ProjectFiles.h"
#include "Session.h"

#include <cmath>
#include <cstdio>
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

    // Project files
    void projectFiles();
    void saveProjectFileInPlace();
    void aTakeFromOutsideTheFolder();
    void silenceIsPartOfTheWork();
    void sessionRoundTrip();
    void whereRenderedAudioGoes();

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

private:
    //==========================================================================
    /** The check rule: counts a failure and prints the verdict line. */
    void check (bool passed, const juce::String& label);

    /** The heading rule: an empty line, "-- " and the title. */
    static void heading (const juce::String& title);

    /** A fresh, empty folder in the temporary folder whose name ends in the tag. */
    static juce::File makeTempFolder (const juce::String& tag);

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

    // 2 peak pyramid and WAV read-back

    // 3 pickup mastering and raw runs

    // 4 room tone

    // 5 gain nudges

    // 6 preview chain

    // 7 export padding

    // 8 cut, paste and edit gestures

    // 9 de-plosive

    // 10 keyboard map

    // 11 chapter file
    chapterFile();

    // 12 MP3 export and the kept folder

    // Steps 13 to 95, one member each, in this order. A step not built yet is
    // left out of the run until its code exists.
    // 13 deEsser();

    // 14 acxCheckKnowsTheRate();

    // 15 volumeWheelCeiling();

    // 16 playbackSpeed();

    // 17 audioResponseSnapping();

    // 18 repeatedAudio();

    // 19 resampling();

    // 20 auditFindings();

    // 21 oneUndoPerPress();

    mixHeadroom(); // 22

    // 23 inputFilter();

    // 24 rollOffStage();

    // 25 peakCache();

    // 26 roomToneHasNoFlutter();

    // 27 exportFromWrongRate();

    // 28 exportSelectionRange();

    // 29 recordingFromInputOne();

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

    // 41 monitoringBypassesConverter();

    // 42 anInterfaceAtAnotherRate();

    // 43 aDeviceThatStopsSilently();

    // 44 spaceOverASelection();

    whereRenderedAudioGoes(); // 45

    // 46 theNoiseFloorMatchesAcxCheck();

    // 47 aClipAtAnotherRate();

    // 48 oneRateForTheSession();

    // 49 masteringPreviewRouting();

    // 50 panelsHaveAWayOut();

    // 51 fixesOfNov12();

    // 52 clickingAwayFromThePanel();

    // 53 theRightClickPanelIsOneTransaction();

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

    // 86 positionalLanes();

    // 87 clipHandle();

    // 88 dragOffTheEdge();

    // 89 fadesAndCrossfades();

    // 90 openingPause();

    // 91 streamingGuard();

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

//==============================================================================
// The voice-processing engine, roll-off and noise floor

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

} // namespace lk
