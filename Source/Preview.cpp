/*
 * Runs live audio through one engine while a second, the spare, can be run over lead-in audio on
 * another thread and then swapped in with its state intact. New settings are stored as a pending
 * copy under settingsLock and announced by an atomic flag; process picks both up at the start of a
 * block, and only by trying the lock. Engines exist only after prepare, and until then process
 * leaves the audio as it came.
 */
#include "Preview.h"
#include "EngineInput.h"

#include <thread>

namespace lk
{

// Waits until it holds the lock, and the caller must exit it. Not for process, which must not
// wait.
void enterSpinning (juce::SpinLock& lock) noexcept
{
    if (lock.tryEnter())
        return;

    for (int i = 0; i < 20; ++i)
        if (lock.tryEnter())
            return;

    // Yielding gives a holder that was put off its core the chance to run and let go.
    while (! lock.tryEnter())
        std::this_thread::yield();
}

//==============================================================================
PreviewChain::PreviewChain()
{
    rollOff.prepare (44100.0, 1);
    rollOff.setCutoff (80.0);
}

PreviewChain::~PreviewChain() = default;

std::unique_ptr<strip::Engine> PreviewChain::makeEngine (double sampleRate) const
{
    auto e = std::make_unique<strip::Engine>();
    e->prepare (sampleRate, engineChannels);
    e->monitorOn = false;     // the preview is never measured

    // A seed given before prepare, or before a second prepare, carries over to the new engines.
    if (seedPending.load())
        e->seedLevel (seedLevelDb.load(), seedFloorDb.load());

    return e;
}

// Replaces both engines without taking the lock, so neither process nor warmUp may be running.
void PreviewChain::prepare (double sampleRate, int channels)
{
    engineChannels = juce::jlimit (1, 2, channels);
    dcBlocker.prepare (sampleRate, engineChannels);
    spareDcBlocker.prepare (sampleRate, engineChannels);
    rollOff.prepare (sampleRate, engineChannels);
    rollOff.setCutoff (pendingRollOffHz.load());

    engine = makeEngine (sampleRate);
    spare = makeEngine (sampleRate);
    spareReady = false;

    settingsChanged = true;
    resetPending = true;
    publishedLatency = 0;
}

// Withdraws a warmed spare not yet swapped in. A warmUp still running is not stopped and raises
// the flag again at its end.
void PreviewChain::cancelWarmUp() noexcept
{
    enterSpinning (settingsLock);
    spareReady = false;
    settingsLock.exit();
}

void PreviewChain::warmUp (const juce::AudioBuffer<float>& leadIn)
{
    if (engine == nullptr || spare == nullptr || leadIn.getNumSamples() < 1)
        return;

    // Take the spare back first: from here on the audio thread cannot swap it
    // in until it has been warmed all the way.
    enterSpinning (settingsLock);
    spareReady = false;
    spare->params = pending;
    // The spare now carries these settings. A later setPending raises the flag again, and process
    // applies it after the swap.
    settingsChanged = false;
    settingsLock.exit();

    spare->updateCoefficients();
    // Read now, because once spareReady is up the audio thread may swap the engines and spare
    // would name the other one.
    const auto latency = spare->latency();
    spare->reset();
    spareDcBlocker.reset();

    const auto channels = juce::jmin (juce::jmax (1, leadIn.getNumChannels()), engineChannels);
    const int chunk = 4096;

    if (warmScratch.getNumChannels() < channels || warmScratch.getNumSamples() < chunk)
        warmScratch.setSize (juce::jmax (2, channels), chunk);

    float* chans[2] = { warmScratch.getWritePointer (0), warmScratch.getWritePointer (juce::jmin (1, warmScratch.getNumChannels() - 1)) };

    for (int pos = 0; pos < leadIn.getNumSamples(); pos += chunk)
    {
        // A lead-in of 10000 samples runs as 4096, 4096 and 1808.
        const auto n = juce::jmin (chunk, leadIn.getNumSamples() - pos);

        for (int c = 0; c < channels; ++c)
        {
            if (leadIn.hasBeenCleared() || leadIn.getNumChannels() == 0)
                juce::FloatVectorOperations::clear (chans[c], n);
            else
                juce::FloatVectorOperations::copy (chans[c], leadIn.getReadPointer (juce::jmin (c, leadIn.getNumChannels() - 1), pos), n);
        }

        silenceNonFinite (chans, channels, n);

        // Same order as in process, so the blocker's state fits the engine it is handed over with.
        // The roll-off is not run here, which is why the swap clears its state.
        if (! spare->params.listenRaw)
            spareDcBlocker.process (chans, channels, n);

        spare->process (chans, channels, n);
    }

    enterSpinning (settingsLock);
    spareReady = true;
    settingsLock.exit();

    publishedLatency = latency;
}

void PreviewChain::setPending (const strip::Params& params)
{
    enterSpinning (settingsLock);
    pending = params;
    settingsLock.exit();
    // Raised after the copy is complete. Several calls between two blocks leave only the last
    // settings to apply.
    settingsChanged = true;
}

void PreviewChain::setPending (const MasterSettings& settings, bool listenRaw, bool listenEsses)
{
    auto params = masterParams (settings);
    params.listenRaw = listenRaw;
    params.listenEsses = listenEsses;
    setPending (params);
}

void PreviewChain::seedLevel (double levelDb, double floorDb)
{
    seedLevelDb = levelDb;
    seedFloorDb = floorDb;
    // Raised last, so makeEngine, which tests this flag first, finds both levels stored.
    seedPending = true;

    if (engine != nullptr)
        engine->seedLevel (levelDb, floorDb);

    // The spare is the engine a warm-up hands over, so it has to carry the seed too;
    // the lock keeps the audio thread from swapping it in meanwhile.
    enterSpinning (settingsLock);

    if (spare != nullptr)
        spare->seedLevel (levelDb, floorDb);

    settingsLock.exit();
}

void PreviewChain::clearLevelSeed()
{
    // Lowered first, so engines made by a later prepare start without the seed.
    seedPending = false;

    if (engine != nullptr)
        engine->clearLevelSeed();

    enterSpinning (settingsLock);

    if (spare != nullptr)
        spare->clearLevelSeed();

    settingsLock.exit();
}

void PreviewChain::clearRollOffState() noexcept
{
    for (auto& channelState : rollOff.state)
        for (auto& s : channelState)
            s = 0.0;
}

void PreviewChain::process (float* const* channelData, int numChannels, int n) noexcept
{
    if (engine == nullptr || n <= 0 || numChannels <= 0 || channelData == nullptr || ! enabled.load())
        return;

    if (settingsChanged.load() || spareReady.load())
    {
        // If another thread holds the lock, this block plays with the old settings and the flags
        // stay up for the next one.
        const juce::SpinLock::ScopedTryLockType tryLock (settingsLock);

        if (tryLock.isLocked())
        {
            // The swap comes before the settings, so any newer than the warm-up reach the engine
            // that will play. The old engine becomes the spare, so nothing is freed here.
            if (spareReady.load())
            {
                // A warmed engine is waiting: it starts exactly where the
                // warm-up left it, so it is not reset.
                std::swap (engine, spare);
                dcBlocker = spareDcBlocker;
                spareReady = false;
                // A reset still waiting from prepare would wipe out the warmed state.
                resetPending = false;
                clearRollOffState();
            }

            if (settingsChanged.load())
            {
                engine->params = pending;
                engine->updateCoefficients();
                settingsChanged = false;
                publishedLatency = engine->latency();
            }
        }
    }

    if (resetPending.exchange (false))
    {
        engine->reset();
        dcBlocker.reset();
        clearRollOffState();
    }

    const auto c = juce::jmin (numChannels, 2, engineChannels);

    if (rollOffChanged.exchange (false))
    {
        rollOff.setCutoff (pendingRollOffHz.load());
        clearRollOffState();
    }

    float* chans[2] = { nullptr, nullptr };
    int present = 0;

    // Missing channels are closed up: with a null left and a valid right, the right becomes
    // chans[0] and present is 1.
    for (int i = 0; i < c; ++i)
        if (channelData[i] != nullptr)
            chans[present++] = channelData[i];

    if (present == 0)
        return;

    // One NaN would poison the engine's state for good.
    silenceNonFinite (chans, present, n);

    // As mastering does; Raw stays the untouched input.
    if (! engine->params.listenRaw)
        dcBlocker.process (chans, present, n);

    if (rollOffOn.load())
        rollOff.process (chans, present, n);

    engine->process (chans, present, n);

    // Outputs past the processed ones repeat the first: with six channels and c at 2, channels 2
    // to 5 get channel 0's result.
    if (channelData[0] != nullptr)
        for (int i = c; i < numChannels; ++i)
            if (channelData[i] != nullptr)
                juce::FloatVectorOperations::copy (channelData[i], channelData[0], n);
}

} // namespace lk
