// The self-check's section "one rate for the whole session".

#include "SelfTest.h"

#include "Export.h"
#include "Import.h"
#include "Mastering.h"
#include "Peaks.h"
#include "ProjectFiles.h"
#include "TakeFormat.h"

#include <cmath>
#include <memory>
#include <vector>

// Checks that audio of mixed rates ends up at one session rate, from the decision to the exported
// file. It first questions planImport with bare numbers, then lays marked tones of 44.1, 48 and 96
// kHz on three lanes and measures their rate, length, peaks, alignment and pitch. That same
// session is then saved and reloaded, and later exported at two rates, so the later blocks depend
// on the lanes filled earlier. In between, a separate session with one lane at the wrong rate is
// saved and opened to show that loading repairs it.
void lk::SelfTest::oneRateForTheSession()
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
        // Both fields matter: rate says what the file arrives at, and adoptRate that the session
        // itself moves to it.
        const auto p = plan (44100.0, false, 48000.0);
        check (p.rate == 48000.0 && p.adoptRate,
               "but an EMPTY session takes the first file's rate, which is the one time the rate is adopted");
    }

    check (plan (0.0, false, 48000.0).rate == 48000.0, "as does a session that has no rate yet");

    {
        // A file rate of zero means unknown, so the session's 44100 stands even though the session
        // is empty.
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

    // Two seconds of mono: silence, a single 0.9 sample at half a second, then one second of 1 kHz
    // at 0.3, then silence. The spike gives a position to measure and the tone a pitch. An empty
    // File comes back on failure, which the check after the three calls catches.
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

        // A writer that was created owns the stream and deletes it, so the unique_ptr has to let
        // go here. It must not let go earlier, because when no writer is made the stream is still
        // ours to free. The writer is destroyed as the lambda returns, which finishes the file
        // before a caller reads it.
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

    // Brings a file in at the session's rate and lays it at frame 0 of the given lane, converting
    // it to a new file first if the rates differ. It returns false if the file cannot be read or
    // converted, before the lane is touched.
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
        // The session's rate wins once it holds audio, otherwise the file's, and the session's
        // again if the file gives none. With 44100 in the session and a 48000 file, that is 44100
        // if there is audio already and 48000 if there is none.
        const auto target = holdsAudio && c > 0.0 ? c : (x > 0.0 ? x : c);

        // An empty session moves as a whole: setting just the target lane would leave the others
        // at the old rate.
        if (session.trackCount() > 0 && ! holdsAudio && x > 0.0)
            for (int i = 0; i < session.trackCount(); ++i)
                session.track (i).chapter.setSampleRate (target);

        auto take = file;

        if (target > 0.0 && x > 0.0 && std::abs (target - x) > 1.0)
        {
            // A fresh name such as "tone 48k at 44100.wav" keeps the source and earlier
            // conversions from being overwritten.
            take = folder.getNonexistentChildFile (file.getFileNameWithoutExtension() + " at "
                                                       + juce::String ((juce::int64) std::lround (target)),
                                                   ".wav", true);
            juce::String error;
            // The source is let go before it is converted, and the reader made afterwards is on
            // the converted copy. The peaks and the length below therefore describe the audio that
            // is really laid.
            reader.reset();

            if (! resampleFile (file, take, target, error))
                return false;

            reader.reset (formats.createReaderFor (take));

            if (reader == nullptr)
                return false;
        }

        auto& chapter = session.track (lane).chapter;

        // A lane that already holds audio keeps its channel count.
        if (chapter.length() <= 0)
            chapter.channels = 1;

        auto peaks = std::make_unique<Peaks>();
        peaks->buildFrom (*reader);
        // Read now because the reader is moved away on the next line and is null after that.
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

    // Matches the reads further down, which ask for one channel and 4096 frames.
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
        // Two seconds at 44.1 is 88200 frames. The 128 allowed is under 3 ms, room for a
        // converter's rounding at the ends, while 48 kHz audio left as it was would miss by 7800.
        check (std::abs (length - 88200) < 128, "lane " + juce::String (i + 1) + " is two seconds long at 44.1: " + juce::String (length)
                                                   + " frames, where 88200 is right" + why[i]);
    }

    for (int i = 0; i < 3; ++i)
    {
        const auto& chapter = session.track (i).chapter;
        // Held for as long as the raw take pointer is in use, so that the list of takes cannot
        // change beneath it.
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
        // Covers frames 20002 to 24097, with the expected spike at 22050 near the middle. A 48 kHz
        // spike left unconverted would sit at frame 24000, inside the window but 1950 late.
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
        // Three spikes of 0.9 make at most about 2.7 together. The limit of 2.0 allows for
        // conversion lowering a one-sample spike, yet is above the 1.8 that two of them reach.
        check (peak > 2.0f, "the three spikes sum on top of one another: the mix peaks at " + juce::String (peak, 3)
                                + " where one clip alone gives 0.9 and three out of sync would give little more than that");
        check (std::abs (position - 22050) < 9,
               "and they land half a second in, where they were written: " + juce::String (position) + " against 22050");
    }

    for (int i = 0; i < 3; ++i)
    {
        juce::AudioBuffer<float> audio (1, 22050);
        audio.clear();
        // Frame 24255 is 0.55 s in, just past the spike, and the half second from there ends at
        // 1.05 s, well before the tone stops at 1.5 s. At 1 kHz that is 500 cycles with two
        // crossings each, so 1000. A 48 kHz tone read as 44.1 would give 919, outside the 40
        // allowed.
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
        // A silent mix leaves the peak at zero and the position at the window's start, which fails
        // the callers' checks.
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

    // Counts changes of sign between neighbouring samples. Zero counts as positive, so cleared
    // audio gives no crossings at all.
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

        // A new Session, so what is measured below comes from the saved project and not from
        // memory.
        Session reopened;
        juce::String title;
        check (loadSession (reopened, mixed, title, error), "and opens again: " + error);
        reopened.prepare (1, 4096);
        check (std::abs (reopened.sampleRate() - 44100.0) < 1.0, "at 44.1: " + general (reopened.sampleRate()));

        // The smaller count keeps the index in range if fewer lanes come back. A lane lost that
        // way would still show in the mix below, whose peak would fall short of 2.0.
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
            // The rate is set on this lane alone and nothing is resampled, unlike
            // addAtSessionRate. That is how lane two comes to be at 48000 while lane one is at
            // 44100, the state that loading has to repair.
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

        // If lane two did not come back, the zeros here make the checks fail in place of an index
        // out of range.
        const auto hasLaneTwo = repaired.trackCount() > 1;
        const auto rate = hasLaneTwo ? repaired.track (1).chapter.rate : 0.0;
        const auto length = hasLaneTwo ? repaired.track (1).chapter.length() : (juce::int64) 0;
        check (std::abs (rate - 44100.0) < 1.0, "opening it converts that lane to the session's rate: " + general (rate));
        check (std::abs (length - 88200) < 128,
               "and the lane is two seconds long rather than 96000 frames of 44.1: " + juce::String (length));

        float peak = 0.0f;
        int position = 0;
        mixPeak (repaired, peak, position);
        // Two spikes here, so the ceiling is about 1.8. One alone gives 0.9, and 1.4 lies between
        // the two.
        check (peak > 1.4f && std::abs (position - 22050) < 9,
               "the two spikes now land together: " + juce::String (peak, 3) + " at " + juce::String (position)
                   + ", where before the repair the effect sat 1.8 seconds in");

        juce::AudioBuffer<float> audio (1, 22050);
        audio.clear();

        // Without a second lane the buffer stays cleared and the crossing count is zero, which
        // fails.
        if (hasLaneTwo)
            repaired.track (1).chapter.read (audio, 22050, 24255);

        const auto crossings = crossingsIn (audio, 22050);
        check (crossings >= 961 && crossings <= 1039,
               "and the effect is a 1 kHz tone again rather than a 919 Hz one: " + juce::String (crossings) + " crossings");
    }

    {
        // Filled with each export's length in seconds, for the comparison after the loop.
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

            // Skipping leaves the list one short, and the size test after the loop then fails too.
            if (reader == nullptr)
                continue;

            check (std::abs (reader->sampleRate - r) < 1.0, "at " + whole + " Hz: " + general (reader->sampleRate));
            // Divided by the rate because frame counts differ for the same time: 88200 at 44.1 and
            // 96000 at 48 are both two seconds.
            seconds.push_back ((double) reader->lengthInSamples / r);

            // Half a second in this export's own frames, 22050 or 24000, so the expected count
            // stays 1000 at both rates. The starting point is scaled by the rate in the same way.
            const auto n = (int) std::lround (0.5 * r);
            juce::AudioBuffer<float> audio (1, n);
            audio.clear();
            reader->read (&audio, 0, n, (juce::int64) std::llround (0.2 * r), true, false);
            const auto crossings = crossingsIn (audio, n);
            check (crossings >= 961 && crossings <= 1039,
                   "and the tone in it is still 1 kHz after the export: " + juce::String (crossings) + " zero crossings in half a second");
        }

        // The zeros stand in when an export could not be read, so the message can still be built.
        const auto first = seconds.size() > 0 ? seconds[0] : 0.0;
        const auto second = seconds.size() > 1 ? seconds[1] : 0.0;
        check (seconds.size() == 2 && std::abs (first - second) < 0.02,
               "and the two exports are the same length in time -- " + juce::String (first, 3) + " s at 44.1 against "
                   + juce::String (second, 3) + " s at 48");
    }

    folder.deleteRecursively();
}

