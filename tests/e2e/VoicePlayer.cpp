// The end-to-end test's narrator: a JACK client that plays one WAV file, once,
// into the input ports of another client (the program's window), as a
// microphone would. It reads the whole file first and connects its port to
// every input port of the named client. From then on it sends a faint room
// noise, as a microphone in a quiet room does (never digital silence, which no
// real input gives), plays the file once after the lead-in, and goes back to
// the room noise until it is stopped (SIGTERM or SIGINT).
//
//   marlvoice <file.wav> <client> [lead-in seconds] [seconds to wait for the client's ports]
//
// Prints "connected" once its port is connected, "playing N frames at R Hz" when
// the file's first sample goes out and "played" after its last; exits 1 with a
// sentence on standard error on any failure.
//
// Threads: main() does everything but the process callback, which runs on
// JACK's thread and touches only the preloaded samples, its own noise state and
// the atomics.

#include <jack/jack.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

class Voice
{
public:
    Voice (std::vector<float> samplesToPlay, double leadInSeconds)
        : samples (std::move (samplesToPlay)), leadIn (leadInSeconds) {}

    ~Voice()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    bool open (juce::String& error)
    {
        const juce::String name ("marlvoice");
        jack_status_t status {};
        client = jack_client_open (name.toRawUTF8(), JackNoStartServer, &status);

        if (client == nullptr)
        {
            error = "the voice could not reach the JACK server (status " + juce::String ((int) status) + ")";
            return false;
        }

        port = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback (client, process, this);

        if (port == nullptr || jack_activate (client) != 0)
        {
            error = "the voice's port could not start";
            return false;
        }

        return true;
    }

    /** Connects to every audio input of the client; false when it has none yet. */
    bool connectTo (const juce::String& target)
    {
        const auto pattern = "^" + target + ":";
        const char** ports = jack_get_ports (client, pattern.toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);

        if (ports == nullptr)
            return false;

        int connected = 0;

        for (int i = 0; ports[i] != nullptr; ++i)
            if (jack_connect (client, jack_port_name (port), ports[i]) == 0)
                ++connected;

        jack_free (ports);

        if (connected > 0)
        {
            leadFrames = (size_t) (leadIn * rate());
            started.store (true);
        }

        return connected > 0;
    }

    double rate() const        { return (double) jack_get_sample_rate (client); }
    bool playing() const       { return begun.load(); }
    bool finished() const      { return done.load(); }
    size_t length() const      { return samples.size(); }

private:
    static int process (jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<Voice*> (arg);
        auto* out = static_cast<float*> (jack_port_get_buffer (self.port, frames));
        const auto connected = self.started.load (std::memory_order_relaxed);

        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            if (connected && self.waited < self.leadFrames)
                ++self.waited;

            const auto playing = connected && self.waited >= self.leadFrames && self.position < self.samples.size();
            out[i] = playing ? self.samples[self.position++] : self.roomNoise();
        }

        if (self.position > 0)
            self.begun.store (true);

        if (self.position >= self.samples.size())
            self.done.store (true);

        return 0;
    }

    /** About -75 dB of white noise: a quiet room through a microphone. */
    float roomNoise() noexcept
    {
        noiseState = noiseState * 1664525u + 1013904223u;
        return ((float) (noiseState >> 8) / 16777216.0f - 0.5f) * 0.0006f;
    }

    std::vector<float> samples;
    double leadIn = 0.0;
    size_t leadFrames = 0;                // set before started, read on JACK's thread
    size_t waited = 0, position = 0;      // JACK's thread only
    juce::uint32 noiseState = 12345;      // JACK's thread only
    std::atomic<bool> started { false };
    std::atomic<bool> begun { false };
    std::atomic<bool> done { false };
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
};

bool readMono (const juce::File& file, std::vector<float>& samples, double& rate, juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->lengthInSamples <= 0)
    {
        error = "cannot read " + file.getFullPathName();
        return false;
    }

    juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
    samples.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    rate = reader->sampleRate;
    return true;
}

int fail (const juce::String& sentence)
{
    std::fprintf (stderr, "marlvoice: %s\n", sentence.toRawUTF8());
    return 1;
}

volatile std::sig_atomic_t stopAsked = 0;

void askToStop (int)    { stopAsked = 1; }

} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return fail ("usage: marlvoice <file.wav> <client> [lead-in seconds] [seconds to wait]");

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::String target (argv[2]);
    const auto leadIn = argc > 3 ? juce::String (argv[3]).getDoubleValue() : 0.0;
    const auto waitSeconds = argc > 4 ? juce::String (argv[4]).getDoubleValue() : 30.0;

    std::signal (SIGTERM, askToStop);
    std::signal (SIGINT, askToStop);

    std::vector<float> samples;
    double fileRate = 0.0;
    juce::String error;

    if (! readMono (file, samples, fileRate, error))
        return fail (error);

    Voice voice (std::move (samples), leadIn);

    if (! voice.open (error))
        return fail (error);

    if (std::abs (voice.rate() - fileRate) > 0.5)
        return fail (file.getFileName() + " is at " + juce::String (fileRate) + " Hz, the server at "
                     + juce::String (voice.rate()) + " Hz");

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + waitSeconds * 1000.0;

    while (! voice.connectTo (target))
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return fail ("no input port of " + target + " appeared");

        juce::Thread::sleep (20);
    }

    std::printf ("connected\n");
    std::fflush (stdout);

    // A dummy server runs in real time: the file takes as long as it lasts, and a
    // server that stalls for good is given twice that and a minute more.
    const auto end = juce::Time::getMillisecondCounterHiRes()
                   + 2000.0 * ((double) voice.length() / voice.rate() + leadIn) + 60000.0;
    bool saidPlaying = false;

    while (! voice.finished() && stopAsked == 0)
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return fail ("the server stopped taking samples");

        if (! saidPlaying && voice.playing())
        {
            std::printf ("playing %d frames at %.0f Hz\n", (int) voice.length(), voice.rate());
            std::fflush (stdout);
            saidPlaying = true;
        }

        juce::Thread::sleep (20);
    }

    if (voice.finished())
    {
        std::printf ("played\n");
        std::fflush (stdout);
    }

    // The room stays live until the test is done with the take.
    while (stopAsked == 0)
        juce::Thread::sleep (20);

    return 0;
}
