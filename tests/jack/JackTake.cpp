// A take recorded through a real JACK server (started by tests/jack.sh with
// the dummy backend, at 44100 Hz or at MARL_JACK_RATE): a client of this
// program's own plays a 1 kHz tone at 0.5 into the recorder's input; the
// recorder opens its device through JUCE's JACK type on a 44.1 kHz chapter,
// records a punch-and-roll take of three seconds from the punch point given
// in seconds as the argument (1 when none) and keeps it. The pre-roll must
// play what exists before the punch point, up to a second of the chapter,
// whatever the device's rate; the take's WAV must be 24-bit at 44100 Hz, the
// tone at its frequency and level, with no gap, and "recording.json" must have
// come and gone. Prints one line per check and exits 1 on any failure.

#include "Recorder.h"

#include <jack/jack.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{

int failures = 0;

void check (bool passed, const juce::String& label)
{
    if (! passed)
        ++failures;

    std::printf ("%s  %s\n", passed ? "ok  " : "FAIL", label.toRawUTF8());
    std::fflush (stdout);
}

/** Waits up to timeoutMs for the condition, running the message loop meanwhile. */
bool waitFor (std::function<bool()> condition, int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounter();

    while (! condition())
    {
        if ((int) (juce::Time::getMillisecondCounter() - start) > timeoutMs)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

//==============================================================================
/** The test's own JACK client: one output port carrying a steady sine. */
class ToneClient
{
public:
    static constexpr const char* name = "marltone";

    bool open (juce::String& error)
    {
        jack_status_t status {};
        client = jack_client_open (name, JackNoStartServer, &status);

        if (client == nullptr)
        {
            error = "the tone client could not reach the JACK server (status " + juce::String ((int) status) + ")";
            return false;
        }

        port = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        rate = (double) jack_get_sample_rate (client);
        jack_set_process_callback (client, process, this);

        if (port == nullptr || jack_activate (client) != 0)
        {
            error = "the tone client could not start";
            return false;
        }

        return true;
    }

    ~ToneClient()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    double rate = 0.0;
    std::atomic<juce::int64> produced { 0 };

private:
    static int process (jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<ToneClient*> (arg);
        auto* out = static_cast<float*> (jack_port_get_buffer (self.port, frames));
        const auto step = 2.0 * juce::MathConstants<double>::pi * 1000.0 / self.rate;

        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            out[i] = (float) (0.5 * std::sin (self.phase));
            self.phase = std::fmod (self.phase + step, 2.0 * juce::MathConstants<double>::pi);
        }

        self.produced += frames;
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    double phase = 0.0;
};

//==============================================================================
/** Counts the device frames of the blocks that end with the recorder still in its
    pre-roll; added after the recorder, so it sees each block once the recorder has. */
class PreRollCounter : public juce::AudioIODeviceCallback
{
public:
    explicit PreRollCounter (const lk::Recorder& r) : recorder (r) {}

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs, int n,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int i = 0; i < numOutputs; ++i)
            if (outputs[i] != nullptr)
                juce::FloatVectorOperations::clear (outputs[i], n);

        if (recorder.state.load() == lk::PreRoll)
            frames += n;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::atomic<juce::int64> frames { 0 };

private:
    const lk::Recorder& recorder;
};

//==============================================================================
int run (double punchSeconds)
{
    constexpr double chapterRate = 44100.0;
    const auto serverRate = juce::SystemStats::getEnvironmentVariable ("MARL_JACK_RATE", "44100").getDoubleValue();
    const auto punchAt = (juce::int64) std::llround (punchSeconds * chapterRate);

    const auto root = juce::File::createTempFile ("lk-jack");
    root.createDirectory();
    const auto folder = root.getChildFile ("session.marlproj");
    const auto note = folder.getChildFile ("recording.json");

    // A client can fail to attach while another server on the machine is
    // busy with the shared registry, so opening is tried for a few seconds.
    auto tone = std::make_unique<ToneClient>();
    juce::String error;

    bool toneOpen = tone->open (error);

    for (int attempt = 0; attempt < 20 && ! toneOpen; ++attempt)
    {
        juce::Thread::sleep (250);
        tone = std::make_unique<ToneClient>();
        toneOpen = tone->open (error);
    }

    if (! toneOpen)
    {
        check (false, "a JACK server is running for the test: " + error);
        root.deleteRecursively();
        return 1;
    }

    check (std::abs (tone->rate - serverRate) < 1.0, "the JACK server runs at " + juce::String (serverRate, 0) + " Hz: "
                                                         + juce::String (tone->rate, 0));

    {
        lk::Session session;
        lk::Recorder recorder (session);
        recorder.takesFolder = folder;
        recorder.preRollSeconds = 1;

        juce::String takeError;
        recorder.onError = [&takeError] (const juce::String& s) { takeError = s; };
        juce::int64 lost = 0;
        recorder.onDropouts = [&lost] (juce::int64 l, double, juce::int64, juce::int32) { lost = l; };
        int shortTakes = 0;
        recorder.onShortTake = [&shortTakes] (juce::int64, juce::int64, double) { ++shortTakes; };

        auto& devices = recorder.deviceManager;
        juce::StringArray types;

        for (auto* type : devices.getAvailableDeviceTypes())
        {
            types.add (type->getTypeName());

            if (type->getTypeName() == "JACK")
                type->scanForDevices();
        }

        devices.setCurrentAudioDeviceType ("JACK", true);

        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.inputDeviceName = ToneClient::name;
        setup.outputDeviceName = "system";
        setup.useDefaultInputChannels = false;
        setup.inputChannels.setRange (0, 1, true);
        setup.useDefaultOutputChannels = false;
        setup.outputChannels.setRange (0, 2, true);
        setup.sampleRate = serverRate;

        // The chapter up to the punch point, at 44.1 kHz before the device opens: a
        // chapter with audio keeps its rate, and the device's is converted to it.
        auto& chapter = session.track (0).chapter;
        chapter.setSampleRate (chapterRate);
        chapter.channels = 1;
        chapter.replaceRange (0, 0, -1, 0, punchAt, false);

        auto openError = devices.setAudioDeviceSetup (setup, true);

        for (int attempt = 0; attempt < 20 && devices.getCurrentAudioDevice() == nullptr; ++attempt)
        {
            juce::Thread::sleep (250);

            if (auto* type = devices.getCurrentDeviceTypeObject())
                type->scanForDevices();

            openError = devices.setAudioDeviceSetup (setup, true);
        }

        auto* device = devices.getCurrentAudioDevice();
        const auto opened = openError.isEmpty() && device != nullptr && device->getTypeName() == "JACK";
        check (opened,
               "the recorder's device opens through JUCE's JACK type: "
                   + (openError.isNotEmpty() ? openError
                                             : device == nullptr ? "no device (types: " + types.joinIntoString (", ") + ")"
                                                                 : device->getTypeName() + " " + device->getName()));

        // Another device (or none) would only wait out the take's bound.
        if (! opened)
        {
            root.deleteRecursively();
            return 1;
        }

        devices.addAudioCallback (&recorder);
        PreRollCounter preRoll (recorder);
        devices.addAudioCallback (&preRoll);

        const auto called = waitFor ([&] { return recorder.lastCallbackMs.load() != 0; }, 5000);
        check (called, "the device calls the recorder");
        check (recorder.deviceInputChannels == 1 && std::abs (recorder.workRate - chapterRate) < 1.0,
               "one input, at the chapter's rate: " + juce::String (recorder.deviceInputChannels) + " input, "
                   + juce::String (recorder.workRate, 0) + " Hz");

        recorder.setCursor (punchAt);
        recorder.punch (true);
        check (takeError.isEmpty() && recorder.state.load() == lk::PreRoll, "punch and roll starts with the pre-roll" + (takeError.isEmpty() ? juce::String() : ": " + takeError));

        const bool noted = note.existsAsFile();
        check (noted, "\"recording.json\" names the take while it records");

        const auto handedOver = waitFor ([&] { return recorder.state.load() == lk::Recording; }, 5000);
        check (handedOver, "the pre-roll hands over to recording");
        const auto arrived = waitFor ([&] { return recorder.framesRecorded.load() >= 3 * 44100; }, 10000);
        check (arrived, "three seconds arrive: " + juce::String (recorder.framesRecorded.load()) + " frames");

        const auto recorded = recorder.framesRecorded.load();
        const auto dropped = recorder.framesLost.load();
        recorder.finishTake();
        devices.removeAudioCallback (&preRoll);
        devices.removeAudioCallback (&recorder);

        // The pre-roll: what exists before the punch point, at most a second of the chapter,
        // played at the device's rate; within a few blocks of the converters' delay.
        const auto preRollFrames = (double) juce::jmin (punchAt, (juce::int64) chapterRate) * tone->rate / chapterRate;
        check (std::abs ((double) preRoll.frames.load() - preRollFrames) <= 3 * 256,
               "the pre-roll plays " + juce::String (preRollFrames, 0) + " device frames before the take: "
                   + juce::String (preRoll.frames.load()));
        devices.closeAudioDevice();

        check (dropped == 0 && lost == 0 && shortTakes == 0, "nothing dropped on the way to the disk: " + juce::String (dropped) + " frames lost");
        check (! note.exists(), "\"recording.json\" is gone once the take is kept");
        // The device goes on between reading the count and finishing the take: the take may
        // hold the blocks that came in between (far less than half a second on a busy
        // machine), never fewer frames than were counted, and the chapter holds the take.
        const auto inChapter = chapter.length() - punchAt;
        const auto withinABlock = [&] (juce::int64 frames) { return frames >= recorded && frames <= recorded + (juce::int64) chapterRate / 2; };
        check (withinABlock (inChapter), "the take is in the chapter from the punch point: "
                                             + juce::String (inChapter) + " of " + juce::String (recorded) + " frames");

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (recorder.takeFile));
        check (reader != nullptr, "the take's WAV opens: " + recorder.takeFile.getFileName());

        if (reader != nullptr)
        {
            check (reader->bitsPerSample == 24 && ! reader->usesFloatingPointData, "it is 24-bit: " + juce::String (reader->bitsPerSample));
            check (std::abs (reader->sampleRate - 44100.0) < 1.0 && reader->numChannels == 1,
                   "at 44100 Hz, one channel: " + juce::String (reader->sampleRate, 0) + " Hz, " + juce::String (reader->numChannels));
            check (reader->lengthInSamples == inChapter && withinABlock (reader->lengthInSamples),
                   "and holds every frame recorded: " + juce::String (reader->lengthInSamples));

            const auto n = (int) reader->lengthInSamples;
            juce::AudioBuffer<float> take (1, juce::jmax (1, n));
            take.clear();
            reader->read (&take, 0, n, 0, true, false);
            const auto* x = take.getReadPointer (0);

            // The tone's frequency from the median period between rising zero crossings, each
            // placed between its two samples: a cycle the tone's own client missed on a loaded
            // server (a JACK xrun) shifts one period, not the figure, while a take at the
            // wrong rate moves every period by 8 %.
            std::vector<double> periods;
            double previous = -1.0;

            for (int i = 1; i < n; ++i)
            {
                if (x[i - 1] < 0.0f && x[i] >= 0.0f)
                {
                    const auto at = (i - 1) + (double) -x[i - 1] / ((double) x[i] - (double) x[i - 1]);

                    if (previous >= 0.0)
                        periods.push_back (at - previous);

                    previous = at;
                }
            }

            double hz = 0.0;

            if (! periods.empty())
            {
                std::nth_element (periods.begin(), periods.begin() + (std::ptrdiff_t) (periods.size() / 2), periods.end());
                hz = 44100.0 / periods[periods.size() / 2];
            }

            check (std::abs (hz - 1000.0) < 1.0, "the tone's frequency: " + juce::String (hz, 2) + " Hz");

            double sum = 0.0;

            for (int i = 0; i < n; ++i)
                sum += (double) x[i] * x[i];

            const auto rmsDb = n > 0 ? 10.0 * std::log10 (juce::jmax (1e-20, sum / n)) : -200.0;
            const auto expected = 20.0 * std::log10 (0.5 / std::sqrt (2.0));
            check (std::abs (rmsDb - expected) < 0.1, "and its level: " + juce::String (rmsDb, 2) + " dB RMS for "
                                                          + juce::String (expected, 2) + " sent");

            // No gap: every 10 ms window carries the tone at its level.
            int worstWindow = -1;
            double worstDb = 0.0;

            for (int w = 0; w + 441 <= n; w += 441)
            {
                double s = 0.0;

                for (int i = w; i < w + 441; ++i)
                    s += (double) x[i] * x[i];

                const auto db = 10.0 * std::log10 (juce::jmax (1e-20, s / 441.0)) - expected;

                if (std::abs (db) > std::abs (worstDb))
                {
                    worstDb = db;
                    worstWindow = w;
                }
            }

            check (n > 0 && std::abs (worstDb) < 0.5, "with no gap anywhere: the worst 10 ms window is " + juce::String (worstDb, 2)
                                                          + " dB off, at frame " + juce::String (worstWindow));
        }
    }

    root.deleteRecursively();
    std::printf (failures == 0 ? "\nall passed\n" : "\n%d FAILED\n", failures);
    return failures == 0 ? 0 : 1;
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    return run (argc > 1 ? juce::String (argv[1]).getDoubleValue() : 1.0);
}
