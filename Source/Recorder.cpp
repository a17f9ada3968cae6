/*
 * Records takes from the audio device into files, places them in the session's chapters, and plays
 * the session through the same device callback. The callback converts between device rate and work
 * rate where they differ, runs the transport at the work rate, then adds the live input to the
 * output. Session audio reaches it through a read-ahead buffer filled on a background thread,
 * which also writes the queued take blocks to disk. The message thread steers through shared
 * atomics and stores the transport state last, after what the audio thread will read. A take goes
 * from punch to finishTake, which closes the file before keepWhatWasRecorded reads it back into
 * the chapter.
 */
#include "Recorder.h"

#include "AudioFormats.h"
#include "FileWriting.h"
#include "ProjectFiles.h"
#include "TakeFormat.h"
#include "TakeReading.h"

#include <cmath>

namespace lk
{

// Looks for any of the words anywhere in the name, whatever the letter case: "MacBook Pro
// Microphone" matches through "macbook", and so does a name that merely contains "display".
bool looksBuiltIn (const juce::String& name)
{
    const auto lower = name.toLowerCase();

    for (auto* word : { "built-in", "builtin", "internal", "macbook", "imac", "iphone", "display", "webcam" })
        if (lower.contains (word))
            return true;

    return false;
}

namespace
{
    // Room between the audio thread and the disk, about 3 s at 44100 Hz. When the disk stalls for
    // longer, the queue refuses blocks and queueTakeBlock counts them as lost.
    constexpr int writerQueueSamples = 131072;
    // The refusal sentence in refusalToStartTake spells this amount out as "100" MB, so the two
    // have to change together.
    constexpr juce::int64 takeFreeSpaceNeeded = 104857600;   // 100 MiB

    // Paused alone does not tell whether a take is open, so the state it was paused from decides:
    // paused from Playing is not rolling, paused from Recording is.
    bool isRolling (int state, int pausedFrom) noexcept
    {
        return state == PreRoll || state == Recording || (state == Paused && pausedFrom == Recording);
    }

    /** Resizes only when the shape differs; the contents are cleared either way. */
    void sizeBuffer (juce::AudioBuffer<float>& buffer, int channels, int samples)
    {
        if (buffer.getNumChannels() != channels || buffer.getNumSamples() != samples)
            buffer.setSize (channels, samples);

        buffer.clear();
    }

    // The most samples one block of c can become, with four to spare: 512 samples from 44100 to
    // 48000 Hz give 557.3, rounded up to 558, so 562. prepareConverters sizes the work buffers
    // from it so that the audio thread need not grow them.
    int blockBound (const StreamResampler& converter, int c)
    {
        if (converter.converter.isPassThrough())
            return c;

        return (int) std::ceil (converter.converter.outRate * c / converter.converter.inRate) + 4;
    }
}

//==============================================================================
void Recorder::SessionSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    auto& buffer = *info.buffer;
    const auto n = info.numSamples;
    const auto p = nextRead.load();
    const auto channels = buffer.getNumChannels();
    const auto split = splitTrack.load();

    if (n > 0 && channels > 0)
    {
        if (split >= 0)
        {
            // readLaneSplit adds tracks into the buffer and does not overwrite it, so it has to
            // start silent. With fewer than two channels there is no second half for the split
            // lane and the block stays silent.
            info.clearActiveBufferRegion();

            if (channels >= 2)
                readLaneSplit (buffer, info.startSample, n, p, split);
        }
        else
        {
            readMix (buffer, info.startSample, n, p);
        }
    }

    // Moves on even when nothing could be read, so the position keeps step with the samples asked
    // for.
    nextRead = p + juce::jmax (0, n);
}

void Recorder::SessionSource::readLaneSplit (juce::AudioBuffer<float>& buffer, int start, int n, juce::int64 p, int split)
{
    // The first half of the channels carries every other audible track, the
    // second half the split track alone.
    const auto h = buffer.getNumChannels() / 2;

    if (scratch.getNumChannels() < h || scratch.getNumSamples() < n)
        scratch.setSize (juce::jmax (h, 2), n);

    // Held for the whole loop, so the list of tracks cannot change between counting them and
    // reading them.
    const juce::ScopedLock sl (session->getTrackListLock());
    const auto solo = session->soloTrack;

    for (int t = 0; t < session->trackCount(); ++t)
    {
        const auto& track = session->track (t);
        // A solo track wins over its own mute button; without a solo, each track that is not muted
        // is heard.
        const auto audible = solo >= 0 ? (t == solo) : ! track.mute;

        if (! audible || track.chapter.length() <= p)
            continue;

        track.chapter.read (scratch, n, p);

        // With four channels h is 2: the split track lands in channels 2 and 3 and the others add
        // up in 0 and 1. A scratch buffer with fewer channels than h repeats its last one.
        for (int j = 0; j < h; ++j)
            buffer.addFrom (t == split ? h + j : j, start,
                            scratch, juce::jmin (j, scratch.getNumChannels() - 1), 0, n, track.gain);
    }
}

void Recorder::SessionSource::readMix (juce::AudioBuffer<float>& buffer, int start, int n, juce::int64 p)
{
    const auto channels = buffer.getNumChannels();
    // The buffered source has four channels so that it can carry a split lane. An ordinary mix
    // uses the first two, and the rest are cleared at the end.
    const auto mixChannels = juce::jmax (1, channels / 2);
    float* const* all = buffer.getArrayOfWritePointers();
    // Wraps the caller's channels without copying, so what the session reads into mix lands
    // directly in buffer.
    juce::AudioBuffer<float> mix (all, mixChannels, start + n);
    const auto m = monitorStart.load();

    // A negative start means no take plays along; a start at or past the block's end means the
    // punch point is still ahead. Both take the whole mix.
    if (m < 0 || m >= p + n)
    {
        session->read (mix, start, n, p);
    }
    else
    {
        // Up to the punch point the whole mix; from it only what plays along.
        const auto before = (int) juce::jmax ((juce::int64) 0, m - p);

        if (before > 0)
            session->read (mix, start, before, p);

        session->readForRecording (mix, start + before, n - before, p + before);
    }

    for (int c = mixChannels; c < channels; ++c)
        buffer.clear (c, start, n);
}

juce::int64 Recorder::SessionSource::getTotalLength() const
{
    const juce::ScopedLock sl (session->getTrackListLock());
    juce::int64 longest = 0;

    for (int t = 0; t < session->trackCount(); ++t)
        longest = juce::jmax (longest, session->track (t).chapter.length());

    return longest;
}

//==============================================================================
void Recorder::PeakFeeder::reset (int numChannels, double, juce::int64)
{
    peaks.reset (numChannels);
}

// Called by the threaded writer with each block it writes, so the live peaks follow the take's
// file and not the raw input. Channels beyond two are ignored.
void Recorder::PeakFeeder::addBlock (juce::int64, const juce::AudioBuffer<float>& data, int start, int n)
{
    const auto channels = juce::jmin (data.getNumChannels(), 2);

    if (channels <= 0 || n <= 0)
        return;

    // A mono block gives its one channel for both pointers.
    const float* pointers[2] = { data.getReadPointer (0, start),
                                 data.getReadPointer (juce::jmin (1, channels - 1), start) };
    peaks.append (pointers, channels, n);
}

//==============================================================================
Recorder::Recorder (Session& s)
    : session (s)
{
    lk::registerReadableFormats (formatManager);

    sessionSource = std::make_unique<SessionSource> (session);
    // The buffer does not own sessionSource (the first false), so the destructor deletes both. It
    // holds 65536 samples, about 1.5 s at 44100 Hz, in four channels: a pair for the mix and a
    // pair for a split lane. The last false lets prepareToPlay return without waiting for the
    // buffer to fill.
    bufferedSource = std::make_unique<juce::BufferingAudioSource> (sessionSource.get(), readAhead, false, 65536, 4, false);

    readAhead.startThread();
}

Recorder::~Recorder()
{
    // The order matters: the callback goes first so that the audio thread no longer touches any of
    // this. The writer goes before the peak feeder it reports to, and the buffered source before
    // the session source it reads. The thread that serves writer and buffer stops last.
    deviceManager.removeAudioCallback (this);
    removeWriter();
    peakFeeder.reset();
    bufferedSource.reset();
    sessionSource.reset();
    readAhead.stopThread (2000);
}

//==============================================================================
Chapter* Recorder::recordChapter() const
{
    // Without tracks the upper limit below would be -1, which jlimit cannot take. Otherwise an
    // index outside the list is pulled to the nearest track: 5 of three tracks means track 2.
    if (session.trackCount() == 0)
        return nullptr;

    return &session.track (juce::jlimit (0, session.trackCount() - 1, session.recordTrack)).chapter;
}

juce::int64 Recorder::longestTrack() const
{
    // Stays 0 for a session with no tracks or only empty ones, which is how
    // adoptDeviceShapeIfEmpty recognises an empty session.
    juce::int64 longest = 0;

    for (int t = 0; t < session.trackCount(); ++t)
        longest = juce::jmax (longest, session.track (t).chapter.length());

    return longest;
}

void Recorder::stopTransportState() noexcept
{
    state = Stopped;
    // isRolling looks at this together with Paused, so a value left over from an earlier pause
    // must not survive a stop.
    pausedFrom = 0;
}

void Recorder::removeWriter()
{
    // The pointer moves under the lock; the writer is deleted outside it,
    // because deleting it writes out everything still queued.
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> old;

    {
        // queueTakeBlock holds the same lock while it writes, so once the pointer has moved no
        // further block can reach the old writer.
        const juce::ScopedLock sl (writerLock);
        old = std::move (takeWriter);
    }

    // When this returns the file is written out and closed, which keepWhatWasRecorded needs before
    // it opens the take for reading.
    old.reset();
}

//==============================================================================
void Recorder::prepareForDevice (double newDeviceRate, int inputChannels, int outputChannels, int blockSize)
{
    // The steps build on each other: the device's rate and channels may become an empty session's,
    // the session then gives the work rate, and the converters are made between the two. Their
    // block bound k finally sizes the buffers.
    deviceRate = newDeviceRate;
    // A device with no input still counts as one channel, so that converters and buffers have a
    // valid shape; deviceInputChannels keeps the true count for the refusal to record.
    workChannels = juce::jlimit (1, 2, inputChannels);
    deviceInputChannels = inputChannels;
    inputlessFraction = 0.0;

    adoptDeviceShapeIfEmpty();
    workRate = sessionWorkRate();

    const auto outs = juce::jmax (2, outputChannels);
    const auto k = prepareConverters (outs, blockSize);

    sizeBuffer (workIn, juce::jmax (1, workChannels), k);
    sizeBuffer (workOut, outs, k);
    sizeBuffer (deviceOut, outs, k);
    // Room for four of the largest converted blocks. appendToOutputFifo drops a block that no
    // longer fits whole.
    sizeBuffer (outputFifo, outs, 4 * k);
    outputFifoFill = 0;

    const auto maxBlock = juce::jmax (juce::jmax (blockSize, 16), k);
    preparePlayback (maxBlock);
}

// Also waits while a cut-off take is still to be kept: that take was recorded at the old work
// rate, and the empty chapter it will go into must not change rate before it gets there.
void Recorder::adoptDeviceShapeIfEmpty()
{
    // Only an empty session takes the device's shape; one with audio keeps its own.
    if (longestTrack() != 0 || keepPending.load() || ! (deviceRate > 0.0))
        return;

    for (int t = 0; t < session.trackCount(); ++t)
    {
        session.track (t).chapter.setSampleRate (deviceRate);
        session.track (t).chapter.channels = workChannels;
    }
}

// The first track's rate stands for the whole session; the device's rate is used when that track
// has none, and 44100 when neither is known.
double Recorder::sessionWorkRate() const
{
    if (session.trackCount() == 0)
        return 44100.0;

    const auto rate = session.track (0).chapter.rate > 0.0 ? session.track (0).chapter.rate : deviceRate;
    return rate <= 0.0 ? 44100.0 : rate;
}

int Recorder::prepareConverters (int outputChannels, int blockSize)
{
    const auto edgeRate = deviceRate > 0.0 ? deviceRate : workRate;

    toWorkRate = std::make_unique<StreamResampler> (edgeRate, workRate, juce::jmax (1, workChannels));
    toDeviceRate = std::make_unique<StreamResampler> (workRate, edgeRate, outputChannels);

    const auto c = juce::jmax (blockSize, 16);
    // With a 48000 Hz device, a 44100 Hz session and blocks of 512, the input side needs at most
    // 475 samples and the output side 562, so k is 562 + 64 = 626.
    const auto k = juce::jmax (c, juce::jmax (blockBound (*toWorkRate, c), blockBound (*toDeviceRate, c))) + 64;

    // The converters keep their history in a buffer that would otherwise grow
    // on the audio thread for large blocks.
    for (auto* converter : { toWorkRate.get(), toDeviceRate.get() })
    {
        const auto needed = 2 * (k + 4 * converter->converter.half + 64);

        if (converter->history.getNumSamples() < needed)
        {
            converter->history.setSize (converter->channels, needed);
            converter->history.clear();
        }
    }

    return k;
}

void Recorder::preparePlayback (int maxBlock)
{
    // Sized once, before the read-ahead thread first mixes through it; after that
    // only the reader itself grows it (resizing rewrites its channel pointers,
    // which must never happen under the reader's feet).
    if (! sessionPrepared)
    {
        session.prepare (workChannels, maxBlock + 64);
        sessionPrepared = true;
    }

    bufferedSource->prepareToPlay (maxBlock, workRate);

    int focusedChannels = 1;

    if (session.trackCount() > 0)
        focusedChannels = session.track (juce::jlimit (0, session.trackCount() - 1, session.focused)).chapter.channels;

    preview.prepare (workRate, focusedChannels);

    stretcher.prepare (workRate, juce::jmax (2, workChannels), maxBlock);
    // Twice the channels, at least four: in a split block the other tracks lie in channels 0 and 1
    // and the previewed lane in 2 and 3, as in laneSplit below.
    sizeBuffer (stretchInput, 2 * juce::jmax (2, workChannels), stretcher.maxIn);
    stretcherActive = false;
    stretcherResetPending = false;

    sizeBuffer (laneSplit, 4, maxBlock + 64);
}

void Recorder::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    if (device == nullptr)
        return;

    // Counts the channels switched on for this device, not the ones it has, since the callback is
    // handed just those.
    prepareForDevice (device->getCurrentSampleRate(),
                      device->getActiveInputChannels().countNumberOfSetBits(),
                      device->getActiveOutputChannels().countNumberOfSetBits(),
                      device->getCurrentBufferSizeSamples());
}

juce::String Recorder::inputDeviceName() const
{
    const auto setup = deviceManager.getAudioDeviceSetup();

    if (setup.inputDeviceName.isNotEmpty())
        return setup.inputDeviceName;

    if (auto* device = deviceManager.getCurrentAudioDevice())
        return device->getName();

    return "no device";
}

//==============================================================================
void Recorder::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                 float* const* outputChannelData, int numOutputChannels,
                                                 int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // 0 means "no callback since cleared", so the stamp never takes that value.
    lastCallbackMs = juce::jmax ((juce::uint32) 1, juce::Time::getMillisecondCounter());
    const auto startTicks = juce::Time::getHighResolutionTicks();

    // Input 1 is the only input, chosen once here before anything else sees
    // the block: a stereo take and stereo monitoring carry it on both sides.
    if (numInputChannels >= 2 && inputChannelData != nullptr && inputChannelData[0] != nullptr)
    {
        // One microphone on input 1 has to fill a stereo take, so both pointers show the same
        // samples. The pointer pair is a member because inputChannelData refers to it for the rest
        // of the callback.
        if (workChannels == 2)
        {
            inputOne[0] = inputOne[1] = inputChannelData[0];
            inputChannelData = inputOne;
            numInputChannels = 2;
        }
        else
        {
            numInputChannels = 1;
        }
    }

    // From here on a count above zero guarantees a channel array, though single channel pointers
    // can still be null.
    if (inputChannelData == nullptr)
        numInputChannels = 0;

    const auto n = numSamples;
    // When neither direction changes the rate, the device's own buffers are used as they are,
    // without the FIFO and its delay.
    const bool direct = toWorkRate == nullptr || toDeviceRate == nullptr
                         || (toWorkRate->converter.isPassThrough() && toDeviceRate->converter.isPassThrough());

    if (direct)
        processAtWorkRate (inputChannelData, numInputChannels, outputChannelData, numOutputChannels, n);
    else if (! processThroughConverters (inputChannelData, numInputChannels, outputChannelData, numOutputChannels, n))
    {
        // The outputs have already been cleared, and a block that gave no work-rate samples is not
        // monitored either.
        noteCallbackTime (startTicks);
        return;
    }

    monitorInput (inputChannelData, numInputChannels, outputChannelData, numOutputChannels, n);
    noteCallbackTime (startTicks);
}

void Recorder::noteCallbackTime (juce::int64 startTicks) noexcept
{
    const auto s = state.load (std::memory_order_relaxed);

    // Looks at the state as the callback ends, so idle and playback blocks do not count. The time
    // taken includes any wait for writerLock.
    if (s != PreRoll && s != Recording)
        return;

    const auto ms = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks) * 1000.0;

    // Only this thread raises it, so a plain compare and store is enough.
    if (ms > worstCallbackMs.load (std::memory_order_relaxed))
        worstCallbackMs.store (ms, std::memory_order_relaxed);
}

bool Recorder::processThroughConverters (const float* const* inputs, int numInputs,
                                         float* const* outputs, int numOutputs, int n)
{
    const auto produced = convertInputToWorkRate (inputs, numInputs, n);
    // The smallest of what was produced and what both buffers hold, so the work block cannot run
    // past either.
    const auto l = juce::jmin (workIn.getNumSamples(), workOut.getNumSamples(), produced);

    if (l <= 0)
    {
        for (int i = 0; i < numOutputs; ++i)
            if (outputs[i] != nullptr)
                juce::FloatVectorOperations::clear (outputs[i], n);

        return false;
    }

    workOut.clear (0, l);
    processAtWorkRate (numInputs > 0 ? workIn.getArrayOfReadPointers() : nullptr,
                       juce::jmin (numInputs, workIn.getNumChannels()),
                       workOut.getArrayOfWritePointers(),
                       juce::jmin (numOutputs, workOut.getNumChannels()), l);

    // The converter returns a slightly varying number of samples per block, while the device wants
    // exactly n. The FIFO evens out the difference.
    appendToOutputFifo (toDeviceRate->push (workOut, 0, l, deviceOut));
    playFromOutputFifo (outputs, numOutputs, n);
    return true;
}

int Recorder::convertInputToWorkRate (const float* const* inputs, int numInputs, int n)
{
    if (numInputs > 0)
    {
        // The cast is needed because AudioBuffer wraps only writable pointers; the const buffer
        // keeps the input from being written to.
        const juce::AudioBuffer<float> in (const_cast<float* const*> (inputs), numInputs, n);
        return toWorkRate->push (in, 0, n, workIn);
    }

    // Without input the block count still follows the device, the fraction
    // carried over so that many blocks add up to the exact work length.
    auto produced = workSamplesFor (n, workRate, juce::jmax (deviceRate, 1.0), inputlessFraction);

    // At least one sample, since processThroughConverters takes zero for a failed block and would
    // skip the transport altogether.
    if (produced <= 0)
        produced = 1;

    produced = juce::jmin (produced, workIn.getNumSamples());
    workIn.clear (0, produced);
    return produced;
}

void Recorder::appendToOutputFifo (int t) noexcept
{
    // A block that does not fit whole is dropped, never split.
    if (t <= 0 || outputFifoFill + t > outputFifo.getNumSamples())
        return;

    for (int c = 0; c < outputFifo.getNumChannels(); ++c)
        outputFifo.copyFrom (c, outputFifoFill, deviceOut, juce::jmin (c, deviceOut.getNumChannels() - 1), 0, t);

    outputFifoFill += t;
}

void Recorder::playFromOutputFifo (float* const* outputs, int numOutputs, int n) noexcept
{
    jassert (outputFifoFill >= 0 && outputFifoFill <= outputFifo.getNumSamples()); // the FIFO never holds more than it has room for

    const auto fifoChannels = outputFifo.getNumChannels();
    // When the FIFO holds less than the device asks for, what there is gets played and the rest of
    // the block is silence.
    const auto m = juce::jmin (n, outputFifoFill);

    for (int i = 0; i < numOutputs; ++i)
    {
        if (outputs[i] == nullptr)
            continue;

        juce::FloatVectorOperations::copy (outputs[i], outputFifo.getReadPointer (juce::jmin (i, fifoChannels - 1)), m);
        juce::FloatVectorOperations::clear (outputs[i] + m, n - m);
    }

    auto remaining = outputFifoFill - m;
    auto from = m;
    const auto cap = juce::jmax (2 * n, 4);

    // Conversion adds at most a couple of blocks of delay.
    if (remaining > cap)
    {
        from += remaining - cap;
        remaining = cap;
    }

    // The kept samples move to the front within one buffer, where source and target can overlap,
    // hence memmove and not memcpy.
    if (remaining > 0 && from > 0)
        for (int c = 0; c < fifoChannels; ++c)
            std::memmove (outputFifo.getWritePointer (c), outputFifo.getReadPointer (c, from), (size_t) remaining * sizeof (float));

    outputFifoFill = remaining;
}

// Adds to what is already in the outputs, so the narrator hears the input on top of the pre-roll
// or the play-along mix. Outputs beyond the last input repeat that input.
void Recorder::monitorInput (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int n) noexcept
{
    // The device-rate input itself, outside the converters, so it is there at
    // full level from the first sample of the first block.
    const auto s = state.load();

    if ((s != PreRoll && s != Recording) || numInputs <= 0)
        return;

    for (int i = 0; i < numOutputs; ++i)
    {
        const auto* in = inputs[juce::jmin (i, numInputs - 1)];

        if (outputs[i] != nullptr && in != nullptr)
            juce::FloatVectorOperations::add (outputs[i], in, n);
    }
}

//==============================================================================
void Recorder::processAtWorkRate (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int n)
{
    // Comes before anything reads the stretcher, so a reset asked for by beginPlaybackAt takes
    // effect before the new position is heard.
    carryOutStretcherReset();

    for (int i = 0; i < numOutputs; ++i)
        if (outputs[i] != nullptr)
            juce::FloatVectorOperations::clear (outputs[i], n);

    const auto s = state.load();
    // The block's length in seconds, which gives the meters the same speed at any block size.
    const auto dt = n / juce::jmax (workRate, 1.0);
    const bool split = splitsLane (s, n);

    if (! split)
    {
        // The state test matters: an audition is heard only while the transport is stopped, and
        // its block returns before session or take is touched.
        if (s == Stopped && auditioning.load())
        {
            playAudition (outputs, numOutputs, n);
            return;
        }

        // While playing, the meters show the output and are fed in playSessionBlock. In the other
        // states they show the input, also when stopped, so a level can be set before recording.
        if (s != Playing)
            meterBlock (inputs, numInputs, n, dt);
    }

    // During a take the session is read only when other tracks play along; without them the
    // narrator hears just the monitored input.
    const bool plays = s == Playing || s == PreRoll || (s == Recording && playAlong.load());

    if (plays && bufferedSource != nullptr)
        playSessionBlock (s, split, outputs, numOutputs, n, dt);

    // The pre-roll countdown comes first, so the block in which it runs out is the take's first.
    countDownPreRoll (s, n);
    // Reads the state afresh instead of using s, so a block that has just ended the pre-roll is
    // queued in the same callback.
    queueTakeBlock (inputs, numInputs, n);
}

void Recorder::carryOutStretcherReset() noexcept
{
    // The exchange takes and clears the request in one step, so a request made right after it is
    // kept for the next block.
    if (stretcherResetPending.exchange (false))
    {
        stretcher.reset();
        stretcherActive = false;
    }
}

bool Recorder::splitsLane (int s, int n) const noexcept
{
    // The split needs all three: a lane chosen, the preview switched on and plain playback.
    // Pre-roll and recording use the ordinary mix.
    const bool armed = previewLane.load() >= 0 && preview.enabled.load() && s == Playing;

    // Too short a buffer (a device block larger than prepared) plays the ordinary mix.
    return armed && laneSplit.getNumSamples() >= n && laneSplit.getNumChannels() >= 4;
}

void Recorder::playSessionBlock (int s, bool split, float* const* outputs, int numOutputs, int n, double dt)
{
    const auto currentSpeed = speed.load();
    const bool stretch = s == Playing && currentSpeed > Stretcher::passThroughBelow
                          && stretcher.grain > 0 && stretchInput.getNumSamples() >= n;

    // Going into or out of stretched playback empties the stretcher, so audio left from an earlier
    // stretch is not heard later.
    if (stretch != stretcherActive)
    {
        stretcher.reset();
        stretcherActive = stretch;
    }

    // The playhead counts session samples, not output samples: a stretched block advances it by
    // what was read from the session, the other kinds by n.
    juce::int64 advanced = n;

    if (stretch)
        advanced = playStretchedBlock (split, currentSpeed, outputs, numOutputs, n);
    else if (split)
        playSplitBlock (outputs, numOutputs, n, dt);
    else if (numOutputs > 0)
        playOrdinaryBlock (s == Playing, outputs, numOutputs, n);

    // While recording the playhead belongs to queueTakeBlock, which derives it from the frames
    // queued.
    if (s != Recording)
        playhead += advanced;

    if (s == Playing)
    {
        stopIfPlaybackEnded();

        // A split block has already metered its processed lane.
        const bool meteredLane = split && ! stretch;

        // A split block played through the stretcher has not been metered yet, so there the meters
        // show the output as they do for an ordinary block.
        if (! meteredLane)
            meterBlock (outputs, numOutputs, n, dt);
    }
}

int Recorder::playStretchedBlock (bool split, double currentSpeed, float* const* outputs, int numOutputs, int n)
{
    // Only ever called while Playing, so the chain runs over what is read.
    jassert (stretcher.grain > 0); // the stretcher is used only once prepared

    const auto source = juce::jmin (stretcher.inputFor (n, currentSpeed), stretchInput.getNumSamples());

    if (source > 0)
    {
        bufferedSource->getNextAudioBlock (juce::AudioSourceChannelInfo (&stretchInput, 0, source));
        auto* const* data = stretchInput.getArrayOfWritePointers();

        if (split)
        {
            // The chain hears just the lane's pair. It is then added onto the other tracks, so the
            // stretcher works on one finished stereo pair.
            preview.process (data + 2, 2, source);
            stretchInput.addFrom (0, 0, stretchInput, 2, 0, source);
            stretchInput.addFrom (1, 0, stretchInput, 3, 0, source);
        }
        else
        {
            preview.process (data, juce::jmin (stretchInput.getNumChannels(), numOutputs), source);
        }
    }

    stretcher.process (stretchInput.getArrayOfReadPointers(), source, currentSpeed);
    // Takes n output samples whatever was fed in; the return value is the input used, by which the
    // playhead moves.
    stretcher.pull (outputs, juce::jmin (numOutputs, stretcher.channels), n);
    return source;
}

void Recorder::playSplitBlock (float* const* outputs, int numOutputs, int n, double dt)
{
    jassert (laneSplit.getNumChannels() >= 4 && laneSplit.getNumSamples() >= n); // splitsLane checked the room

    bufferedSource->getNextAudioBlock (juce::AudioSourceChannelInfo (&laneSplit, 0, n));
    auto* const* data = laneSplit.getArrayOfWritePointers();
    preview.process (data + 2, 2, n);

    float peak = 0.0f;
    // A single output gets the left sides only; outputs past the second keep the silence
    // processAtWorkRate gave them.
    const auto outs = numOutputs == 1 ? 1 : juce::jmin (2, numOutputs);

    for (int i = 0; i < outs; ++i)
    {
        if (outputs[i] == nullptr)
            continue;

        juce::FloatVectorOperations::copy (outputs[i], data[i], n);
        juce::FloatVectorOperations::add (outputs[i], data[2 + i], n);
        const auto range = juce::FloatVectorOperations::findMinAndMax (outputs[i], n);
        peak = juce::jmax (peak, std::abs (range.getStart()), std::abs (range.getEnd()));
    }

    // The session's read would raise it; this block was mixed here instead.
    raiseMixPeak (peak);

    // The meters follow the processed lane alone, so the other tracks do not disturb its reading.
    const float* lane[2] = { data[2], data[3] };
    meterBlock (lane, 2, n, dt);
}

void Recorder::playOrdinaryBlock (bool throughChain, float* const* outputs, int numOutputs, int n)
{
    juce::AudioBuffer<float> out (outputs, numOutputs, n);
    bufferedSource->getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, n));

    // The chain runs only while playing. In pre-roll and during a take the session is heard
    // without it.
    if (throughChain)
        preview.process (outputs, numOutputs, n);
}

void Recorder::raiseMixPeak (float peak) noexcept
{
    auto old = session.mixPeak.load();

    // A failed exchange loads the current value into old, so the loop ends as soon as another
    // thread has stored a peak at least as high.
    while (peak > old && ! session.mixPeak.compare_exchange_weak (old, peak))
    {}
}

void Recorder::stopIfPlaybackEnded()
{
    auto limit = playEnd.load();
    const auto stopPoint = stopAt.load();

    if (stopPoint >= 0)
        limit = juce::jmin (limit, stopPoint);

    // The preview chain delays its sound, so playback runs on by that much to let the end be
    // heard: with a stop point at 44100 and a latency of 1024 it stops at 45124.
    if (playhead.load() >= limit + preview.publishedLatency.load())
    {
        stopTransportState();
        // Playback that runs out returns to the cursor, as stop() does, so the next play starts
        // from the same place.
        playhead = cursor.load();
        stopAt = -1;
        sendChangeMessage();
    }
}

void Recorder::countDownPreRoll (int s, int n)
{
    // Only a block begun in PreRoll counts, and only if the message thread has not moved on.
    if (s != PreRoll || state.load() != PreRoll)
        return;

    const auto before = preRollRemaining.load();
    jassert (before >= 0); // the countdown stops at 0 and is never set below it
    preRollRemaining = before - n;

    // With 1000 samples left and blocks of 512, the first block leaves 488 and the second ends the
    // countdown. The playhead is set exactly to the punch point before the state turns to
    // Recording.
    if (before <= n)
    {
        preRollRemaining = 0;
        playhead = punchPoint;
        state = Recording;
        sendChangeMessage();
    }
}

void Recorder::queueTakeBlock (const float* const* inputs, int numInputs, int n)
{
    // The writer reads takeChannels pointers from the array, so a block with fewer inputs than the
    // take has cannot be queued.
    if (inputs == nullptr || state.load() != Recording || numInputs < takeChannels)
        return;

    const juce::ScopedLock sl (writerLock);

    if (takeWriter == nullptr)
        return;

    // A block is queued whole or not at all, so the file stays continuous.
    if (n <= 0 || takeWriter->write (inputs, n))
    {
        inDropout = false;
        framesRecorded += juce::jmax (0, n);
    }
    else
    {
        // The exchange succeeds only while the value is still -1, so the place of the first loss
        // stays and later ones do not overwrite it.
        auto none = (juce::int64) -1;
        firstDropoutPos.compare_exchange_strong (none, framesRecorded.load() + punchPoint);

        // Failed blocks in a row are one dropout: three of 512 samples count as 1 with 1536 frames
        // lost. The next block that gets through ends the run.
        if (! inDropout)
        {
            inDropout = true;
            ++dropoutCount;
        }

        framesLost += n;
    }

    // Lost frames are left out, so the playhead shows where the audio in the file has got to and
    // not how long the take has run.
    playhead = framesRecorded.load() + punchPoint;
}

void Recorder::playAudition (float* const* outputs, int numOutputs, int n)
{
    // Only tries the lock: while audition() is copying a new buffer, this block stays silent
    // instead of holding up the audio thread.
    const juce::SpinLock::ScopedTryLockType tryLock (auditionLock);

    if (tryLock.isLocked())
    {
        const auto length = auditionBuffer.getNumSamples();
        const auto pos = auditionPos.load();
        // Zero once the end is reached and less than n in the last block, whose remainder keeps
        // the silence written before.
        const auto count = juce::jlimit (0, n, length - pos);
        const auto channels = auditionBuffer.getNumChannels();

        if (channels > 0 && count > 0)
            for (int i = 0; i < numOutputs; ++i)
                if (outputs[i] != nullptr)
                    juce::FloatVectorOperations::copy (outputs[i], auditionBuffer.getReadPointer (juce::jmin (i, channels - 1), pos), count);

        auditionPos = pos + count;

        if (pos + count >= length)
        {
            auditioning = false;
            sendChangeMessage();
        }
    }

    meterBlock (outputs, numOutputs, n, n / juce::jmax (workRate, 1.0));
}

void Recorder::meterBlock (const float* const* channels, int numChannels, int n, double seconds) noexcept
{
    // The level follows a rise with a time constant of 0.1 s and a fall with 0.6 s. For a block of
    // 512 at 48000 Hz the factors are about 0.90 and 0.98.
    const auto rise = std::exp (-seconds / 0.1);
    const auto fall = std::exp (-seconds / 0.6);
    // A held peak falls by 20 dB a second, which as an amplitude factor is ten to the power of
    // minus the seconds. A block of five seconds or more simply takes it to zero.
    const auto decay = -20.0 * seconds > -100.0 ? std::pow (10.0, -seconds) : 0.0;

    for (int c = 0; c < 2; ++c)
    {
        double r = 0.0;
        float a = 0.0f;

        // A channel that is absent or null counts as silence, so its meter still falls instead of
        // freezing.
        if (channels != nullptr && numChannels > c && channels[c] != nullptr && n > 0)
        {
            double sum = 0.0;

            for (int i = 0; i < n; ++i)
            {
                const auto x = channels[c][i];
                sum += (double) x * x;
                a = juce::jmax (a, std::abs (x));
            }

            r = std::sqrt (sum / juce::jmax (n, 1));
        }

        const auto old = (double) meterLevel[c].load();
        const auto k = r > old ? rise : fall;
        // Moves from the old level towards the new one and keeps the share k of the distance: from
        // 0 to 0.5 with k = 0.9 gives 0.05.
        meterLevel[c] = (float) ((old - r) * k + r);

        auto hold = peakHold[c].load();

        if (a >= hold)
        {
            hold = a;
            peakHoldSeconds[c] = 0.0;
        }
        else
        {
            const auto age = peakHoldSeconds[c].load() + seconds;
            peakHoldSeconds[c] = age;

            // A peak stands still for 1.5 s after it was last reached and decays from then on,
            // until a higher one replaces it.
            if (age > 1.5)
                hold = (float) (hold * decay);
        }

        peakHold[c] = hold;
        meterPeak[c] = hold;
    }
}

//==============================================================================
void Recorder::audioDeviceStopped()
{
    if (isRolling (state.load(), pausedFrom.load()))
    {
        stopTransportState();
        // With the writer gone the file is complete on disk. takeFile, takePeaks and
        // framesRecorded stay as they are, because whoever keeps the take later needs them.
        removeWriter();
        peakFeeder.reset();

        // The chapter may only be edited on the message thread: the window
        // keeps the take on its next tick.
        if (framesRecorded.load() > 0)
            keepPending = true;

        sendChangeMessage();
    }

    if (bufferedSource != nullptr)
        bufferedSource->releaseResources();
}

Recorder::RateFollow Recorder::followDecision (double sessionRate, double currentWorkRate, int transportState, bool deviceOpen) noexcept
{
    // Following waits until the transport has stopped, since a new work rate changes buffers and
    // positions in use. Differences under 1 Hz are ignored; the negated test also turns away a
    // rate that is not a number.
    if (! (sessionRate > 0.0) || transportState != Stopped || std::abs (sessionRate - currentWorkRate) < 1.0)
        return RateFollow::nothing;

    return deviceOpen ? RateFollow::rebuild : RateFollow::remember;
}

void Recorder::followSessionRate()
{
    const auto sessionRate = session.trackCount() > 0 ? session.track (0).chapter.rate : 44100.0;

    switch (followDecision (sessionRate, workRate, state.load(), deviceManager.getCurrentAudioDevice() != nullptr))
    {
        case RateFollow::rebuild:
            // Detaching stops the callback; adding it again prepares at the new rate.
            deviceManager.removeAudioCallback (this);
            deviceManager.addAudioCallback (this);
            break;

        case RateFollow::remember:
            // With no device open there is nothing to rebuild; prepareForDevice makes the
            // converters when one starts.
            workRate = sessionRate;
            break;

        case RateFollow::nothing:
            break;
    }
}

//==============================================================================
void Recorder::setCursor (juce::int64 pos)
{
    cursor = juce::jmax ((juce::int64) 0, pos);

    // Moving the cursor during playback or a take leaves the playhead where the sound is.
    if (state.load() == Stopped)
        playhead = cursor.load();

    sendChangeMessage();
}

void Recorder::setSelection (juce::int64 anchor, juce::int64 pos)
{
    // The two ends may come in either order: a drag from 5000 back to 2000 gives a selection from
    // 2000 to 5000 with the cursor at 2000.
    selectionStart = juce::jmax ((juce::int64) 0, juce::jmin (anchor, pos));
    selectionEnd = juce::jmax ((juce::int64) 0, juce::jmax (anchor, pos));
    cursor = selectionStart;
    sendChangeMessage();
}

void Recorder::clearSelection()
{
    // Equal ends mean no selection; play and placePunch both test for start below end.
    selectionStart = selectionEnd = cursor.load();
    sendChangeMessage();
}

// Sets everything for playback except the state, which the caller stores afterwards. It also
// clears stopAt, so a caller that wants to stop at a selection's end has to set that after this
// call.
void Recorder::beginPlaybackAt (juce::int64 pos)
{
    session.mixPeak = 0.0f;
    playEnd = longestTrack();
    bufferedSource->setNextReadPosition (pos);
    playhead = pos;
    stopAt = -1;

    // The audio thread may be inside the stretcher or the chain right now, so
    // both resets are requests it carries out at the start of its next block.
    stretcherResetPending = true;
    preview.cancelWarmUp();
    preview.resetPending = true;

    if (pos > 0 && preview.enabled.load() && session.trackCount() > 0)
        warmUpPreviewBefore (pos);
}

void Recorder::warmUpPreviewBefore (juce::int64 pos)
{
    // Up to 30 s of the lane the chain will hear, so its level-dependent
    // stages start as settled as they would be mid-chapter.
    const auto focusedIndex = juce::jlimit (0, session.trackCount() - 1, session.focused);
    const auto lane = previewLane.load();
    const auto& track = session.track (lane >= 0 && lane < session.trackCount() ? lane : focusedIndex);

    // At 44100 Hz the lead is 1,323,000 samples. Starting at 441,000, only the 10 s before it
    // exist, so from is 0 and length 441,000.
    const auto lead = (juce::int64) (juce::jmax (session.track (focusedIndex).chapter.rate, 1.0) * 30.0);
    const auto from = juce::jmax (pos - lead, (juce::int64) 0);
    const auto length = (int) (pos - from);

    if (length > 0)
    {
        juce::AudioBuffer<float> leadIn (juce::jlimit (1, 2, (int) track.chapter.channels), length);
        track.chapter.read (leadIn, length, from);
        preview.warmUp (leadIn);
    }
}

void Recorder::spaceKey()
{
    const auto s = state.load();

    // One key, three meanings: it ends and keeps a take, stops playback or a pause and returns to
    // the cursor, or starts playing from a stop.
    if (isRolling (s, pausedFrom.load()))
    {
        finishTake();
    }
    else if (s == Playing || s == Paused)
    {
        stopTransportState();
        playhead = cursor.load();
        stopAt = -1;
        sendChangeMessage();
    }
    else
    {
        play();
    }
}

void Recorder::play()
{
    if (state.load() != Stopped)
        return;

    // An audition left switched on would pick up again as soon as the transport came back to
    // Stopped.
    stopAudition();

    if (selectionStart < selectionEnd)
    {
        const auto from = juce::jmax<juce::int64> (selectionStart, 0);
        cursor = from;
        beginPlaybackAt (from);
        stopAt = selectionEnd;
    }
    else
    {
        beginPlaybackAt (cursor.load());
    }

    state = Playing;
    sendChangeMessage();
}

void Recorder::pause()
{
    if (state.load() != Playing)
        return;

    // Stored before the state, so that nobody can see Paused together with an outdated origin.
    pausedFrom = Playing;
    state = Paused;
    sendChangeMessage();
}

void Recorder::resume()
{
    // A take paused is not playback: it is never resumed as if it were.
    if (state.load() != Paused || pausedFrom.load() != Playing)
        return;

    // A selection that was playing still stops at its end.
    const auto end = stopAt.load();
    // Starts again from the playhead and not from the cursor, which may have been moved during the
    // pause.
    beginPlaybackAt (playhead.load());
    stopAt = end;
    state = Playing;
    sendChangeMessage();
}

void Recorder::stop()
{
    // A take is never left open: stopping a take keeps it.
    if (isRolling (state.load(), pausedFrom.load()))
    {
        finishTake();
        return;
    }

    stopTransportState();
    playhead = cursor.load();
    stopAt = -1;
    sendChangeMessage();
}

void Recorder::refuse (const juce::String& sentence)
{
    // Sent although no take began, because punch may already have switched off the split lane or
    // kept an earlier take by the time it refuses.
    sendChangeMessage();

    if (onError)
        onError (sentence);
}

// With roll the take starts after a pre-roll and replaces the chapter from the punch point on;
// without it recording starts at once. The order keeps audio from being lost: the previous take is
// kept first, then the new file is made, and only after that is the chapter cut.
void Recorder::punch (bool roll)
{
    stopAudition();

    previewLane = -1;
    // The take needs the ordinary mix, because only readMix heeds monitorStart and leaves the
    // recorded lane out from the punch point.
    sessionSource->splitTrack = -1;

    keepTakeBeforeNext();

    const auto refusal = refusalToStartTake();

    if (refusal.isNotEmpty())
    {
        refuse (refusal);
        return;
    }

    juce::String error;
    auto writer = createTakeFile (error);

    if (writer == nullptr)
    {
        refuse (error);
        return;
    }

    installTakeWriter (std::move (writer));
    placePunch (roll);
    // Written once punchPoint and replaceEnd are known and before the transport starts, so a crash
    // during the take finds a note that says where it belongs.
    projectfiles::noteRecording (takesFolder, takeFile, punchPoint, replaceEnd, session.recordTrack);
    startPlayAlong();
    startTakeTransport (roll);
    sendChangeMessage();
}

void Recorder::keepTakeBeforeNext()
{
    if (isRolling (state.load(), pausedFrom.load()))
    {
        // A second press throws the attempt after the cursor away and reads the line again.
        finishTake();

        // A rolled take leaves the cursor at its punch point, so truncating there removes the
        // attempt just kept: punched at 88200, the chapter ends at 88200 again.
        if (auto* chapter = recordChapter())
            if (cursor.load() < chapter->length())
                chapter->truncate (cursor.load());
    }
    else if (keepPending.exchange (false))
    {
        // A take the device cut off has not been kept yet: keep it before the
        // next one takes over the take file and the note.
        keepWhatWasRecorded (true);
    }
}

juce::String Recorder::refusalToStartTake() const
{
    if (deviceInputChannels <= 0)
        return "There is no input to record from. Choose your interface or microphone as the Input under Settings, then try again.";

    // Without a takes folder the space counts as 0, which roomToStartTake treats as unknown;
    // createTakeFile then refuses with its own sentence.
    const auto freeBytes = takesFolder.getFullPathName().isNotEmpty() ? takesFolder.getBytesFreeOnVolume() : (juce::int64) 0;

    if (! roomToStartTake (freeBytes))
        return "The disk is nearly full -- there is less than " + juce::String ("100") + " MB left where takes are kept ("
                + takesFolder.getFullPathName() + "). Free some space, then try again.";

    return {};
}

juce::File Recorder::freeTakeFile (const juce::String& name) const
{
    // A take of an opened project lives in the project's folder under a name such as
    // "take1.wav"; the working session's files name it so, and a reopened session looks
    // a name up in its own folder first. A new take therefore never takes the name of a
    // take the session already holds, wherever that take lives.
    const auto sessionTakes = session.allTakeFiles();

    // Names are compared without regard to letter case, so "Take1.wav" also blocks "take1.wav",
    // even on a disk that would keep both.
    auto isFree = [&] (const juce::File& file)
    {
        if (file.exists())
            return false;

        for (auto& take : sessionTakes)
            if (take.getFileName().equalsIgnoreCase (file.getFileName()))
                return false;

        return true;
    };

    auto file = takesFolder.getChildFile (name + takeformat::extension);

    // Numbered as the framework numbers a name that is taken: "take1(2)".
    for (int n = 2; ! isFree (file); ++n)
        file = takesFolder.getChildFile (name + "(" + juce::String (n) + ")" + takeformat::extension);

    return file;
}

std::unique_ptr<juce::AudioFormatWriter> Recorder::createTakeFile (juce::String& error)
{
    removeWriter();
    peakFeeder.reset();

    // Set before anything is tried, so each early return below already carries the sentence; it is
    // cleared only on success.
    error = "The take could not be started: nothing can be written to " + takesFolder.getFullPathName()
            + ". Check the disk is there and is not read-only.";

    if (takesFolder.getFullPathName().isEmpty() || ! takesFolder.createDirectory().wasOk())
        return {};

    // The number is used up even when the file then cannot be opened.
    ++takeNumber;
    const auto name = takeformat::namePrefix + juce::String (takeNumber);
    takeFile = freeTakeFile (name);

    // Made new, never through a link planted under the take's name.
    auto stream = createNewFileStream (takeFile, 32768);

    if (stream == nullptr)
        return {};

    auto writer = takeformat::createWriter (stream.get(), workRate, workChannels);

    if (writer == nullptr)
    {
        // The stream is closed before its file is deleted, so a failed start leaves no empty take
        // behind.
        stream.reset();
        takeFile.deleteFile();
        return {};
    }

    stream.release();   // the writer owns it now
    error.clear();
    return writer;
}

void Recorder::installTakeWriter (std::unique_ptr<juce::AudioFormatWriter> writer)
{
    jassert (writer != nullptr && takeWriter == nullptr); // the last take's writer is gone before a new one is made

    firstDropoutPos = -1;
    dropoutCount = 0;
    inDropout = false;
    takePeaks = std::make_unique<Peaks>();
    takePeaks->reset (workChannels);
    // The feeder writes into takePeaks through a reference, so it is made after the peaks and has
    // to go before them.
    peakFeeder = std::make_unique<PeakFeeder> (*takePeaks);

    // Takes over the writer and does its disk work on the read-ahead thread, the same one that
    // fills the playback buffer.
    auto threaded = std::make_unique<juce::AudioFormatWriter::ThreadedWriter> (writer.release(), readAhead, writerQueueSamples);
    // A flush for each 5 s of audio, 220500 samples at 44100 Hz, limits how much of a running take
    // exists only in memory.
    threaded->setFlushInterval ((int) std::lround (5.0 * workRate));
    threaded->setDataReceiver (peakFeeder.get());
    framesRecorded = 0;
    framesLost = 0;
    // The channel count this file was made with, kept apart because a restarted device can change
    // workChannels.
    takeChannels = juce::jmax (1, workChannels);

    // Handing the writer over is the last step, when counters and peaks are ready; from here on
    // the audio thread can see it.
    const juce::ScopedLock sl (writerLock);
    takeWriter = std::move (threaded);
}

void Recorder::placePunch (bool roll)
{
    auto* chapter = recordChapter();
    const auto chapterLength = chapter != nullptr ? chapter->length() : (juce::int64) 0;
    const bool hasSelection = selectionStart < selectionEnd;

    takeRolled = roll;
    punchPoint = hasSelection ? selectionStart : cursor.load();
    // A selection from 1000 to 5000 is replaced whole. Without one, a roll at 1000 in a chapter of
    // 9000 replaces up to 9000, and a plain punch has both ends at 1000, so it replaces nothing.
    replaceEnd = hasSelection ? selectionEnd : (roll ? chapterLength : cursor.load());
    cursor = punchPoint;

    // A roll-in cuts the rest of the chapter now, inside a gesture, so the cut
    // and the take become one undo step.
    if (roll && ! hasSelection && replaceEnd > punchPoint && chapter != nullptr)
    {
        // The gesture stays open for the whole take, and closeTakeGesture ends it. The flag
        // remembers that there is one to end.
        chapter->beginGesture();
        takeGestureOpen = true;
        chapter->truncate (punchPoint);
        // The rest is already cut off, so the take has nothing left to replace when it is placed.
        replaceEnd = punchPoint;
    }
}

void Recorder::startPlayAlong()
{
    bool along = false;

    if (session.immersion)
        for (int t = 0; t < session.trackCount(); ++t)
            if (t != session.recordTrack && session.track (t).playsWhileRecording)
                along = true;

    // Two flags, because playAlong is cleared before the take is placed, while placeTake still has
    // to know whether to trim the latency.
    playAlong = along;
    takePlayedAlong = along;

    // From the punch point on only the play-along mix plays, never the lane being recorded.
    sessionSource->monitorStart = along ? punchPoint : (juce::int64) -1;
}

void Recorder::startTakeTransport (bool roll)
{
    // Everything the audio thread reads for the take is in place before the
    // state store that lets it start.
    worstCallbackMs = 0.0;

    if (roll && punchPoint > 0)
    {
        const auto pre = (juce::int64) (preRollSeconds * workRate);
        // Near the start the pre-roll is shortened: with 3 s at 44100 Hz and a punch at 88200,
        // start is 0 and 88200 samples are counted down. A punch at 0 has no pre-roll at all.
        const auto start = juce::jmax (punchPoint - pre, (juce::int64) 0);
        preRollRemaining = punchPoint - start;
        beginPlaybackAt (start);
        state = PreRoll;
    }
    else
    {
        preRollRemaining = 0;

        // Without play-along the session is not read during the take, so its read position need
        // not be set.
        if (playAlong.load())
            beginPlaybackAt (punchPoint);

        playhead = punchPoint;
        state = Recording;
    }
}

void Recorder::finishTake()
{
    // Read before stopTransportState clears the state it depends on. After that the stopped state
    // keeps new blocks out, and removing the writer completes the file.
    auto wasRolling = isRolling (state.load(), pausedFrom.load());
    stopTransportState();
    removeWriter();
    peakFeeder.reset();

    // A take the device cut off and nobody has kept yet is kept now rather
    // than dropped along with its live peaks.
    if (! wasRolling && keepPending.exchange (false))
        wasRolling = true;

    keepWhatWasRecorded (wasRolling);
}

bool Recorder::roomToStartTake (juce::int64 bytesFree) noexcept
{
    // Zero or less counts as unknown and lets the take start. One byte under the limit refuses it;
    // exactly the limit is enough.
    return ! (bytesFree >= 1 && bytesFree < takeFreeSpaceNeeded);
}

juce::int64 Recorder::latencyTrim (int inputLatency, int outputLatency, int bufferSize,
                                   double rateOfWork, double rateOfDevice, juce::int64 takeLength) noexcept
{
    if (! (rateOfWork > 0.0) || ! (rateOfDevice > 0.0))
        return 0;

    // The latencies are in device samples and are scaled to the work rate: 256 + 256 + 512 = 1024
    // at 48000 Hz become 941 at 44100 Hz.
    const auto total = (double) juce::jmax (0, inputLatency) + (double) juce::jmax (0, outputLatency)
                     + (double) juce::jmax (0, bufferSize);
    auto trim = (juce::int64) std::llround (total * rateOfWork / rateOfDevice);
    // Two caps guard against a driver that reports nonsense: a quarter of a second, 11025 samples
    // at 44100 Hz, and half the take, so a trim cannot use up a short one.
    trim = juce::jmin (trim, (juce::int64) std::llround (rateOfWork * 0.25));
    return juce::jmax ((juce::int64) 0, juce::jmin (trim, takeLength / 2));
}

int Recorder::workSamplesFor (int n, double rateOfWork, double rateOfDevice, double& carry) noexcept
{
    // For blocks of 512 from 48000 to 44100 Hz each block is worth 470.4 samples. The counts run
    // 470, 470, 471, 470, 471, which makes exactly 2352 after five blocks.
    const auto x = carry + n * rateOfWork / rateOfDevice;
    const auto count = (int) std::floor (x);
    carry = x - count;
    return count;
}

void Recorder::keepWhatWasRecorded (bool wasRolling)
{
    // The file is read back, so its writer must have written it out and closed it.
    jassert (takeWriter == nullptr); // a take is kept only once its writer is gone

    // Copied first, because the counters are zeroed below and the report at the end still needs
    // them.
    const auto recorded = framesRecorded.load();
    const auto lost = framesLost.load();
    playAlong = false;
    sessionSource->monitorStart = -1;

    const bool rolled = wasRolling && recorded > 0;
    const auto rate = workRate > 0.0 ? workRate : 44100.0;
    juce::int64 length = 0;
    const bool kept = rolled && placeTake (recorded, length);

    takePeaks.reset();
    // Comes after placeTake, so the roll-in's cut and the take share one undo step, and runs also
    // when nothing could be placed.
    closeTakeGesture();
    // The note goes only after the take has been dealt with, so a crash before this point can
    // still find it.
    projectfiles::clearRecording (takesFolder);
    playhead = cursor.load();

    // What was recorded is accounted for: asking again keeps nothing twice.
    framesRecorded = 0;
    framesLost = 0;

    sendChangeMessage();
    reportTake (kept, rolled, recorded, kept ? length : (juce::int64) 0, lost, rate);
}

bool Recorder::placeTake (juce::int64 recorded, juce::int64& length)
{
    if (! takeFile.existsAsFile())
        return false;

    // A take the disk cut short keeps the header of its last good write; the audio
    // after it is on disk and belongs to the take.
    projectfiles::completeCutOffWav (takeFile);

    auto reader = openTakeReader (formatManager, takeFile);

    if (reader == nullptr)
        return false;

    // Frames are counted when queued, so the file can hold fewer if the disk failed; the shorter
    // of the two is what can be placed.
    length = juce::jmin (reader->lengthInSamples, recorded);
    // Only a take spoken against playing tracks is shifted: what was heard and answered reached
    // the file late by the device's delay, so that much is skipped at its start.
    const auto trim = takePlayedAlong ? deviceLatencyTrim (length) : (juce::int64) 0;
    auto* chapter = recordChapter();

    // An empty file is not a take: placing it would only cut the punched span.
    if (chapter == nullptr || length - trim <= 0)
        return false;

    const auto& track = session.track (juce::jlimit (0, session.trackCount() - 1, session.recordTrack));
    const auto take = chapter->addTake (takeFile, std::move (reader), std::move (takePeaks));

    // A rippling lane puts the take in place of the span from punchPoint to replaceEnd; on the
    // others it is laid at the punch point and replaceEnd plays no part.
    if (track.ripples())
        chapter->replaceRange (punchPoint, replaceEnd, take, trim, length - trim, false);
    else
        chapter->placeAt (punchPoint, take, trim, length - trim);

    // After a roll-in the cursor goes back to where the line began, so it can be heard or read
    // again. Otherwise it moves to the take's end, where the next one carries on: 44100 + 88200 -
    // 941 = 131359.
    const auto newCursor = takeRolled ? punchPoint : punchPoint + length - trim;
    cursor = newCursor;
    selectionStart = newCursor;
    selectionEnd = newCursor;
    return true;
}

juce::int64 Recorder::deviceLatencyTrim (juce::int64 takeLength) const
{
    // A device that has gone reports no latency, so its take is placed untrimmed.
    if (auto* device = deviceManager.getCurrentAudioDevice())
        return latencyTrim (device->getInputLatencyInSamples(), device->getOutputLatencyInSamples(),
                            device->getCurrentBufferSizeSamples(), workRate,
                            device->getCurrentSampleRate(), takeLength);

    return 0;
}

void Recorder::reportTake (bool kept, bool rolled, juce::int64 recorded, juce::int64 saved,
                           juce::int64 lost, double rate) const
{
    if (kept)
        logTakeTiming (saved, rate);

    if (kept && onTake)
        onTake (takeFile);

    // Differences up to 100 samples pass without a word. A rolled take that could not be placed
    // has saved 0 and is reported as missing in full. The latency trim does not count as missing,
    // since saved is the length before it.
    if (rolled && recorded - saved > 100 && onShortTake)
        onShortTake (saved, recorded - saved, rate);

    if (lost > 0 && onDropouts)
        onDropouts (lost, rate, firstDropoutPos.load(), juce::jmax (1, dropoutCount.load()));
}

void Recorder::logTakeTiming (juce::int64 saved, double rate) const
{
    // One line on the console per kept take: how close the audio thread came to its deadline.
    auto* device = deviceManager.getCurrentAudioDevice();
    // The time one block lasts, 10.667 ms for 512 samples at 48000 Hz. A callback that takes
    // longer than this has missed its deadline.
    const auto blockMs = device != nullptr && device->getCurrentSampleRate() > 0.0
                             ? 1000.0 * device->getCurrentBufferSizeSamples() / device->getCurrentSampleRate()
                             : 0.0;

    juce::Logger::writeToLog (takeFile.getFileName() + " kept: " + juce::String ((double) saved / rate, 1)
                              + " s; longest audio callback " + juce::String (worstCallbackMs.load(), 3)
                              + " ms of a " + juce::String (blockMs, 3) + " ms block");
}

void Recorder::closeTakeGesture()
{
    // The flag makes this harmless for takes that opened no gesture, so both ways of ending a take
    // can call it.
    if (! takeGestureOpen)
        return;

    if (auto* chapter = recordChapter())
        chapter->endGesture();

    takeGestureOpen = false;
}

void Recorder::abandonTake()
{
    const auto wasRolling = isRolling (state.load(), pausedFrom.load());
    stopTransportState();
    removeWriter();
    peakFeeder.reset();
    playAlong = false;
    sessionSource->monitorStart = -1;

    // Only a rolling take may be deleted: otherwise takeFile still names the last kept take, which
    // the chapter plays from.
    if (wasRolling)
    {
        takePeaks.reset();
        takeFile.deleteFile();
        cursor = punchPoint;
        playhead = punchPoint;
    }

    projectfiles::clearRecording (takesFolder);
    closeTakeGesture();
    sendChangeMessage();
}

//==============================================================================
float Recorder::levelDb (int channel) const noexcept
{
    if (channel < 0 || channel > 1)
        return -100.0f;

    const auto x = meterLevel[channel].load();
    // Silence has no logarithm, so it gives the floor of -100 dB straight away. A level of 0.5
    // reads about -6 dB.
    return x > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (x)) : -100.0f;
}

float Recorder::peakDb (int channel) const noexcept
{
    if (channel < 0 || channel > 1)
        return -100.0f;

    const auto x = meterPeak[channel].load();
    return x > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (x)) : -100.0f;
}

void Recorder::resetPeakHold() noexcept
{
    // Clears the shown peak as well as the hold behind it, so the display drops at once and does
    // not wait for the next block.
    for (int c = 0; c < 2; ++c)
    {
        peakHold[c] = 0.0f;
        peakHoldSeconds[c] = 0.0;
        meterPeak[c] = 0.0f;
    }
}

void Recorder::audition (const juce::AudioBuffer<float>& rendered)
{
    if (state.load() != Stopped || rendered.getNumSamples() < 1)
        return;

    // The audio thread only tries this lock, so the copy may take its time: playAudition gives
    // silence until it is done.
    enterSpinning (auditionLock);
    auditionBuffer.makeCopyOf (rendered);
    auditionPos = 0;
    auditionLock.exit();

    // Switched on after the buffer and its position are in place, so the first block heard belongs
    // to the new audio.
    auditioning = true;
    sendChangeMessage();
}

void Recorder::stopAudition()
{
    // The exchange lets just the caller that really ended the audition reset the position and send
    // the message.
    if (auditioning.exchange (false))
    {
        auditionPos = 0;
        sendChangeMessage();
    }
}

void Recorder::setSplitLane (int lane) noexcept
{
    // The two have to agree: splitTrack makes the reader put the lane in the second pair of
    // channels, and previewLane makes the audio thread look for it there. A negative lane switches
    // both off.
    previewLane = lane;
    sessionSource->splitTrack = lane;
}

void Recorder::setPreviewing (bool on)
{
    if (on)
    {
        if (! preview.enabled.load())
        {
            // The reset is requested before the chain is enabled, so its first block does not
            // start from old state.
            preview.resetPending = true;
            preview.enabled = true;
        }
    }
    else if (preview.enabled.load())
    {
        // With the chain off nothing is delayed, and stopIfPlaybackEnded must not wait for a
        // latency that no longer applies.
        preview.publishedLatency = 0;
        preview.enabled = false;
    }

    sendChangeMessage();
}

//==============================================================================
bool Recorder::deviceLooksDead (int transportState, juce::uint32 lastCallback, juce::uint32 now) noexcept
{
    const bool rolling = transportState == Playing || transportState == PreRoll || transportState == Recording;
    // The signed difference survives the counter's wrap: last 4294967000 and now 1800 give 2096
    // ms. A callback stamped just after now was read gives a negative number and not a huge one.
    // Zero means no callback yet, which is not called dead.
    return rolling && lastCallback != 0 && (juce::int32) (now - lastCallback) >= 2000;
}

juce::uint32 Recorder::msSinceCallback() const noexcept
{
    const auto last = lastCallbackMs.load();

    // Zero stands both for no callback yet and for one just now, so a caller cannot tell the two
    // apart by this number.
    if (last == 0)
        return 0;

    const auto elapsed = (juce::int32) (juce::Time::getMillisecondCounter() - last);
    return elapsed > 0 ? (juce::uint32) elapsed : 0;
}

void Recorder::stopForDeadDevice()
{
    const auto s = state.load();

    if (isRolling (s, pausedFrom.load()))
    {
        finishTake();
        // finishTake leaves this flag alone for a take that was still rolling; left set, it would
        // ask for the same take a second time.
        keepPending = false;
    }
    else if (s == Playing || s == Paused)
    {
        stopTransportState();
        playhead = cursor.load();
        stopAt = -1;
    }
    else
    {
        return;
    }

    // Forgets the last callback, so deviceLooksDead stays quiet until the device has called again.
    lastCallbackMs = 0;
    sendChangeMessage();
}

} // namespace lk
