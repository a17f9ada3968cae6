// The live mastering preview: the low roll-off and the voice engine run over
// playback blocks on the audio thread, with settings that arrive from the
// window without the audio thread ever waiting for them.

#pragma once

#include "Mastering.h"
#include "Strip.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

namespace lk
{

/** Enters a spin lock from the message side: one attempt, up to 20 more, then
    attempts with the thread yielding in between. The audio side only ever
    tries once. */
void enterSpinning (juce::SpinLock& lock) noexcept;

//==============================================================================
/**
    Roll-off then strip::Engine, in place over playback blocks.

    The window writes `pending` under `settingsLock` and raises
    `settingsChanged`; process() picks the settings up only when one try of the
    lock succeeds. A warm-up runs on a spare engine on the message thread, so
    it never touches the engine the audio thread is using; process() swaps the
    warmed engine in under the same try-lock.
*/
class PreviewChain
{
public:
    PreviewChain();
    ~PreviewChain();

    /** Message thread, while no device callbacks run: new engines, settings
        and a reset to be taken up by the first block. */
    void prepare (double sampleRate, int channels);

    /** Message thread: settles a spare engine over the audio before the play
        position and hands it to the audio thread for its next block. */
    void warmUp (const juce::AudioBuffer<float>& leadIn);

    /** Message thread: forgets a warmed engine that was not yet taken up, for
        playback that starts somewhere else. */
    void cancelWarmUp() noexcept;

    /** Audio thread: in place; nothing unless prepared and enabled. */
    void process (float* const* channelData, int numChannels, int n) noexcept;

    /** Message thread: the window's push of the strip's engine settings. */
    void setPending (const strip::Params& params);

    /** The same push from the mastering strip's settings, mapped as mastering maps
        them, with the listening switch (Chain when both flags are clear). */
    void setPending (const MasterSettings& settings, bool listenRaw, bool listenEsses);

    /** Message thread, while the chain is not yet enabled: starts the level rider
        of this engine and of every engine made later at a measured speech level,
        as mastering does when its input is varied. */
    void seedLevel (double levelDb, double floorDb);

    /** Message thread, while the chain is not running: the level rider of this engine
        and of every engine made later starts from rest again. */
    void clearLevelSeed();

    //==========================================================================
    std::unique_ptr<strip::Engine> engine;
    DcBlocker dcBlocker;
    RollOff rollOff;
    std::atomic<bool> rollOffOn { false };
    std::atomic<double> pendingRollOffHz { 80.0 };
    std::atomic<bool> rollOffChanged { false };
    std::atomic<bool> enabled { false };
    std::atomic<int> publishedLatency { 0 };
    int engineChannels = 1;
    strip::Params pending;
    juce::SpinLock settingsLock;
    std::atomic<bool> settingsChanged { false };
    std::atomic<bool> resetPending { true };
    std::atomic<bool> seedPending { false };
    std::atomic<double> seedLevelDb { -20.5 };
    std::atomic<double> seedFloorDb { -80.0 };

    /** The engine a warm-up settles; owned by the message thread until
        `spareReady` hands it over (set and cleared under settingsLock). */
    std::unique_ptr<strip::Engine> spare;
    DcBlocker spareDcBlocker;
    std::atomic<bool> spareReady { false };

private:
    std::unique_ptr<strip::Engine> makeEngine (double sampleRate) const;
    void clearRollOffState() noexcept;

    juce::AudioBuffer<float> warmScratch;

    JUCE_DECLARE_NON_COPYABLE (PreviewChain)
};

} // namespace lk
