// The flat copy through a stand-in window: when it asks for a file at all, that
// an answer arriving during another job writes nothing, and what the user is
// told for each way the write can end.

#include <gtest/gtest.h>

#include "FlatCopy.h"

namespace
{
    // Runs the chooser and the pool at once, and records what the flow asked of the window.
    struct FakeWindow : lk::FlowHost
    {
        // This string is the whole idle state: empty means idle. A test may set it directly to
        // pose as another job, and then jobsBegun doesn't hear of it.
        juce::String job;
        // Only handed back as the user's choice. The writers in these tests record or count and
        // put nothing on disk.
        juce::File answer { juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("flat.wav") };
        bool startAnotherJobWhileAsking = false;
        int choosersShown = 0;
        juce::String chooserTitle, chooserPattern;
        juce::File chooserStart;
        juce::StringArray jobsBegun, alerts;

        bool isIdle() const override                        { return job.isEmpty(); }
        void beginJob (const juce::String& name) override   { job = name; jobsBegun.add (name); }
        void endJob() override                              { job.clear(); }
        double jobFraction() const override                 { return 0.0; }
        std::function<bool (double)> progressCallback() override { return [] (double) { return true; }; }
        // Both halves run before this returns, so by the time save() comes back the whole flow is
        // over and a test can check the results at once, without a message loop.
        void runOnPool (std::function<void()> work, std::function<void()> done) override { work(); done(); }

        void stopPlayback() override                        {}
        lk::Chapter* focusedChapter() override              { return nullptr; }
        int masteringLane() const override                  { return -1; }
        juce::File sessionFolder() const override           { return {}; }
        juce::String chapterTitle() const override          { return "Chapter 7: Tides"; }
        void remeasure (bool) override                      {}

        void refreshButtons() override                      {}
        void repaintFocusedLane() override                  {}
        void chapterEdited() override                       {}
        void panelsChanged() override                       {}
        void addPanel (juce::Component&) override           {}
        void removePanel (juce::Component&) override        {}
        juce::CallOutBox& showCallOut (std::unique_ptr<juce::Component>, juce::Point<int>) override
        {
            // A reference has to be returned and there is none to give, so an unexpected call ends
            // the test run.
            std::abort();   // the flat copy never shows one
        }

        void showAlert (juce::MessageBoxIconType, const juce::String& title, const juce::String& text) override
        {
            // Joined into one string so that a single comparison covers both the heading and the
            // text, as in "Could not save: The disk is full."
            alerts.add (title + ": " + text);
        }

        void savePreferences() override                     {}

        void chooseFileToSave (const juce::String& title, const juce::File& start, const juce::String& pattern,
                               std::function<void (const juce::File&)> picked) override
        {
            ++choosersShown;
            chooserTitle = title;
            chooserStart = start;
            chooserPattern = pattern;

            // The other job turns up after the chooser was asked for and before it answers, so a
            // check made only before asking would miss it. It is set without beginJob(), which
            // leaves jobsBegun holding just what the flow itself began.
            if (startAnotherJobWhileAsking)
                job = "Exporting";

            picked (answer);
        }
    };

    // The first three are what the writer reports back; alert is the one message expected from
    // that, or null where none may appear.
    struct Outcome { bool ok; bool limited; const char* error; const char* alert; };
}

TEST (FlatCopySave, AsksForAWavNamedAfterTheTitleOnlyWithAudioAndWhenIdle)
{
    int writes = 0;
    const lk::FlatCopy::Writer write = [&writes] (const juce::File&, bool&, juce::String&, const std::function<bool (double)>&)
    {
        // One count is shared by both blocks below, so the check after them covers all three
        // refused saves.
        ++writes;
        return true;
    };

    {
        FakeWindow window;
        lk::FlatCopy flat (window);
        flat.save (false, write);
        // Audio is present this time, so only the running job can be the reason for not asking.
        // The call before had it the other way round.
        window.job = "Saving";
        flat.save (true, write);
        EXPECT_EQ (window.choosersShown, 0) << "no audio, or a job running: nothing is asked";
    }

    {
        FakeWindow window;
        lk::FlatCopy flat (window);
        window.startAnotherJobWhileAsking = true;
        flat.save (true, write);
        EXPECT_EQ (window.choosersShown, 1);
        EXPECT_TRUE (window.jobsBegun.isEmpty()) << "an answer that comes while another job runs writes nothing";
    }

    EXPECT_EQ (writes, 0);

    FakeWindow window;
    lk::FlatCopy flat (window);
    juce::File written;
    flat.save (true, [&written] (const juce::File& dest, bool&, juce::String&, const std::function<bool (double)>& progress)
    {
        written = dest;
        // Calling an empty std::function throws, hence the null test first. The window's callback
        // answers true to 0.5, so this write succeeds.
        return progress != nullptr && progress (0.5);
    });

    EXPECT_EQ (window.chooserTitle, "Save the chapter");
    EXPECT_EQ (window.chooserPattern, "*.wav");
    // The title's colon can't stand in a file name, so the expected name goes through the same
    // JUCE call: "Chapter 7: Tides working.wav" becomes "Chapter 7 Tides working.wav".
    EXPECT_EQ (window.chooserStart.getFileName(), juce::File::createLegalFileName ("Chapter 7: Tides working.wav"));
    EXPECT_EQ (window.chooserStart.getParentDirectory(), juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
    EXPECT_EQ (written, window.answer) << "the chosen file is the one written";
    EXPECT_EQ (window.jobsBegun, juce::StringArray ("Saving"));
    EXPECT_TRUE (window.isIdle()) << "and the job is over when the write comes back";
}

TEST (FlatCopySave, SaysWhatBecameOfTheWrite)
{
    // A failed write is told to the user only if it leaves an error other than "Stopped."; a
    // successful one only if the copy was limited.
    const Outcome outcomes[] =
    {
        { true,  false, "",                       nullptr },
        { true,  true,  "",                       "Flat copy saved: The flat copy contained clipping. It was limited to -1 dB." },
        { false, false, "The disk is full.",      "Could not save: The disk is full." },
        { false, false, "Stopped.",               nullptr },   // the window is going; nobody to tell
        { false, false, "",                       nullptr },
    };

    for (const auto& o : outcomes)
    {
        // A fresh window for each row, or alerts from earlier rows would still be in the list.
        FakeWindow window;
        lk::FlatCopy flat (window);
        flat.save (true, [&o] (const juce::File&, bool& limited, juce::String& error, const std::function<bool (double)>&)
        {
            limited = o.limited;
            error = o.error;
            return o.ok;
        });

        // Whole lists are compared, so a null alert demands that nothing was shown and a text
        // demands exactly one alert.
        const auto expected = o.alert == nullptr ? juce::StringArray() : juce::StringArray (o.alert);
        EXPECT_EQ (window.alerts, expected) << "ok " << o.ok << ", limited " << o.limited << ", error \"" << o.error << "\"";
        // The job has to end after a failed write too, or the window would stay busy.
        EXPECT_TRUE (window.isIdle());
    }
}
