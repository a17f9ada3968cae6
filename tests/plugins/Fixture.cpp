// The scan's refusal fixtures: plug-ins that misbehave the way real ones do.
// One compile definition picks the behaviour:
//
//   MARL_FIXTURE_SYNTH       an instrument and nothing else: no audio input
//   MARL_FIXTURE_ABORT       aborts as soon as it is loaded
//   MARL_FIXTURE_HANG        never returns from being loaded
//   MARL_FIXTURE_TALK_ABORT  explains itself on standard error, then aborts
//   MARL_FIXTURE_CHATTY      prints far more than a pipe holds, then works
//   MARL_FIXTURE_LATENT      passes audio through but reports a huge latency:
//                            2^20 samples, or one more with "Too long" on
//   MARL_FIXTURE_MONO        passes audio through, in mono and no other width
//
// Loading means the shared object being opened: the misbehaviour sits in a
// static initialiser, so it happens before the host can ask anything.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{

struct WhenLoaded
{
    WhenLoaded()
    {
       #if MARL_FIXTURE_ABORT
        std::abort();
       #elif MARL_FIXTURE_HANG
        for (;;)
            ::pause();
       #elif MARL_FIXTURE_TALK_ABORT
        // Unbuffered, as a crash leaves no chance to flush: 600 characters in all.
        for (int line = 0; line < 10; ++line)
        {
            char text[64];
            const auto n = std::snprintf (text, sizeof (text), "TalkAbort line %d: the licence server is gone......\n", line);
            (void) ! ::write (2, text, (size_t) n);
        }
        std::abort();
       #elif MARL_FIXTURE_CHATTY
        // 96 KiB of talk, more than a pipe holds, on both streams.
        for (int line = 0; line < 1536; ++line)
            std::fprintf (line % 2 == 0 ? stdout : stderr, "Chatty %04d: still warming up the lookup tables\n", line);
        std::fflush (stdout);
       #endif
    }
};

const WhenLoaded whenLoaded;

/** A plug-in that does nothing to the audio: the fixtures that get as far as
    being described need a processor, and only its buses matter. */
class FixtureProcessor final : public juce::AudioProcessor
                             #if MARL_FIXTURE_LATENT
                              , private juce::AudioProcessorParameter::Listener
                             #endif
{
public:
    FixtureProcessor()
       #if MARL_FIXTURE_SYNTH
        : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo()))
       #elif MARL_FIXTURE_MONO
        : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::mono())
                                           .withOutput ("Output", juce::AudioChannelSet::mono()))
       #else
        : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo())
                                           .withOutput ("Output", juce::AudioChannelSet::stereo()))
       #endif
    {
       #if MARL_FIXTURE_LATENT
        addParameter (tooLong = new juce::AudioParameterBool (juce::ParameterID { "toolong", 1 }, "Too long", false));
        tooLong->addListener (this);
        setLatencySamples (latency());
       #endif
    }

    const juce::String getName() const override               { return JucePlugin_Name; }

   #if MARL_FIXTURE_MONO
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainInputChannelSet() == juce::AudioChannelSet::mono()
            && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::mono();
    }
   #endif

   #if MARL_FIXTURE_LATENT
    // A VST3 host reads the latency before it prepares the plug-in, so it follows the parameter.
    void prepareToPlay (double, int) override                 { setLatencySamples (latency()); }

    void getStateInformation (juce::MemoryBlock& state) override
    {
        state.setSize (1);
        state[0] = (char) (tooLong->get() ? 1 : 0);
    }

    void setStateInformation (const void* data, int size) override
    {
        *tooLong = size == 1 && static_cast<const char*> (data)[0] == 1;
        setLatencySamples (latency());
    }
   #else
    void prepareToPlay (double, int) override                 {}
    void getStateInformation (juce::MemoryBlock&) override    {}
    void setStateInformation (const void*, int) override      {}
   #endif
    void releaseResources() override                          {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        for (int c = getTotalNumInputChannels(); c < buffer.getNumChannels(); ++c)
            buffer.clear (c, 0, buffer.getNumSamples());
    }

    double getTailLengthSeconds() const override              { return 0.0; }
    bool acceptsMidi() const override                         { return JucePlugin_IsSynth != 0; }
    bool producesMidi() const override                        { return false; }
    bool hasEditor() const override                           { return false; }
    juce::AudioProcessorEditor* createEditor() override       { return nullptr; }
    int getNumPrograms() override                             { return 1; }
    int getCurrentProgram() override                          { return 0; }
    void setCurrentProgram (int) override                     {}
    const juce::String getProgramName (int) override          { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

private:
   #if MARL_FIXTURE_LATENT
    int latency() const   { return (1 << 20) + (tooLong->get() ? 1 : 0); }

    void parameterValueChanged (int, float) override          { setLatencySamples (latency()); }
    void parameterGestureChanged (int, bool) override         {}

    juce::AudioParameterBool* tooLong = nullptr;
   #endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FixtureProcessor)
};

} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new FixtureProcessor();
}
