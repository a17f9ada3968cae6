// The "--selftest" mode: a fixed sequence of checks over the real code, run
// without a window and without an audio device. Main runs it on the message
// thread before any window exists; the threads a section starts end with it.
// The driver is SelfTest.cpp and the harness the sections share is
// SelfTestSupport.cpp; each section and opening group stands in a file of its
// own named for its member (deEsser() in SelfTestDeEsser.cpp), with the few
// helpers only it uses.
//
// Every check prints one line, "ok  " or "FAIL", two spaces and its label;
// titled sections start with an empty line and "-- " and their title. The run
// ends with "all passed" or the count of failures, which is also the result.

#pragma once

#include "Chapter.h"
#include "Recorder.h"
#include "Session.h"
#include "Strip.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace lk
{

class SelfTest
{
public:
    SelfTest() = default;

    /** Runs every step in its fixed order and returns the number of failed checks. */
    int run();

    //==========================================================================
    // The titled sections and the case methods run() calls after the opening
    // groups, in its order (steps 13 to 95). Each writes its heading first.
    void deEsser();
    void acxCheckKnowsTheRate();
    void volumeWheelCeiling();
    void playbackSpeed();
    void audioResponseSnapping();
    void repeatedAudio();
    void resampling();
    void auditFindings();
    void oneUndoPerPress();
    void mixHeadroom();
    void inputFilter();
    void rollOffStage();
    void peakCache();
    void roomToneHasNoFlutter();
    void exportFromWrongRate();
    void exportSelectionRange();
    void recordingFromInputOne();
    void projectFiles();
    void saveProjectFileInPlace();
    void mixdownUndoes();
    void flatCopyIsEveryLane();
    void sessionMixer();
    void trackDeleteAndUndo();
    void rippleOrSpot();
    void aTakeFromOutsideTheFolder();
    void silenceIsPartOfTheWork();
    void sessionRoundTrip();
    void fadeMenuReachable();
    void monitoringBypassesConverter();
    void anInterfaceAtAnotherRate();
    void aDeviceThatStopsSilently();
    void spaceOverASelection();
    void whereRenderedAudioGoes();
    void theNoiseFloorMatchesAcxCheck();
    void aClipAtAnotherRate();
    void oneRateForTheSession();
    void masteringPreviewRouting();
    void panelsHaveAWayOut();
    void fixesOfNov12();
    void clickingAwayFromThePanel();
    void theRightClickPanelIsOneTransaction();
    void timerAbandonsTheAbandonedPanel();
    void dropsLandWhereDropped();
    void oneRateEveryWayIn();
    void openingReplacesOneLane();
    void takesAndDroppedClips();
    void stereoClipOnMonoLane();
    void twoButtonAnswers();
    void outsideDropBox();
    void dropWiringReadFromSource();
    void aConversionRunsOnThePool();
    void poolDropReadFromSource();
    void emptyVoiceRippleLaneDrop();
    void larkspurStagesRunAlone();
    void larkspurStageJobs();
    void larkspurApplyRules();
    void larkspurWindowButtons();
    void larkspurPreviewRules();
    void larkspurReadFromSource();
    void audioUnitsScannedAndNamed();
    void pluginsAndMacros();
    void macroUndoFolding();
    void larkspurMacroSteps();
    void mixdownLimitsInsteadOfTrimming();
    void mixdownMeterConvertingReadFromSource();
    void deviceEdgeFollowsSessionRate();
    void whereADroppedClipLands();
    void stuckDrags();
    void goingAgain();
    void masterableLanes();
    void laneFocusAndCursor();
    void trackHeadGeometry();
    void effectsMenuOffers();
    void positionalLanes();
    void clipHandle();
    void dragOffTheEdge();
    void fadesAndCrossfades();
    void openingPause();
    void streamingGuard();
    void cleanHeadAndTail();
    void pluginListOrder();
    void pluginRefusals();
    void immersion();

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

    /** Writes file as a mono 24-bit WAV of one constant level; false when it cannot be written. */
    static bool writeLevelWav (const juce::File& file, int frames, float level, double rate);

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

    /** Waits (up to 10 s) while the running take's writer is more than half a queue behind. */
    static void waitForTakeWriter (const Recorder& recorder);

    /** A buffer holding one constant per channel: left on channel 0, right on the others. */
    static juce::AudioBuffer<float> constantAudio (int channels, int frames, float left, float right);

    /** Adds the file as a take of the chapter with its pyramid and lays length samples of it
        at 0; false when the file does not open. */
    static bool layTake (Chapter& chapter, const juce::File& file, juce::int64 length);

    /** Lays the whole file into the chapter as one raw segment of a take without
        peaks; the file's length, or -1 when it does not open. */
    static juce::int64 layFileAsChapter (Chapter& chapter, juce::AudioFormatManager& formats, const juce::File& file);

    /** Opens the file and lays length samples of it raw at the chapter's end; false when it does not open. */
    static bool layFile (Chapter& chapter, juce::AudioFormatManager& formats, const juce::File& file, juce::int64 length);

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

    /** True when every marker occurs in text, each after the one before it. */
    static bool appearInOrder (const juce::String& text, std::initializer_list<const char*> markers);

    /** The synthetic mouse event: the main mouse source at p on the component, pressed
        there now, pressure 1, no tilt, not dragged. */
    static juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<int> p,
                                          juce::ModifierKeys mods, int clicks = 1);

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
    // Helpers of a single section, defined in that section's file.

    /** The lanes with their names, kinds, levels, flags and undo, and the session's indices
        (mixdownUndoes()). */
    static juce::String laneSummary (const Session& session);

    /** A synthetic voice: one channel of samples at a rate (deEsser(), with the two below). */
    struct TestVoice
    {
        std::vector<float> samples;
        double rate = 44100.0;
    };

    /** The voice through a fresh engine with these parameters, in blocks of 512, one channel, unmetered. */
    static std::vector<float> runChain (const TestVoice& voice, const strip::Params& params);

    /** The energy of samples [from, to) in the band [loHz, hiHz), in dB, through a Hann-windowed FFT. */
    static double bandDb (const std::vector<float>& samples, int from, int to, double rate, double loHz, double hiHz);

private:
    //==========================================================================
    /** The check rule: counts a failure and prints the verdict line. */
    void check (bool passed, const juce::String& label);

    /** The heading rule: an empty line, "-- " and the title. */
    static void heading (const juce::String& title);

    /** A fresh, empty folder in the temporary folder whose name ends in the tag. */
    static juce::File makeTempFolder (const juce::String& tag);

    // The opening groups, steps 1 to 12 in run()'s order; they print no headings.
    void editListBasics();
    void peakPyramidAndWavReadBack();
    void pickupMasteringAndRawRuns();
    void roomToneLaidIn();
    void gainNudges();
    void previewAgainstTheMaster();
    void exportPadding();
    void cutPasteAndGestures();
    void dePlosive();
    void keyboardMap();
    void chapterFile();
    void mp3ExportAndKeptFolder();

    int failures = 0;
};

} // namespace lk
