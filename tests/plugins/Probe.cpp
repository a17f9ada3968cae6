// The Probe: a test effect whose output is exactly predictable. Its output is
// its input times Gain, delayed by Delay samples, and the latency it reports is
// the delay it applies. It runs mono or stereo, and its state is its two
// parameters.
//
// The latency follows the Delay parameter as soon as it changes, because a VST3
// host reads it while it sets processing up, before the plug-in itself is
// prepared. The delay is taken when the host prepares it, so the latency read
// then is the delay every block applies; a Delay changed while running takes
// effect at the next prepare.
//
// The split Probe (MARL_PROBE_SPLIT) behaves as most plug-ins not made with JUCE
// do, whose edit controller is apart from their processor: a parameter change
// reaches the processor only with the next block it processes, and the state it
// saves is the processor's, so until then both its audio and its state keep the
// old values.
//
// Threads: the host's message thread constructs, prepares and saves or restores
// the state; the host's audio thread calls processBlock. The parameters are
// atomics, so both may touch them.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace
{

class ProbeProcessor final : public juce::AudioProcessor,
                             private juce::AudioProcessorParameter::Listener
{
public:
    ProbeProcessor()
        : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo())
                                           .withOutput ("Output", juce::AudioChannelSet::stereo()))
    {
        addParameter (gain = new juce::AudioParameterFloat (juce::ParameterID { "gain", 1 }, "Gain",
                                                            juce::NormalisableRange<float> (0.0f, 2.0f), 1.0f));
        addParameter (delay = new juce::AudioParameterInt (juce::ParameterID { "delay", 1 }, "Delay", 0, maxDelay, 0));
        delay->addListener (this);
        setLatencySamples (reportedLatency (delayInUse()));
    }

    ~ProbeProcessor() override   { delay->removeListener (this); }

    const juce::String getName() const override    { return JucePlugin_Name; }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        const auto in = layouts.getMainInputChannelSet();
        return in == layouts.getMainOutputChannelSet()
            && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
    }

    void prepareToPlay (double, int) override
    {
        applied = delayInUse();
        setLatencySamples (reportedLatency (applied));
        ring.setSize (juce::jmax (1, getTotalNumInputChannels()), ringSize);
        ring.clear();
        writeAt = 0;
    }

    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
       #if MARL_PROBE_SPLIT
        hearParameters();
       #endif
        const auto g = gainInUse();
        const auto channels = juce::jmin (buffer.getNumChannels(), ring.getNumChannels(), getTotalNumInputChannels());
        const auto n = buffer.getNumSamples();

        for (int c = 0; c < channels; ++c)
        {
            auto* samples = buffer.getWritePointer (c);
            auto* line = ring.getWritePointer (c);

            for (int i = 0; i < n; ++i)
            {
                const auto at = (writeAt + i) & ringMask;
                line[at] = samples[i] * g;
                samples[i] = line[(at - applied) & ringMask];
            }
        }

        for (int c = channels; c < buffer.getNumChannels(); ++c)
            buffer.clear (c, 0, n);

        writeAt = (writeAt + n) & ringMask;
    }

    double getTailLengthSeconds() const override              { return 0.0; }
    bool acceptsMidi() const override                         { return false; }
    bool producesMidi() const override                        { return false; }
    bool hasEditor() const override                           { return false; }
    juce::AudioProcessorEditor* createEditor() override       { return nullptr; }
    int getNumPrograms() override                             { return 1; }
    int getCurrentProgram() override                          { return 0; }
    void setCurrentProgram (int) override                     {}
    const juce::String getProgramName (int) override          { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    // The state is a tag, then the gain as a float and the delay as an int, so it comes back bit for bit.
    void getStateInformation (juce::MemoryBlock& destination) override
    {
        juce::MemoryOutputStream out (destination, false);
        out.writeInt (stateTag);
        out.writeFloat (gainInUse());
        out.writeInt (delayInUse());
    }

    void setStateInformation (const void* data, int size) override
    {
        juce::MemoryInputStream in (data, (size_t) juce::jmax (0, size), false);

        if (size < 12 || in.readInt() != stateTag)
            return;

        *gain = in.readFloat();
        *delay = in.readInt();
       #if MARL_PROBE_SPLIT
        // A restored state is the processor's own, so it hears it at once.
        hearParameters();
       #endif
    }

private:
    void parameterValueChanged (int index, float) override
    {
       #if MARL_PROBE_SPLIT
        juce::ignoreUnused (index); // the processor has not heard it yet
       #else
        if (index == delay->getParameterIndex())
            setLatencySamples (reportedLatency (delay->get()));
       #endif
    }

   #if MARL_PROBE_SPLIT
    /** The processor takes the parameters as they are now; the latency follows the delay it took. */
    void hearParameters()
    {
        heardGain = gain->get();

        if (const auto d = delay->get(); d != heardDelay.load())
        {
            heardDelay = d;
            setLatencySamples (reportedLatency (d));
        }
    }

    float gainInUse() const   { return heardGain.load(); }
    int delayInUse() const    { return heardDelay.load(); }
   #else
    float gainInUse() const   { return gain->get(); }
    int delayInUse() const    { return delay->get(); }
   #endif

    void parameterGestureChanged (int, bool) override {}

    // A delay of at most 2048 samples fits a ring of 4096 with room for the block being written.
    static constexpr int maxDelay = 2048;
    static constexpr int ringSize = 4096;
    static constexpr int ringMask = ringSize - 1;
    static constexpr int stateTag = 0x50726f62; // "Prob"

    /** The latency the Probe tells its host for a delay it applies. */
    static int reportedLatency (int appliedDelay)
    {
       #if MARL_PROBE_LIES
        // The lying Probe reports a latency its audio does not have.
        return appliedDelay + 7;
       #else
        return appliedDelay;
       #endif
    }

    juce::AudioParameterFloat* gain = nullptr;
    juce::AudioParameterInt* delay = nullptr;
   #if MARL_PROBE_SPLIT
    // What the processor last heard: the audio follows these and the state keeps them.
    std::atomic<float> heardGain { 1.0f };
    std::atomic<int> heardDelay { 0 };
   #endif
    juce::AudioBuffer<float> ring;
    int applied = 0;
    int writeAt = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProbeProcessor)
};

} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ProbeProcessor();
}
