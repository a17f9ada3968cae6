// The "--selftest" mode: a fixed sequence of checks over the real code, run
// without a window and without an audio device. Compiled with Main only.
//
// Every check prints one line, "ok  " or "FAIL", two spaces and its label;
// titled sections start with an empty line and "-- " and their title. The run
// ends with "all passed" or the count of failures, which is also the result.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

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

} // namespace lk
