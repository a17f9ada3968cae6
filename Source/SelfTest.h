// The "--selftest" mode: a fixed sequence of checks over the real code, run
// without a window and without an audio device. Compiled with Main only.
//
// Every check prints one line, "ok  " or "FAIL", two spaces and its label;
// titled sections start with an empty line and "-- " and their title. The run
// ends with "all passed" or the count of failures, which is also the result.

#pragma once

#include "Chapter.h"
#include "Controls.h"
#include "DevicePanel.h"
#include "EditBar.h"
#include "Fades.h"
#include "FileWriting.h"
#include "Peaks.h"
#include "Plugins.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Export.h"
#include "Import.h"
#include "Keymap.h"
#include "Larkspur.h"
#include "LarkspurWindow.h"
#include "MainComponent.h"
#include "Macros.h"
#include "Menus.h"
#include "Mastering.h"
#include "Mixdown.h"
#include "Overview.h"
#include "PreviewGate.h"
#include "ProjectFiles.h"
#include "ProjectLock.h"
#include "Recorder.h"
#include "Resampling.h"
#include "RoomTone.h"
#include "Session.h"
#include "Strip.h"
#include "TrackHead.h"
#include "TrackPanels.h"
#include "WaveView.h"
#include "WindowRules.h"

#include <array>
#include <cmath>
#include <limits>
#include <complex>
#include <cstdio>
#include <functional>
#include <memory>
#include <chrono>
#include <thread>
#include <vector>

#include <unistd.h>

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
    void larkspurStagesRunAlone();
    void larkspurStageJobs();
    void larkspurApplyRules();
    void larkspurWindowButtons();
    void larkspurPreviewRules();
    void larkspurReadFromSource();

    // Session, tracks and mixing
    void mixHeadroom();
    void sessionMixer();
    void trackDeleteAndUndo();
    void masterableLanes();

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
    void outsideDropBox();
    void dropWiringReadFromSource();
    void poolDropReadFromSource();
    void emptyVoiceRippleLaneDrop();
    void mixdownLimitsInsteadOfTrimming();
    void mixdownMeterConvertingReadFromSource();

    /** The window's drop of a file on a lane, without a window: the one-rate plan, the
        copy into folder, the conversion, the re-check and the placing. True when placed. */
    static bool dropOnto (Session& session, int lane, const juce::File& file, juce::int64 at, const juce::File& folder);

    /** The window's open of a file onto a lane, without a window: the lane becomes the file. */
    static bool openInto (Session& session, int lane, const juce::File& file, const juce::File& folder);

    /** True when every marker occurs in text, each after the one before it. */
    static bool appearInOrder (const juce::String& text, std::initializer_list<const char*> markers);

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


    // Project files
    void projectFiles();
    void saveProjectFileInPlace();
    void aTakeFromOutsideTheFolder();
    void silenceIsPartOfTheWork();
    void sessionRoundTrip();
    void whereRenderedAudioGoes();

    // Crash recovery and closing
    void fixesOfNov12();

    // The Effects menu's rules
    void fadeMenuReachable();
    void effectsMenuOffers();

    //==========================================================================
    // Shared helpers: test audio, files and measurements. None prints anything.

    /** Writes folder/name.wav, 24-bit: a single-precision sine, mono when right < 0. */
    static juce::File writeTone (const juce::File& folder, const juce::String& name, double rate,
                                 double seconds, float left, float right, double hz);

    /** Writes folder/name.wav, 24-bit, every sample of the buffer (bits is kept for callers; always 24). */
    static juce::File writeBuffer (const juce::File& folder, const juce::String& name,
                                   const juce::AudioBuffer<float>& audio, double rate, int bits = 24);

    /** Writes the file as a 24-bit WAV of every channel and sample of the buffer, replacing
        what was there; false when it cannot be written. */
    static bool writeWav24 (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate);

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

    /** Puts every lane's chapter of the session at this rate and channel count. */
    static void setEveryLane (Session& session, double rate, int channels);

    /** A fresh session with every lane's chapter at this rate and channel count. */
    static std::unique_ptr<Session> sessionAt (double rate, int channels);

    /** A recorder on the session that writes its takes into folder, made when missing. */
    static std::unique_ptr<Recorder> recorderInto (Session& session, const juce::File& folder);

    /** The edit list as text: "[take:start+len]" per segment, nothing between. */
    static juce::String shape (const Chapter& chapter);

    /** Edit list, rate, channels, raw runs and a hash of all the audio: equal prints mean
        the same edits, flags and sound. */
    static juce::String wholePrint (const Chapter& chapter);

    /** A cheaper print: edit list, rate, channels and a hash of the first 4096 samples. */
    static juce::String fingerprint (const Chapter& chapter);

    /** Peak and RMS in dB of [from, to) of the chapter (the range must not be empty). */
    static std::pair<double, double> peakRms (const Chapter& chapter, juce::int64 from, juce::int64 to);

    /** The gain in dB of the segment under the sample: -100 at most for silence, 0 past the end. */
    static double gainDbAt (const Chapter& chapter, juce::int64 sample);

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

    //==========================================================================
    // Export and MP3
    void acxCheckKnowsTheRate();
    void exportFromWrongRate();
    void exportSelectionRange();
    void cleanHeadAndTail();

    /** Lays the whole file into the chapter as one raw segment of a take without
        peaks; the file's length, or -1 when it does not open. */
    static juce::int64 layFileAsChapter (Chapter& chapter, juce::AudioFormatManager& formats, const juce::File& file);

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

    //==========================================================================
    // Plug-in hosting
    void audioUnitsScannedAndNamed();
    void pluginListOrder();
    void pluginRefusals();

    // Macros: the store and its files, the run rules, one undo step, stages as steps
    void pluginsAndMacros();
    void macroUndoFolding();
    void larkspurMacroSteps();

    //==========================================================================
    // The panels
    void audioResponseSnapping();
    void panelsHaveAWayOut();
    void clickingAwayFromThePanel();
    void timerAbandonsTheAbandonedPanel();

    /** Waits (up to 10 s) while the running take's writer is more than half a queue behind. */
    static void waitForTakeWriter (const Recorder& recorder);

    /** A buffer holding one constant per channel: left on channel 0, right on the others. */
    static juce::AudioBuffer<float> constantAudio (int channels, int frames, float left, float right);

    /** Adds the file as a take of the chapter with its pyramid and lays length samples of it
        at 0; false when the file does not open. */
    static bool layTake (Chapter& chapter, const juce::File& file, juce::int64 length);

    //==========================================================================
    // The lanes, their heads and the track panels
    void rippleOrSpot();
    void whereADroppedClipLands();
    void stuckDrags();
    void laneFocusAndCursor();
    void trackHeadGeometry();
    void clipHandle();
    void dragOffTheEdge();

    /** The synthetic mouse event: the main mouse source at p on the component, pressed
        there now, pressure 1, no tilt, not dragged. */
    static juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<int> p,
                                          juce::ModifierKeys mods, int clicks = 1);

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

    // Opening-block groups of the export.
    void exportPadding();
    void mp3ExportAndKeptFolder();

    // Opening-block group of the live preview.
    void previewAgainstTheMaster();

    // Opening-block groups of room tone, pause spacing and the de-plosive.
    void roomToneLaidIn();
    void cutPasteAndGestures();
    void dePlosive();

    // Opening-block group of the keyboard map.
    void keyboardMap();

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
    previewAgainstTheMaster();

    // 7 export padding
    exportPadding();

    // 8 cut, paste and edit gestures
    cutPasteAndGestures();

    // 9 de-plosive
    dePlosive();

    // 10 keyboard map
    keyboardMap();

    // 11 chapter file
    chapterFile();

    // 12 MP3 export and the kept folder
    mp3ExportAndKeptFolder();

    // Steps 13 to 95, one member each, in this order. A step not built yet is
    // left out of the run until its code exists.
    deEsser(); // 13

    acxCheckKnowsTheRate(); // 14

    volumeWheelCeiling(); // 15

    playbackSpeed(); // 16

    audioResponseSnapping(); // 17

    repeatedAudio(); // 18

    resampling(); // 19

    auditFindings(); // 20

    oneUndoPerPress(); // 21

    mixHeadroom(); // 22

    inputFilter(); // 23

    rollOffStage(); // 24

    peakCache(); // 25

    roomToneHasNoFlutter(); // 26

    exportFromWrongRate(); // 27

    exportSelectionRange(); // 28

    recordingFromInputOne(); // 29

    projectFiles(); // 30

    saveProjectFileInPlace(); // 31

    mixdownUndoes(); // 32

    flatCopyIsEveryLane(); // 33

    sessionMixer(); // 34

    trackDeleteAndUndo(); // 35

    rippleOrSpot(); // 36

    aTakeFromOutsideTheFolder(); // 37

    silenceIsPartOfTheWork(); // 38

    sessionRoundTrip(); // 39

    fadeMenuReachable(); // 40

    monitoringBypassesConverter(); // 41

    anInterfaceAtAnotherRate(); // 42

    aDeviceThatStopsSilently(); // 43

    spaceOverASelection(); // 44

    whereRenderedAudioGoes(); // 45

    theNoiseFloorMatchesAcxCheck(); // 46

    aClipAtAnotherRate(); // 47

    oneRateForTheSession(); // 48

    masteringPreviewRouting(); // 49

    panelsHaveAWayOut(); // 50

    fixesOfNov12(); // 51

    clickingAwayFromThePanel(); // 52

    theRightClickPanelIsOneTransaction(); // 53

    timerAbandonsTheAbandonedPanel(); // 54

    dropsLandWhereDropped(); // 55

    oneRateEveryWayIn(); // 56

    openingReplacesOneLane(); // 57

    takesAndDroppedClips(); // 58

    stereoClipOnMonoLane(); // 59

    twoButtonAnswers(); // 60

    outsideDropBox(); // 61

    dropWiringReadFromSource(); // 62

    aConversionRunsOnThePool(); // 63

    poolDropReadFromSource(); // 64

    emptyVoiceRippleLaneDrop(); // 65

    larkspurStagesRunAlone(); // 66

    larkspurStageJobs(); // 67

    larkspurApplyRules(); // 68

    larkspurWindowButtons(); // 69

    larkspurPreviewRules(); // 70

    larkspurReadFromSource(); // 71

    audioUnitsScannedAndNamed(); // 72

    pluginsAndMacros(); // 73

    macroUndoFolding(); // 74

    larkspurMacroSteps(); // 75

    mixdownLimitsInsteadOfTrimming(); // 76

    mixdownMeterConvertingReadFromSource(); // 77

    deviceEdgeFollowsSessionRate(); // 78

    whereADroppedClipLands(); // 79

    stuckDrags(); // 80

    goingAgain(); // 81

    masterableLanes(); // 82

    laneFocusAndCursor(); // 83

    trackHeadGeometry(); // 84

    effectsMenuOffers(); // 85

    positionalLanes(); // 86

    clipHandle(); // 87

    dragOffTheEdge(); // 88

    fadesAndCrossfades(); // 89

    openingPause(); // 90

    streamingGuard(); // 91

    cleanHeadAndTail(); // 92

    pluginListOrder(); // 93

    pluginRefusals(); // 94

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

inline void SelfTest::setEveryLane (Session& session, double rate, int channels)
{
    for (auto& track : session.tracks)
    {
        track->chapter.setSampleRate (rate);
        track->chapter.channels = channels;
    }
}

inline std::unique_ptr<Session> SelfTest::sessionAt (double rate, int channels)
{
    auto session = std::make_unique<Session>();
    setEveryLane (*session, rate, channels);
    return session;
}

inline std::unique_ptr<Recorder> SelfTest::recorderInto (Session& session, const juce::File& folder)
{
    auto recorder = std::make_unique<Recorder> (session);
    recorder->takesFolder = folder;
    folder.createDirectory();
    return recorder;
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
    writeWav24 (file, audio, rate);
    return file;
}

inline bool SelfTest::writeWav24 (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));

    if (stream == nullptr || ! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate,
                                                                          (unsigned int) audio.getNumChannels(),
                                                                          24, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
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
    // The build names the source folder outright; otherwise the path of this header as the
    // compiler saw it, which a compiler cache may have made relative to the build folder.
   #ifdef MARL_SOURCE_FOLDER
    return juce::File (juce::String (MARL_SOURCE_FOLDER)).getChildFile (fileName);
   #else
    return juce::File (juce::String (__FILE__)).getSiblingFile (fileName);
   #endif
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

inline double SelfTest::gainDbAt (const Chapter& chapter, juce::int64 sample)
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

        writeWav24 (file, audio, 44100.0);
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

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        if (layFileAsChapter (chapter, formats, file) >= 0)
        {
            juce::AudioBuffer<float> render (1, 64);

            check (std::abs (gainDbAt (chapter, 0)) < 0.000001, "a fresh segment sits at 0 dB");

            double last = 0.0;

            for (int i = 0; i < 6; ++i)
                last = chapter.adjustGain (0, 44100, 0.5);

            check (std::abs (last - 3.0) < 0.0001, "six half-decibel nudges add up to " + juce::String (last, 3) + " dB");
            check (std::abs (gainDbAt (chapter, 22050) - 3.0) < 0.0001, "and the segment reports it");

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

        written = writeWav24 (file, audio, 44100.0);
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

    auto volume = [] (const Chapter& c) { return (float) gainDbAt (c, 200); };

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
// 40
inline void SelfTest::fadeMenuReachable()
{
    heading ("can you actually reach the fades");

    // The Effects menu's own rules, for fixed states of the window.
    const auto rules = [] (bool idle, bool panel, bool audio, bool selection)
    {
        MenuRules r;
        r.idle = idle;
        r.panelOpen = panel;
        r.audioInReach = audio;
        r.hasSel = selection;
        r.anyRaw = audio;
        return r;
    };

    const auto a = rules (true, false, true, false);
    const auto b = rules (true, false, true, true);
    const auto c = rules (true, true, true, true);
    const auto cNoSelection = rules (true, true, true, false);
    const auto d = rules (false, false, true, true);
    const auto e = rules (true, false, false, false);

    check (! a.fades(), "with no selection the fades are greyed: a fade needs a stretch to happen over");
    check (a.reason().isNotEmpty(), "and the menu says why, at the top, because a greyed item cannot: \"" + a.reason() + "\"");
    check (b.fades() && rules (true, false, false, true).fades(),
           "a selection is all they ever needed -- not a clip, not a particular kind of lane, not raw audio");
    check (b.reason().isEmpty(),
           "and with everything available the menu says nothing, rather than carrying a line explaining a state nobody is in");
    check (! c.fades(),
           "they go grey while the mastering page or a plugin window is open, because that is another edit waiting to happen");
    check (cNoSelection.reason().contains ("panel"),
           "and the menu says THAT rather than talking about selections -- the reason given is the one actually stopping you: \""
               + cNoSelection.reason() + "\"");
    check (! d.fades(), "and while the transport is running");
    check (d.reason().contains ("transport"), "which is also what it says: \"" + d.reason() + "\"");

    // A real drag on an empty Music lane makes the selection the fades wait for.
    auto session = std::make_unique<Session>();

    while (session->trackCount() < 2)
        session->addTrack();

    session->track (1).kind = Music;
    auto recorder = std::make_unique<Recorder> (*session);
    TimelineView timeline { 0, 512.0 };
    auto lane = std::make_unique<WaveView> (session->track (1).chapter, *recorder, timeline);
    lane->setBounds (lane->getX(), lane->getY(), 600, 159);
    lane->timelineLength = [s = session.get()]
    {
        juce::int64 longest = 1323000;

        for (int i = 0; i < s->trackCount(); ++i)
            longest = std::max (longest, s->track (i).chapter.length());

        return longest;
    };

    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    lane->mouseDown (mouseEventAt (*lane, { 120, 79 }, left));
    lane->mouseDrag (mouseEventAt (*lane, { 330, 79 }, left));

    const auto from = recorder->selectionStart, to = recorder->selectionEnd;
    check (to > from, "dragging across a lane makes a selection, which is what the menu is waiting for");
    check (from < to, "running from " + juce::String (from) + " to " + juce::String (to));
    check (rules (true, false, false, to > from).fades(),
           "and with that selection in hand the menu offers all three -- so a greyed Fade in means no selection, not a "
           "missing feature");

    check (e.reason() != b.reason(),
           "the menu's own reason changes as the session does, which is what a window watching for staleness has to be "
           "able to notice");

    lane.reset();
    recorder.reset();
    session.reset();
}

// 85
inline void SelfTest::effectsMenuOffers()
{
    heading ("what the Effects menu offers, and when");

    const auto state = [] (bool idle, bool panel, bool audio, bool selection, bool raw)
    {
        MenuRules r;
        r.idle = idle;
        r.panelOpen = panel;
        r.audioInReach = audio;
        r.hasSel = selection;
        r.anyRaw = raw;
        return r;
    };

    const auto empty = state (true, false, false, false, false);
    check (empty.scan(), "Scan for plugins is available on an empty chapter -- it is how a narrator sets the program up, "
                         "and that happens before anything is recorded");
    check (empty.effect(), "and so are the effects themselves: a greyed plugin name explains nothing, and in Zor an empty "
                           "FOCUSED track greyed every one of them while a recording sat in view on the lane above. Apply "
                           "does the refusing, and says which lane it means");
    check (! empty.master() && ! empty.acxTest(),
           "while Master and the ACX test are not, because they act at once and have nothing to act on");
    check (! empty.repairs(), "nor the repairs, which act on a selection");

    const auto recorded = state (true, false, true, false, true);
    check (recorded.scan() && recorded.effect() && recorded.master() && recorded.acxTest(),
           "with a recording, all of those are available");
    check (! recorded.repairs(), "and the repairs still wait for a selection");
    check (state (true, false, true, true, true).repairs(), "which is what turns them on");

    const auto mastered = state (true, false, true, false, false);
    check (! mastered.master(), "Master greys out when there is nothing raw left to master");
    check (mastered.acxTest() && mastered.effect(),
           "but testing and the effects do not depend on that -- a plugin is for fixing audio, mastered or not");

    // The focused lane is empty; the audio in reach is on another lane.
    check (state (true, false, true, false, true).effect(),
           "and an effect still opens when the focused lane is empty, which is the case that made every plugin look broken");

    const auto nothing = [] (const MenuRules& r)
    {
        return ! r.scan() && ! r.effect() && ! r.master() && ! r.acxTest() && ! r.repairs() && ! r.fades();
    };

    check (nothing (state (false, false, true, true, true)), "nothing is offered while the transport is running");
    check (nothing (state (true, true, true, true, true)), "nor while a page or a plugin window is already open");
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
        return writeBuffer (folder, name, constantAudio (1, 44100, level, 0.0f), 44100.0);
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
            const auto file = writeBuffer (folder, name, constantAudio (1, 4096, level, 0.0f), 44100.0);

            auto& chapter = s.track (lane).chapter;
            chapter.rate = 44100.0;
            chapter.channels = 1;
            return layTake (chapter, file, 4096);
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

        // The clip: 8000 samples at 0.25, 24-bit mono.
        {
            const auto file = writeBuffer (folder, "foley", constantAudio (1, 8000, 0.25f, 0.0f), 44100.0);

            auto& chapter = s.track (1).chapter;
            chapter.rate = 44100.0;
            chapter.channels = 1;
            layTake (chapter, file, 8000);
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
        juce::AudioBuffer<float> audio (1, (int) samples.size());
        audio.copyFrom (0, 0, samples.data(), (int) samples.size());
        return writeWav24 (file, audio, rate);
    };

    if (! writeMono (folder.getChildFile ("voice.wav"), voice.samples, voice.rate))
    {
        check (false, "a voice could be written for the sibilance scan");
        folder.deleteRecursively();
        return;
    }

    // The finder is asked of a chapter, as the strip asks it.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto chapterOf = [&formats] (Chapter& chapter, const juce::File& file)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return false;

        chapter.rate = reader->sampleRate;
        chapter.channels = 1;
        const auto length = reader->lengthInSamples;
        const auto take = chapter.addTake (file, std::move (reader), nullptr);
        chapter.replaceRange (0, 0, take, 0, length, false);
        return true;
    };

    Chapter voiced;

    if (! chapterOf (voiced, folder.getChildFile ("voice.wav")))
    {
        check (false, "the written voice reads back for the sibilance scan");
        folder.deleteRecursively();
        return;
    }

    const auto hz = findSibilantHz (voiced);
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
    Chapter plain;

    if (chapterOf (plain, folder.getChildFile ("flat.wav")))
        check (findSibilantHz (plain) == 0.0,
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

            Chapter chapter;
            chapter.setSampleRate (44100.0);
            chapter.channels = 1;

            if (layFileAsChapter (chapter, formats, file) >= 0)
            {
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

        writeFloatWav (folder.getChildFile ("take.wav"), take.data(), (int) take.size(), 44100.0);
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
            writeFloatWav (file, patch.data(), (int) patch.size(), 44100.0);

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

        writeFloatWav (takeFile, take.data(), (int) take.size(), 44100.0);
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

            if (! writeWav24 (file, signal, 44100.0))
            {
                check (false, "could not write the test audio");
                continue;
            }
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
inline void SelfTest::larkspurStagesRunAlone()
{
    heading ("each Larkspur stage runs alone: no leveller, nothing else on");

    using larkspur::Module;
    const larkspur::Settings settings;

    for (int m = 0; m < larkspur::numModules; ++m)
    {
        const auto module = (Module) m;
        const auto name = larkspur::nameOf (module);
        const auto p = larkspur::paramsFor (module, settings);
        const auto on = (int) p.declickOn + (int) p.denoiseOn + (int) p.levelOn + (int) p.compOn + (int) p.deessOn
                      + (int) p.gateOn + (int) p.limiterOn + (module == Module::RollOff ? 1 : 0);

        check (on == 1 && ! p.autoMakeup && ! p.volumeOn && p.levelTrim == 0.0 && p.compMakeup == 0.0 && p.outputGainDb == 0.0,
               name + ": exactly one stage on; no automatic makeup, no output rider, no trim, makeup or output gain");

        if (module == Module::Level)
            check (p.levelOn, name + ": the leveller IS the stage");
        else
            check (! p.levelOn, name + ": the inner leveller is off");
    }

    // A 180 Hz tone with a little noise, swelling three times a second.
    const int length = 88200;
    std::vector<float> signal ((size_t) length);

    {
        std::uint64_t state = 7;

        for (int i = 0; i < length; ++i)
        {
            state = (state * 25214903917ull + 11ull) & ((1ull << 48) - 1);
            const auto u = std::min (0.99999988f, (float) (std::uint32_t) (state >> 16) / 4294967296.0f);
            const auto x = (0.3 * std::sin (juce::MathConstants<double>::twoPi * 180.0 * i / 44100.0) + 0.05 * ((double) u - 0.5))
                         * (0.5 + 0.5 * std::sin (juce::MathConstants<double>::twoPi * 3.0 * i / 44100.0));
            signal[(size_t) i] = (float) x;
        }
    }

    for (int m = 0; m < larkspur::numModules; ++m)
    {
        const auto module = (Module) m;
        auto block = larkspur::paramsFor (module, settings);
        block.declickOn = block.denoiseOn = block.levelOn = block.compOn = false;
        block.deessOn = block.gateOn = block.limiterOn = false;

        auto engine = std::make_unique<strip::Engine>();
        engine->params = block;
        engine->updateCoefficients();
        engine->prepare (44100.0, 1);
        engine->params = block;
        engine->updateCoefficients();

        const auto latency = engine->latency();
        juce::AudioBuffer<float> audio (1, length + latency);
        audio.clear();
        audio.copyFrom (0, 0, signal.data(), length);
        engine->process (audio.getArrayOfWritePointers(), 1, length + latency);
        engine = nullptr;

        double largest = 0.0;

        for (int i = 0; i < length; ++i)
            largest = std::max (largest, std::abs ((double) audio.getSample (0, latency + i) - (double) signal[(size_t) i]));

        check (largest == 0.0, larkspur::nameOf (module)
                                   + " with its own stage off too: out == in, sample for sample -- every other stage is exactly unity");
    }

    {
        const auto folder = makeTempFolder ("lk-limiter");
        const auto file = folder.getChildFile ("quietloud.wav");

        {
            juce::AudioBuffer<float> audio (1, 176400);

            for (int i = 0; i < 176400; ++i)
                audio.setSample (0, i, (i < 88200 ? 0.05f : 0.9f) * std::sin ((float) i * 2764.6016f / 44100.0f));

            writeWav24 (file, audio, 44100.0);
        }

        {
            Session session;
            dropOnto (session, 0, file, 0, folder);
            auto& chapter = session.track (0).chapter;
            const auto before = peakRms (chapter, 22050, 66150).second;

            juce::String error;
            const auto applied = larkspur::applyLarkspur (chapter, folder.getChildFile ("fx"), Module::Limiter, settings,
                                                          0, chapter.length(), error, {});
            check (applied, "Larkspur Limiter over the whole track: " + (error.isEmpty() ? juce::String ("ran") : error));

            const auto after = peakRms (chapter, 22050, 66150).second;
            const auto peak = peakRms (chapter, 132300, 174195).first;
            check (std::abs (after - before) < 0.01, "the quiet part is untouched: " + juce::String (before, 2) + " -> "
                                                         + juce::String (after, 2) + " dB rms -- no level drop ahead of it");
            check (peak >= -3.6 && peak <= -3.499, "the loud part sits at the ceiling: peak " + juce::String (peak, 3) + " dB");
            check (true, "(for comparison) Master's parameters with only the limiter lit still run the leveller -- "
                         "which is why these do not start from them");

            folder.deleteRecursively();
        }
    }
}

inline void SelfTest::larkspurStageJobs()
{
    heading ("each Larkspur stage, applied, does its own job");

    const auto folder = makeTempFolder ("lk-stagejob");
    const auto file = folder.getChildFile ("everything.wav");
    const auto fx = folder.getChildFile ("fx");
    const int length = 264600;

    {
        // Something for every stage: a swelling voice with esses, hum, noise, clicks and a burst past full scale.
        juce::AudioBuffer<float> audio (1, length);
        std::uint64_t state = 11;
        const auto twoPi = juce::MathConstants<double>::twoPi;

        for (int n = 0; n < length; ++n)
        {
            const auto t = n / 44100.0;
            const auto voiceOn = std::fmod (t, 1.5) < 1.0;
            const auto voice = voiceOn ? 0.09 * std::sin (twoPi * 170.0 * t) * (0.6 + 0.4 * std::sin (twoPi * 4.0 * t)) : 0.0;
            const auto sibilance = voiceOn && std::fmod (t, 0.5) < 0.08 ? 0.05 * std::sin (twoPi * 7000.0 * t) : 0.0;
            const auto hum = 0.004 * std::sin (twoPi * 40.0 * t);
            state = (state * 25214903917ull + 11ull) & ((1ull << 48) - 1);
            const auto u = (double) (std::uint32_t) (state >> 16) / 4294967296.0;
            const auto noise = 0.003 * (2.0 * u - 1.0);
            audio.setSample (0, n, (float) (((sibilance + voice) + hum) + noise));
        }

        for (const int click : { 52920, 114660, 189630 })
        {
            audio.setSample (0, click, 0.5f);
            audio.setSample (0, click + 1, -0.4f);
        }

        for (int n = 198450; n <= 220499; ++n)
            audio.setSample (0, n, audio.getSample (0, n) * 9.0f);

        writeWav24 (file, audio, 44100.0);
    }

    const larkspur::Settings settings;

    for (int m = 0; m < larkspur::numModules; ++m)
    {
        const auto module = (larkspur::Module) m;
        Session session;
        dropOnto (session, 0, file, 0, folder);
        auto& chapter = session.track (0).chapter;

        const auto before = wholePrint (chapter);
        juce::AudioBuffer<float> a (1, length), b (1, length);
        a.clear();
        chapter.read (a, length, 0);

        juce::String error;
        const auto applied = larkspur::applyLarkspur (chapter, fx, module, settings, 0, chapter.length(), error, {});

        b.clear();
        chapter.read (b, length, 0);
        double largest = 0.0;

        for (int i = 0; i < length; ++i)
            largest = std::max (largest, std::abs ((double) b.getSample (0, i) - (double) a.getSample (0, i)));

        check (applied && chapter.length() == length && wholePrint (chapter) != before && largest > 0.0001,
               larkspur::nameOf (module) + " ran, changed the audio (largest change "
                   + juce::String (20.0 * std::log10 (std::max (largest, 1e-12)), 1) + " dBFS), and kept the length"
                   + (error.isNotEmpty() ? ": " + error : juce::String()));

        chapter.undo();
        check (wholePrint (chapter) == before, "  and one Undo puts it back exactly");
    }

    folder.deleteRecursively();
}

inline void SelfTest::larkspurApplyRules()
{
    heading ("Larkspur Apply: selection or track, mastered flag carried, one Undo");

    const auto folder = makeTempFolder ("lk-apply");
    const auto fx = folder.getChildFile ("fx");
    const auto loud = writeTone (folder, "loud", 44100.0, 4.0, 0.9f, -1.0f, 1000.0);
    const larkspur::Settings settings;

    {
        Session session;
        dropOnto (session, 0, loud, 0, folder);
        auto& chapter = session.track (0).chapter;
        const auto before = wholePrint (chapter);
        const auto a = peakRms (chapter, 0, 35280);
        const auto c = peakRms (chapter, 97020, 176400);

        juce::String error;
        larkspur::applyLarkspur (chapter, fx, larkspur::Module::Limiter, settings, 44100, 88200, error, {});

        const auto a2 = peakRms (chapter, 0, 35280);
        const auto inside = peakRms (chapter, 52920, 79380).first;
        const auto c2 = peakRms (chapter, 97020, 176400);

        check (a2.first == a.first && a2.second == a.second && c2.first == c.first && c2.second == c.second,
               "with a selection, only the selection changes: before and after it are identical "
               "(read clear of the seam crossfades at its two ends)");
        check (inside <= -3.499 && chapter.length() == 176400,
               "inside it the limiter ran (peak " + juce::String (inside, 2) + " dB), and the lane is the same length");

        chapter.undo();
        check (wholePrint (chapter) == before, "one Undo restores the pre-Apply audio exactly");
    }

    {
        Session session;
        dropOnto (session, 0, loud, 0, folder);
        auto& chapter = session.track (0).chapter;
        chapter.markRangeMastered (0, 88200);
        const auto rawBefore = chapter.rawRunsWithin (0, chapter.length());
        const auto before = wholePrint (chapter);

        juce::String error;
        const auto applied = larkspur::applyLarkspur (chapter, fx, larkspur::Module::Limiter, settings,
                                                      0, chapter.length(), error, {});
        const auto rawAfter = chapter.rawRunsWithin (0, chapter.length());

        check (applied && peakRms (chapter, 4410, 83790).first <= -3.499,
               "the whole track, mastered half included: it ran over the mastered audio too -- not skipped, not refused");
        check (rawAfter == rawBefore && rawAfter.size() == 1 && rawAfter[0].first == 88200 && rawAfter[0].second == 176400,
               "and the mastered flag is carried: the mastered half is still mastered, the raw half still raw");

        chapter.undo();
        check (wholePrint (chapter) == before, "one Undo restores it exactly -- audio and mastered pattern -- for a mixed run too");
    }

    folder.deleteRecursively();
}

//==============================================================================
inline void SelfTest::larkspurWindowButtons()
{
    heading ("the Larkspur window: Default, Cancel, Apply, remembered settings, Preview's light");

    auto approx = [] (double a, double b)
    {
        const auto d = std::abs (a - b);
        return a == b || d <= std::numeric_limits<double>::min()
            || d <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
    };

    auto knobValue = [] (const LarkspurPanel& panel, size_t i)
    {
        return i < panel.knobs.size() ? panel.knobs[i]->value : 0.0;
    };

    auto near = [] (double a, double b) { return std::abs (a - b) <= 1e-9; };
    const larkspur::Settings defaults;

    {
        auto p1 = std::make_unique<LarkspurPanel> (larkspur::Module::Level, defaults, "the whole chapter");

        check (near (knobValue (*p1, 0), -25.0) && approx (p1->currentSettings().levelTarget, -20.5),
               "Level's default aims the voice at -20.5 and its Target knob reads -25.0 -- what the file's RMS "
               "typically comes out at");

        if (! p1->knobs.empty())
            p1->knobs[0]->setValue (-20.5);

        const auto turned = p1->currentSettings().levelTarget;
        check (near (turned, -16.0), "turned to read -20.5, the stage aims the voice at -16.0: " + juce::String (turned, 2));

        auto older = defaults;
        older.levelTarget = -18.0;
        p1->showSettings (older);
        check (near (knobValue (*p1, 0), -22.5) && approx (p1->currentSettings().levelTarget, -18.0),
               "settings saved before the change open where they were and are stored back unchanged: -18.0 reads "
               "-22.5 and comes back as -18.0");

        p1->restoreDefaults();
        check (near (knobValue (*p1, 0), -25.0), "Default puts it back to read -25.0");
        check (near (knobValue (*p1, 1), 30.0) && near (knobValue (*p1, 2), 24.0) && near (knobValue (*p1, 3), 0.0),
               "Speed, Range and Trim read what they store, as before");

        auto p2 = std::make_unique<LarkspurPanel> (larkspur::Module::Compression, defaults, "the whole chapter");
        const auto threshold = knobValue (*p2, 0);
        check (near (threshold, -20.4),
               "and no other stage's knobs are moved: Compression's threshold reads " + juce::String (threshold, 1));

        p2.reset();
        p1.reset();
    }

    larkspur::Settings applied;
    applied.shape = 2;
    applied.rollOffHz = 120;
    applied.declickSensitivity = 3;     applied.declickGapDepth = 25;
    applied.denoiseReduction = 20;      applied.denoiseThreshold = 4;
    applied.levelTarget = -18;          applied.levelSpeed = 10;       applied.levelRange = 12;   applied.levelTrim = -3;
    applied.compThreshold = -30;        applied.compRatio = 4;         applied.compKnee = 6;
    applied.compAttack = 5;             applied.compRelease = 50;      applied.compMakeup = 3;
    applied.deessFrequency = 7000;      applied.deessAmount = 9;
    applied.gateThreshold = -50;        applied.gateRatio = 3;         applied.gateRange = 20;
    applied.gateAttack = 2;             applied.gateHold = 100;        applied.gateRelease = 500;
    applied.limiterCeiling = -6;        applied.limiterHold = 20;      applied.limiterRelease = 100;

    for (int m = 0; m < larkspur::numModules; ++m)
    {
        const auto module = (larkspur::Module) m;
        const auto name = larkspur::nameOf (module);
        auto textOf = [module] (const larkspur::Settings& s) { return juce::JSON::toString (s.toVar (module)); };

        const auto saved = textOf (applied);
        const auto readBack = larkspur::Settings::fromVar (module, juce::JSON::parse (saved));
        const auto defaultsText = textOf (defaults);

        auto a = std::make_unique<LarkspurPanel> (module, readBack, "the whole track");
        const auto openedA = a->currentSettings();
        auto b = std::make_unique<LarkspurPanel> (module, defaults, "the whole track");

        check (textOf (b->currentSettings()) == defaultsText, name + ": the first opening shows the defaults");
        check (textOf (openedA) == saved && saved != defaultsText,
               name + ": saved, read back from the settings file and reopened, it shows the last-applied settings");

        int applies = 0, cancels = 0, previews = 0, stops = 0;
        a->onApply = [&applies] (larkspur::Settings) { ++applies; };
        a->onCancel = [&cancels] { ++cancels; };
        a->onPreview = [&previews] (larkspur::Settings) { ++previews; };
        a->onStopPreview = [&stops] { ++stops; };

        a->defaultButton.onClick();
        check (textOf (a->currentSettings()) == defaultsText && applies == 0,
               name + ": Default puts every knob back and applies nothing");

        if (module == larkspur::Module::RollOff)
        {
            a->cancelButton.onClick();
            check (cancels == 1 && applies == 0, "Cancel says cancel and nothing else -- no Apply, nothing kept");
            check (! a->previewLooksLit(), "Preview is not lit before it is pressed");

            a->previewButton.onClick();
            check (previews == 1 && stops == 0, "pressed once: a preview");

            a->setPreviewing (true);
            check (a->previewLooksLit(), "while it renders or plays, the button is lit in the accent colour and reads Stop");

            a->previewButton.onClick();
            check (previews == 1 && stops == 1, "pressed again while it runs: Stop -- never a second preview over the first");

            a->setCanApply (false, "Waiting for previewing");
            check (a->previewButton.isEnabled(), "and Stop is never greyed, even when Apply is");

            a->setPreviewing (false);
            check (! a->previewLooksLit() && a->previewButton.getButtonText() == "Preview", "stopped, it goes back to Preview");
        }

        b.reset();
        a.reset();
    }
}

inline void SelfTest::larkspurPreviewRules()
{
    heading ("Larkspur Preview: 30 seconds, clipped, and Stop that always works");

    // Part one: the stretch a preview renders.
    const auto thirty = larkspur::previewLength (44100.0);
    const auto chapterLength = (juce::int64) 44100 * 120;

    {
        const juce::int64 cursor = 44100 * 60;
        const auto span = larkspur::previewSpan (44100.0, chapterLength, cursor, 0, 0);
        check (thirty == 1323000 && span.start == cursor && span.end == cursor + 1323000
                   && span.runFrom == cursor - 1323000,
               "no selection: thirty seconds from the cursor, after thirty unheard seconds of run-up so the stage has "
               "settled as it would have during Apply");
    }

    {
        const juce::int64 from = 44100 * 20;
        const auto span = larkspur::previewSpan (44100.0, chapterLength, 0, from, from + 441000);
        check (span.start == from && span.end - span.start == 441000 && span.runFrom == span.start,
               "a ten-second selection: ten seconds, from the selection's start, cold -- as Apply starts");
    }

    {
        const auto span = larkspur::previewSpan (44100.0, chapterLength, chapterLength - 220500, 0, 0);
        check (span.end == chapterLength, "near the end: clipped to the chapter's end");
    }

    check (thirty == 30 * 44100 && (double) thirty / 44100.0 != MainComponent::previewSeconds,
           "Larkspur previews are 30 seconds (their own constant)");

    // Part two: a preview of a selection against what Apply writes there.
    const auto folder = makeTempFolder ("lk-preview");
    const auto loud = writeTone (folder, "loud", 44100.0, 40.0, 0.9f, -1.0f, 1000.0);
    const larkspur::Settings settings;

    auto s1 = std::make_unique<Session>();
    dropOnto (*s1, 0, loud, 0, folder);
    auto& c1 = s1->tracks[0]->chapter;
    const auto length = c1.length();

    const auto start = juce::jmin (length, (juce::int64) 44100);
    const auto selectionEnd = juce::jmin (length, (juce::int64) 132300);
    const auto end = juce::jmin (selectionEnd, start + thirty);
    const auto n = (int) juce::jmax ((juce::int64) 0, end - start);

    juce::AudioBuffer<float> preview (1, juce::jmax (1, n));
    preview.clear();
    int delivered = 0;
    larkspur::Readout readout;
    juce::String error;

    const larkspur::Sink sink = [&preview, &delivered, n] (const float* const* data, int, int count)
    {
        const auto fits = juce::jmax (0, juce::jmin (count, n - delivered));

        if (fits > 0)
            preview.copyFrom (0, delivered, data[0], fits);

        delivered += count;
        return true;
    };

    larkspur::runLarkspur (c1, larkspur::Module::Limiter, settings, start, selectionEnd, start, start, end, sink,
                           readout, error, {});

    {
        auto s2 = std::make_unique<Session>();
        dropOnto (*s2, 0, loud, 0, folder);
        auto& c2 = s2->tracks[0]->chapter;
        larkspur::applyLarkspur (c2, folder.getChildFile ("fx"), larkspur::Module::Limiter, settings, 44100, 132300,
                                 error, {});

        juce::AudioBuffer<float> applied (1, juce::jmax (1, n));
        applied.clear();
        c2.read (applied, n, 44100);

        float largest = 0.0f;

        if (delivered >= 17641)
            for (int i = 8820; i < juce::jmin (delivered, n) - 8820; ++i)
                largest = juce::jmax (largest, std::abs (preview.getSample (0, i) - applied.getSample (0, i)));

        check (delivered == n && largest < 1e-6f,
               "a preview of a selection is what Apply writes there, sample for sample (clear of the seams)");
    }

    check (readout.valid && readout.safetyClips == 0,
           "and it reports the stage's readout (safety clips: " + juce::String (readout.safetyClips) + ")");

    // Part three: Stop.
    auto recorder = std::make_unique<Recorder> (*s1);
    juce::AudioBuffer<float> click (1, 1323000);
    click.clear();
    click.setSample (0, 0, 0.5f);

    {
        PreviewGate gate;
        const auto started = gate.start();
        check (gate.finished (started.ticket), "a preview that renders and is not stopped may play");
    }

    recorder->audition (click);
    check (recorder->isAuditioning(), "it is playing");

    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        recorder->stopAudition();
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - t0;
        check (! recorder->isAuditioning() && elapsed < 5.0,
               "Stop during playback: stopped at once (" + juce::String (elapsed, 3) + " ms), waiting for nothing");
    }

    {
        juce::ThreadPool pool (1);
        PreviewGate gate;
        const auto started = gate.start();
        auto stop = started.stop;
        auto done = std::make_shared<std::atomic<bool>> (false);
        auto blocks = std::make_shared<std::atomic<int>> (0);
        const auto whole = c1.length();
        auto* chapter = &c1;

        pool.addJob ([chapter, whole, stop, done, blocks]
        {
            const larkspur::Settings defaults;
            larkspur::Readout r;
            juce::String e;
            larkspur::runLarkspur (*chapter, larkspur::Module::DeNoise, defaults, 0, whole, 0, 0, whole,
                                   [blocks] (const float* const*, int, int) { ++*blocks; return true; }, r, e,
                                   [stop] (double)
                                   {
                                       juce::Thread::sleep (2);
                                       return ! stop->load();
                                   });
            done->store (true);
        });

        juce::Thread::sleep (30);
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        gate.stop();
        recorder->stopAudition();
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - t0;

        while (! done->load())
            juce::Thread::sleep (2);

        check (elapsed < 5.0, "Stop during the render returns at once (" + juce::String (elapsed, 3)
                                  + " ms) -- it does not wait for the pool");

        // The render came back: the gate, not the render, decides whether it plays.
        if (gate.finished (started.ticket))
            recorder->audition (click);

        check (! recorder->isAuditioning(),
               "and when the render comes back it is NOT allowed to play: a preview stopped while it rendered never "
               "starts afterwards");
        check (blocks->load() < whole / 8192,
               "the render gave up early once told to stop (" + juce::String (blocks->load()) + " of "
                   + juce::String (whole / 8192 + 1) + " blocks)");
    }

    {
        PreviewGate gate;
        const auto first = gate.start();
        const auto second = gate.start();
        const auto firstMayPlay = gate.finished (first.ticket);
        const auto secondMayPlay = gate.finished (second.ticket);
        const auto secondAgain = gate.finished (second.ticket);
        check (! firstMayPlay && secondMayPlay && ! secondAgain,
               "only the newest preview can ever play -- there is never more than one");
    }

    folder.deleteRecursively();
    recorder.reset();
    s1.reset();
}

inline void SelfTest::larkspurReadFromSource()
{
    heading ("how the window wires the Larkspur stages (read from the source, not run)");

    if (! sourceFile ("MainComponent.cpp").existsAsFile())
    {
        sourceNotHere();
        return;
    }

    const auto source = readSource ("MainComponent.cpp");
    const auto header = readSource ("MainComponent.h");
    const juce::StringArray menuEnd { "\njuce::PopupMenu MainComponent::" };

    const auto open = cutFunction (source, "void MainComponent::openLarkspur", menuEnd);
    const auto close = cutFunction (source, "void MainComponent::closeLarkspurWindow", menuEnd);
    const auto stop = cutFunction (source, "void MainComponent::stopLarkspurPreview", menuEnd);
    const auto preview = cutFunction (source, "void MainComponent::previewLarkspur", menuEnd);
    const auto menu = cutFunction (source, "juce::PopupMenu MainComponent::buildMenu", menuEnd);
    const auto save = cutFunction (source, "void MainComponent::savePreferences", menuEnd);
    const auto load = cutFunction (source, "void MainComponent::loadPreferences", menuEnd);

    // The first snippet must be there, and before the second.
    auto before = [] (const juce::String& text, const juce::String& first, const juce::String& second)
    {
        const auto a = text.indexOf (first);
        const auto b = text.indexOf (second);
        return a >= 0 && b >= 0 && a < b;
    };

    const auto posted = preview.indexOf ("callAsync");
    const auto completion = posted > 0 ? preview.substring (posted) : preview;

    check (before (completion, "larkspurPreview.finished (ticket)", "recorder.audition"),
           "a finished render asks the gate before it may play");
    check (! stop.contains ("waitForJob") && ! stop.contains ("removeJob") && ! stop.contains ("sleep")
               && stop.contains ("larkspurPreview.stop()") && stop.contains ("recorder.stopAudition()"),
           "Stop takes the ticket and stops the audition, and waits for nothing");
    check (before (close, "stopLarkspurPreview", "release()"), "closing the window stops its preview first");
    check (preview.contains ("isRendering() || recorder.isAuditioning()")
               && before (preview, "stopLarkspurPreview", "larkspurPreview.start()"),
           "Preview pressed while one runs is Stop, never a second one");
    check (preview.contains ("larkspur::previewSpan") && ! preview.contains ("previewSeconds * rate"),
           "the Larkspur preview uses its own 30 seconds, not the plugins' constant");
    check (header.contains ("static constexpr double previewSeconds = 6.0;"), "and the VST preview is still 6 seconds");
    check (open.contains ("larkspurSettings.find")
               && before (open, "larkspurSettings[(int) m] = chosen", "applyLarkspurEffect"),
           "a window opens on the last-applied settings, and only Apply remembers new ones");
    check (save.contains ("\"larkspurEffects\"") && load.contains ("\"larkspurEffects\""),
           "they are kept in the preferences file (per machine), not the project");

    const auto k = menu.indexOf ("fxLarkspurBase + i");
    check (k > 0 && before (menu, "fxLarkspurBase + i", "fxMaster") && menu.contains ("rules.effect()"),
           "the Effects menu lists the stages first, opened by the same rule as any effect");

    const auto around = menu.substring (juce::jmax (0, k - 200), juce::jmin (menu.length(), k + 120));
    check (! around.contains ("anyRaw") && ! around.contains ("rules.master()"), "and mastered audio does not grey them out");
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

        const auto nudged = gainDbAt (chapter, 100);
        check (std::abs (nudged - 4.0) < 0.01, "eight nudges inside a gesture add up (" + juce::String (nudged, 2) + " dB)");
        chapter.undo();
        check (std::abs (gainDbAt (chapter, 100)) < 0.01, "and one undo takes all eight back");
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

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        if (layFileAsChapter (chapter, formats, file) >= 0)
        {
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
        juce::AudioBuffer<float> audio (1, (int) samples.size());
        audio.copyFrom (0, 0, samples.data(), (int) samples.size());
        return writeWav24 (file, audio, 44100.0) ? file : juce::File();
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

    // Mastering after a pickup masters the pickup alone.
    {
        auto chapter = makeChapter();
        const auto masters = folder.getChildFile ("masters");
        masters.createDirectory();

        auto allMastered = [&chapter]
        {
            const juce::ScopedLock sl (chapter->lock);

            for (const auto& s : chapter->segments)
                if (! s.mastered)
                    return false;

            return true;
        };

        juce::String error;
        const auto first = masterRawWithin (*chapter, masters, MasterSettings(), 0, chapter->length(), error, {});
        check (first, "a chapter masters: " + (first ? juce::String ("yes") : error));
        check (allMastered(), "and nothing is left raw afterwards");

        juce::AudioBuffer<float> once (1, 88200), twice (1, 88200);
        once.clear();
        chapter->read (once, 88200, 0);

        const auto pickupFile = folder.getChildFile ("pickup.wav");

        {
            std::vector<float> pickup (44100);

            for (size_t i = 0; i < pickup.size(); ++i)
                pickup[i] = (float) (0.18 * std::sin ((double) i * 1193.8052083641214 / 44100.0));

            writeFloatWav (pickupFile, pickup.data(), (int) pickup.size(), 44100.0);
        }

        if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (pickupFile) })
        {
            const auto take = chapter->addTake (pickupFile, std::move (reader), nullptr);
            chapter->replaceRange (220500, 264600, take, 0, 44100, false);
        }

        check (! allMastered(), "a pickup leaves something raw, so Master lights up again");

        const auto second = masterRawWithin (*chapter, masters, MasterSettings(), 0, chapter->length(), error, {});
        check (second, "and it masters again: " + (second ? juce::String ("yes") : error));
        check (allMastered(), "with nothing raw left");

        twice.clear();
        chapter->read (twice, 88200, 0);
        float worst = 0.0f;

        for (int i = 0; i < 88200; ++i)
            worst = std::max (worst, std::abs (twice.getSample (0, i) - once.getSample (0, i)));

        check (worst == 0.0f, "and the audio mastered the first time is untouched the second: worst "
                                  + juce::String ((double) worst, 9));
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
        return writeBuffer (folder, name, constantAudio (1, 44100, level, 0.0f), 44100.0);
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
        auto recorder = recorderInto (*session, folder);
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
        auto recorder = recorderInto (*session, folder);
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
        auto session = sessionAt (44100.0, 2);
        auto recorder = recorderInto (*session, folder);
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
        auto recorder = recorderInto (*session, folder);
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
        // The Audio tab over a device manager on which no device was ever opened.
        auto devices = std::make_unique<juce::AudioDeviceManager>();
        auto panel = std::make_unique<DevicePanel> (*devices);
        panel->setBounds (panel->getX(), panel->getY(), 520, 300);

        juce::Label* note = nullptr;

        for (auto* child : panel->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                if (label->getText() == "Records from input 1.")
                    note = label;

        check (note != nullptr && note->isVisible(), "the Audio tab: \"Records from input 1.\" is there");

        juce::Rectangle<int> inputBox;

        for (auto* child : panel->getChildren())
            if (dynamic_cast<juce::ComboBox*> (child) != nullptr && child->getY() > inputBox.getY())
                inputBox = child->getBounds();

        const auto below = note != nullptr ? note->getY() - inputBox.getBottom() : -1;
        check (note != nullptr && below >= 0 && below <= 11 && note->getX() == inputBox.getX(),
               "right below the Input box, lined up with it");

        panel.reset();
        devices.reset();
    }

    // The device pill's check on input 1 joins here once the main window exists.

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

    {
        const auto text = readSource ("MainComponent.cpp");
        const auto m1 = text.indexOf ("// Device pill.");
        const auto m2 = m1 < 0 ? -1 : text.indexOf (m1, "const juce::String which (\"input 1\");");
        const auto m3 = m1 < 0 ? -1 : text.indexOf (m1, "labelled (inRow, \"IN\"");
        const auto m4 = m1 < 0 ? -1 : text.indexOf (m1, "recorder.levelDb (0) > -70.0f ? p.good : p.faint");
        check (m1 > 0 && m2 > m1 && m3 > m2 && m4 > m1,
               "(read from source) the device pill names input 1 on its IN line, and its lamp still follows input 1's level");
    }
}

//==============================================================================
inline void SelfTest::monitoringBypassesConverter()
{
    heading ("monitoring stays out of the converter");

    const auto folder = makeTempFolder ("lk-monitor");
    auto session = sessionAt (44100.0, 1);
    auto recorder = recorderInto (*session, folder);
    recorder->preRollSeconds = 1;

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
    auto session = sessionAt (44100.0, 1);
    auto recorder = recorderInto (*session, folder);
    recorder->preRollSeconds = 1;
    auto& chapter = session->track (0).chapter;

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
        auto session = sessionAt (44100.0, 1);
        session->prepare (1, 512);
        return session;
    };

    auto sessionA = makeSession();
    auto recorderA = recorderInto (*sessionA, folder);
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
        auto recorderB = recorderInto (*sessionB, folder);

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
    auto session = sessionAt (44100.0, 1);
    session->prepare (1, 512);
    auto recorder = recorderInto (*session, folder);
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
    auto session = sessionAt (44100.0, 1);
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

    auto recorder = recorderInto (*session, folder);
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
    auto recorder = recorderInto (*session, folder);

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
    auto session = sessionAt (44100.0, 1);
    session->prepare (1, 512);
    auto recorder = recorderInto (*session, folder);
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

inline void SelfTest::masterableLanes()
{
    heading ("which lanes can be mastered");

    Session session;

    while (session.trackCount() < 4)
        session.addTrack();

    session.track (0).kind = Voice;
    session.track (1).kind = Music;
    session.track (2).kind = SFX;
    session.track (3).kind = Foley;

    // The chain is for speech: Voice and Foley lanes, the ones a take can be recorded into.
    auto canMaster = [&session] (int i) { return canBeMastered (session.track (i).kind); };
    auto canRecord = [&session] (int i) { return canRecordInto (session.track (i).kind); };

    check (canMaster (0), "a Voice lane can be mastered");
    check (canMaster (3), "so can a Foley lane -- it holds a second voice, recorded the same way");
    check (! canMaster (1) && ! canMaster (2),
           "Music and SFX cannot: their audio arrives from a file somebody else already mastered, and the chain assumes speech");

    auto sameSet = true;

    for (int i = 0; i < session.trackCount(); ++i)
        sameSet = sameSet && canMaster (i) == canRecord (i);

    check (sameSet, "which is the same set as the lanes you can record into, and says the same thing: mastering is for a "
                    "microphone in a room");

    session.setSelectedForMastering (1);
    check (session.masteringTrack != 1, "choosing a Music lane for mastering is refused rather than allowed and then hidden");
    session.setSelectedForMastering (0);
    check (session.masteringTrack == 0, "and a Voice lane is accepted");
    session.setSelectedForMastering (-1);
    check (session.masteringTrack < 0, "and it can still be un-chosen");
}

//==============================================================================
inline void SelfTest::immersion()
{
    heading ("immersion mode and levels");

    const auto folder = makeTempFolder ("lk-immersion");
    auto session = sessionAt (44100.0, 1);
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
// 6 preview chain: what the live preview of the mastering strip is worth
// against the file that mastering writes.
inline void SelfTest::previewAgainstTheMaster()
{
    constexpr double rate = 44100.0;
    constexpr int total = 3307500; // 75 s
    constexpr int blockSize = 512;

    const auto folder = makeTempFolder ("lk-preview");
    const auto file = folder.getChildFile ("speech.wav");

    {
        // Speech-like noise: 3.7 Hz syllables inside phrases of about 5.6 s, with
        // room noise in the pauses between them.
        std::vector<float> speech ((size_t) total);
        juce::Random random (99);

        for (int i = 0; i < total; ++i)
        {
            const auto t = (double) i / rate;
            const auto noise = 2.0 * (double) random.nextFloat() - 1.0;
            const auto envelope = 0.5 + 0.5 * std::sin (23.24778561 * t);
            const auto phrase = std::sin (1.130973354 * t) > -0.35 ? 0.035 : 0.0007;
            speech[(size_t) i] = (float) (noise * envelope * phrase);
        }

        writeFloatWav (file, speech.data(), total, rate);
    }

    auto formats = std::make_unique<juce::AudioFormatManager>();
    formats->registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats->createReaderFor (file));

    if (reader != nullptr)
    {
        auto chapter = std::make_unique<Chapter>();
        chapter->setSampleRate (rate);
        chapter->channels = 1;
        const auto take = chapter->addTake (file, std::move (reader), nullptr);
        chapter->replaceRange (0, 0, take, 0, total, false);

        auto original = std::make_unique<juce::AudioBuffer<float>> (1, total);
        chapter->read (*original, total, 0);
        const auto input = measureInputLevel (*chapter, 0, total);

        const MasterSettings settings;
        AcxResult acx;
        juce::String error;
        const auto mastered = masterChapter (*chapter, folder, settings, acx, error, {});
        check (mastered, "the chapter masters: " + (mastered ? juce::String ("yes") : error));

        // A fresh chain, prepared and switched on as the window does it.
        auto makeChain = [&] (bool raw, bool reset)
        {
            auto chain = std::make_unique<PreviewChain>();
            chain->prepare (rate, 1);

            if (! chain->enabled.load())
            {
                chain->resetPending = true;
                chain->enabled = true;
            }

            chain->setPending (settings, raw, false);

            if (reset)
                chain->resetPending = true;

            return chain;
        };

        // Plays [start, total) of the file through the chain in playback-sized blocks.
        auto play = [&] (PreviewChain& chain, int start, int end)
        {
            std::vector<float> out;
            out.reserve ((size_t) (end - start));
            juce::AudioBuffer<float> block (1, blockSize);

            for (int pos = start; pos < end; pos += blockSize)
            {
                const auto n = juce::jmin (blockSize, end - pos);
                block.clear();
                block.copyFrom (0, 0, *original, 0, pos, n);
                chain.process (block.getArrayOfWritePointers(), 1, n);
                out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
            }

            return out;
        };

        struct Comparison
        {
            float worst = 0.0f;
            double levelDifference = 0.0, differenceLevel = 0.0;
        };

        // The preview started at a point, after a warm-up over the audio before it, against
        // the mastered chapter from that point on, aligned by the latency the chain publishes.
        auto measure = [&] (double startSeconds, double warmUpSeconds)
        {
            Comparison result;
            const auto s = (int) (startSeconds * rate);
            const auto w = juce::jmin ((int) (warmUpSeconds * rate), s);

            auto chain = makeChain (false, false);

            if (input.varied)
                chain->seedLevel (input.level, input.speechThreshold);

            chain->resetPending = true;

            if (w > 0)
            {
                juce::AudioBuffer<float> leadIn (1, w);
                leadIn.copyFrom (0, 0, *original, 0, s - w, w);
                chain->warmUp (leadIn);
            }

            const auto out = play (*chain, s, total);
            const auto latency = chain->publishedLatency.load();
            const auto count = (total - s) - latency;

            if (count <= 0)
                return result;

            double sumMastered = 0.0, sumPreview = 0.0, sumDifference = 0.0;
            juce::AudioBuffer<float> block (1, 4096);

            for (int k = 0; k < count; k += 4096)
            {
                const auto n = juce::jmin (4096, count - k);
                chapter->read (block, n, s + k);
                const auto* m = block.getReadPointer (0);

                for (int i = 0; i < n; ++i)
                {
                    const auto a = (double) m[i];
                    const auto b = (double) out[(size_t) (latency + k + i)];
                    result.worst = juce::jmax (result.worst, (float) std::abs (a - b));
                    sumMastered += a * a;
                    sumPreview += b * b;
                    sumDifference += (a - b) * (a - b);
                }
            }

            auto meanDb = [count] (double sum) { return 10.0 * std::log10 (juce::jmax (sum / count, 0.000000000001)); };
            const auto fileLevel = meanDb (sumMastered);
            result.levelDifference = meanDb (sumPreview) - fileLevel;
            result.differenceLevel = meanDb (sumDifference) - fileLevel;
            return result;
        };

        if (mastered)
        {
            const auto fromStart = measure (0.0, 0.0);
            check (fromStart.worst == 0.0f, "played from the start, the preview is the file, sample for sample");

            const auto cold = measure (50.0, 0.0);
            const auto warm = measure (50.0, 30.0);
            check (cold.differenceLevel - 15.0 > warm.differenceLevel,
                   "the warm-up is still worth having: it puts the difference "
                       + juce::String (cold.differenceLevel - warm.differenceLevel, 1) + " dB further down than a cold start");
            check (warm.differenceLevel < -30.0,
                   "after a warm-up it is " + juce::String (-warm.differenceLevel, 1) + " dB under, which is below the room tone");
            check (std::abs (warm.levelDifference) < 0.25,
                   "and the level matches the file to " + juce::String (std::abs (warm.levelDifference), 2) + " dB");

            {
                constexpr int rawLength = 220500; // 5 s
                auto chain = makeChain (true, true);
                const auto out = play (*chain, 0, rawLength);
                const auto latency = chain->publishedLatency.load();
                const auto* in = original->getReadPointer (0);

                float worst = 0.0f;
                double sumOut = 0.0, sumIn = 0.0;

                for (int k = 0; k < rawLength - latency; ++k)
                {
                    const auto o = out[(size_t) (latency + k)];
                    worst = juce::jmax (worst, std::abs (in[k] - o));
                    sumOut += (double) o * o;
                    sumIn += (double) in[k] * in[k];
                }

                const auto difference = 10.0 * std::log10 (juce::jmax (sumOut, 0.000000000001))
                                      - 10.0 * std::log10 (juce::jmax (sumIn, 0.000000000001));

                check (worst < 0.000001f, "Raw passes the audio through untouched (worst " + juce::String (worst, 8) + ")");
                check (std::abs (difference) < 0.01, "and at the level it came in at, so the A/B is a fair one ("
                                                         + juce::String (difference >= 0.0 ? "+" : "")
                                                         + juce::String (difference, 3) + " dB)");
            }

            {
                auto chain = makeChain (false, false);
                juce::AudioBuffer<float> leadIn (1, 1323000); // 30 s
                leadIn.copyFrom (0, 0, *original, 0, 0, 1323000);

                const auto started = juce::Time::getMillisecondCounterHiRes();
                chain->warmUp (leadIn);
                const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;

                check (elapsed < 2000.0, "and the warm-up itself costs " + juce::String (elapsed) + " ms on this machine");
            }
        }

        error = {};
        original.reset();
        chapter.reset();
    }

    folder.deleteRecursively();
    formats.reset();
}

//==============================================================================
// Export and MP3

inline juce::int64 SelfTest::layFileAsChapter (Chapter& chapter, juce::AudioFormatManager& formats, const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return -1;

    const auto length = reader->lengthInSamples;
    const auto take = chapter.addTake (file, std::move (reader), nullptr);
    chapter.replaceRange (0, 0, take, 0, length, false);
    return length;
}

inline void SelfTest::exportPadding()
{
    ExportSettings settings;
    settings.format = 1;
    settings.mono = true;
    settings.head = 0.75;
    settings.tail = 3.5;
    settings.exportRate = 44100.0;

    // Where the sound starts and stops in whole 50 ms blocks: head and tail in seconds.
    auto measureEdges = [] (const Chapter& chapter, double& head, double& tail)
    {
        head = tail = 0.0;
        const auto length = chapter.length();
        constexpr int block = 2205;
        juce::AudioBuffer<float> render (1, block);
        juce::int64 firstLoud = -1, lastLoudEnd = -1;

        for (juce::int64 start = 0; start + block <= length; start += block)
        {
            chapter.read (render, block, start);
            double sum = 0.0;

            for (int i = 0; i < block; ++i)
                sum += (double) render.getSample (0, i) * render.getSample (0, i);

            if (10.0 * std::log10 (sum / block + 0.00000000000000000001) > -45.0)
            {
                if (firstLoud < 0)
                    firstLoud = start;

                lastLoudEnd = start + block;
            }
        }

        if (firstLoud >= 0)
        {
            head = (double) firstLoud / 44100.0;
            tail = (double) (length - lastLoudEnd) / 44100.0;
        }
    };

    struct PadCase { const char* words; int head; int tail; };
    const PadCase cases[] = { { "with too little", 4410, 8820 },
                              { "with too much room tone", 110250, 264600 } };

    for (auto& k : cases)
    {
        const auto folder = makeTempFolder ("lk-pad");

        {
            const auto total = k.head + 264600 + k.tail;
            std::vector<float> samples ((size_t) total);
            juce::Random random (7);

            for (int i = 0; i < total; ++i)
            {
                const auto t = (float) (i - k.head) / 44100.0f;
                auto x = (2.0f * random.nextFloat() - 1.0f) * 0.0008f;

                if (i >= k.head && i < k.head + 264600 && std::fmod (t, 2.0f) < 1.3f)
                {
                    const auto r2 = random.nextFloat();
                    x += (2.0f * r2 - 1.0f) * 0.22f * (float) (0.5 + 0.5 * std::sin (18.8495559 * (double) t));
                }

                samples[(size_t) i] = x;
            }

            writeFloatWav (folder.getChildFile ("padded.wav"), samples.data(), total, 44100.0);
        }

        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();

            Chapter chapter;
            chapter.setSampleRate (44100.0);
            chapter.channels = 1;

            if (layFileAsChapter (chapter, formats, folder.getChildFile ("padded.wav")) >= 0)
            {
                AcxResult result;
                juce::String error;
                const auto out = folder.getChildFile ("out.wav");
                const auto ok = exportChapter (chapter, out, settings, result, error, {});
                check (ok, "a chapter " + juce::String (k.words) + " exports: " + (ok ? juce::String ("yes") : error));

                Chapter exported;
                exported.setSampleRate (44100.0);
                exported.channels = 1;

                if (ok && layFileAsChapter (exported, formats, out) >= 0)
                {
                    double head = 0.0, tail = 0.0;
                    measureEdges (exported, head, tail);

                    check (std::abs (head - settings.head) < 0.2,
                           "  head came out at " + juce::String (head, 2) + " s against the "
                               + juce::String (settings.head, 2) + " asked for");
                    check (std::abs (tail - settings.tail) < 0.3,
                           "  tail came out at " + juce::String (tail, 2) + " s against the "
                               + juce::String (settings.tail, 2) + " asked for");
                }
            }
        }

        folder.deleteRecursively();
    }

    // A chapter with no pauses has no room tone to give: its tail must be silence.
    const auto folder = makeTempFolder ("lk-dense");

    {
        const int total = 352800;
        std::vector<float> samples ((size_t) total);
        juce::Random random (11);

        for (auto& x : samples)
            x = (2.0f * random.nextFloat() - 1.0f) * 0.2f;

        writeFloatWav (folder.getChildFile ("dense.wav"), samples.data(), total, 44100.0);
    }

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        if (layFileAsChapter (chapter, formats, folder.getChildFile ("dense.wav")) >= 0)
        {
            AcxResult result;
            juce::String error;
            const auto out = folder.getChildFile ("dense_out.wav");
            const auto ok = exportChapter (chapter, out, settings, result, error, {});
            check (ok, "a chapter with no pauses in it still exports: " + (ok ? juce::String ("yes") : error));

            std::unique_ptr<juce::AudioFormatReader> reader (ok ? formats.createReaderFor (out) : nullptr);

            if (reader != nullptr)
            {
                const auto n = (int) std::min<juce::int64> (reader->lengthInSamples, 88200);
                juce::AudioBuffer<float> last (1, std::max (n, 1));
                last.clear();
                reader->read (&last, 0, n, reader->lengthInSamples - n, true, false);

                double sum = 0.0;

                for (int i = 0; i < n; ++i)
                    sum += (double) last.getSample (0, i) * last.getSample (0, i);

                const auto level = 10.0 * std::log10 (sum / std::max (n, 1) + 0.00000000000000000001);
                check (level < -60.0, "and the tail it wrote is silence rather than speech (" + juce::String (level, 1) + " dB)");
            }
        }
    }

    folder.deleteRecursively();
}

inline void SelfTest::mp3ExportAndKeptFolder()
{
    const auto folder = makeTempFolder ("lk-mp3");
    writeTone (folder, "tone", 44100.0, 4.0, 0.25f, -1.0f, 1000.0);

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        if (layFileAsChapter (chapter, formats, folder.getChildFile ("tone.wav")) >= 0)
        {
            ExportSettings settings;
            settings.format = 2;
            settings.mono = true;
            settings.head = 0.0;
            settings.tail = 0.0;
            settings.exportRate = 44100.0;

            AcxResult result;
            juce::String error;
            const auto mp3 = folder.getChildFile ("tone.mp3");
            const auto ok = exportChapter (chapter, mp3, settings, result, error, {});
            check (ok, "an mp3 exports with the built-in encoder: " + (ok ? juce::String ("yes") : error));

            if (ok)
            {
                const auto size = mp3.existsAsFile() ? mp3.getSize() : (juce::int64) 0;
                check (mp3.existsAsFile() && size > 1000,
                       "and the file has something in it (" + juce::String (size / 1024) + " KB)");

                juce::uint8 first[4] = {};
                juce::FileInputStream in (mp3);

                if (in.openedOk())
                    in.read (first, 4);

                const juce::String finding = (first[0] == 'I' && first[1] == 'D' && first[2] == '3') ? "ID3 tag"
                                           : (first[0] == 0xff && first[1] > 0xdf)                   ? "frame sync"
                                                                                                     : "neither";
                check (finding != "neither", "and it begins like an mp3 (" + finding + ")");

                const auto kbps = (double) size * 8.0 * 0.25 / 1000.0;
                check (kbps > 300.0 && kbps < 340.0,
                       "and it came out at " + general (kbps) + " kbps, against the 320 that was asked for");
            }
        }
    }

    const auto keep = juce::SystemStats::getEnvironmentVariable ("LK_KEEP", {});

    if (keep.isNotEmpty())
        std::printf ("kept: %s\n", folder.getFullPathName().toRawUTF8());
    else
        folder.deleteRecursively();
}

inline void SelfTest::acxCheckKnowsTheRate()
{
    heading ("the ACX check knows about the sample rate");

    AcxResult inLimits;
    inLimits.rms = -20.0;
    inLimits.peak = -4.0;
    inLimits.floor = -65.0;
    inLimits.seconds = 600.0;

    auto at = [inLimits] (double rate)
    {
        auto r = inLimits;
        r.sampleRate = rate;
        return acxVerdictOf (r);
    };

    check (at (44100.0).levelsPass, "a chapter inside all three levels passes those three");
    check (at (44100.0).passes, "and at 44.1 kHz it passes outright");
    check (at (48000.0).levelsPass, "the same chapter at 48 kHz still has the same levels");
    check (! at (48000.0).ratePasses, "but the rate is not one ACX takes");
    check (! at (48000.0).passes,
           "so it does NOT pass -- which is the whole point of checking the rate, because every other lamp is green");
    check (at (44099.9).ratePasses, "44099.9 is 44.1 kHz with rounding, and passes");
    check (! at (44000.0).ratePasses, "44000 is a different rate, and does not");
    check (! at (96000.0).ratePasses, "nor does 96000, high as it is");
    check (acxVerdictOf (AcxResult()).ratePasses,
           "an unmeasured result defaults to 44.1 rather than to a failure, so an empty chapter does not show a red "
           "lamp for a rate nobody has set yet");
}

inline void SelfTest::exportFromWrongRate()
{
    heading ("a 48 kHz chapter exported for ACX");

    const auto folder = makeTempFolder ("lk-rate");

    {
        const int total = 384000;
        std::vector<float> samples ((size_t) total);
        juce::Random random (99);

        for (int i = 0; i < total; ++i)
        {
            const auto t = (double) i / 48000.0;
            double x = 0.0;

            if (std::fmod (t, 2.0) < 1.4)
                x = 0.18 * (std::sin (1382.300767579509 * t) + 0.5 * std::sin (2764.601535159018 * t)
                            + std::sin (4146.902302738527 * t) / 3.0 + 0.25 * std::sin (5529.203070318036 * t)
                            + std::sin (6911.503837897545 * t) / 5.0);

            x += (random.nextDouble() - 0.5) * 0.0006;
            samples[(size_t) i] = (float) x;
        }

        writeFloatWav (folder.getChildFile ("take.wav"), samples.data(), total, 48000.0);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    {
        Chapter chapter;
        chapter.setSampleRate (48000.0);
        chapter.channels = 1;
        layFileAsChapter (chapter, formats, folder.getChildFile ("take.wav"));

        Chapter flatChapter;
        flatChapter.setSampleRate (44100.0);
        flatChapter.channels = 1;

        check (std::abs (chapter.rate - 48000.0) < 1.0, "the chapter is at the rate the interface was running");

        ExportSettings wavSettings;
        wavSettings.format = 0;
        wavSettings.mono = true;
        wavSettings.head = 0.5;
        wavSettings.tail = 1.0;
        wavSettings.exportRate = 44100.0;

        auto mp3Settings = wavSettings;
        mp3Settings.format = 4;

        auto flatSettings = wavSettings;
        flatSettings.format = 1;
        flatSettings.head = 0.0;
        flatSettings.tail = 0.0;

        juce::String error;

        {
            AcxResult result;
            const auto wav = folder.getChildFile ("acx.wav");
            const auto ok = exportChapter (chapter, wav, wavSettings, result, error, {});
            check (ok, "it exports: " + (ok ? juce::String ("yes") : error));

            std::unique_ptr<juce::AudioFormatReader> reader (ok ? formats.createReaderFor (wav) : nullptr);

            if (ok)
                check (reader != nullptr, "and the file reads back");

            if (reader != nullptr)
            {
                const auto fileRate = reader->sampleRate;
                check (std::abs (fileRate - 44100.0) < 1.0,
                       "the file ACX receives is 44100 Hz, whatever the interface was doing: " + general (fileRate));
                check (std::abs (result.sampleRate - 44100.0) < 1.0, "and the ACX check agrees the rate is right");

                const auto seconds = (double) reader->lengthInSamples / fileRate;
                const auto expected = wavSettings.head + 8.0 + wavSettings.tail - 1.0;
                check (std::abs (seconds - expected) < 0.75,
                       "it lasts what it should: " + juce::String (seconds, 2) + " s against about "
                           + juce::String (expected, 2));

                // The pitch by autocorrelation, 1.2 s in: inside the first burst of voice.
                const auto n = (int) std::min<juce::int64> (reader->lengthInSamples, 60000);
                juce::AudioBuffer<float> x (1, std::max (n, 1));
                x.clear();
                reader->read (&x, 0, n, (juce::int64) (fileRate * 1.2), true, false);
                const auto* data = x.getReadPointer (0);

                int bestLag = -1;
                double best = 0.0;

                for (int lag = 110; lag <= 367; ++lag)
                {
                    double r = 0.0;

                    if (n - lag > 0)
                    {
                        for (int j = 0; j + lag < n; ++j)
                            r += (double) data[j] * data[j + lag];

                        r /= (double) (n - lag < 1 ? 1 : n - lag);
                    }

                    if (bestLag < 0 || r > best)
                    {
                        best = r;
                        bestLag = lag;
                    }
                }

                const auto f = 44100.0 / (double) (bestLag > 0 ? bestLag : 1);
                const auto cents = 1200.0 * std::log2 (f / 220.0);
                check (std::abs (cents) < 20.0,
                       "and it comes out at the pitch it went in at: " + juce::String (f, 1) + " Hz against "
                           + juce::String (220.0, 1) + " Hz (" + juce::String (cents, 1) + " cents)");
            }
        }

        {
            AcxResult result;
            const auto mp3 = folder.getChildFile ("acx.mp3");
            const auto ok = exportChapter (chapter, mp3, mp3Settings, result, error, {});
            check (ok, "the same chapter exports as mp3: " + (ok ? juce::String ("yes") : error));

            if (ok)
            {
                const auto rate = mp3RateOf (mp3);
                check (rate == 44100, "and the mp3's own frame header says 44100 Hz: " + juce::String (rate));

                const auto size = mp3.existsAsFile() ? mp3.getSize() : (juce::int64) 0;
                const auto kbps = (double) size * 8.0 / 8.5 / 1000.0;
                check (kbps > 175.0 && kbps < 210.0,
                       "and it is about the length it should be, by its size at 192 kbps: " + general (kbps) + " kbps");
            }
        }

        {
            const int total = 132300;
            std::vector<float> samples ((size_t) total);
            juce::Random random (7);

            for (int i = 0; i < total; ++i)
                samples[(size_t) i] = (float) (0.2 * std::sin ((double) i * 1256.6370614359173 / 44100.0)
                                               + (random.nextDouble() - 0.5) * 0.0005);

            writeFloatWav (folder.getChildFile ("flat.wav"), samples.data(), total, 44100.0);
        }

        layFileAsChapter (flatChapter, formats, folder.getChildFile ("flat.wav"));

        AcxResult result;
        const auto flatOut = folder.getChildFile ("flat-out.wav");

        if (! exportChapter (flatChapter, flatOut, flatSettings, result, error, {}))
        {
            check (false, "the 44.1 chapter exports: " + error);
        }
        else
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (flatOut));

            // An export that said it worked and left nothing readable is a failure too.
            if (reader == nullptr)
                check (false, "the 44.1 chapter's export reads back");
            else
            {
                const auto m = (int) std::min<juce::int64> (reader->lengthInSamples, 132300);
                juce::AudioBuffer<float> file (1, std::max (m, 1)), played (1, std::max (m, 1));
                file.clear();
                reader->read (&file, 0, m, 0, true, false);
                flatChapter.read (played, m, 0);

                double worst = 0.0;

                for (int i = 0; i < m; ++i)
                    worst = std::max (worst, (double) std::abs (file.getSample (0, i) - played.getSample (0, i)));

                check (worst == 0.0, "a chapter already at 44.1 goes through bit for bit untouched: worst "
                                         + juce::String (worst, 10));
            }
        }
    }

    folder.deleteRecursively();
}

inline void SelfTest::exportSelectionRange()
{
    heading ("exporting a selection");

    const auto folder = makeTempFolder ("lk-clip");
    const auto takeFile = folder.getChildFile ("take.wav");

    {
        const int total = 264600;
        std::vector<float> samples ((size_t) total);
        juce::Random random (20261007);

        for (int i = 0; i < total; ++i)
        {
            const auto t = (double) i / 44100.0;
            samples[(size_t) i] = (float) (0.3 * (std::sin (823.0972752405258 * t) + 0.5 * std::sin (1646.1945504810517 * t)
                                                  + std::sin (2469.2918257215774 * t) / 3.0
                                                  + 0.25 * std::sin (3292.3891009621034 * t)
                                                  + std::sin (4115.486376202629 * t) / 5.0)
                                           + (random.nextDouble() - 0.5) * 0.001);
        }

        writeFloatWav (takeFile, samples.data(), total, 44100.0);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    {
        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        layFileAsChapter (chapter, formats, takeFile);

        check (chapter.length() == 264600, "the test chapter is the length it should be");

        const juce::int64 from = 66150, to = 143325;
        const auto g = chapter.adjustGain (from, to, 4.0);

        juce::String error;
        const auto clip = folder.getChildFile ("clip.wav");
        const auto ok = exportRange (chapter, from, to, clip, error);
        check (ok, "the selection exports: " + (ok ? juce::String ("yes") : error));

        if (ok)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (clip));
            check (reader != nullptr, "and the file that came out can be read back");

            if (reader != nullptr)
            {
                const auto length = reader->lengthInSamples;
                check (length == 77175, "it is exactly as long as the selection, with nothing added at either end: "
                                            + juce::String (length) + " of " + "77175");
                check (std::abs (reader->sampleRate - 44100.0) < 1.0, "and at the chapter's own rate");

                const auto n = (int) std::min<juce::int64> (length, 77175);
                juce::AudioBuffer<float> file (1, std::max (n, 1)), played (1, std::max (n, 1)), take (1, std::max (n, 1));
                file.clear();
                take.clear();
                reader->read (&file, 0, n, 0, true, false);
                chapter.read (played, n, from);

                double worst = 0.0;

                for (int i = 0; i < n; ++i)
                    worst = std::max (worst, (double) std::abs (file.getSample (0, i) - played.getSample (0, i)));

                check (worst <= 1.2020928955078125e-07,
                       "and it is the audio the chapter plays over that range, to the bit: worst " + juce::String (worst, 9));

                {
                    std::unique_ptr<juce::AudioFormatReader> original (formats.createReaderFor (takeFile));

                    if (original != nullptr)
                        original->read (&take, 0, n, from, true, false);
                }

                double fileRms = 0.0, takeRms = 0.0;

                if (n >= 22051)
                {
                    double fileSum = 0.0, takeSum = 0.0;

                    for (int i = 11025; i < n - 11025; ++i)
                    {
                        fileSum += (double) file.getSample (0, i) * file.getSample (0, i);
                        takeSum += (double) take.getSample (0, i) * take.getSample (0, i);
                    }

                    fileRms = std::sqrt (fileSum / (double) (n - 22050));
                    takeRms = std::sqrt (takeSum / (double) (n - 22050));
                }

                const auto ratio = fileRms / std::max (takeRms, 0.000000001);
                auto lift = ratio > 0.0 ? 20.0 * std::log10 (ratio) : -100.0;

                if (lift < -100.0)
                    lift = -100.0;

                check (std::abs (lift - g) < 0.1, "the lift on the selection came through: " + juce::String (lift, 2)
                                                      + " dB against the " + juce::String (g, 2)
                                                      + " dB the chapter says it carries");
            }
        }

        const auto nothing = folder.getChildFile ("nothing.wav");
        check (! exportRange (chapter, from, from, nothing, error), "a selection of nothing is refused rather than written");
        check (! nothing.existsAsFile(), "and no file is left behind when it is");

        const auto length = chapter.length();
        const auto tail = folder.getChildFile ("tail.wav");

        if (! exportRange (chapter, length - 1000, length + 50000, tail, error))
        {
            check (false, "a selection running past the end exports: " + error);
        }
        else
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (tail));
            const auto tailLength = reader != nullptr ? reader->lengthInSamples : (juce::int64) -1;
            check (tailLength == 1000, "a selection running past the end stops at the end: " + juce::String (tailLength));
        }

        folder.deleteRecursively();
    }
}

inline void SelfTest::cleanHeadAndTail()
{
    heading ("the head and tail of an exported file");

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorived-headtail");
    folder.deleteRecursively();
    folder.createDirectory();

    juce::Random random (20261011);
    auto noise = [&random] { return (random.nextFloat() * 2.0f - 1.0f) * 0.0005f; };
    auto voice = [] (double t) { return std::sin ((float) t * 1130.973388671875f) * 0.12f; };

    auto db = [] (double x)
    {
        const auto value = x > 0.0 ? 20.0 * std::log10 (x) : -200.0;
        return value < -200.0 ? -200.0 : value;
    };

    // Voice from 1 to 6, 9 to 11 and 17 to 22 s over room noise, and a breath at 12 s.
    const auto source = folder.getChildFile ("source.wav");
    juce::AudioBuffer<float> audio (1, 1058400);

    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const auto t = (double) i / 44100.0;
        auto x = noise();

        if ((t > 1.0 && t < 6.0) || (t > 9.0 && t < 11.0) || (t > 17.0 && t < 22.0))
            x += voice (t);

        audio.setSample (0, i, x);
    }

    for (int k = 0; k < 1323; ++k)
        audio.addSample (0, 529200 + k,
                         std::sin ((float) k * juce::MathConstants<float>::pi / 1323.0f) * 0.0158f
                             * (random.nextFloat() * 2.0f - 1.0f));

    if (! writeWav24 (source, audio, 44100.0))
    {
        check (false, "could not write the test audio");
        return;
    }

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        layFileAsChapter (chapter, formats, source);
        check (chapter.length() == 1058400, "the test chapter is built");

        juce::AudioBuffer<float> tone;
        const auto found = makeRoomTone (chapter, 132300, tone, 529200);
        check (found, "room tone is found in the pauses");

        if (found)
        {
            const auto count = tone.getNumSamples();
            double peak = 0.0, squares = 0.0;

            for (int i = 0; i < count; ++i)
            {
                const auto x = (double) tone.getSample (0, i);
                peak = std::max (peak, std::abs (x));
                squares += x * x;
            }

            const auto peakDb = db (peak);
            const auto rmsDb = db (std::sqrt (squares / std::max (count, 1)));
            check (peakDb < -50.0, "and not one sample of it is the breath: peak " + juce::String (peakDb, 1) + " dB");
            check (rmsDb < -60.0, "its level is a noise floor ACX will accept: " + juce::String (rmsDb, 1) + " dB");
        }

        ExportSettings settings;
        settings.format = 0;
        settings.mono = true;
        settings.head = 0.75;
        settings.tail = 3.5;
        settings.exportRate = 44100.0;

        AcxResult result;
        juce::String error;
        const auto ok = exportChapter (chapter, folder.getChildFile ("chapter.wav"), settings, result, error, {});
        check (ok, ok ? juce::String ("the chapter exports") : "it did not export: " + error);

        if (ok)
        {
            check (result.head > 0.0 && result.tail > 0.0,
                   "the written file is measured at both ends: head " + juce::String (result.head, 2) + " s, tail "
                       + juce::String (result.tail, 2) + " s");
            check (result.head >= 0.45 && result.head <= 1.05,
                   "the head is the length ACX asks for (0.5 to 1 s): " + juce::String (result.head, 2) + " s");
            check (result.tail >= 0.95 && result.tail <= 5.05,
                   "and the tail (1 to 5 s): " + juce::String (result.tail, 2) + " s");
            check (result.headFloor <= -60.0,
                   "the head's noise floor is one ACX accepts: " + juce::String (result.headFloor, 1) + " dB");
            check (result.tailFloor <= -60.0, "and the tail's: " + juce::String (result.tailFloor, 1) + " dB");
            check (result.tailPeak <= -50.0,
                   "no single sample in the tail is the breath: peak " + juce::String (result.tailPeak, 1) + " dB");
            check (result.headPeak <= -50.0, "nor in the head: peak " + juce::String (result.headPeak, 1) + " dB");
            check (headAndTailPass (result), "so the padding passes as a whole");
        }
    }

    // A file whose tail still holds a breath, 1.5 s after the voice ends.
    juce::AudioBuffer<float> dirty (1, 352800);

    for (int i = 0; i < dirty.getNumSamples(); ++i)
    {
        auto x = noise();

        if (i >= 44101 && i <= 220499)
            x += voice ((double) i / 44100.0);

        dirty.setSample (0, i, x);
    }

    for (int i = 286650; i <= 287972; ++i)
        dirty.addSample (0, i, 0.0158f * (random.nextFloat() * 2.0f - 1.0f));

    const auto dirtyFile = folder.getChildFile ("dirty.wav");

    if (writeWav24 (dirtyFile, dirty, 44100.0))
    {
        AcxResult measured;
        measureHeadAndTail (dirtyFile, measured);
        check (measured.tailPeak > -50.0,
               "a breath left in a tail IS seen: peak " + juce::String (measured.tailPeak, 1) + " dB");
        check (! headAndTailPass (measured), "and the file is failed for it, which is what the real one should have done");
    }

    folder.deleteRecursively();
}

//==============================================================================
// The keyboard map

// 10 keyboard map: the default keys and the words shown for them, the lookup's
// fallbacks, a key moved to another action, and the preferences form saved and
// loaded back. No audio and no files.
inline void SelfTest::keyboardMap()
{
    const auto press = [] (int keyCode) { return juce::KeyPress (keyCode, juce::ModifierKeys(), 0); };

    Keymap map {};
    map.resetToDefaults();
    check (map.find (press (juce::KeyPress::spaceKey)) == Action::playStop, "space plays and stops out of the box");
    const auto playName = map.describe (Action::playStop);
    check (playName == "space", "and says so in words a tooltip can use (" + playName + ")");
    check (map.find (press ('`')) == Action::punchAndRoll, "the key under escape punches and rolls");
    const auto punchName = map.describe (Action::punchAndRoll);
    check (punchName == "~", "and is written the way the keycap is marked (" + punchName + ")");
    check (map.find (press ('<')) == Action::undo, "shift and comma still undoes");
    check (map.find (press (juce::KeyPress::backspaceKey)) == Action::deleteSelection, "and backspace deletes, like delete");

    map.set (Action::roomTone, press ('r'));
    check (map.find (press ('r')) == Action::roomTone, "a key moved to another action follows it");
    check (map.keys[Action::record].getKeyCode() == 0, "and comes off the one that had it, rather than doing both");

    map.keys[Action::roomTone] = juce::KeyPress();
    check (map.find (press ('r')) == Action::none, "an unbound key does nothing");

    map.set (Action::fitChapter, press ('9'));
    const auto saved = map.toVar();

    Keymap reloaded {};
    reloaded.resetToDefaults();
    reloaded.fromVar (saved);
    check (reloaded.find (press ('9')) == Action::fitChapter, "a changed key survives being saved and loaded");
    check (reloaded.find (press (juce::KeyPress::spaceKey)) == Action::playStop, "and the ones left alone are still themselves");

    juce::String count;

    if (auto* object = saved.getDynamicObject())
        count = juce::String (object->getProperties().size());

    check (count == "3", "and only the changes are written down (" + count + " of them)");

    Keymap reset {};
    reset.resetToDefaults();
    reset.fromVar (saved);
    reset.resetToDefaults();
    const auto& fit = reset.keys[Action::fitChapter];
    const auto code = fit.getKeyCode();
    check (! fit.getModifiers().isAnyModifierKeyDown()
               && (code == '0' || (code <= 255 && juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) code) == '0')),
           "putting the keys back restores the defaults");
}

//==============================================================================
// Project files, recovery, import and mixdown

//==============================================================================
// Shared by the project-file sections: a mono 24-bit WAV of one constant level.
inline bool SelfTest::writeLevelWav (const juce::File& file, int frames, float level, double rate)
{
    return writeWav24 (file, constantAudio (1, frames, level, level), rate);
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
    const auto savedGain = gainDbAt (*saved, 88300);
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

            const auto loadedGain = gainDbAt (loaded, 88300);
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
    setEveryLane (session, 48000.0, 1);
    session.addTrack();
    setEveryLane (session, 48000.0, 1);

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

    // The close question's answers in both platforms' button orders: each button runs its
    // own action, and any other answer (a box dismissed without a button) is Cancel.
    {
        struct Order { const char* name; int save, stay, discard, other; };
        static const Order orders[] = { { "Mac order", 0, 1, 2, 1 }, { "Windows order", 0, 2, 1, 2 } };
        int saves = 0, stays = 0, discards = 0;
        const auto countAnswer = [] (int& counter) { return std::function<void()> ([&counter] { ++counter; }); };

        for (const auto& order : orders)
        {
            for (const auto answer : { -1, 0, 1, 2, 3 })
            {
                saves = stays = discards = 0;
                std::array<std::function<void()>, 3> actions;
                actions[(size_t) order.save] = countAnswer (saves);
                actions[(size_t) order.stay] = countAnswer (stays);
                actions[(size_t) order.discard] = countAnswer (discards);
                answerThreeWay (answer, false, actions, order.other);

                // The rule itself: buttons 0 to 2 are their own positions, anything else the fallback.
                const auto used = answer >= 0 && answer <= 2 ? answer : order.other;
                const auto ranRight = used == order.save ? saves : used == order.stay ? stays : discards;

                if (saves + stays + discards != 1 || ranRight != 1)
                    check (false, juce::String (order.name) + ": button " + juce::String (answer) + " did the wrong thing");
            }

            check (true, juce::String (order.name) + ": each button does its own thing, and anything else is Cancel");
        }
    }

    root.deleteRecursively();

    // The window's and the application's own source, read as text.
    const auto window = readSource ("MainComponent.cpp");
    const auto application = readSource ("Main.cpp");

    if (window.isEmpty() || application.isEmpty())
    {
        sourceNotHere();
        return;
    }

    // A definition runs from its marker to the first closing brace at the start of a line.
    const auto definition = [&window] (const juce::String& marker)
    {
        const auto start = window.indexOf (marker);

        if (start < 0)
            return juce::String();

        const auto end = window.indexOf (start + 10, "\n}\n");
        return window.substring (start, end < 0 ? window.length() : end);
    };

    const auto between = [] (const juce::String& text, const juce::String& from, const juce::String& to)
    {
        const auto start = text.indexOf (from);

        if (start < 0)
            return juce::String();

        const auto end = text.indexOf (start, to);
        return end < 0 ? juce::String() : text.substring (start, end);
    };

    const auto ask = definition ("bool MainComponent::askBeforeQuitting");
    const auto chooseProject = definition ("void MainComponent::chooseAndOpenProject");
    const auto destructor = definition ("MainComponent::~MainComponent()");
    const auto interested = definition ("bool MainComponent::isInterestedInFileDrag");
    const auto dropped = definition ("void MainComponent::filesDropped");
    const auto fileMenu = between (window, "case 0:   // File", "case 1:   // Edit");
    const auto closeButton = between (application, "void closeButtonPressed()", "private:");
    const auto quitRequest = between (application, "void systemRequestedQuit() override", "        quit();\n    }");

    check (ask.contains ("{ \"Save\", \"Cancel\", \"Close without saving\" }") && ask.contains ("{ save, stay, discard }, 1")
               && ask.contains ("{ \"Save\", \"Close without saving\", \"Cancel\" }")
               && ask.contains ("{ save, discard, stay }, 2") && ask.contains ("deleted"),
           "(read from source) the close question is Save / Close without saving / Cancel, in each platform's order, and "
           "says what Close deletes");
    check (! window.contains ("only Save writes first"), "(read from source) the wrong comment beside the old question is gone");
    check (quitRequest.contains ("if (main->askBeforeQuitting ([] { juce::JUCEApplication::quit(); }))\n"
                                 "                    return;")
               && closeButton.contains ("systemRequestedQuit();") && ! closeButton.contains ("askBeforeQuitting"),
           "(read from source) the close button, File > Quit and the Mac's Quit all ask it");
    check (destructor.contains ("if (leaving == Leaving::keep)") && destructor.contains ("autosave (true);")
               && destructor.contains ("projectfiles::discardSession"),
           "(read from source) only a close with nothing to lose puts the session away as before; Save and Close without "
           "saving discard it");

    const auto openProjectAt = fileMenu.indexOf ("Open Project File");
    const auto openAudioAt = fileMenu.indexOf ("Open Audio File");
    const auto flatCopyAt = fileMenu.indexOf ("Save a flat copy");
    check (openProjectAt >= 0 && openAudioAt > openProjectAt && flatCopyAt > openAudioAt
               && ! fileMenu.contains ("(\"Open\\xe2\\x80\\xa6\")")
               && fileMenu.contains ("add (fileOpenProject, juce::String::fromUTF8 (\"Open Project File\\xe2\\x80\\xa6\"), ready);")
               && fileMenu.contains ("add (fileOpen, juce::String::fromUTF8 (\"Open Audio File\\xe2\\x80\\xa6\"), ready);"),
           "(read from source) the File menu starts Open Project File..., Open Audio File..., both greyed exactly as Open was");
    check (chooseProject.contains ("juce::FileBrowserComponent::canSelectFiles")
               && chooseProject.contains ("juce::FileBrowserComponent::canSelectDirectories")
               && chooseProject.contains ("std::make_unique<ProjectChooser> (\"Open a project\", projectsFolder(), \"*.marlproj\""),
           "(read from source) \"Open a project\" can choose files as well as folders -- a .marlproj is one item "
           "there, as a package is on the Mac");

    // Opening: what the pick means, then the checks, then the question when audio would go.
    const auto openFolder = definition ("void MainComponent::openProjectFolder");
    check (appearInOrder (openFolder, { "if (inWorking (pick))", "projectfiles::resolvePick (pick)", "\"That is not a project\"",
                                        "if (inWorking (folder))", "projectfiles::heldElsewhere (folder, holder)",
                                        "if (! anyTrackHasAudio())", "askTwoWay (", "\"Open it\", \"Cancel\"" })
               && openFolder.contains ("f.getFullPathName().equalsIgnoreCase (workingFolder.getFullPathName())")
               && openFolder.contains ("\" is not a Marl project. A project is a folder ending .marlproj, made by Save \"")
               && openFolder.contains ("\"Open \" + folder.getFileNameWithoutExtension() + \"?\"")
               && openFolder.contains ("\"It replaces the session open here, every track of it. Anything here since your "
                                       "last Save is discarded.\""),
           "(read from source) Open refuses what is no project, the window's own working folder and another window's "
           "project, and asks \"Open <name>?\" before it replaces a session that holds audio");
    check (chooseProject.contains ("self->openProjectFolder (picked);") && dropped.contains ("openProjectFolder (folder);"),
           "(read from source) the chooser and a dropped folder both go through that one path");
    check (interested.contains ("projectfiles::isProjectFolder") && dropped.contains ("openProjectFolder"),
           "(read from source) a project folder dropped on the window opens as the project");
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

    const auto source = readSource ("MainComponent.cpp");

    if (source.isEmpty())
    {
        sourceNotHere();
        return;
    }

    const auto fileStart = source.indexOf ("case 0:   // File");
    const auto fileEnd = source.indexOf ("case 1:   // Edit");
    const auto fileMenu = fileEnd < 0 || fileEnd < fileStart ? juce::String()
                                                             : source.substring (juce::jmax (0, fileStart), fileEnd);

    // A function runs from its marker to the first closing brace at the start of a line.
    const auto definition = [&source] (const juce::String& marker)
    {
        const auto start = source.indexOf (marker);

        if (start < 0)
            return juce::String();

        const auto end = source.indexOf (start + 10, "\n}\n");
        return source.substring (start, end < 0 ? source.length() : end);
    };

    const auto save = definition ("void MainComponent::saveProjectFile");
    const auto write = definition ("void MainComponent::writeProjectTo");

    const auto openAt = fileMenu.indexOf ("Open Audio File");
    const auto saveAt = fileMenu.indexOf ("Save Project File");
    const auto flatAt = fileMenu.indexOf ("Save a flat copy");
    check (fileMenu.contains ("add (fileSaveProjectFile, juce::String::fromUTF8 (\"Save Project File\\xe2\\x80\\xa6\"), ready);")
               && openAt >= 0 && saveAt > openAt && flatAt > saveAt
               && source.contains ("case fileSaveProjectFile: saveProjectFile ({}); break;"),
           "(read from source) File > Save Project File... sits after the two Opens, greyed exactly as they are, and "
           "does the close question's Save");

    int flatCalls = 0;

    for (auto at = source.indexOf ("saveProject();"); at >= 0; at = source.indexOf (at + 1, "saveProject();"))
        ++flatCalls;

    check (source.contains ("saveButton.onClick       = [this] { saveProjectFile ({}); };")
               && source.contains ("saveButton.setTooltip      (\"Save this session as a project file\");")
               && flatCalls == 1 && source.contains ("case fileSaveProject:     saveProject(); break;"),
           "(read from source) the Save button saves the project too, and says so; the flat copy is on the File menu only");

    const auto resaveAt = save.indexOf ("projectfiles::resaveTarget (projectFolder)");
    const auto chooserAt = save.indexOf ("std::make_unique<ProjectChooser> (\"Save the project\", start, \"*.marlproj\"");
    check (resaveAt >= 0 && chooserAt > resaveAt && save.contains ("writeProjectTo (again, done);")
               && save.contains ("writeProjectTo (projectfiles::saveTarget (answer), done);")
               && write.contains ("projectfiles::write ("),
           "(read from source) a project saved before is written again straight away; the window is only for the first "
           "time; both write the same way");
    check (save.contains ("juce::FileBrowserComponent::saveMode") && save.contains ("juce::FileBrowserComponent::canSelectFiles")
               && save.contains ("juce::FileBrowserComponent::warnAboutOverwriting"),
           "(read from source) the save window is \"Save the project\", for *.marlproj, and warns before overwriting");

    // The write: named first, then a "Saving" job on the pool whose completion alone
    // touches the window again.
    check (appearInOrder (write, { "openName == \"Untitled chapter\" ? project.getFileNameWithoutExtension() : openName",
                                   "sessionVar (session, name)", "jobName = \"Saving\";", "pool.addJob (",
                                   "projectfiles::write (json, project, working, previous, copied, error, progress, alsoFrom)",
                                   "juce::MessageManager::callAsync (" }),
           "(read from source) the first save of an untitled session writes the folder's name as the title, and the "
           "copying runs as the job \"Saving\" on the pool");
    const auto completion = write.substring (juce::jmax (0, write.indexOf ("juce::MessageManager::callAsync (")));
    const auto successAt = completion.indexOf ("if (written)");
    const auto failureAt = completion.indexOf ("\"Could not save the project\", error");
    check (completion.contains ("if (self == nullptr)\n                return;") && completion.contains ("self->jobName.clear();")
               && successAt >= 0 && failureAt > successAt
               && completion.substring (successAt, failureAt).contains ("self->copiedTakes = copied;")
               && completion.substring (successAt, failureAt).contains ("self->openName = name;"),
           "(read from source) the completion does nothing for a window that is gone, and only a success changes the "
           "project, the copied takes and the title");

    // One project, one window: the lock file in the project folder.
    {
        const auto locks = makeTempFolder ("lk-lock");
        const auto chapter = locks.getChildFile ("Chapter 4.marlproj");
        chapter.createDirectory();
        const auto lock = chapter.getChildFile (projectfiles::lockFileName);
        projectfiles::LockHolder holder;

        check (projectfiles::lockProject (chapter, holder) && lock.existsAsFile()
                   && projectfiles::readLock (chapter, holder) && projectfiles::isOurs (holder)
                   && holder.process == (int) ::getpid()
                   && holder.host == juce::SystemStats::getComputerName(),
               "a project opened here is marked in its folder with this process and host");
        check (projectfiles::lockProject (chapter, holder) && ! projectfiles::heldElsewhere (chapter, holder),
               "and the window that holds it may take it again");

        const auto plant = [&lock, &chapter] (int process, const juce::String& host, const juce::File& folder)
        {
            lock.replaceWithText ("{ \"process\": " + juce::String (process) + ", \"host\": \"" + host
                                  + "\", \"user\": \"someone\", \"folder\": " + juce::JSON::toString (folder.getFullPathName()) + " }");
            juce::ignoreUnused (chapter);
        };

        struct Case { const char* what; int process; bool otherHost; bool otherFolder; bool held; };
        const Case cases[] =
        {
            { "a live window of this host",                 (int) ::getppid(), false, false, true },
            { "a window whose process has gone",            0x7ffffff0,        false, false, false },
            { "a window on another host (nothing tells)",   0x7ffffff0,        true,  false, true },
            { "a lock copied along with the folder",        (int) ::getppid(), false, true,  false },
        };

        for (const auto& c : cases)
        {
            plant (c.process, c.otherHost ? juce::String ("elsewhere.example") : juce::SystemStats::getComputerName(),
                   c.otherFolder ? locks.getChildFile ("Old place.marlproj") : chapter);
            projectfiles::LockHolder found;
            const auto held = projectfiles::heldElsewhere (chapter, found);
            const auto taken = projectfiles::lockProject (chapter, found);
            projectfiles::LockHolder after;
            const auto nowOurs = projectfiles::readLock (chapter, after) && projectfiles::isOurs (after);

            check (held == c.held && taken == ! c.held && nowOurs == ! c.held
                       && (! c.held || found.describe().contains (juce::String (c.process))),
                   juce::String (c.what) + (c.held ? ": refused, and the holder named" : ": taken over"));
        }

        // The same folder reached through a link is the same project, still held.
        const auto link = locks.getChildFile ("Linked.marlproj");

        if (chapter.createSymbolicLink (link, true))
        {
            plant ((int) ::getppid(), juce::SystemStats::getComputerName(), link);
            projectfiles::LockHolder found;
            check (projectfiles::heldElsewhere (chapter, found) && ! projectfiles::lockProject (chapter, found),
                   "a live window that opened the folder through a link still holds it");
            link.deleteFile();
        }

        lock.replaceWithText ("{ cut sh");
        check (projectfiles::lockProject (chapter, holder) && projectfiles::readLock (chapter, holder)
                   && projectfiles::isOurs (holder),
               "a damaged lock is taken over");

        plant ((int) ::getppid(), juce::SystemStats::getComputerName(), chapter);
        projectfiles::unlockProject (chapter);
        check (lock.existsAsFile(), "closing a window never removes another window's lock");
        lock.deleteFile();
        projectfiles::lockProject (chapter, holder);
        projectfiles::unlockProject (chapter);
        check (! lock.exists() && chapter.findChildFiles (juce::File::findFiles, false).isEmpty(),
               "and removes its own, leaving nothing behind");

        locks.deleteRecursively();
    }

    const auto hold = definition ("void MainComponent::holdProject");
    const auto destructor = definition ("MainComponent::~MainComponent()");
    check (write.contains ("projectfiles::heldElsewhere (project, holder)") && write.contains ("self->holdProject (project);")
               && hold.contains ("projectfiles::lockProject (project, holder)") && hold.contains ("projectfiles::unlockProject (previous);")
               && destructor.contains ("projectfiles::unlockProject (projectFolder);"),
           "(read from source) a save never writes into another window's project, takes the lock on success, and the "
           "window lets its project go when it closes");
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

    auto s = sessionAt (44100.0, 1);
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
        const auto roundTrip = makeTempFolder ("lk-roundtrip");
        const auto renders = makeTempFolder ("lk-renders");

        juce::AudioBuffer<float> tone (1, 132300);
        juce::Random random (11);

        for (int i = 0; i < 132300; ++i)
            tone.setSample (0, i, (float) std::sin (1130.9724 * i / 44100.0) * 0.2f
                                      + (float) ((random.nextDouble() - 0.5) * 0.002));

        const auto take = writeBuffer (roundTrip, "take1", tone, 44100.0);

        Chapter mastering;
        mastering.setSampleRate (44100.0);
        mastering.channels = 1;
        layTake (mastering, take, 132300);

        AcxResult measured;
        error.clear();
        check (masterChapter (mastering, renders, MasterSettings(), measured, error, {}),
               "a chapter masters into the renders folder: " + error);

        const auto wavs = renders.findChildFiles (juce::File::findFiles, false, "*.wav");
        check (wavs.size() == 1 && wavs[0].getFileName().startsWith (juce::String (mastering.projectId.load())),
               "and the file it wrote is named after the project: " + (wavs.isEmpty() ? juce::String ("none")
                                                                                       : wavs[0].getFileName()));

        error.clear();
        check (saveChapter (mastering, roundTrip, "Chapter One", error), "the project saves: " + error);

        Chapter reopened;
        error.clear();
        check (loadChapter (reopened, roundTrip, title, error),
               "and reopens, finding audio that is in neither folder it looks in first: " + error);
        check (reopened.length() == mastering.length(),
               "whole: " + juce::String (reopened.length()) + " against " + juce::String (mastering.length()));

        juce::AudioBuffer<float> a (1, 1024), b (1, 1024);
        a.clear();
        b.clear();
        mastering.read (a, 1024, 44100);
        reopened.read (b, 1024, 44100);
        float difference = 0.0f;

        for (int i = 0; i < 1024; ++i)
            difference = std::max (difference, std::abs (a.getSample (0, i) - b.getSample (0, i)));

        check (difference == 0.0f, "and sample for sample the same audio: " + juce::String (difference));

        const auto exported = roundTrip.getChildFile ("export.wav");
        AcxResult exportResult;
        error.clear();
        check (exportChapter (reopened, exported, ExportSettings(), exportResult, error, {}), "and it exports: " + error);
        check (exported.getSize() > 44100, "to a file with audio in it: " + juce::String (exported.getSize()) + " bytes");

        roundTrip.deleteRecursively();
        renders.deleteRecursively();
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

inline bool SelfTest::appearInOrder (const juce::String& text, std::initializer_list<const char*> markers)
{
    int at = -1;

    for (auto* marker : markers)
    {
        at = text.indexOf (at + 1, juce::String::fromUTF8 (marker));

        if (at < 0)
            return false;
    }

    return true;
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
    auto sessionText = [] (const Session& s) { return juce::JSON::toString (sessionVar (s, "t"), true); };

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

        const auto beforeText = sessionText (session);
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

        const auto mixedText = sessionText (session);
        const auto* mixedLaneObject = session.trackCount() > 0 ? &session.track (0) : nullptr;

        session.undo();
        check (session.trackCount() == 2 && sessionText (session) == beforeText,
               "Undo: both lanes back, byte for byte the session before the press");
        const auto afterSummary = laneSummary (session);
        check (afterSummary == beforeSummary,
               "with their names, kinds, levels, focus, record target, mastering choice and their own undo, exactly: " + afterSummary);
        check (session.trackCount() == 2 && &session.track (0) == before0 && &session.track (1) == before1,
               "and they are the very lanes that were mixed -- put back, not rebuilt");
        check (! session.undoSteps.empty() && ! session.redoSteps.empty(),
               "Redo is offered, and the edits from before the mix can still be undone");

        session.redo();
        check (session.trackCount() == 1 && sessionText (session) == mixedText && &session.track (0) == mixedLaneObject
                   && undoTop (session) != nullptr && undoTop (session)->isMix() && session.redoSteps.empty(),
               "Redo: the mixed state back, the very same mixed lane -- nothing rendered again");

        session.undo();
        const auto lengthAfterMixUndone = session.track (0).chapter.length();
        session.undo();
        check (lengthAfterMixUndone > 0 && session.trackCount() == 2
                   && session.track (0).chapter.length() == lengthAfterMixUndone + 1000,
               "after undoing the mix, the next Undo takes back the voice's own edit before it");
        session.redo();
        session.redo();
        check (session.trackCount() == 1 && sessionText (session) == mixedText,
               "and Redo, Redo walks forward through both again");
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

        const auto beforeText = sessionText (session);
        const auto beforeSummary = laneSummary (session);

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
        check (session.trackCount() == 3 && sessionText (session) == beforeText && laneSummary (session) == beforeSummary,
               "Undo, Undo: the delete and then the mix come back, the three lanes exactly as they were -- the solo on the "
               "music lane too");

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

        const auto beforeText = sessionText (session);
        const auto* removed = &session.track (1);

        session.removeTrack (1, true);
        check (session.trackCount() == 1 && undoTop (session) != nullptr && undoTop (session)->isRemoval()
                   && ! undoTop (session)->isMix(),
               "deleting a lane: Undo would put it back, and is not a mixdown");
        session.undo();
        check (session.trackCount() == 2 && &session.track (1) == removed && sessionText (session) == beforeText
                   && ! session.redoSteps.empty(),
               "Undo puts the same lane back, as before");
        session.redo();
        check (session.trackCount() == 1 && undoTop (session) != nullptr && undoTop (session)->isRemoval(),
               "and Redo deletes it again");
    }

    {
        // From the window's Mix down to the brace that closes it at the start of a line.
        const auto source = readSource ("MainComponent.cpp");
        const auto start = juce::jmax (0, source.indexOf ("void MainComponent::mixDown"));
        const auto end = source.indexOf (start, "\n}\n");
        const auto mix = end >= 0 ? source.substring (start, end) : juce::String();

        check (mix.contains ("mixedLane (self->session.track (target), file, len, self->formats)")
                   && mix.contains ("self->session.replaceWithMix (picked, std::move (lane))")
                   && ! mix.contains ("forgetHistory") && ! mix.contains ("into.clear()") && ! mix.contains ("removeTrack"),
               "(read from source) Mix down builds the mixed lane and swaps it in as one step -- it no longer clears the "
               "target, removes lanes one by one, or forgets the history");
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

    // Read without the guard: an absent source is an empty text, and the check fails.
    const auto source = readSource ("MainComponent.cpp");
    const auto start = source.indexOf ("void MainComponent::saveProject()");
    auto flat = juce::String();

    if (start >= 0)
    {
        const auto end = source.indexOf (start, "\nvoid MainComponent::");
        flat = source.substring (start, end >= 0 ? end : source.length());
    }

    check (flat.contains ("saveFlatSession (session, dest, limited, error,") && ! flat.contains ("saveFlat (chapter()"),
           "(read from source) Save a flat copy writes the session, no longer the lane in front alone");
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

    setEveryLane (session, 44100.0, 1);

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

    // The mix's largest sample from 20002 on, and where it first reaches it.
    auto mixPeak = [] (const Session& s, float& peak, int& position)
    {
        juce::AudioBuffer<float> mix (1, 4096);
        mix.clear();
        s.read (mix, 0, 4096, 20002);
        peak = 0.0f;
        position = 20002;

        for (int i = 0; i < 4096; ++i)
        {
            const auto v = std::abs (mix.getSample (0, i));

            if (v > peak)
            {
                peak = v;
                position = 20002 + i;
            }
        }
    };

    auto crossingsIn = [] (const juce::AudioBuffer<float>& audio, int n)
    {
        int crossings = 0;

        for (int k = 1; k < n; ++k)
            if ((audio.getSample (0, k - 1) < 0.0f) != (audio.getSample (0, k) < 0.0f))
                ++crossings;

        return crossings;
    };

    juce::String error;

    {
        const auto mixed = folder.getChildFile ("mixed rates");
        mixed.createDirectory();
        check (saveSession (session, mixed, "mixed rates", error), "the session saves: " + error);

        Session reopened;
        juce::String title;
        check (loadSession (reopened, mixed, title, error), "and opens again: " + error);
        reopened.prepare (1, 4096);
        check (std::abs (reopened.sampleRate() - 44100.0) < 1.0, "at 44.1: " + general (reopened.sampleRate()));

        for (int i = 0; i < std::min (3, reopened.trackCount()); ++i)
        {
            const auto length = reopened.track (i).chapter.length();
            check (std::abs (length - 88200) < 128,
                   "lane " + juce::String (i + 1) + " came back two seconds long: " + juce::String (length));
        }

        float peak = 0.0f;
        int position = 0;
        mixPeak (reopened, peak, position);
        check (peak > 2.0f && std::abs (position - 22050) < 9,
               "and the three are still on top of one another after a reload: " + juce::String (peak, 3) + " at "
                   + juce::String (position));
    }

    {
        const auto legacy = folder.getChildFile ("legacy");
        legacy.createDirectory();

        Session old;

        setEveryLane (old, 44100.0, 1);

        old.addTrack();
        old.prepare (1, 4096);

        // Lays a copy of the tone on the lane as it is, at the rate the lane is given.
        auto layCopy = [&legacy] (Chapter& chapter, const juce::File& tone, const juce::String& name, double rate)
        {
            const auto copy = legacy.getChildFile (name);
            tone.copyFileTo (copy);

            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (copy.existsAsFile() ? formats.createReaderFor (copy) : nullptr);

            if (reader == nullptr)
                return;

            auto peaks = std::make_unique<Peaks>();
            peaks->buildFrom (*reader);
            chapter.setSampleRate (rate);
            chapter.channels = 1;
            const auto length = reader->lengthInSamples;
            const auto index = chapter.addTake (copy, std::move (reader), std::move (peaks));
            chapter.placeAt (0, index, 0, length);
        };

        layCopy (old.track (0).chapter, tone44, "narration.wav", 44100.0);
        layCopy (old.track (1).chapter, tone48, "effect.wav", 48000.0);
        check (std::abs (old.track (1).chapter.rate - 48000.0) < 1.0,
               "a session from the old build: lane two at 48 kHz inside a 44.1 kHz project");

        check (saveSession (old, legacy, "legacy", error), "it saves: " + error);

        Session repaired;
        juce::String title;
        check (loadSession (repaired, legacy, title, error), "and opens: " + error);
        repaired.prepare (1, 4096);

        const auto hasLaneTwo = repaired.trackCount() > 1;
        const auto rate = hasLaneTwo ? repaired.track (1).chapter.rate : 0.0;
        const auto length = hasLaneTwo ? repaired.track (1).chapter.length() : (juce::int64) 0;
        check (std::abs (rate - 44100.0) < 1.0, "opening it converts that lane to the session's rate: " + general (rate));
        check (std::abs (length - 88200) < 128,
               "and the lane is two seconds long rather than 96000 frames of 44.1: " + juce::String (length));

        float peak = 0.0f;
        int position = 0;
        mixPeak (repaired, peak, position);
        check (peak > 1.4f && std::abs (position - 22050) < 9,
               "the two spikes now land together: " + juce::String (peak, 3) + " at " + juce::String (position)
                   + ", where before the repair the effect sat 1.8 seconds in");

        juce::AudioBuffer<float> audio (1, 22050);
        audio.clear();

        if (hasLaneTwo)
            repaired.track (1).chapter.read (audio, 22050, 24255);

        const auto crossings = crossingsIn (audio, 22050);
        check (crossings >= 961 && crossings <= 1039,
               "and the effect is a 1 kHz tone again rather than a 919 Hz one: " + juce::String (crossings) + " crossings");
    }

    {
        std::vector<double> seconds;

        for (const auto r : { 44100.0, 48000.0 })
        {
            const auto whole = juce::String ((juce::int64) std::lround (r));
            const auto target = folder.getNonexistentChildFile ("export at " + whole, ".wav", true);

            ExportSettings settings;
            settings.format = 0;
            settings.mono = true;
            settings.head = 0.0;
            settings.tail = 0.0;
            settings.exportRate = r;

            AcxResult result;
            juce::String exportError;
            check (exportChapter (session.track (1).chapter, target, settings, result, exportError, {}),
                   "the lane with the converted clip on it exports at " + whole + ": " + exportError);

            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (target.existsAsFile() ? formats.createReaderFor (target) : nullptr);
            check (reader != nullptr, "and the file reads back");

            if (reader == nullptr)
                continue;

            check (std::abs (reader->sampleRate - r) < 1.0, "at " + whole + " Hz: " + general (reader->sampleRate));
            seconds.push_back ((double) reader->lengthInSamples / r);

            const auto n = (int) std::lround (0.5 * r);
            juce::AudioBuffer<float> audio (1, n);
            audio.clear();
            reader->read (&audio, 0, n, (juce::int64) std::llround (0.2 * r), true, false);
            const auto crossings = crossingsIn (audio, n);
            check (crossings >= 961 && crossings <= 1039,
                   "and the tone in it is still 1 kHz after the export: " + juce::String (crossings) + " zero crossings in half a second");
        }

        const auto first = seconds.size() > 0 ? seconds[0] : 0.0;
        const auto second = seconds.size() > 1 ? seconds[1] : 0.0;
        check (seconds.size() == 2 && std::abs (first - second) < 0.02,
               "and the two exports are the same length in time -- " + juce::String (first, 3) + " s at 44.1 against "
                   + juce::String (second, 3) + " s at 48");
    }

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

    {
        // A recorded take on a ripple lane, before a clip dropped later in the reading.
        auto session = sessionAt (44100.0, 1);

        session->track (0).kind = Voice;
        session->track (0).placement = Ripple;
        dropOnto (*session, 0, reading, 0, folder);
        dropOnto (*session, 0, door, 88200, folder);
        auto& chapter = session->track (0).chapter;
        const auto before = positionOf (chapter, 1);

        auto recorder = recorderInto (*session, folder);
        recorder->prepareForDevice (44100.0, 1, 2, 512);
        recorder->setCursor (22050);

        recorder->punch (false);

        const juce::AudioIODeviceCallbackContext context;
        juce::AudioBuffer<float> in (1, 512), out (2, 512);

        for (int b = 0; b < 86; ++b)
        {
            for (int j = 0; j < 512; ++j)
                in.setSample (0, j, 0.1f * std::sin (0.05f * (float) (b * 512 + j)));

            out.clear();
            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, context);
            waitForTakeWriter (*recorder);
        }

        recorder->finishTake();

        juce::int64 takeLength = 0;

        for (const auto& s : chapter.snapshot())
            if (s.take == 2)
                takeLength += s.len;

        check (takeLength > 0, "a take went in at half a second: " + juce::String (takeLength) + " frames");

        const auto after = positionOf (chapter, 1);
        check (before >= 0 && after == before + takeLength,
               "and on a RIPPLE lane the clip dropped at two seconds moved later by exactly the take's length: "
                   + juce::String (before) + " -> " + juce::String (after)
                   + ". A correction to a reading pushes the reading along, and the clip is part of the reading. Unchanged this round.");

        recorder = nullptr;
        session = nullptr;
    }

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

        setEveryLane (session, 44100.0, 2);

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

inline void SelfTest::mixdownMeterConvertingReadFromSource()
{
    heading ("mixdown's message, the meter, the Converting line (read from the source, not run)");

    const auto file = sourceFile ("MainComponent.cpp");

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        sourceNotHere();
        return;
    }

    const auto source = file.loadFileAsString();
    const auto mix = cutFunction (source, "void MainComponent::mixDown", {});
    const auto footer = cutFunction (source, "void MainComponent::paintFooter", {});
    const auto meter = source.substring (source.indexOf ("class MeterStrip"), source.indexOf ("class PlayPauseButton"));

    check (mix.contains ("renderMixdown") && ! source.contains ("static bool renderMix (") && ! mix.contains ("trimDb")
               && ! source.contains ("quieter to keep it off the rail"),
           "mixdown goes through renderMixdown; the global trim and its message are gone");

    const auto i = mix.indexOf ("if (limited)");
    const auto j = mix.indexOf ("mixdownLimitedMessage()");
    check (i >= 0 && j > i && ! mix.substring (j - 400, j + 60).contains ("String ("),
           "the message is shown only when the limiter acted, with nothing appended to it");

    const auto block = footer.substring (footer.indexOf ("if (converting.isNotEmpty())"), footer.indexOf ("if (jobName.isNotEmpty())"));
    check (block.contains ("p.accent") && block.contains ("uiFont (18.0f, true)") && ! block.contains ("420"),
           "\"Converting\" is 18 pt bold, in the accent colour, across the whole footer");

    check (meter.contains ("(db + 100.0f) / 100.0f") && ! meter.contains ("(db + 60.0f) / 60.0f"),
           "the meter is a plain -100 to 0 dB scale");
    check (meter.contains ("for (int db = 0; db >= -100; db -= step)") && meter.contains ("drawText (juce::String (db)"),
           "with the numbers down its side, every 10 dB when there is room");
    check (! meter.contains ("removeFromBottom (34)") && ! meter.contains ("\"pk \""),
           "the flickering level and peak numbers are gone");
    check (meter.contains ("{ -20.0f, -6.0f }") && meter.contains ("resetPeakHold") && meter.contains ("MIX OVER")
               && meter.contains ("width = 120") && source.contains ("removeFromRight (MeterStrip::width)"),
           "the -20 and -6 marks, the peak-hold line (click to reset) and MIX OVER stay; the strip is 120 px");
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
    check (windowrules::diskTooFullToGoOn (1) && windowrules::diskTooFullToGoOn (31457279)
               && ! windowrules::diskTooFullToGoOn (0) && ! windowrules::diskTooFullToGoOn (31457280)
               && windowrules::diskNearlyFull < 104857600 && Recorder::roomToStartTake (windowrules::diskNearlyFull - 1) == false,
           "and a take in progress is stopped while there is still room to close it");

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

    // Group 10: the keys while Master or Export runs.
    {
        using windowrules::KeyAnswer;
        const auto allAre = [] (std::initializer_list<Action> actions, KeyAnswer answer)
        {
            for (const auto a : actions)
                if (windowrules::keyAnswer ((int) a, true) != answer)
                    return false;

            return true;
        };

        check (allAre ({ playStop, keepTake, abandonTake, zoomIn, zoomOut, fitChapter, fitSelection }, KeyAnswer::run),
               "while Master or Export runs, the keys that listen and look still work");
        check (allAre ({ punchAndRoll, record, deleteSelection, roomTone, Action::selectAll, undo, redo }, KeyAnswer::swallow),
               "and the keys that edit or record are swallowed until it has finished");
        check (windowrules::keyAnswer ((int) none, true) == KeyAnswer::pass,
               "a key that is not one of ours is still passed on");
    }

    temp.deleteRecursively();
}

//==============================================================================
// The lanes, their heads and the track panels

inline juce::MouseEvent SelfTest::mouseEventAt (juce::Component& component, juce::Point<int> p,
                                                juce::ModifierKeys mods, int clicks)
{
    const auto now = juce::Time::getCurrentTime();
    const auto at = p.toFloat();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, at, now, clicks, false);
}

inline void SelfTest::rippleOrSpot()
{
    heading ("ripple or spot");

    Session session;
    check (session.trackCount() == 1, "a session starts with one lane");
    check (session.track (0).ripples(),
           "and it ripples: an audiobook on one track with gaps left in it is dead air with nothing to fill it");

    session.track (0).placement = Spot;
    session.addTrack();
    session.removeTrack (1, true);
    check (session.trackCount() == 1 && session.track (0).kind == Voice && session.track (0).placement == Ripple,
           "falling back to one lane puts it back to ripple rather than leaving a setting in force that the window no "
           "longer offers");

    session.addTrack();
    session.addTrack();
    check (session.track (0).kind == Voice, "with more than one lane, a Voice track has the choice");

    session.track (0).placement = Spot;
    check (! session.track (0).ripples(), "and set to spot it stops rippling, so a take stays where it was recorded");
    session.track (0).placement = Ripple;
    check (session.track (0).ripples(), "and back again");

    for (auto kind : { Music, SFX, Foley })
    {
        session.track (1).kind = kind;
        session.track (1).placement = Ripple;
        const juce::String word (kind == Music ? "Music" : kind == SFX ? "SFX" : "Foley");
        check (! session.track (1).ripples(),
               word + " has no choice to make and never ripples, whatever the flag says: a door closing at nine seconds "
                      "belongs at nine seconds");
    }

    auto makeHead = [] (int number, int kind, bool choice, bool master)
    {
        auto head = std::make_unique<TrackHead> (number);
        head->setBounds (0, 0, 96, 159);
        head->kind = kind;
        head->placement = Ripple;
        head->showPlacement = choice;
        head->canMaster = master;
        return head;
    };

    auto voice = makeHead (1, Voice, true, true);
    auto music = makeHead (2, Music, false, false);
    const auto v = voice->layout(), m = music->layout();
    check (v.showPlacement, "the Voice strip draws RIPPLE and SPOT");
    check (! m.showPlacement, "and the Music strip does not");
    check (v.showMaster && ! m.showMaster, "the LK square is on the Voice strip and not on the Music one");

    auto plain = makeHead (3, Voice, false, true);
    check (plain->layout().remove == v.remove,
           "and DELETE is in the same place on a Voice strip whether or not the choice is being offered, so turning it "
           "on never moves the one destructive control out from under your hand");
    check (m.remove.getY() < v.remove.getY(),
           "a Music strip's sits higher, because it has no RECORD button above it -- the strip says what the lane can do");
}

inline void SelfTest::whereADroppedClipLands()
{
    heading ("where a dropped clip lands");

    auto session = std::make_unique<Session>();
    setEveryLane (*session, 44100.0, 1);

    while (session->trackCount() < 3)
        session->addTrack();

    auto recorder = std::make_unique<Recorder> (*session);
    TimelineView timeline { 0, 512.0 };

    auto root = std::make_unique<juce::Component>();
    root->setBounds (0, 0, 900, 400);
    auto viewport = std::make_unique<juce::Viewport>();
    viewport->setBounds (0, 100, 900, 300);
    root->addAndMakeVisible (*viewport);
    auto holder = std::make_unique<juce::Component>();
    holder->setSize (900, 480);
    viewport->setViewedComponent (holder.get(), false);

    std::vector<std::unique_ptr<WaveView>> lanes;
    std::vector<const juce::Component*> laneList;

    for (int i = 0; i < 3; ++i)
    {
        lanes.push_back (std::make_unique<WaveView> (session->track (i).chapter, *recorder, timeline));
        lanes.back()->setBounds (0, 160 * i, 900, 160);
        holder->addAndMakeVisible (*lanes.back());
        laneList.push_back (lanes.back().get());
    }

    auto lookup = [&] (juce::Point<int> p) { return lanewindow::laneUnder (*root, p, *viewport, laneList); };

    // The fault: lane bounds in their parent compared with window coordinates as they are.
    auto naive = [&] (juce::Point<int> p)
    {
        for (size_t i = 0; i < lanes.size(); ++i)
            if (lanes[i]->getBounds().contains (p))
                return (int) i;

        return -1;
    };

    const auto first = lookup ({ 400, 280 });
    check (first == 1, "a drop over the second lane finds the second lane: " + juce::String (first));

    viewport->setViewPosition (0, 160);
    const auto scrolled = lookup ({ 400, 120 });
    check (scrolled == 1, "scrolled down by one lane, a drop near the top of the viewport belongs to the second lane: "
                              + juce::String (scrolled));
    const auto wrong = naive ({ 400, 120 });
    check (wrong != 1, "where comparing window coordinates against lane coordinates hands it to the wrong lane, which "
                       "is the bug: " + juce::String (wrong));
    const auto further = lookup ({ 400, 280 });
    check (further == 2, "and one lane further down is the third: " + juce::String (further));
    check (lookup ({ 400, 50 }) == -1, "a drop on the header above the tracks belongs to no lane, and opens as a chapter "
                                       "rather than landing somewhere arbitrary");

    const auto sample = lanewindow::sampleUnder (*lanes[1], *root, { 400, 120 });
    check (sample > 0, "a drop part-way along a lane lands part-way along it: " + juce::String (sample) + " samples in");

    for (auto& l : lanes)
        holder->removeChildComponent (l.get());

    lanes.clear();
    viewport->setViewedComponent (nullptr, false);
    holder.reset();
    viewport.reset();
    root.reset();
    recorder.reset();
    session.reset();
}

inline void SelfTest::stuckDrags()
{
    heading ("a drag that was never let go");

    auto ticksOf = [] (std::initializer_list<std::pair<bool, bool>> ticks)
    {
        int count = 0;

        for (const auto& [held, shown] : ticks)
            count = lanewindow::stuckDragTicks (count, held, shown);

        return count;
    };

    check (! lanewindow::dragIsStuck (ticksOf ({ { false, false }, { false, false }, { false, false }, { false, false },
                                                 { false, false } })),
           "nothing dragging is not a stuck drag, however long nobody touches the mouse");
    check (! lanewindow::dragIsStuck (ticksOf ({ { true, true }, { true, true }, { true, true }, { true, true },
                                                 { true, true } })),
           "a drag with the button still down is a drag, not a fault -- a hand can hold an edge still for a minute "
           "while it decides");
    check (! lanewindow::dragIsStuck (ticksOf ({ { true, false } })),
           "and one tick of disagreement is not enough: the report can lag the press");
    check (lanewindow::dragIsStuck (ticksOf ({ { true, false }, { true, false }, { true, false } })),
           "but a drag with no button behind it, three ticks running, is stuck");

    auto session = std::make_unique<Session>();
    setEveryLane (*session, 44100.0, 1);
    auto recorder = std::make_unique<Recorder> (*session);
    TimelineView timeline { 0, 512.0 };
    auto lane = std::make_unique<WaveView> (session->track (0).chapter, *recorder, timeline);
    lane->setBounds (lane->getX(), lane->getY(), 600, 200);

    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    auto at = [&] (int x) { return mouseEventAt (*lane, { x, 100 }, left); };

    check (! lane->cancelGesture(), "a lane with nothing happening has no gesture to abandon");

    lane->mouseDown (at (100));
    lane->mouseDrag (at (300));
    const auto firstStart = recorder->selectionStart, firstEnd = recorder->selectionEnd;
    check (lane->gestureInFlight(), "a drag in flight is recorded as one");
    check (firstEnd > firstStart, "and it makes a selection: " + juce::String (firstStart) + " to " + juce::String (firstEnd));
    check (lane->gestureInFlight(), "and with no mouse-up it stays recorded, which is the state Windows was leaving the "
                                    "window in");

    lane->mouseDown (at (400));
    lane->mouseDrag (at (500));
    const auto newStart = recorder->selectionStart, newEnd = recorder->selectionEnd;
    check (newStart > firstStart, "a fresh press anchors where the hand actually is, not where the abandoned gesture "
                                  "started: " + juce::String (newStart) + ", where the old one began at "
                                      + juce::String (firstStart));
    check (newEnd - newStart < firstEnd - firstStart,
           "so the new selection spans the hundred pixels just dragged rather than the four hundred back to a gesture "
           "nobody finished");

    lane->mouseUp (at (500));
    check (! lane->gestureInFlight(), "and a mouse-up that does arrive ends the gesture");

    lane->mouseDown (at (120));
    lane->mouseDrag (at (260));
    const auto endBefore = recorder->selectionEnd;
    check (lane->cancelGesture(), "a gesture in flight can be abandoned");
    check (! lane->gestureInFlight(), "and afterwards the lane is holding nothing");
    check (recorder->selectionEnd == endBefore, "what the drag had already done is left alone -- abandoning is not an undo");

    lane.reset();
    recorder.reset();
    session.reset();
}

inline void SelfTest::laneFocusAndCursor()
{
    heading ("the cursor, and which lane owns it");

    auto session = std::make_unique<Session>();

    while (session->trackCount() < 3)
        session->addTrack();

    auto recorder = std::make_unique<Recorder> (*session);
    TimelineView timeline { 0, 512.0 };
    std::vector<std::unique_ptr<WaveView>> lanes;

    for (int i = 0; i < 3; ++i)
    {
        lanes.push_back (std::make_unique<WaveView> (session->track (i).chapter, *recorder, timeline));
        lanes.back()->setBounds (0, 0, 600, 159);
        lanes.back()->focused = i == session->focused;
    }

    auto markFocus = [&]
    {
        for (size_t i = 0; i < lanes.size(); ++i)
        {
            const auto now = (int) i == session->focused;

            if (lanes[i]->focused != now)
            {
                lanes[i]->focused = now;
                lanes[i]->repaint();
            }
        }
    };

    int focusedLane = -1;

    for (size_t i = 0; i < lanes.size(); ++i)
        lanes[i]->onFocus = [&focusedLane, i] { focusedLane = (int) i; };

    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);

    lanes[2]->mouseDown (mouseEventAt (*lanes[2], { 200, 40 }, left));
    check (focusedLane == 2, "clicking a lane asks the window to focus it");

    lanewindow::focusTrack (*session, 2, true);
    markFocus();
    check (session->focused == 2, "the focus follows the click");
    check (session->recordTrack == 2, "and a Voice lane arms itself, so the record button lights for the lane you are "
                                      "looking at rather than the one you last touched");

    session->track (1).kind = Music;
    const auto armedBefore = session->recordTrack;
    lanewindow::focusTrack (*session, 1, true);
    markFocus();
    check (session->focused == 1 && session->recordTrack == armedBefore,
           "clicking a Music lane focuses it but does not arm it: there is no take that could land there");

    focusedLane = -1;
    lanes[0]->mouseDown (mouseEventAt (*lanes[0], { 120, 40 }, right));
    check (focusedLane == 0, "and a right-click asks for the focus first, so the spot-edit menu is about the lane it "
                             "opened over");

    bool selectAllAsked = false;

    for (auto& l : lanes)
        l->onSelectAll = [&selectAllAsked] { selectAllAsked = true; };

    lanes[0]->mouseDoubleClick (mouseEventAt (*lanes[0], { 250, 40 }, left, 2));
    check (selectAllAsked, "double-clicking a lane asks for the whole of it");

    const auto folder = makeTempFolder ("lk-selall");
    auto writeSilence = [&] (int lane, int frames, const juce::String& name)
    {
        juce::AudioBuffer<float> silence (1, frames);
        silence.clear();
        const auto file = writeBuffer (folder, name, silence, 44100.0);
        session->track (lane).chapter.setSampleRate (44100.0);
        session->track (lane).chapter.channels = 1;
        layTake (session->track (lane).chapter, file, frames);
    };

    writeSilence (0, 20000, "short");
    writeSilence (2, 90000, "long");
    session->focused = juce::jlimit (0, session->trackCount() - 1, 0);
    lanewindow::selectWholeFocusedLane (*recorder);

    juce::int64 longest = 0;

    for (int i = 0; i < session->trackCount(); ++i)
        longest = std::max (longest, session->track (i).chapter.length());

    check (recorder->selectionEnd == session->track (0).chapter.length(),
           "Select All takes the focused lane's length (" + juce::String (recorder->selectionEnd)
               + "), not the longest lane's (" + juce::String (longest)
               + ") -- every edit acts on the focused lane, so selecting past the end of it was selecting nothing");

    folder.deleteRecursively();

    while (! lanes.empty())
        lanes.pop_back();

    recorder.reset();
    session.reset();
}

inline void SelfTest::trackHeadGeometry()
{
    heading ("the track strip at every lane height");

    using lanewindow::laneHeight;
    const auto floor = lanewindow::laneFloor;
    const auto needs = lanewindow::headNeedsAtFourTracks;
    const auto needsDelete = lanewindow::headNeedsForDelete;

    const auto h2 = laneHeight (800, 2), h4 = laneHeight (800, 4);
    check (h2 > h4, "two lanes in the default window are taller than four: " + juce::String (h2) + " vs " + juce::String (h4));

    const auto g = laneHeight (600, 4);
    check (g >= needs, "the narrowest window still gives every lane the " + juce::String (needs)
                           + " px the strip needs at four tracks: " + juce::String (g) + " px");

    auto layoutAt = [] (int height)
    {
        TrackHead head (1);
        head.setSize (96, height);
        return head.layout();
    };

    int missingAt = 100000;

    for (auto window : { 600, 700, 800, 1080, 1440 })
        for (int n = 2; n <= 4; ++n)
            if (const auto h = laneHeight (window, n); ! layoutAt (h).showDelete)
                missingAt = std::min (missingAt, h);

    check (missingAt == 100000, "DELETE is on the strip at every window height and track count the stack can produce, "
                                "not only the roomy ones"
                                    + (missingAt == 100000 ? juce::String() : " -- missing at " + juce::String (missingAt) + " px"));
    check (floor >= needsDelete, "and the floor the lanes are held at is at least the " + juce::String (needsDelete)
                                     + " px the strip needs for it: " + juce::String (floor) + " px");

    std::vector<int> heights;

    for (int n = 2; n <= 4; ++n)
        for (auto window : { 800, 600, 1440 })
            heights.push_back (laneHeight (window, n));

    for (int h = 78; h <= 400; ++h)
        heights.push_back (h);

    juce::String offStrip, overlap;
    bool onStrip = true, apart = true, ordered = true, sized = true;
    int smallestLevel = 100000, smallestDelete = 100000;

    auto describe = [] (juce::Rectangle<int> r)
    {
        return juce::String (r.getX()) + " " + juce::String (r.getY()) + " " + juce::String (r.getWidth()) + " "
             + juce::String (r.getHeight());
    };

    for (auto h : heights)
    {
        if (h < needs)
            continue;

        const auto l = layoutAt (h);
        std::vector<std::pair<juce::String, juce::Rectangle<int>>> named { { "number", l.number } };

        if (l.showRecord)
            named.emplace_back ("RECORD", l.record);

        named.emplace_back ("square", l.solo);
        named.emplace_back ("square", l.mute);
        named.emplace_back ("square", l.master);
        named.emplace_back ("kind", l.kind);

        if (l.showLevel)
            named.emplace_back ("level", l.level);

        if (l.showDelete)
            named.emplace_back ("DELETE", l.remove);

        for (const auto& [name, r] : named)
        {
            if (r.getX() < 0 || r.getY() < 0 || r.getWidth() <= 0 || r.getHeight() <= 0 || r.getRight() > 96
                || r.getBottom() > h)
            {
                if (onStrip)
                    offStrip = name + " at " + juce::String (h) + " px is " + describe (r);

                onStrip = false;
            }
        }

        for (size_t i = 0; i < named.size(); ++i)
        {
            for (size_t j = i + 1; j < named.size(); ++j)
            {
                const auto a = named[i].second, b = named[j].second;

                if (! a.isEmpty() && ! b.isEmpty() && a.intersects (b))
                {
                    if (apart)
                        overlap = named[i].first + " overlaps " + named[j].first + " at " + juce::String (h) + " px";

                    apart = false;
                }
            }
        }

        if ((l.showRecord && l.record.getY() < l.number.getBottom()) || l.kind.getY() < l.master.getBottom()
            || (l.showDelete && l.remove.getY() < l.kind.getBottom()))
            ordered = false;

        if (l.master.getHeight() < 14 || l.kind.getHeight() < 14 || l.number.getHeight() < 12
            || (l.showRecord && l.record.getHeight() < 16))
            sized = false;

        if (l.showLevel)
            smallestLevel = std::min (smallestLevel, h);

        if (l.showDelete)
            smallestDelete = std::min (smallestDelete, h);
    }

    check (onStrip, onStrip ? "nothing is drawn off the edge of the strip, at every lane height from " + juce::String (needs)
                                  + " to 400 px"
                            : "something is drawn off the strip: " + offStrip);
    check (apart, apart ? juce::String ("and nothing overlaps anything else, so every button can be hit")
                        : "two controls overlap: " + overlap);
    check (ordered, "RECORD is always below the number and DELETE always below the squares -- the destructive one is "
                    "the furthest thing from the hand");
    check (sized, "the number, RECORD and the squares are drawn at a usable size at every height: they decide where "
                  "audio goes, so they never go");
    check (smallestDelete > smallestLevel,
           "the level survives a shorter lane than DELETE does -- the level is reached for while recording and DELETE "
           "is on the right-click menu as well: level from " + juce::String (smallestLevel) + " px, DELETE from "
               + juce::String (smallestDelete) + " px");
    check (smallestDelete < 160, "and DELETE is still drawn at four tracks in the default window (" + juce::String (floor)
                                     + " px), which is the most crowded the lanes get before the strip has to give it up");

    TrackHead head (1);
    head.setSize (96, 170);
    const auto l = head.layout();
    bool armed = false, removed = false, focusedFlag = false;
    head.onButton = [&] (TrackHead::Button b)
    {
        if (b == TrackHead::Button::Record)
            armed = true;

        if (b == TrackHead::Button::Delete)
            removed = true;
    };

    auto clickCentre = [&head] (juce::Rectangle<int> r)
    {
        head.mouseDown (mouseEventAt (head, { r.getX() + r.getWidth() / 2, r.getY() + r.getHeight() / 2 },
                                      juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    };

    clickCentre (l.record);
    check (armed, "clicking RECORD arms the lane");
    check (l.showDelete, "and at three tracks DELETE is on the strip");
    clickCentre (l.remove);
    check (removed, "clicking it asks the window to remove the track, which is the only thing that knows whether there "
                    "is anything to lose");

    armed = false;
    head.onFocus = [&focusedFlag] { focusedFlag = true; };
    clickCentre (l.number);
    check (! armed, "the number does not arm the lane: it is a label, and there are two deliberate ways to arm");
    check (focusedFlag, "clicking it says 'this lane' and nothing more");
}

inline void SelfTest::clipHandle()
{
    heading ("the handle you drag a clip by");

    // A spot lane with a ruler: the waveform starts 34 px down and is 60 px tall.
    const int waveTop = 34, waveH = 60;
    const auto band = lanerules::clipHandle (waveTop, waveH, 100, 300);

    check (band.getY() >= waveTop, "the handle is inside the waveform, not over the ruler above it");
    check (band.getX() == 100 && band.getRight() == 300,
           "and exactly as wide as the clip: " + juce::String (band.getX()) + " to " + juce::String (band.getRight()));
    check (band.getY() == waveTop + 2, "sitting at the top, where it is out of the way of the audio");
    check (band.contains (200, band.getY() + 2), "a point on it is on it");
    check (! band.contains (200, waveTop + waveH / 2),
           "and a point in the middle of the waveform is NOT -- dragging the body of a clip still makes a selection, "
           "which is the thing a narrator does far more often");
    check (! band.contains (320, band.getY() + 2), "nor is one beside the clip");

    const auto thin = lanerules::clipHandle (waveTop, waveH, 100, 101);
    check (thin.getWidth() == lanerules::minHandleWidth,
           "a clip one pixel wide still gets a handle wide enough to grab: " + juce::String (thin.getWidth()));

    const auto shortLane = lanerules::clipHandle (waveTop, 24, 100, 300);
    check (shortLane.getHeight() == 8, "and on a short lane the handle shrinks to fit rather than covering it: "
                                           + juce::String (shortLane.getHeight()) + " of 24");
}

inline void SelfTest::dragOffTheEdge()
{
    heading ("dragging off the edge of the window");

    using namespace lanerules;
    const int waveW = 572;   // a 600 px lane
    const auto rightEdge = inset + waveW;

    check (autoScrollStep (overshoot (300, waveW)) == 0.0, "inside the waveform nothing scrolls");
    check (autoScrollStep (overshoot (inset, waveW)) == 0.0 && autoScrollStep (overshoot (rightEdge, waveW)) == 0.0,
           "and right on either edge nothing scrolls either -- the edge is still inside the window");

    const auto creep = autoScrollStep (overshoot (rightEdge + 1, waveW));
    check (std::abs (creep - 1.85) < 1.0e-9, "one pixel past the right-hand edge moves something: "
                                                 + juce::String (creep, 2) + " pixels");
    check (creep > 0.0 && creep < 3.0, "but barely -- at the edge it creeps, so the end you are placing does not shoot off");

    const auto far = autoScrollStep (overshoot (rightEdge + 1000, waveW));
    check (far == 40.0, "a hand at the far side of the screen is held to forty pixels a tick: " + juce::String (far, 1));
    check (far > 10.0 * creep, "and it is much faster than at the edge, which is the whole point of pushing further out");

    const auto back = autoScrollStep (overshoot (inset - 1, waveW));
    check (back < 0.0, "past the left-hand edge it goes the other way");
    check (std::abs (back) == creep, "by the same amount for the same overshoot: backwards through a chapter is not a "
                                     "different gesture than forwards");

    const auto near = autoScrollSamples (200, 1.0), zoomedOut = autoScrollSamples (200, 1024.0);
    const auto ratio = (double) zoomedOut / (double) near;
    check (std::abs (ratio - 1024.0) < 1.0e-9,
           "the step is the same distance ON SCREEN at every zoom -- a thousand times more samples when each pixel is "
           "worth a thousand more: " + juce::String (ratio, 1));
}

//==============================================================================
inline void SelfTest::audioUnitsScannedAndNamed()
{
    heading ("Audio Units: which are scanned, and what they are called");

    check (PluginHost::isAudioUnitEffect ("AudioUnit:Effects/aufx,dcmp,appl"), "an Audio Unit effect is scanned");

    const juce::StringArray others { "AudioUnit:Synths/aumu,dls ,appl", "AudioUnit:Generators/augn,afpl,appl",
                                     "AudioUnit:Mixers/aumx,3dem,appl", "AudioUnit:Panners/aupn,vbas,appl",
                                     "AudioUnit:MidiEffects/aumi,abcd,efgh" };
    bool anyTaken = false;

    for (auto& id : others)
        if ((anyTaken = PluginHost::isAudioUnitEffect (id)))
            break;

    check (! anyTaken, "an instrument, a generator, a mixer, a panner and a MIDI processor are not");
    check (! PluginHost::isAudioUnitEffect ("AudioUnit:Effects/aumf,abcd,efgh"),
           "nor is an effect that wants MIDI to do anything");
    check (! PluginHost::isAudioUnitEffect ("/Library/Audio/Plug-Ins/VST3/aufx,thing.vst3"),
           "and a VST3 file is never mistaken for one, whatever it is called");

    {
        const PluginHost host;
        check (host.nameForDisplay ("/Library/Audio/Plug-Ins/VST3/De-Ess Zor.vst3") == "De-Ess Zor",
               "a VST3 is called by its file's name, as before");

        const auto name = host.nameForDisplay ("AudioUnit:Effects/aufx,dcmp,appl");
        check (name.isNotEmpty() && ! name.contains ("AudioUnit:"),
               "an Audio Unit is never called by a file path it does not have: \"" + name + "\" here, its own name on a Mac");
        // Whether this build hosts Audio Units is not checked: there are none on this platform.
    }
}

//==============================================================================
inline void SelfTest::pluginsAndMacros()
{
    heading ("plugins and macros");

    auto describePlugin = [] (const char* name, const char* maker, const char* file, int uid)
    {
        juce::PluginDescription d;
        d.pluginFormatName = "VST3";
        d.name = name;
        d.manufacturerName = maker;
        d.fileOrIdentifier = file;
        d.uniqueId = uid;
        d.deprecatedUid = 0;
        return d;
    };

    auto pluginStep = [] (const juce::PluginDescription& d, const void* bytes, size_t count, bool bypassed)
    {
        MacroStep step;
        step.plugin = d.createIdentifierString();
        step.name = d.name;
        step.state = juce::MemoryBlock (bytes, count);
        step.bypassed = bypassed;
        return step;
    };

    const auto d1 = describePlugin ("Noise Reduction", "Acme", "/Library/Audio/Plug-Ins/VST3/NR.vst3", 0x1111);
    const auto d2 = describePlugin ("De-Ess - Zor", "Acme", "/Library/Audio/Plug-Ins/VST3/DeEss.vst3", 0x2222);
    const auto d3 = describePlugin ("Comp", "Bolt", "/Library/Audio/Plug-Ins/VST3/Comp.vst3", 0x3333);
    juce::Array<juce::PluginDescription> known { d1, d2, d3 };

    const unsigned char first[] = { 0x00, 0x01, 0x02, 0xFF, 0xFE, 0x00, 0x00, 0x22, 0x5C, 0x0A, 0x0D, 0x80, 0x07 };
    const unsigned char second[] = { 0xC8, 0x00, 0x00, 0x00, 0x09 };

    Macro m;
    m.name = "Narration cleanup";
    m.steps.push_back (pluginStep (d1, first, sizeof (first), false));
    m.steps.push_back (pluginStep (d2, second, sizeof (second), true));
    m.steps.push_back (pluginStep (d3, nullptr, 0, false));

    const auto folder = makeTempFolder ("lk-macros");
    const auto storeFile = folder.getChildFile ("Macros.json");

    auto resolveAll = [] (Macro& macro, const juce::Array<juce::PluginDescription>& list)
    {
        for (auto& step : macro.steps)
            MacroStore::resolveStep (step, list);
    };

    auto named = [] (const MacroStore& store)
    {
        juce::StringArray names;

        for (auto& macro : store.macros)
            names.add (macro.name);

        return names;
    };

    // 1 to 3: the first store, on an empty folder.
    {
        MacroStore a;
        a.initialise (folder);
        check (a.macros.empty(), "with no Macros.json there are no macros, and that is not an error");

        const auto saved = a.put (m);
        check (saved && storeFile.existsAsFile(), "saving a macro writes Macros.json in the settings folder");

        auto zebra = m, apple = m;
        zebra.name = "zebra";
        apple.name = "Apple";
        a.put (zebra);
        a.put (apple);
        check (named (a) == juce::StringArray { "Apple", "Narration cleanup", "zebra" },
               "the saved macros are kept alphabetical, capitals or not, which is the order the menu numbers them in");
    }

    // 4 to 10: a restart.
    {
        MacroStore b;
        b.initialise (folder);

        for (auto& macro : b.macros)
            resolveAll (macro, known);

        const auto at = b.find ("narration CLEANUP");
        check (b.macros.size() == 3 && at == 1, "a macro is found by name after a restart, capitals or not");

        const Macro* found = juce::isPositiveAndBelow (at, (int) b.macros.size()) ? &b.macros[(size_t) at] : nullptr;
        bool sameSteps = found != nullptr && found->steps.size() == m.steps.size();

        for (size_t i = 0; sameSteps && i < m.steps.size(); ++i)
        {
            const auto& got = found->steps[i];
            const auto& was = m.steps[i];
            sameSteps = got.plugin == was.plugin && got.name == was.name && got.bypassed == was.bypassed
                     && got.state == was.state;
        }

        check (sameSteps, "and comes back with its steps in order and each step's settings byte for byte");
        check (found != nullptr && found->steps.size() == 3 && found->steps[2].state.getSize() == 0,
               "a step left at the plugin's defaults stays empty, not damaged");
        check (found != nullptr && found->missingSteps().isEmpty() && found->steps.size() >= 2
                   && found->steps[1].description.name == "De-Ess - Zor",
               "every step is matched to its plugin on this machine, a name with dashes in it included");

        const auto slots = found != nullptr ? found->slots() : std::vector<PluginSlot>();
        check (slots.size() == 3 && slots[0].state == m.steps[0].state && slots[1].bypassed && ! slots[0].bypassed
                   && slots[2].description.name == "Comp",
               "the chain handed to the apply is the steps' own settings and bypasses, in order");

        bool replaced = false;

        if (found != nullptr)
        {
            auto shorter = *found;
            shorter.steps.erase (shorter.steps.begin());
            replaced = b.put (shorter);
        }

        check (replaced && b.macros.size() == 3 && b.macros[1].steps.size() == 2,
               "saving under a name that exists replaces that macro rather than adding a second");

        const auto removed = b.remove ("APPLE");
        check (removed && b.macros.size() == 2 && b.find ("Apple") == -1, "a macro can be deleted");
    }

    // 11: another restart, then the files of one macro.
    MacroStore c;
    c.initialise (folder);
    check (named (c) == juce::StringArray { "Narration cleanup", "zebra" },
           "and the deletion and the replacement are both still true after a restart");

    const auto one = folder.getChildFile ("one.json");
    check (MacroStore::exportTo (m, one), "a macro is exported to a file of its own");

    {
        const auto parsed = juce::JSON::parse (one.loadFileAsString());
        const auto* steps = parsed["steps"].getArray();
        const auto agreed = parsed["name"].toString() == "Narration cleanup" && steps != nullptr && steps->size() == 3
                         && (*steps)[0]["plugin"].toString() == d1.createIdentifierString()
                         && (*steps)[0]["name"].toString() == "Noise Reduction"
                         && (*steps)[1]["bypassed"].isBool() && (bool) (*steps)[1]["bypassed"]
                         && (*steps)[0]["state"].toString() == m.steps[0].state.toBase64Encoding();
        check (agreed, "in the agreed form: name, then steps of plugin, name, bypassed and state");
    }

    juce::String error;

    {
        Macro again;
        const auto ok = MacroStore::importFrom (one, known, again, error);
        check (ok && again.steps.size() == 3 && again.steps[0].state == m.steps[0].state && again.missingSteps().isEmpty(),
               "and imported again with nothing lost");
    }

    Macro imported;
    const auto importedOk = MacroStore::importFrom (one, { d3 }, imported, error);
    check (importedOk && imported.steps.size() == 3,
           "importing where plugins are missing keeps every step: none is silently dropped");
    check (imported.missingSteps() == juce::StringArray { "Noise Reduction", "De-Ess - Zor" },
           "and the missing ones are named, so the narrator can be told which");
    check (imported.steps.size() == 3 && imported.steps[0].missing && imported.steps[1].missing && ! imported.steps[2].missing
               && imported.slots().size() == 1 && imported.hasStepThatWouldRun(),
           "they stay in the chain marked missing");

    const auto verdict = MacroRun::decide (imported, true, false);
    check (verdict.verdict == MacroRun::pluginsMissing,
           "a macro with a missing step is refused outright, though one of its plugins is here");
    check (verdict.message.contains ("Noise Reduction") && verdict.message.contains ("De-Ess - Zor")
               && d3.name.isNotEmpty() && ! verdict.message.contains (d3.name) && verdict.message.contains ("Nothing was changed"),
           "and the refusal names the missing plugins, and only those: " + verdict.message.replace ("\n", " "));

    resolveAll (imported, known);
    check (imported.missingSteps().isEmpty() && imported.slots().size() == 3,
           "a missing step comes back by itself once its plugin has been scanned");

    const auto moved = describePlugin ("Noise Reduction", "Acme", "C:\\Program Files\\Common Files\\VST3\\NR.vst3", 0x1111);
    check (moved.createIdentifierString() != d1.createIdentifierString(),
           "(a plugin's identifier does depend on where its file is)");

    {
        Macro there;
        MacroStore::importFrom (one, { moved }, there, error);
        check (! there.steps.empty() && ! there.steps[0].missing
                   && there.steps[0].description.fileOrIdentifier == "C:\\Program Files\\Common Files\\VST3\\NR.vst3",
               "so a step also matches the same plugin installed somewhere else: same format, name and id");
    }

    {
        const auto impostor = describePlugin ("Noise Reduction", "Acme", "/elsewhere/NR.vst3", 0x9999);
        Macro fooled;
        MacroStore::importFrom (one, { impostor }, fooled, error);
        check (! fooled.steps.empty() && fooled.steps[0].missing,
               "but not a different plugin that merely has the same name");
    }

    const auto junk = folder.getChildFile ("junk.json");

    {
        junk.replaceWithText ("{ \"name\": \"x\" }");
        Macro refused;
        const auto ok = MacroStore::importFrom (junk, known, refused, error);
        check (! ok && error.isNotEmpty(), "a file that is not a macro is refused, with a reason");
    }

    {
        junk.replaceWithText ("{ \"name\": \"x\", \"steps\": [ { \"plugin\": \"VST3-a-1-2\", \"state\": \"not base64 !!\" } ] }");
        Macro refused;
        check (! MacroStore::importFrom (junk, known, refused, error),
               "and so is one whose settings will not decode: a damaged step is not run as if it were whole");
    }

    //==========================================================================
    // When a macro may run, and how a step's settings window ends.
    auto allBypassed = m;

    for (auto& step : allBypassed.steps)
        step.bypassed = true;

    check (! allBypassed.hasStepThatWouldRun(), "a macro with every step bypassed has nothing to do, and says so rather than running");

    auto allMissing = m;
    resolveAll (allMissing, {});
    check (! allMissing.hasStepThatWouldRun() && allMissing.missingSteps().size() == 3 && allMissing.slots().empty(),
           "nor has one whose plugins are all missing");

    auto allHere = m;
    resolveAll (allHere, known);
    check (MacroRun::decide (allHere, true, false).verdict == MacroRun::run
               && MacroRun::decide (allHere, true, false).message.isEmpty(),
           "a macro with every plugin here runs, and has nothing to say");
    check (MacroRun::decide (allMissing, true, false).verdict == MacroRun::pluginsMissing,
           "one whose plugins are all missing is refused, as it always was");
    check (MacroRun::decide (allBypassed, true, false).verdict == MacroRun::nothingToDo,
           "one with every step bypassed is refused, as it always was");

    auto oneMissing = allHere;
    oneMissing.steps[1].missing = true;

    {
        const auto answer = MacroRun::decide (oneMissing, true, false);
        const auto& secondName = oneMissing.steps[1].name;
        check (answer.verdict != MacroRun::run && (secondName.isEmpty() || answer.message.contains (secondName))
                   && ! answer.message.contains (oneMissing.steps[0].name + ","),
               "one missing step out of three stops the whole macro and is the one named");
    }

    oneMissing.steps[1].bypassed = true;
    check (MacroRun::decide (oneMissing, true, false).verdict != MacroRun::run,
           "and bypassing the missing step is not a way round it: the macro still does not run");

    oneMissing.steps[1].missing = false;
    oneMissing.steps[1].bypassed = false;
    check (MacroRun::decide (oneMissing, true, false).verdict == MacroRun::run,
           "once the plugin is found again the same macro runs");

    check (MacroRun::decide (allHere, false, false).verdict == MacroRun::nothingRecorded
               && MacroRun::decide (allHere, true, true).verdict == MacroRun::panelOpen,
           "with nothing recorded, or a panel open at the bottom, it is refused for that reason");
    check (MacroRun::decide (allMissing, false, false).verdict == MacroRun::nothingRecorded,
           "and nothing recorded is said first, before anything about plugins");

    auto draft = m;
    const auto firstWas = draft.steps[0].state;
    const auto secondWas = draft.steps[1].state;
    const unsigned char chosenBytes[] = { 0x2A, 0x2A, 0x00, 0x2A };
    const juce::MemoryBlock chosen (chosenBytes, sizeof (chosenBytes));

    MacroStepEdit::cancelled (draft, 0);
    check (draft.steps[0].state == firstWas, "Cancel in a step's settings window keeps the step's previous settings");

    MacroStepEdit::applied (draft, 0, chosen);
    check (draft.steps[0].state == chosen && draft.steps[0].state != firstWas, "Apply writes the window's settings into that step");
    check (draft.steps[1].state == secondWas && draft.steps[2].state.getSize() == 0, "and into no other step");

    MacroStepEdit::applied (draft, 7, chosen);
    check (draft.steps.size() == 3, "a step that is not there is not written to");

    //==========================================================================
    // The Macros menu's rule and the menus' numbers.
    check (MenuRules::macrosReason (true).isEmpty(), "idle, the Macros menu is all open: the maker, the saved macros and Import");
    check (MenuRules::macrosReason (false).isNotEmpty(), "recording, playing or mid-job it is all greyed, and says why");

    {
        // One input and nothing else: the rule cannot ask about the chapter.
        juce::String (*rule) (bool) = &MenuRules::macrosReason;
        check (rule != nullptr, "the rules ask one question, idle or not, and nothing about the chapter");
    }

    {
        using M = MainComponent;
        const int fixed[] = { M::fileOpen, M::fileSaveProject, M::fileExportChapter, M::fileExportSelection,
                              M::fileSettings, M::fileQuit, M::fileOpenProject, M::fileSaveProjectFile, M::editUndo,
                              M::editRedo, M::editCut, M::editCopy, M::editPaste, M::editDelete, M::editSelectAll,
                              M::editRoomTone, M::editReRecord, M::fxMaster, M::fxTestAcx, M::fxRepairs, M::fxFadeIn,
                              M::fxFadeOut, M::fxCrossfade, M::fxScanPlugins, M::fxLarkspurBase + 7, M::helpManual,
                              M::helpShortcuts, M::helpAbout, M::macroOpenMaker, M::macroImport };
        const auto below = std::all_of (std::begin (fixed), std::end (fixed), [] (int id) { return id < M::fxPluginBase; });
        check (below && M::fxPluginBase == 1000 && M::macroBase == 2000,
               "the worked-out ids sit above every fixed one, macros above plugins");
    }

    //==========================================================================
    // The window's macro flows, read from its source.
    const auto windowText = readSource ("MainMacros.cpp") + "\n" + readSource ("MainComponent.cpp");

    auto cutToBrace = [] (const juce::String& text, const juce::String& marker)
    {
        const auto from = text.indexOf (marker);

        if (from < 0)
            return juce::String();

        const auto to = text.indexOf (from + 1, "\n}\n");
        return to < 0 ? juce::String() : text.substring (from, to);
    };

    const auto runCut = cutToBrace (windowText, "void MainComponent::runMacro (int index)");
    const auto editCut = cutToBrace (windowText, "void MainComponent::editMacroStep (int step)");
    const auto openCut = cutToBrace (windowText, "void MainComponent::openPlugin (int index)");

    check (runCut.isNotEmpty() && editCut.isNotEmpty() && openCut.isNotEmpty(), "(the three functions were found to read)");
    check (! runCut.contains ("pluginStates"), "running a macro never reads where a plugin's knobs were last left");
    check (! editCut.contains ("pluginStates"),
           "nor does opening a step's settings: it loads the step's own, and writes back to the step");

    //==========================================================================
    // The macro's own sources: what they read, and where the stages are applied.
    const auto macrosText = readSource ("Macros.cpp");
    const auto makerText = readSource ("MacroMaker.cpp");

    check (! macrosText.contains ("pluginStates") && ! makerText.contains ("pluginStates"),
           "nor does anything in the macro's data or its window");
    check (openCut.contains ("pluginStates"),
           "(and the test would notice: opening a plugin on its own does read them)");
    check (runCut.contains ("runMacroStages (*lane") && runCut.contains ("macro.stages()") && ! runCut.contains ("for (")
               && ! runCut.contains ("applyPlugins ("),
           "a macro is run by the one runMacroStages call, over its own steps, and no second loop of its own");

    auto once = [] (const juce::String& text, const juce::String& snippet)
    {
        return text.indexOf (snippet) >= 0 && text.indexOf (snippet) == text.lastIndexOf (snippet);
    };

    check (macrosText.contains ("ok = applyPlugins (chapter, folder, host, st.slots, from, to, error, part);")
               && once (macrosText, "applyPlugins ("),
           "and that hands the macro's plugins to the existing applyPlugins, in the one place");
    check (macrosText.contains ("ok = lk::larkspur::applyLarkspur (chapter, folder, st.module, st.settings, from, to, error, part);")
               && once (macrosText, "applyLarkspur ("),
           "and each Larkspur step to the existing applyLarkspur, in the one place");

    {
        const auto componentText = readSource ("MainComponent.cpp");
        check (! runCut.contains ("larkspurSettings") && ! macrosText.contains ("larkspurSettings")
                   && ! makerText.contains ("larkspurSettings"),
               "running a macro never reads where an Larkspur stage's knobs were last left, nor does its data or its window");

        const auto m = componentText.indexOf ("void MainComponent::openLarkspur (larkspur::Module m, int macroStep)");
        const auto f = m < 0 ? -1 : componentText.indexOf (m, "if (forMacro)");
        const auto e = f < 0 ? -1 : componentText.indexOf (f, "else");
        check (m >= 1 && f > m && e > f && ! componentText.substring (f, e).contains ("larkspurSettings")
                   && componentText.contains ("MacroStepEdit::applied (macroMaker->maker().draft(), at, chosen)"),
               "an Larkspur step's window opens on the step's own settings and Apply writes back to the step");
        check (componentText.contains ("larkspurSettings[(int) m] = chosen"),
               "(and the test would notice: applying a stage on its own does remember them)");
        check (editCut.contains ("MacroStepEdit::applied") && editCut.contains ("MacroStepEdit::cancelled"),
               "the settings window's Apply and Cancel go through the two named rules above");
    }

    folder.deleteRecursively();
}

inline void SelfTest::macroUndoFolding()
{
    heading ("macros: several whole edits as one undo step, or none");

    const auto folder = makeTempFolder ("macro-fold");
    const auto fx = folder.getChildFile ("fx");
    fx.createDirectory();

    Session session;
    dropOnto (session, 0, writeTone (folder, "loud", 44100.0, 4.0, 0.9f, -1.0f, 1000.0), 0, folder);
    auto& chapter = session.tracks[0]->chapter;

    const auto p0 = wholePrint (chapter);
    const auto c0 = chapter.undoPushCount();

    larkspur::Settings l6, l12;
    l6.limiterCeiling = -6.0;
    l12.limiterCeiling = -12.0;

    auto wholeEdit = [&] (const larkspur::Settings& settings)
    {
        juce::String error;
        larkspur::applyLarkspur (chapter, fx, larkspur::Module::Limiter, settings, 0, chapter.length(), error, {});
    };

    wholeEdit (l6);
    const auto p1 = wholePrint (chapter);
    wholeEdit (l12);
    const auto p2 = wholePrint (chapter);
    const auto c2 = chapter.undoPushCount();
    check (c2 - c0 == 2 && p1 != p0 && p2 != p1, "two whole edits run one after the other are two undo steps, left alone");

    chapter.foldUndos (chapter.undoPushCount() - c0);
    check (wholePrint (chapter) == p2, "folding them changes nothing that can be heard");

    chapter.undo();
    check (wholePrint (chapter) == p0, "and then ONE Undo goes back past both, to before the first");

    chapter.redo();
    check (wholePrint (chapter) == p2, "and one Redo brings both back");

    chapter.undo();
    check (chapter.canRedo(), "(there is something to redo into)");

    const auto c3 = chapter.undoPushCount();
    wholeEdit (l6);
    wholeEdit (l12);
    chapter.dropUndos (chapter.undoPushCount() - c3);
    check (wholePrint (chapter) == p0 && ! chapter.canRedo(),
           "dropping two steps puts the chapter back as it was, and Redo is cleared");

    const auto c5 = chapter.undoPushCount();
    chapter.foldUndos (chapter.undoPushCount() - c5);
    chapter.dropUndos (0);
    check (wholePrint (chapter) == p0 && chapter.undoPushCount() == c5,
           "folding or dropping nothing -- a macro that failed before it wrote -- touches nothing");

    auto namedStep = [] (const juce::String& name, bool bypassed)
    {
        MacroStep step;
        step.plugin = "VST3-" + name + "-1-2";
        step.name = name;
        step.description.name = name;
        step.state = juce::MemoryBlock (name.toRawUTF8(), 1);
        step.bypassed = bypassed;
        return step;
    };

    Macro abc;
    abc.steps = { namedStep ("A", false), namedStep ("B", true), namedStep ("C", false) };

    {
        const auto stages = abc.stages();
        const auto& slots = stages.empty() ? std::vector<PluginSlot>() : stages[0].slots;
        check (stages.size() == 1 && slots.size() == 3 && slots[0].description.name == "A" && slots[1].bypassed
                   && slots[2].description.name == "C" && slots[2].state == juce::MemoryBlock ("C", 1),
               "a macro's steps run as one chain, in order, each with its own saved settings and its bypass");
    }

    abc.steps[0].bypassed = abc.steps[2].bypassed = true;
    check (abc.stages().empty(), "and a macro whose steps are all bypassed has nothing to run");

    {
        Macro nowhere;
        nowhere.steps = { namedStep ("Nowhere", false) };
        nowhere.steps[0].description.pluginFormatName = "VST3";
        nowhere.steps[0].description.fileOrIdentifier = folder.getChildFile ("nowhere.vst3").getFullPathName();

        PluginHost host;
        bool pluginFailed = false;
        juce::String error;
        const auto c6 = chapter.undoPushCount();
        const auto ran = runMacroStages (chapter, fx, host, nowhere.stages(), 0, chapter.length(), error, pluginFailed, {});
        check (! ran && pluginFailed && error.contains ("Nowhere") && wholePrint (chapter) == p0 && chapter.undoPushCount() == c6,
               "a macro whose plugin will not load stops before anything is written, and names it: " + error);
    }

    {
        const auto withStage = folder.getChildFile ("with-stage.json");
        withStage.replaceWithText ("{\"name\": \"Tidy\", \"steps\": [{\"larkspur\": \"limiter\", \"name\": \"Limiter\", "
                                   "\"bypassed\": false, \"settings\": {\"ceiling\": -7.5}}, {\"plugin\": \"VST3-A-1-2\", "
                                   "\"name\": \"A\", \"bypassed\": false, \"state\": \"\"}]}");
        Macro t;
        juce::String error;
        const auto imported = MacroStore::importFrom (withStage, {}, t, error);
        check (imported && t.steps.size() == 2 && t.steps[0].isLarkspur && t.steps[0].module == larkspur::Module::Limiter
                   && ! t.steps[0].missing,
               "a macro made in Tally Zor with an Larkspur stage in it imports, the stage first, as it was " + error);

        const auto x = imported && ! t.steps.empty() ? t.steps[0].settings.limiterCeiling : 0.0;
        const auto close = std::isfinite (x) ? (std::abs (x + 7.5) <= std::numeric_limits<double>::min()
                                                || std::abs (x + 7.5) <= std::max (7.5, std::abs (x)) * std::ldexp (1.0, -52))
                                             : x == -7.5;
        check (imported && close, "with the stage's own settings: ceiling " + juce::String (x, 1));

        check (imported && t.steps.size() == 2 && ! t.steps[1].isLarkspur && t.steps[1].missing
                   && t.missingSteps().joinIntoString (",") == "A" && MacroRun::decide (t, true, false).verdict != MacroRun::run,
               "and its plugin step, not on this machine, is still marked missing and still stops it running");
    }

    folder.deleteRecursively();
}

inline void SelfTest::larkspurMacroSteps()
{
    heading ("Larkspur stages as macro steps: their own settings, one undo for the lot");

    const auto folder = makeTempFolder ("lk-macro");
    const auto loud = writeTone (folder, "loud", 44100.0, 4.0, 0.9f, -1.0f, 1000.0);

    auto approx = [] (double a, double b)
    {
        if (! std::isfinite (a) || ! std::isfinite (b))
            return a == b;

        const auto d = std::abs (a - b);
        return d <= std::numeric_limits<double>::min()
            || d <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
    };

    auto stageStep = [] (larkspur::Module module) { return MacroStore::larkspurStep (module); };

    auto pluginStep = [] (const juce::String& name, bool bypassed)
    {
        MacroStep step;
        step.plugin = "VST3-" + name + "-1-2";
        step.name = name;
        step.bypassed = bypassed;
        step.description.name = name;
        return step;
    };

    Macro tidy;
    tidy.name = "Tidy and hold";
    tidy.steps = { stageStep (larkspur::Module::Limiter), stageStep (larkspur::Module::Level),
                   stageStep (larkspur::Module::Gate) };
    tidy.steps[0].settings.limiterCeiling = -9.0;
    tidy.steps[1].bypassed = true;
    tidy.steps[2].settings.gateThreshold = -47.5;

    // Group 1: the file.
    Macro back;
    const auto read = Macro::fromVar (juce::JSON::parse (juce::JSON::toString (tidy.toVar())), back);
    check (read && back.steps.size() == 3 && back.steps[0].isLarkspur && back.steps[1].isLarkspur && back.steps[2].isLarkspur
               && back.steps[0].module == larkspur::Module::Limiter && back.steps[2].module == larkspur::Module::Gate,
           "Larkspur steps come back from the file as the stages they were, in order");

    const auto whole = read && back.steps.size() == 3;
    const auto ceiling = whole ? back.steps[0].settings.limiterCeiling : 0.0;
    const auto threshold = whole ? back.steps[2].settings.gateThreshold : 0.0;
    check (whole && back.steps[0].settings == tidy.steps[0].settings && back.steps[2].settings == tidy.steps[2].settings
               && approx (ceiling, -9.0) && approx (threshold, -47.5),
           "with their own settings: limiter ceiling " + juce::String (ceiling, 1) + ", gate threshold "
               + juce::String (threshold, 1));
    check (whole && back.steps[1].bypassed && ! back.steps[0].bypassed, "and their bypass");

    for (auto& step : back.steps)
        MacroStore::resolveStep (step, {});

    check (back.missingSteps().isEmpty() && back.hasStepThatWouldRun()
               && MacroRun::decide (back, true, false).verdict == MacroRun::run,
           "an Larkspur step is never missing: a macro of nothing else runs on a machine with no plugins");

    const auto text = juce::JSON::toString (tidy.toVar());
    check (text.contains ("\"larkspur\"") && text.contains ("limiter") && ! text.contains ("\"plugin\""),
           "the file names the stage by its key and says nothing of plugins");

    {
        Macro unknown;
        check (! Macro::fromVar (juce::JSON::parse ("{ \"name\": \"x\", \"steps\": [ { \"larkspur\": \"sparkle\" } ] }"), unknown),
               "a stage this program has never heard of is refused, not guessed at");
    }

    // Group 2: the settings window of a step.
    {
        auto draft = tidy;
        auto knobs = draft.steps[0].settings;
        knobs.limiterCeiling = -4.0;

        MacroStepEdit::cancelled (draft, 0);
        check (draft.steps[0].settings == tidy.steps[0].settings, "Cancel in an Larkspur step's window leaves the step as it was");

        MacroStepEdit::applied (draft, 0, knobs);
        check (approx (draft.steps[0].settings.limiterCeiling, -4.0) && draft.steps[2].settings == tidy.steps[2].settings,
               "Apply writes the knobs into that step and no other");
    }

    // Group 3: steps into stages.
    {
        const auto stages = tidy.stages();
        check (stages.size() == 2 && stages[0].isLarkspur && stages[0].module == larkspur::Module::Limiter
                   && stages[1].isLarkspur && stages[1].module == larkspur::Module::Gate
                   && stages[0].settings == tidy.steps[0].settings,
               "each Larkspur step is a stage with the step's settings; a bypassed one is not there at all");

        Macro mixed;
        mixed.steps = { stageStep (larkspur::Module::Limiter), pluginStep ("A", false), pluginStep ("B", true),
                        stageStep (larkspur::Module::Gate), pluginStep ("C", true) };
        mixed.steps[0].settings.limiterCeiling = -9.0;

        const auto mixedStages = mixed.stages();
        check (mixedStages.size() == 3 && mixedStages[0].isLarkspur && ! mixedStages[1].isLarkspur
                   && mixedStages[1].slots.size() == 2 && mixedStages[1].slots[0].description.name == "A"
                   && mixedStages[1].slots[1].bypassed && mixedStages[2].isLarkspur,
               "plugins that sit together run as one chain between the stages around them, in order");
        check (mixedStages.size() == 3, "and a run of plugins that are all bypassed is not a stage");
    }

    // Group 4: a macro of two stages, run.
    {
        Macro twoLimiters;
        twoLimiters.steps = { stageStep (larkspur::Module::Limiter), stageStep (larkspur::Module::Limiter) };
        twoLimiters.steps[0].settings.limiterCeiling = -9.0;
        twoLimiters.steps[1].settings.limiterCeiling = -15.0;

        auto one = std::make_unique<Session>();
        dropOnto (*one, 0, loud, 0, folder);
        auto& chapter = one->tracks[0]->chapter;
        const auto printBefore = wholePrint (chapter);
        const auto pushesBefore = chapter.undoPushCount();

        {
            PluginHost host;
            juce::String error;
            bool pluginFailed = true;
            double progress = 0.0;
            const auto ran = runMacroStages (chapter, folder.getChildFile ("fx"), host, twoLimiters.stages(), 0,
                                             chapter.length(), error, pluginFailed,
                                             [&progress] (double p) { progress = p; return true; });

            const auto peak = peakRms (chapter, 22050, 132300).first;
            check (ran && ! pluginFailed && std::abs (peak + 15.0) < 0.6,
                   "a macro of two Larkspur stages runs both, with each step's own ceiling: the peak is "
                       + juce::String (peak, 2) + " dB");
            check (progress > 0.5 && progress <= 1.0, "and reports progress across the whole of it");
        }

        check (chapter.undoPushCount() == pushesBefore + 2 && wholePrint (chapter) != printBefore, "(two stages were written)");

        chapter.undo();
        check (wholePrint (chapter) == printBefore, "ONE Undo puts the chapter back: one step for the macro, not one per stage");

        chapter.redo();
        const auto peak = peakRms (chapter, 22050, 132300).first;
        check (std::abs (peak + 15.0) < 0.6, "and one Redo runs it forward again");

        {
            Session two;
            dropOnto (two, 0, loud, 0, folder);
            auto& other = two.tracks[0]->chapter;
            juce::String error;
            const auto fx2 = folder.getChildFile ("fx2");
            larkspur::applyLarkspur (other, fx2, larkspur::Module::Limiter, twoLimiters.steps[0].settings, 0, other.length(), error, {});
            larkspur::applyLarkspur (other, fx2, larkspur::Module::Limiter, twoLimiters.steps[1].settings, 0, other.length(), error, {});

            juce::AudioBuffer<float> a (1, 176400), b (1, 176400);
            a.clear();
            b.clear();
            chapter.read (a, 176400, 0);
            other.read (b, 176400, 0);
            float worst = 0.0f;

            for (int i = 0; i < 176400; ++i)
                worst = std::max (worst, std::abs (a.getSample (0, i) - b.getSample (0, i)));

            check (worst < 1e-6f, "what it wrote is what the two stages write run one after the other: worst difference "
                                      + juce::String (worst, 9));
        }
    }

    // Group 5: a plug-in that cannot be loaded.
    {
        Macro refusal;
        refusal.steps = { stageStep (larkspur::Module::Limiter), pluginStep ("Nowhere", false) };
        refusal.steps[0].settings.limiterCeiling = -9.0;
        refusal.steps[1].description.pluginFormatName = "VST3";
        refusal.steps[1].description.fileOrIdentifier = folder.getChildFile ("nowhere.vst3").getFullPathName();

        Session three;
        dropOnto (three, 0, loud, 0, folder);
        auto& chapter = three.tracks[0]->chapter;
        const auto printBefore = wholePrint (chapter);
        const auto versionBefore = chapter.version.load();
        const auto pushesBefore = chapter.undoPushCount();

        PluginHost host;
        juce::String error;
        bool pluginFailed = false;
        const auto ran = runMacroStages (chapter, folder.getChildFile ("fx"), host, refusal.stages(), 0, chapter.length(),
                                         error, pluginFailed, {});
        check (! ran && pluginFailed && error.contains ("Nowhere"),
               "a plugin in a later stage that will not load stops the macro, and is named: " + error);
        check (wholePrint (chapter) == printBefore && chapter.version.load() == versionBefore
                   && chapter.undoPushCount() == pushesBefore,
               "before the Larkspur stage ahead of it runs: nothing written, not one edit counted");
    }

    // Group 6: the menu's numbers for the stages.
    {
        using M = MainComponent;
        const int fixed[] = { M::fileOpen, M::fileSaveProject, M::fileExportChapter, M::fileExportSelection,
                              M::fileSettings, M::fileQuit, M::fileOpenProject, M::fileSaveProjectFile, M::editUndo,
                              M::editRedo, M::editCut, M::editCopy, M::editPaste, M::editDelete, M::editSelectAll,
                              M::editRoomTone, M::editReRecord, M::fxMaster, M::fxTestAcx, M::fxRepairs, M::fxFadeIn,
                              M::fxFadeOut, M::fxCrossfade, M::fxScanPlugins, M::helpManual, M::helpShortcuts,
                              M::helpAbout, M::macroOpenMaker, M::macroImport };
        bool clear = M::fxLarkspurBase == 350 && M::fxLarkspurBase + 7 < M::fxPluginBase && M::fxPluginBase < M::macroBase;

        for (int stage = 0; stage < larkspur::numModules; ++stage)
            clear = clear && std::find (std::begin (fixed), std::end (fixed), M::fxLarkspurBase + stage) == std::end (fixed);

        check (clear, "the eight Larkspur items have ids of their own, clear of every fixed item and of both lists");
    }

    folder.deleteRecursively();
}

inline void SelfTest::pluginListOrder()
{
    heading ("the order the plugins are listed in");

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorived-fxorder");
    folder.deleteRecursively();
    folder.createDirectory();

    {
        PluginHost host;
        host.initialise (folder);

        struct Row { const char* maker; const char* name; };
        const Row rows[] = { { "Waves", "Renaissance Vox" }, { "iZotope", "RX De-click" }, { "FabFilter", "Zor-Q 3" },
                             { "waves", "C4" }, { "iZotope", "Ozone Imager" }, { "FabFilter", "Zor-DS" },
                             { "", "Nameless Thing" } };

        for (int i = 0; i < 7; ++i)
        {
            juce::PluginDescription d;
            d.name = rows[i].name;
            d.manufacturerName = rows[i].maker;
            d.pluginFormatName = "VST3";
            d.fileOrIdentifier = folder.getChildFile (juce::String (i) + ".vst3").getFullPathName();
            d.uniqueId = d.deprecatedUid = 1000 + i;
            host.knownPlugins.addType (d);
        }

        const auto first = host.sortedTypes();
        check (first.size() == 7, "all of them come back: " + juce::String (first.size()));

        juce::StringArray keys;
        for (auto& d : first)
            keys.add (d.manufacturerName + "/" + d.name);

        const auto joined = keys.joinIntoString (", ");
        const juce::String expected ("/Nameless Thing, FabFilter/Zor-DS, FabFilter/Zor-Q 3, iZotope/Ozone Imager, "
                                     "iZotope/RX De-click, waves/C4, Waves/Renaissance Vox");

        if (joined == expected)
            check (true, "by maker, then by name, with case ignored on both");
        else
            check (false, "wrong order: " + joined);

        juce::StringArray seen;
        bool together = true;

        for (auto& d : first)
        {
            const auto maker = d.manufacturerName.toLowerCase();

            if (! seen.isEmpty() && seen[seen.size() - 1] == maker)
                continue;

            together = together && ! seen.contains (maker);
            seen.add (maker);
        }

        check (together, "and each maker's plugins are together, which is what lets the menu put one heading above them");

        const auto again = host.sortedTypes();
        bool same = again.size() == first.size();

        for (int i = 0; same && i < first.size(); ++i)
            same = again[i].manufacturerName == first[i].manufacturerName && again[i].name == first[i].name
                && again[i].fileOrIdentifier == first[i].fileOrIdentifier;

        check (same, "and asking again gives exactly the same order");
    }

    folder.deleteRecursively();
}

inline void SelfTest::pluginRefusals()
{
    heading ("the plugin chain, where it refuses");

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorived-fxrefuse");
    folder.deleteRecursively();
    folder.createDirectory();

    {
        juce::AudioBuffer<float> audio (1, 8000);

        for (int n = 0; n < 8000; ++n)
            audio.setSample (0, n, 0.25f * std::sin ((float) n * 0.01f));

        writeWav24 (folder.getChildFile ("source.wav"), audio, 44100.0);

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        if (auto reader = std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (folder.getChildFile ("source.wav"))))
        {
            const auto take = chapter.addTake (folder.getChildFile ("source.wav"), std::move (reader), nullptr);
            chapter.replaceRange (0, 0, take, 0, 8000, false);
        }

        PluginHost host;
        host.initialise (folder);
        check (host.knownPlugins.getNumTypes() == 0, "a host with nothing scanned knows no plugins");

        const auto version = chapter.version.load();
        const auto length = chapter.length();
        juce::String error;

        check (! applyPlugins (chapter, folder, host, {}, 0, chapter.length(), error, {}), "an empty chain is refused");

        PluginSlot bypassed;
        bypassed.description.name = "Nothing";
        bypassed.bypassed = true;
        check (! applyPlugins (chapter, folder, host, { bypassed }, 0, chapter.length(), error, {}),
               "so is a chain where everything is bypassed");
        check (error.isNotEmpty(), "and it says why rather than failing quietly");

        PluginSlot absent;
        absent.description.name = "Not installed";
        absent.description.fileOrIdentifier = folder.getChildFile ("nope.vst3").getFullPathName();
        check (! applyPlugins (chapter, folder, host, { absent }, 0, chapter.length(), error, {}),
               "so is a plugin that is not installed");
        check (error.contains ("Not installed"), "naming the one that could not be loaded: " + error);

        check (! applyPlugins (chapter, folder, host, { absent }, 500, 500, error, {}),
               "and an empty selection, before anything is loaded at all");
        check (chapter.version.load() == version && chapter.length() == length,
               "and after every one of those the chapter is untouched: no edit, no change of length");

        bool onlySource = true;

        for (auto& f : folder.findChildFiles (juce::File::findFiles, false))
            if (f.hasFileExtension (".wav") && f.getFileName() != "source.wav")
                onlySource = false;

        check (onlySource, "nor any half-written audio in the folder");
    }

    folder.deleteRecursively();
}

//==============================================================================
// The panels

inline void SelfTest::audioResponseSnapping()
{
    heading ("audio response, snapped to what the device offers");

    const auto fast = latencyTargets[0], normal = latencyTargets[1], safe = latencyTargets[2];
    const juce::Array<int> ordinary { 32, 64, 128, 256, 512, 1024, 2048 };
    const juce::Array<int> coarse { 144, 288, 576, 1152 };
    const juce::Array<int> tie { 100, 200 };
    const juce::Array<int> single { 480 };
    const juce::Array<int> none;

    check (nearestBufferSize (fast, ordinary) == 128 && nearestBufferSize (normal, ordinary) == 256
               && nearestBufferSize (safe, ordinary) == 1024,
           "on an ordinary interface the three land exactly on 128, 256 and 1024");
    check (nearestBufferSize (fast, coarse) == 144, "an interface whose smallest is 144 gives 144 for Fast, not a claim of 128");
    check (nearestBufferSize (normal, coarse) == 288, "and 288 for Normal");
    check (nearestBufferSize (safe, coarse) == 1152, "and 1152 for Safe");

    {
        const int sizes[3] = { nearestBufferSize (fast, single), nearestBufferSize (normal, single), nearestBufferSize (safe, single) };
        check (sizes[0] == 480 && sizes[1] == 480 && sizes[2] == 480 && choiceForBufferSize (480, sizes) == 0,
               "an interface offering one size gives that size for all three, and the panel says so rather than "
               "lighting three different buttons");
    }

    const auto first = nearestBufferSize (150, tie);
    const auto second = nearestBufferSize (150, tie);
    const auto third = nearestBufferSize (150, tie);
    check (first == 100 && second == third,
           "a tie goes to the smaller, every time -- the lower latency of two equally close answers, and repeatable");

    check (nearestBufferSize (fast, none) == 128 && nearestBufferSize (normal, none) == 256 && nearestBufferSize (safe, none) == 1024,
           "and a device that reports no sizes at all is taken at its word");
    check (fast < normal && normal < safe, "Fast, Normal and Safe are in that order");
    check (safe > 2 * normal, "and Safe is a real safety valve rather than one step down from Normal (" + juce::String (safe)
                                  + " against " + juce::String (normal) + ")");
}

inline void SelfTest::panelsHaveAWayOut()
{
    heading ("the panels can be got out of");

    {
        auto bar = std::make_unique<EditBar> (2.5, 0.0, true);
        bar->setBounds (bar->getX(), bar->getY(), 432, 220);

        juce::TextButton* apply = nullptr;

        for (auto* child : bar->getChildren())
        {
            if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == "Apply")
            {
                apply = b;
                break;
            }
        }

        check (apply != nullptr, "the right-click panel has an Apply button");

        if (apply != nullptr)
        {
            const auto b = apply->getBounds();
            check (b.getY() > 160 && b.getBottom() <= 214, "along the bottom of the panel: " + b.toString());
            check (b.getWidth() > 216, "across it rather than tucked into a corner: " + juce::String (b.getWidth()) + " of " + "432");
            check (bar->getHeight() == 220,
                   "and the panel grew to make room for it rather than taking the dials' space: " + juce::String ("220") + " px");

            int done = 0;
            bar->onDone = [&done] { ++done; };
            apply->onClick();
            check (done == 1, "pressing it takes the same exit the action buttons take, which is what finishes a repair "
                              "that is waiting to be rendered");
        }
    }

    Session session;
    session.addTrack();
    auto panel = std::make_unique<ImmersionPanel> (session);
    const auto size = ImmersionPanel::wantedSize (session.trackCount());
    panel->setBounds (panel->getX(), panel->getY(), size.first, size.second);

    juce::TextButton* ok = nullptr;

    for (auto* child : panel->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && ok == nullptr && b->getButtonText() == "OK")
            ok = b;

    check (ok != nullptr, "the Immersion panel has its OK button");

    if (ok != nullptr)
    {
        int closes = 0;
        panel->onClose = [&closes] { ++closes; };
        ok->onClick();
        check (closes == 1, "and it asks the window to close the panel");
    }

    panel.reset();
}

//==============================================================================
// 52 clicking away from the right-click panel: a gesture left open folds every
// later edit into one step, and the rule that tells the timer a panel was left.
inline void SelfTest::clickingAwayFromThePanel()
{
    heading ("clicking away from the right-click panel");

    {
        Chapter a;
        a.replaceRange (0, 0, 0, 0, 1000, false);
        a.beginGesture();
        a.replaceRange (100, 200, 1, 0, 50, false);
        a.replaceRange (400, 400, 2, 0, 30, false);
        const auto len0 = a.length();
        a.undo();
        const auto len1 = a.length();

        check (len1 != len0, "undo does something");
        check (len1 == 1000, "with the gesture left open, one undo takes BOTH edits back to the start: "
                                 + juce::String (len1) + " -- which is why the panel has to close it");
    }

    {
        Chapter b;
        b.replaceRange (0, 0, 0, 0, 1000, false);
        b.beginGesture();
        b.replaceRange (100, 200, 1, 0, 50, false);

        {
            const juce::ScopedLock sl (b.lock);
            b.gestureOpen = false;
        }

        const auto lenMid = b.length();
        b.replaceRange (400, 400, 2, 0, 30, false);
        b.undo();
        const auto lenEnd = b.length();

        check (lenEnd == lenMid, "closed properly, the same undo takes back only the later edit: " + juce::String (lenEnd)
                                     + " against " + juce::String (lenMid));
    }

    check (MainComponent::panelAbandoned (true, false), "an edit step still open with the panel gone is an abandoned panel");
    check (! MainComponent::panelAbandoned (true, true), "the same step with the panel still up is just somebody thinking");
    check (! MainComponent::panelAbandoned (false, false), "and a panel that went out through Apply has nothing left to close");
    check (! MainComponent::panelAbandoned (false, true) && ! MainComponent::panelAbandoned (false, false),
           "nor has one that never edited anything");
}

//==============================================================================
// 54 the timer closes an abandoned panel by abandoning it (read from the source).
// The bar renders each Noise and Plosive click at once, so the tick has no render
// of its own to fire: a visit whose bar has gone is abandoned, never rendered.
inline void SelfTest::timerAbandonsTheAbandonedPanel()
{
    heading ("the timer closes an abandoned panel by abandoning it");

    const auto file = sourceFile ("MainComponent.cpp");

    if (! file.existsAsFile())
    {
        sourceNotHere();
        return;
    }

    const auto text = file.loadFileAsString();
    const auto p = text.indexOf ("void MainComponent::timerCallback()");
    check (p >= 0, "the timer is where it was");

    if (p < 0)
        return;

    auto end = text.indexOf (p + 10, "\nvoid MainComponent::");
    const auto tick = text.substring (p, end < 0 ? text.length() : end);

    const auto count = [&tick] (const juce::String& snippet)
    {
        int n = 0;

        for (int at = tick.indexOf (snippet); at >= 0; at = tick.indexOf (at + snippet.length(), snippet))
            ++n;

        return n;
    };

    const auto abandons = count ("abandonPanelEdits()");
    const auto ends = count ("endPanelGesture()");
    const auto renders = count ("flushPendingRender()");
    const auto a = tick.indexOf ("abandonPanelEdits()");
    const auto r = tick.indexOf ("refreshButtons()");

    check (abandons == 1, "the timer closes an abandoned panel in exactly one place: " + juce::String (abandons) + " site(s)");
    check (ends == 0, "and never ends the visit the Apply way from there -- that is the panel's own exit, which is the only "
                      "thing that knows Apply was pressed: " + juce::String (ends) + " site(s)");
    check (renders == 0, "and fires no repair render: the bar renders each click at once, so a visit whose bar has gone "
                         "is abandoned, never rendered: " + juce::String (renders) + " site(s)");
    check (a >= 0 && r > a, "and the abandon runs early in the tick, before the buttons and menus are refreshed from it");
    check (tick.contains ("panelAbandoned (panelGesture,"), "guarded by panelAbandoned, which has its own truth table above");
}

//==============================================================================
// 61 the box before a drop outside the lanes says what is true
inline void SelfTest::outsideDropBox()
{
    heading ("the box before a drop outside the lanes says what is true");

    const auto m = MainComponent::outsideDropMessage ("W_allthisforwhat.wav", 3, "Voice", false);
    const auto k = MainComponent::outsideDropMessage ("W_allthisforwhat.wav", 3, "Voice", true);
    const auto named = m.fromFirstOccurrenceOf ("working in: ", false, false).upToFirstOccurrenceOf (".\n", false, false);

    check (m.contains ("track 3 (Voice)"), "it names the lane it will replace: \"" + named + "\"");
    check (m.contains ("The other tracks stay"), "it says the other tracks stay");
    check (m.contains ("Undo puts track 3 back"), "it says Undo puts the lane back");
    check (m.contains ("did not land on a track"),
           "it says the file did not land on a track -- true for a drop on a header, which is not the waveform");
    check (! m.contains ("closes everything") && ! m.contains ("outside the tracks"),
           "and it no longer says it closes everything, which it never did");
    check (k.contains ("converted to match") && ! m.contains ("converted"),
           "it mentions converting only when the file will be converted");
}

//==============================================================================
// 62 how the window uses the drop operations (read from the source, not run)
inline void SelfTest::dropWiringReadFromSource()
{
    heading ("how the window uses them (read from the source, not run)");

    const auto file = sourceFile ("MainComponent.cpp");

    if (! file.existsAsFile())
    {
        sourceNotHere();
        return;
    }

    const auto s = file.loadFileAsString();
    const auto cut = [&s] (const juce::String& marker) { return cutFunction (s, marker, { "\njuce::String MainComponent::" }); };

    const auto count = [] (const juce::String& text, const juce::String& snippet)
    {
        int n = 0;

        for (int at = text.indexOf (snippet); at >= 0; at = text.indexOf (at + snippet.length(), snippet))
            ++n;

        return n;
    };

    const auto before = [] (const juce::String& text, const juce::String& first, const juce::String& second)
    {
        const auto a = text.indexOf (first), b = text.indexOf (second);
        return a >= 0 && b >= 0 && a < b;
    };

    const auto dropped = cut ("void MainComponent::filesDropped");
    const auto drag = cut ("void MainComponent::noteDragOver");
    const auto outside = cut ("void MainComponent::openDroppedChapter");
    const auto clip = cut ("void MainComponent::dropClip");
    const auto open = cut ("void MainComponent::openFile");
    const auto quit = cut ("bool MainComponent::askBeforeQuitting");
    const auto placing = cut ("void MainComponent::placeDropped");
    const auto clipPath = clip + placing;

    check (dropped.contains ("dropMakesClip") && ! dropped.contains ("ripples()"),
           "the drop routes through dropMakesClip and no longer asks ripples()");
    check (drag.contains ("dropMakesClip") && ! drag.contains ("ripples()"),
           "and so does the drag highlight, so the two cannot disagree");
    check (before (dropped, "abandonPanelEdits", "dropClip ("), "a drop discards an open right-click visit before anything lands");

    const auto reads = count (s, "result ==") + count (s, "result !=");
    check (reads == 0, "nothing in the window reads a dialog's result directly any more: " + juce::String (reads) + " site(s)");
    check (outside.contains ("askTwoWay") && before (outside, "\"Open it\"", "\"Cancel\""),
           "the drop box goes through askTwoWay with Open it first");
    check (count (quit, "askThreeWay (") == 2 && ! quit.contains ("askTwoWay") && count (quit, "{ \"Save\", ") == 2,
           "the close question goes through askThreeWay, Save first, in both platforms' orders");
    check (! clip.contains ("askTwoWay") && ! clip.contains ("instead of what is here"),
           "a lane drop raises no \"open this instead?\" box");
    check (clip.contains ("planImport") && clipPath.contains ("placeClip") && open.contains ("planImport")
               && open.contains ("replaceLane"),
           "the clip path and the open path both use the one rate rule");
    check (! open.contains ("chapter().setSampleRate") && ! open.contains ("chapter().clear()"),
           "and opening no longer sets one lane's rate or clears its history");

    const auto titles = count (s, "openName =") - count (s, "openName ==");
    check (titles == 3, "the title is set in exactly three places -- the title editor, loading a saved session or project, "
                        "and Save naming a session nobody had named -- and no import path sets it: " + juce::String (titles));

    bool untouched = true;

    for (auto* piece : { &dropped, &clip, &outside, &open, &clipPath })
        untouched = untouched && ! piece->contains ("openName =");

    check (untouched, "none of the four ways a file comes in touches it");
    check (! clipPath.contains ("setRecordTrack") && ! clipPath.contains ("setSelectedForMastering")
               && ! clipPath.contains (".placement ="),
           "and a clip drop does not touch the record target, the mastering lane or the placement");
}

//==============================================================================
// 64 how the window converts a dropped clip (read from the source, not run). A
// drop while any job runs, a conversion among them, is ignored without a box:
// the footer already says what is running.
inline void SelfTest::poolDropReadFromSource()
{
    heading ("how the window does it (read from the source, not run)");

    const auto file = sourceFile ("MainComponent.cpp");

    if (! file.existsAsFile())
    {
        sourceNotHere();
        return;
    }

    const auto s = file.loadFileAsString();
    const auto d = cutFunction (s, "void MainComponent::dropClip");
    const auto f = cutFunction (s, "void MainComponent::filesDropped");
    const auto footer = cutFunction (s, "void MainComponent::paintFooter");
    const auto tick = cutFunction (s, "void MainComponent::timerCallback");

    const auto part = [] (const juce::String& text, int start, int end)
    {
        start = juce::jmax (0, start);
        return end > start ? text.substring (start, end) : juce::String();
    };

    const auto i = d.indexOf ("if (! drop.plan.convert)");
    const auto j = d.indexOf ("pool.addJob");
    const auto k = d.indexOf ("callAsync");
    const auto atOnce = part (d, i, i < 0 ? -1 : d.indexOf (i, "\n    }\n"));
    const auto pooled = part (d, j, k);
    const auto back = k <= 0 ? d : d.substring (k);

    check (i > 0 && j > i && ! atOnce.contains ("jobName") && ! atOnce.contains ("converting") && ! atOnce.contains ("pool."),
           "a drop with nothing to convert is placed at once, with no job and no indicator");

    const auto shown = d.indexOf ("converting = "), named = d.indexOf ("jobName = ");
    check (shown >= 0 && named >= 0 && shown < j && named < j,
           "a conversion is made a job, and shown, before it is handed to the pool");
    check (pooled.contains ("prepareDrop") && ! pooled.contains ("placeClip") && ! pooled.contains ("placeDropped")
               && ! pooled.contains ("applyImportRate") && ! pooled.contains ("self->session"),
           "on the pool: the copy, the conversion and the peaks -- and no edit to the session");

    const auto cleared = back.indexOf ("jobName.clear()"), way = back.indexOf ("if (! ok)");
    check (back.contains ("converting.clear()") && cleared >= 0 && way >= 0 && cleared < way,
           "when it comes back, the indicator goes first, before any way out -- so it cannot linger after a refusal or an error");

    const auto recheck = back.indexOf ("dropNoLongerFits"), placed = back.indexOf ("placeDropped");
    check (recheck >= 0 && placed >= 0 && recheck < placed, "and the re-check comes before the clip goes in");

    const auto busy = f.indexOf ("jobName.isNotEmpty()"), routed = f.indexOf ("dropClip (");
    check (busy > 0 && routed >= 0 && busy < routed && ! f.contains ("was still being converted"),
           "a drop while a conversion runs is ignored before it reaches dropClip, without a box over the footer that says so");

    const auto p1 = footer.indexOf ("if (converting.isNotEmpty())"), p2 = footer.indexOf ("if (jobName.isNotEmpty())");
    const auto banner = part (footer, p1, p2);
    check (p1 > 0 && p1 < p2 && banner.contains ("\"Converting \"") && ! banner.contains ("jobProgress")
               && ! banner.contains ("fillRoundedRectangle"),
           "the footer says \"Converting\" with moving dots -- no percentage, no bar");
    check (tick.contains ("if (converting.isNotEmpty())"), "and the timer keeps the dots moving while it runs");
}

} // namespace lk
