// The self-check's section "Larkspur Preview: 30 seconds, clipped, and Stop that always works".

#include "SelfTest.h"

#include "Larkspur.h"
#include "MainComponent.h"
#include "PreviewGate.h"

#include <cmath>
#include <memory>

// Tests the Larkspur preview in three parts: the span it renders, whether its samples equal what
// Apply writes, and whether Stop holds against playback and a running render. The first part is
// plain arithmetic on a two-minute length. The second renders a selection through a sink and
// compares it with a second session that had Apply. The third reuses the first session's chapter
// for a background render and its recorder for playback, with PreviewGate deciding by ticket what
// may play, so that session must live to the end.
void lk::SelfTest::larkspurPreviewRules()
{
    heading ("Larkspur Preview: 30 seconds, clipped, and Stop that always works");

    // Part one: the stretch a preview renders.
    const auto thirty = larkspur::previewLength (44100.0);
    // The cast comes first so the product is computed in 64 bits; the result is 5292000 samples.
    const auto chapterLength = (juce::int64) 44100 * 120;

    {
        const juce::int64 cursor = 44100 * 60;
        const auto span = larkspur::previewSpan (44100.0, chapterLength, cursor, 0, 0);
        check (thirty == 1323000 && span.start == cursor && span.end == cursor + 1323000
                   && span.runFrom == cursor - 1323000,
               "no selection: thirty seconds from the cursor, after thirty unheard seconds of run-up so the stage has "
               "settled as it would have during Apply");
    }

    {
        const juce::int64 from = 44100 * 20;
        // The cursor is at 0 and the selection starts at 882000, so a start at 882000 shows that
        // the selection wins over the cursor.
        const auto span = larkspur::previewSpan (44100.0, chapterLength, 0, from, from + 441000);
        check (span.start == from && span.end - span.start == 441000 && span.runFrom == span.start,
               "a ten-second selection: ten seconds, from the selection's start, cold -- as Apply starts");
    }

    {
        // The cursor is five seconds from the end, at 5071500. Thirty seconds more would reach
        // 6394500, so the end must be cut to 5292000.
        const auto span = larkspur::previewSpan (44100.0, chapterLength, chapterLength - 220500, 0, 0);
        check (span.end == chapterLength, "near the end: clipped to the chapter's end");
    }

    check (thirty == 30 * 44100 && (double) thirty / 44100.0 != MainComponent::previewSeconds,
           "Larkspur previews are 30 seconds (their own constant)");

    // Part two: a preview of a selection against what Apply writes there.
    const auto folder = makeTempFolder ("lk-preview");
    const auto loud = writeTone (folder, "loud", 44100.0, 40.0, 0.9f, -1.0f, 1000.0);
    const larkspur::Settings settings;

    auto s1 = std::make_unique<Session>();
    dropOnto (*s1, 0, loud, 0, folder);
    auto& c1 = s1->tracks[0]->chapter;
    const auto length = c1.length();

    const auto start = juce::jmin (length, (juce::int64) 44100);
    const auto selectionEnd = juce::jmin (length, (juce::int64) 132300);
    // With the 40-second tone this gives 44100 to 132300, so n is 88200. The limits only matter
    // for a shorter chapter, where n could fall to 0 and the buffers still get one sample.
    const auto end = juce::jmin (selectionEnd, start + thirty);
    const auto n = (int) juce::jmax ((juce::int64) 0, end - start);

    juce::AudioBuffer<float> preview (1, juce::jmax (1, n));
    preview.clear();
    int delivered = 0;
    larkspur::Readout readout;
    juce::String error;

    const larkspur::Sink sink = [&preview, &delivered, n] (const float* const* data, int, int count)
    {
        // Copies no more than the buffer can hold, but delivered counts everything offered, so a
        // render that hands over too much fails the comparison with n instead of writing past the
        // end.
        const auto fits = juce::jmax (0, juce::jmin (count, n - delivered));

        if (fits > 0)
            preview.copyFrom (0, delivered, data[0], fits);

        delivered += count;
        return true;
    };

    // The start is passed three times, so there is no run-up before the selection, just as in the
    // cold span above.
    larkspur::runLarkspur (c1, larkspur::Module::Limiter, settings, start, selectionEnd, start, start, end, sink,
                           readout, error, {});

    {
        auto s2 = std::make_unique<Session>();
        dropOnto (*s2, 0, loud, 0, folder);
        auto& c2 = s2->tracks[0]->chapter;
        larkspur::applyLarkspur (c2, folder.getChildFile ("fx"), larkspur::Module::Limiter, settings, 44100, 132300,
                                 error, {});

        juce::AudioBuffer<float> applied (1, juce::jmax (1, n));
        applied.clear();
        c2.read (applied, n, 44100);

        float largest = 0.0f;

        // 17641 is twice the 8820-sample margin plus one, the least that leaves a sample to
        // compare. If too little arrives, largest stays 0, but the check still fails because
        // delivered is not n.
        if (delivered >= 17641)
            for (int i = 8820; i < juce::jmin (delivered, n) - 8820; ++i)
                largest = juce::jmax (largest, std::abs (preview.getSample (0, i) - applied.getSample (0, i)));

        check (delivered == n && largest < 1e-6f,
               "a preview of a selection is what Apply writes there, sample for sample (clear of the seams)");
    }

    check (readout.valid && readout.safetyClips == 0,
           "and it reports the stage's readout (safety clips: " + juce::String (readout.safetyClips) + ")");

    // Part three: Stop.
    auto recorder = std::make_unique<Recorder> (*s1);
    // Thirty seconds, nearly all silence, so the audition cannot run out by itself before Stop is
    // tested.
    juce::AudioBuffer<float> click (1, 1323000);
    click.clear();
    click.setSample (0, 0, 0.5f);

    {
        PreviewGate gate;
        const auto started = gate.start();
        check (gate.finished (started.ticket), "a preview that renders and is not stopped may play");
    }

    recorder->audition (click);
    check (recorder->isAuditioning(), "it is playing");

    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        recorder->stopAudition();
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - t0;
        check (! recorder->isAuditioning() && elapsed < 5.0,
               "Stop during playback: stopped at once (" + juce::String (elapsed, 3) + " ms), waiting for nothing");
    }

    {
        juce::ThreadPool pool (1);
        PreviewGate gate;
        const auto started = gate.start();
        // The job captures the flag and both counters as pointers of its own, while the chapter is
        // a bare pointer into the session. The wait on done below is what keeps that chapter alive
        // long enough.
        auto stop = started.stop;
        auto done = std::make_shared<std::atomic<bool>> (false);
        auto blocks = std::make_shared<std::atomic<int>> (0);
        const auto whole = c1.length();
        auto* chapter = &c1;

        pool.addJob ([chapter, whole, stop, done, blocks]
        {
            const larkspur::Settings defaults;
            larkspur::Readout r;
            juce::String e;
            larkspur::runLarkspur (*chapter, larkspur::Module::DeNoise, defaults, 0, whole, 0, 0, whole,
                                   [blocks] (const float* const*, int, int) { ++*blocks; return true; }, r, e,
                                   [stop] (double)
                                   {
                                       // Sleeping on each progress call slows the render, so the
                                       // stop sent after 30 ms arrives while it is still at work.
                                       // Returning false is how the render learns to give up.
                                       juce::Thread::sleep (2);
                                       return ! stop->load();
                                   });
            done->store (true);
        });

        juce::Thread::sleep (30);
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        gate.stop();
        recorder->stopAudition();
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - t0;

        // The wait comes after elapsed is taken, so the time the job needs to wind down is not
        // charged to Stop.
        while (! done->load())
            juce::Thread::sleep (2);

        check (elapsed < 5.0, "Stop during the render returns at once (" + juce::String (elapsed, 3)
                                  + " ms) -- it does not wait for the pool");

        // The render came back: the gate, not the render, decides whether it plays.
        if (gate.finished (started.ticket))
            recorder->audition (click);

        check (! recorder->isAuditioning(),
               "and when the render comes back it is NOT allowed to play: a preview stopped while it rendered never "
               "starts afterwards");
        // Forty seconds are 1764000 samples, or 216 blocks of up to 8192. A render that ran
        // through would reach that count, so staying below 215 means it broke off.
        check (blocks->load() < whole / 8192,
               "the render gave up early once told to stop (" + juce::String (blocks->load()) + " of "
                   + juce::String (whole / 8192 + 1) + " blocks)");
    }

    {
        // The second start makes the first ticket stale, and a ticket that was let through once is
        // spent, so asking again gives false.
        PreviewGate gate;
        const auto first = gate.start();
        const auto second = gate.start();
        const auto firstMayPlay = gate.finished (first.ticket);
        const auto secondMayPlay = gate.finished (second.ticket);
        const auto secondAgain = gate.finished (second.ticket);
        check (! firstMayPlay && secondMayPlay && ! secondAgain,
               "only the newest preview can ever play -- there is never more than one");
    }

    folder.deleteRecursively();
    // The recorder was built on this session, so it has to go first.
    recorder.reset();
    s1.reset();
}

