// The real-time recorder: the audio device, playback of the session through
// the read-ahead buffer, punch-and-roll, the take writer, the meters, the
// audition player and the live mastering preview.

#pragma once

#include "Peaks.h"
#include "Preview.h"
#include "Resampling.h"
#include "Session.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>

namespace lk
{

/** The transport, as stored in Recorder::state. */
enum TransportState : int
{
    Stopped = 0,
    Playing = 1,
    PreRoll = 2,
    Recording = 3,
    Paused = 4
};

/** True when a device name looks like the computer's own microphone or camera. */
bool looksBuiltIn (const juce::String& name);

//==============================================================================
/**
    Everything inside runs at one work rate, the session's; two streaming
    converters sit at the device edge when the device runs at another rate.
    The audio thread never waits on the message thread and takes no lock but
    `writerLock` for one queued block, one try of `auditionLock`, one try of
    the preview chain's settings lock and the buffering source's own short
    lock. The members below say which thread owns what.
*/
class Recorder  : public juce::AudioIODeviceCallback,
                  public juce::ChangeBroadcaster
{
public:
    /** The playback source over the session, read on the read-ahead thread. */
    class SessionSource  : public juce::PositionableAudioSource
    {
    public:
        explicit SessionSource (Session& s) : session (&s) {}

        void prepareToPlay (int, double) override {}
        void releaseResources() override {}
        void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;
        void setNextReadPosition (juce::int64 newPosition) override   { nextRead = newPosition; }
        juce::int64 getNextReadPosition() const override               { return nextRead; }
        juce::int64 getTotalLength() const override;
        bool isLooping() const override                                { return false; }

        // The buffering source positions and reads it on the read-ahead
        // thread; the two atomics are set on the message thread and read there.
        Session* session;
        std::atomic<juce::int64> nextRead { 0 };
        std::atomic<juce::int64> monitorStart { -1 };
        std::atomic<int> splitTrack { -1 };

    private:
        void readLaneSplit (juce::AudioBuffer<float>& buffer, int start, int n, juce::int64 p, int split);
        void readMix (juce::AudioBuffer<float>& buffer, int start, int n, juce::int64 p);

        juce::AudioBuffer<float> scratch;   // read-ahead thread only
    };

    /** Hands every block the take writer writes to the take's live peaks. */
    class PeakFeeder  : public juce::AudioFormatWriter::ThreadedWriter::IncomingDataReceiver
    {
    public:
        explicit PeakFeeder (Peaks& p) : peaks (p) {}

        void reset (int numChannels, double sampleRate, juce::int64 totalSamples) override;
        void addBlock (juce::int64 position, const juce::AudioBuffer<float>& data, int start, int n) override;

        Peaks& peaks;
    };

    /** What the rate-following rule decides. */
    enum class RateFollow
    {
        nothing,
        rebuild,    // detach and re-add the callback, so the device prepares again
        remember    // no device: just take the session's rate
    };

    explicit Recorder (Session& session);
    ~Recorder() override;

    //==========================================================================
    // The device side. prepareForDevice runs on the message thread while no
    // callbacks run; the callback on the audio thread; audioDeviceStopped on
    // whichever thread stops the device.

    /** Work rate, converters and every buffer, for a device about to start. */
    void prepareForDevice (double deviceRate, int inputChannels, int outputChannels, int blockSize);

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    /** The input device's name, else the device's, else "no device". */
    juce::String inputDeviceName() const;

    /** The decision of followSessionRate for given figures; pure. */
    static RateFollow followDecision (double sessionRate, double workRate, int transportState, bool deviceOpen) noexcept;

    /** While stopped, brings the device edge to the session's rate. */
    void followSessionRate();

    //==========================================================================
    // Transport, on the message thread.

    void spaceKey();

    /** From stopped: a selection plays and stops at its end (the cursor goes to its
        start); without one, playback runs from the cursor. Does nothing unless stopped.
        This is the one place playback starts; the transport state is written only here
        in the recorder. */
    void play();
    void stop();

    /** Playing pauses where it is; anything else is left alone. */
    void pause();

    /** Paused playback goes on from where it paused; anything else is left alone. */
    void resume();
    void beginPlaybackAt (juce::int64 pos);
    void punch (bool roll);
    void finishTake();
    void keepWhatWasRecorded (bool wasRolling);
    void abandonTake();

    void setCursor (juce::int64 pos);
    void setSelection (juce::int64 anchor, juce::int64 pos);
    void clearSelection();

    //==========================================================================
    // Meters, audition and the live preview, from the message thread.

    float levelDb (int channel) const noexcept;
    float peakDb (int channel) const noexcept;
    void resetPeakHold() noexcept;

    void audition (const juce::AudioBuffer<float>& rendered);
    void stopAudition();
    bool isAuditioning() const noexcept     { return auditioning.load(); }

    /** The lane the live preview works on alone (-1: the whole mix). */
    void setSplitLane (int lane) noexcept;
    void setPreviewing (bool on);

    //==========================================================================
    // The watchdog's rule and its two operations.

    /** Rolling (Playing, PreRoll or Recording), called at least once, and 2000 ms or more since. */
    static bool deviceLooksDead (int transportState, juce::uint32 lastCallback, juce::uint32 now) noexcept;

    //==========================================================================
    // The take rules, as pure figures.

    /** A take may start unless the volume reports from 1 byte up to 100 MiB less one
        free; 0 means the volume does not say, and is not refused. */
    static bool roomToStartTake (juce::int64 bytesFree) noexcept;

    /** What is cut off the start of a take recorded while other tracks play: the
        reported latencies and one buffer (negatives as 0) at the work rate, at most a
        quarter of a second and half the take, never below 0. */
    static juce::int64 latencyTrim (int inputLatency, int outputLatency, int bufferSize,
                                    double workRate, double deviceRate, juce::int64 takeLength) noexcept;

    /** Work-rate samples for a device block of n samples; carry holds the fraction left
        over from the blocks before and is updated. */
    static int workSamplesFor (int n, double workRate, double deviceRate, double& carry) noexcept;

    /** Milliseconds since the last callback; 0 when none since it was cleared. */
    juce::uint32 msSinceCallback() const noexcept;

    /** What the window does about a dead device: keep the take or stop playing, clear the clock. */
    void stopForDeadDevice();

    //==========================================================================
    /*  Who may touch what.

        Message thread: everything in the first block below. The audio thread
        reads a few of them (`punchPoint`, `takeChannels`, the work rate and
        channel counts), but only values written before the `state` store that
        lets it use them, or written by prepareForDevice while no callbacks run.

        Shared: the second block is what the threads hand each other. The
        atomics may be read anywhere; each says who writes it. `takeWriter` is
        swapped under `writerLock`, which the audio thread holds for one block's
        queueing; `auditionBuffer` is replaced under `auditionLock`, which the
        audio thread only ever tries once. `preview`, `sessionSource` and
        `bufferedSource` keep their own rules (Preview.h, the buffering source's
        own lock).

        Audio thread: the private block at the end. prepareForDevice sizes it
        on the message thread while no callbacks run; after that only the audio
        thread touches it.

        The one exception to a lock-free, allocation-free audio thread: the
        changes it makes itself (playback ending, the pre-roll handing over,
        an audition ending) are announced with sendChangeMessage, which posts
        to the message queue (JUCE takes the queue's lock for that and may grow
        it). It happens at most once per change, never in a steady block.
    */

    //==========================================================================
    // Message thread.

    juce::AudioDeviceManager deviceManager;
    std::function<void (juce::File)> onTake;
    std::function<void (juce::int64 lost, double rate, juce::int64 firstDropout, juce::int32 count)> onDropouts;
    std::function<void (const juce::String&)> onError;
    std::function<void (juce::int64 saved, juce::int64 lost, double rate)> onShortTake;
    Session& session;
    juce::AudioFormatManager formatManager;
    juce::File takesFolder;
    juce::File takeFile;
    std::unique_ptr<PeakFeeder> peakFeeder;
    std::unique_ptr<Peaks> takePeaks;           // the read-ahead thread appends to it under its own lock
    bool takePlayedAlong = false;
    bool takeGestureOpen = false;
    juce::int64 selectionStart = 0;
    juce::int64 selectionEnd = 0;
    juce::int64 replaceEnd = 0;
    bool takeRolled = false;
    int takeNumber = 0;
    int preRollSeconds = 3;

    // Read by the audio thread too, as said above.
    juce::int64 punchPoint = 0;
    int takeChannels = 1;
    double deviceRate = 44100.0;
    int workChannels = 1;
    int deviceInputChannels = 1;
    double workRate = 44100.0;

    //==========================================================================
    // Shared between the threads.

    juce::TimeSliceThread readAhead { "Larkspur read-ahead" };
    std::unique_ptr<SessionSource> sessionSource;
    std::unique_ptr<juce::BufferingAudioSource> bufferedSource;
    PreviewChain preview;

    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> takeWriter;   // guarded by writerLock
    juce::CriticalSection writerLock;
    juce::AudioBuffer<float> auditionBuffer;                                // guarded by auditionLock
    juce::SpinLock auditionLock;

    // Transport: written by the message thread, and by the audio thread when
    // playback ends or the pre-roll runs out.
    std::atomic<int> state { Stopped };
    std::atomic<int> pausedFrom { 0 };
    std::atomic<juce::int64> playhead { 0 };
    std::atomic<juce::int64> cursor { 0 };
    std::atomic<juce::int64> playEnd { 0 };
    std::atomic<juce::int64> stopAt { -1 };
    std::atomic<juce::int64> preRollRemaining { 0 };
    std::atomic<bool> playAlong { false };

    // The take's counters: the audio thread writes them while Recording; the
    // message thread resets them before a take and reads them after it.
    std::atomic<juce::int64> framesRecorded { 0 };
    std::atomic<juce::int64> framesLost { 0 };
    std::atomic<juce::int64> firstDropoutPos { -1 };
    std::atomic<int> dropoutCount { 0 };

    // Written by the audio thread (keepPending by the device's stop); the
    // window reads them, and clears lastCallbackMs and keepPending.
    std::atomic<juce::uint32> lastCallbackMs { 0 };
    std::atomic<bool> keepPending { false };
    std::atomic<float> meterLevel[2] { { 0.0f }, { 0.0f } };
    std::atomic<float> meterPeak[2] { { 0.0f }, { 0.0f } };
    std::atomic<float> peakHold[2] { { 0.0f }, { 0.0f } };            // the window's clear may land mid-block
    std::atomic<double> peakHoldSeconds[2] { { 0.0 }, { 0.0 } };

    /** The longest device callback of the current take (pre-roll included), in ms: the
        audio thread raises it while a take runs, punch zeroes it before the take starts. */
    std::atomic<double> worstCallbackMs { 0.0 };

    // Written by the message thread, read by the audio thread.
    std::atomic<int> previewLane { -1 };
    std::atomic<bool> auditioning { false };                            // the audio thread clears it at the end
    std::atomic<int> auditionPos { 0 };                                 // the audio thread advances it
    std::atomic<double> speed { 1.0 };

    /** The longest chapter, published by the window every tick. */
    std::atomic<juce::int64> timelineLength { 0 };

    /** Asked of the audio thread by the message thread: the stretcher is
        reset at the start of the next block rather than under its feet. */
    std::atomic<bool> stretcherResetPending { false };

    //==========================================================================
    /** The playback stretcher, for reading between callbacks (tests). */
    const Stretcher& playbackStretcher() const noexcept     { return stretcher; }

private:
    // Audio thread: one device block, and one block at the work rate in its steps.
    bool processThroughConverters (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int n);
    int convertInputToWorkRate (const float* const* inputs, int numInputs, int n);
    void appendToOutputFifo (int t) noexcept;
    void playFromOutputFifo (float* const* outputs, int numOutputs, int n) noexcept;
    void monitorInput (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int n) noexcept;
    void processAtWorkRate (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int n);
    void carryOutStretcherReset() noexcept;
    bool splitsLane (int transportState, int n) const noexcept;
    void playSessionBlock (int transportState, bool split, float* const* outputs, int numOutputs, int n, double seconds);
    int playStretchedBlock (bool split, double currentSpeed, float* const* outputs, int numOutputs, int n);
    void playSplitBlock (float* const* outputs, int numOutputs, int n, double seconds);
    void playOrdinaryBlock (bool throughChain, float* const* outputs, int numOutputs, int n);
    void raiseMixPeak (float peak) noexcept;
    void stopIfPlaybackEnded();
    void countDownPreRoll (int transportState, int n);
    void queueTakeBlock (const float* const* inputs, int numInputs, int n);
    void playAudition (float* const* outputs, int numOutputs, int n);
    void meterBlock (const float* const* channels, int numChannels, int n, double seconds) noexcept;
    void noteCallbackTime (juce::int64 startTicks) noexcept;

    // Message thread: preparing for a device.
    void adoptDeviceShapeIfEmpty();
    double sessionWorkRate() const;
    int prepareConverters (int outputChannels, int blockSize);
    void preparePlayback (int maxBlock);

    // Message thread: the transport, and starting, keeping and ending takes.
    void warmUpPreviewBefore (juce::int64 pos);
    void keepTakeBeforeNext();
    juce::String refusalToStartTake() const;
    std::unique_ptr<juce::AudioFormatWriter> createTakeFile (juce::String& error);
    /** The first of name, "name(2)", "name(3)"... (with the take extension) in the takes
        folder that is neither on disk nor the file name of a take the session holds. */
    juce::File freeTakeFile (const juce::String& name) const;
    void installTakeWriter (std::unique_ptr<juce::AudioFormatWriter> writer);
    void placePunch (bool roll);
    void startPlayAlong();
    void startTakeTransport (bool roll);
    bool placeTake (juce::int64 recorded, juce::int64& length);
    juce::int64 deviceLatencyTrim (juce::int64 takeLength) const;
    void reportTake (bool kept, bool rolled, juce::int64 recorded, juce::int64 saved, juce::int64 lost, double rate) const;
    void logTakeTiming (juce::int64 saved, double rate) const;
    void closeTakeGesture();
    void removeWriter();
    void refuse (const juce::String& sentence);
    Chapter* recordChapter() const;
    juce::int64 longestTrack() const;
    void stopTransportState() noexcept;

    //==========================================================================
    // Audio thread (see above).

    std::unique_ptr<StreamResampler> toWorkRate;
    std::unique_ptr<StreamResampler> toDeviceRate;
    juce::AudioBuffer<float> workIn;
    juce::AudioBuffer<float> workOut;
    juce::AudioBuffer<float> deviceOut;
    juce::AudioBuffer<float> outputFifo;
    int outputFifoFill = 0;
    double inputlessFraction = 0.0;
    juce::AudioBuffer<float> laneSplit;
    Stretcher stretcher;
    juce::AudioBuffer<float> stretchInput;
    bool stretcherActive = false;
    bool inDropout = false;      // punch resets it before the take's first block
    const float* inputOne[2] = { nullptr, nullptr };

    // Message thread: the session's mix buffer is sized once only.
    bool sessionPrepared = false;

    JUCE_DECLARE_NON_COPYABLE (Recorder)
};

} // namespace lk
