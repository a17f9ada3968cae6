// A job's hold on a track's chapter: the chapter outlives every way the session
// lets go of its track (a removal pushed out of the history, the history
// forgotten, a mix's sources dropped, the whole session replaced), and a job on
// another thread fades a held chapter while the message thread adds and removes
// tracks. tests/sanitize/tsan.sh runs the last one under ThreadSanitizer.

#include <gtest/gtest.h>

#include "Chapter.h"
#include "Fades.h"
#include "Mixdown.h"
#include "Session.h"
#include "UnitHelpers.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{

/** A chapter with a tone of n samples from a take in folder. */
void layTone (lk::Chapter& chapter, const juce::File& folder, const juce::String& name, int n)
{
    const auto file = lkunit::writeWav (folder.getChildFile (name), n, [] (int i) { return 0.3f * std::sin ((float) i * 0.05f); });
    chapter.setSampleRate (44100.0);
    chapter.channels = 1;
    const auto take = chapter.addTake (file, lkunit::openReader (file), nullptr);
    chapter.replaceRange (0, 0, take, 0, n, false);
}

} // namespace

TEST (TrackHold, AHeldChapterOutlivesEveryWayTheSessionLetsGoOfItsTrack)
{
    lkunit::TempFolder temp;

    struct Way { const char* name; std::function<void (lk::Session&)> letGo; };
    const Way ways[] = {
        { "removed, then the history forgotten", [] (lk::Session& s) { s.removeTrack (1, true); s.forgetHistory(); } },
        { "mixed away, then the history forgotten",
          [] (lk::Session& s)
          {
              auto mix = std::make_unique<lk::Track>();
              mix->chapter.replaceRange (0, 0, -1, 0, 100, false);
              s.replaceWithMix ({ 0, 1 }, std::move (mix));
              s.forgetHistory();
          } },
        { "the session itself destroyed", [] (lk::Session&) {} },
    };

    for (const auto& way : ways)
    {
        std::shared_ptr<lk::Chapter> held;

        {
            lk::Session session;
            session.addTrack();
            layTone (session.track (1).chapter, temp.folder, juce::String (way.name) + ".wav", 4000);
            held = lk::holdChapter (session.track (1));
            way.letGo (session);
        }

        // Still whole: its edit list and its take read as before.
        ASSERT_EQ (held->length(), 4000) << way.name;
        juce::AudioBuffer<float> out (1, 100);
        out.clear();
        held->read (out, 100, 1000);
        EXPECT_GT (out.getMagnitude (0, 100), 0.1f) << way.name;
        held.reset();   // and let go of at last, with nothing left behind (the leak checks)
    }

    // Two holds: the track goes with the last of them, not the first.
    lk::Session session;
    session.addTrack();
    auto first = lk::holdChapter (session.track (1));
    auto second = first;
    auto third = lk::holdChapter (session.track (1));
    std::weak_ptr<lk::TrackLife> life = session.track (1).life;
    session.removeTrack (1, true);
    session.forgetHistory();
    first.reset();
    second.reset();
    EXPECT_FALSE (life.expired());
    third.reset();
    EXPECT_TRUE (life.expired());
}

TEST (TrackHold, AJobFadesItsHeldChapterWhileTracksComeAndGo)
{
    lkunit::TempFolder temp;
    auto session = std::make_unique<lk::Session>();
    session->addTrack();
    layTone (session->track (1).chapter, temp.folder, "voice.wav", 88200);

    // Resolved and held where the job is queued; the job never looks at the track list.
    auto chapter = lk::holdChapter (session->track (1));
    juce::ThreadPool pool (1);
    std::atomic<int> done { 0 };
    std::atomic<bool> faded { true };

    for (int j = 0; j < 8; ++j)
    {
        pool.addJob ([chapter, &done, &faded, &temp, j]
        {
            juce::String error;
            const auto from = (juce::int64) j * 10000;

            if (! lk::fades::applyFade (*chapter, temp.folder, from, from + 8000, j % 2 == 0, error))
                faded = false;

            ++done;
        });
    }

    // Meanwhile the track list changes under it, and the faded track goes away.
    for (int round = 0; done.load() < 8 || round < 50; ++round)
    {
        session->addTrack();
        session->addTrack();
        session->removeTrack (session->trackCount() - 1, true);
        session->noticeEdits();

        if (round == 10)
        {
            session->removeTrack (1, true);
            session->forgetHistory();
        }

        if (session->trackCount() > 2)
            session->removeTrack (2, true);

        std::this_thread::yield();
    }

    EXPECT_EQ (done.load(), 8);
    EXPECT_TRUE (faded.load());
    EXPECT_EQ (chapter->length(), 88200);
    EXPECT_GE ((int) chapter->takes.size(), 5);

    session.reset();
    EXPECT_EQ (chapter->length(), 88200);
}

TEST (TrackHold, AMixdownRendersHeldTracksWhileTheSessionLetsGoOfThem)
{
    lkunit::TempFolder temp;
    auto session = std::make_unique<lk::Session>();
    session->addTrack();
    layTone (session->track (0).chapter, temp.folder, "a.wav", 88200);
    layTone (session->track (1).chapter, temp.folder, "b.wav", 44100);

    const std::vector<std::shared_ptr<lk::Track>> held { lk::holdTrack (session->track (0)), lk::holdTrack (session->track (1)) };
    const auto rate = session->sampleRate();
    juce::ThreadPool pool (1);
    std::atomic<bool> finished { false }, rendered { false };
    lk::MixResult result;
    const auto dest = temp.folder.getChildFile ("mix.wav");

    pool.addJob ([&]
    {
        juce::String error;
        rendered = lk::renderMixdown (held, rate, 1, dest, result, error, {});
        finished = true;
    });

    // The lanes go while it renders: removed, mixed away and forgotten, the session gone.
    session->addTrack();
    session->removeTrack (1, true);
    session->forgetHistory();
    session.reset();

    for (int waited = 0; ! finished.load() && waited < 20000; waited += 5)
        juce::Thread::sleep (5);

    ASSERT_TRUE (finished.load());
    EXPECT_TRUE (rendered.load());
    EXPECT_EQ (result.length, 88200);
    EXPECT_TRUE (dest.existsAsFile());
}
