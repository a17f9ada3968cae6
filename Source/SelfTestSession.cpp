// The self-check's sections: Session, tracks and mixing.

#include "SelfTest.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace lk
{

// Builds sessions out of generated audio and checks how lanes sum, solo, mute, undo, get deleted
// and get chosen for mastering. Each section opens with a heading, makes its own sessions and
// reports through check, so nothing built in one is carried into the next. Three of them write wav
// files to a temporary folder, lay them into chapters, and delete the folder after the scope
// holding the sessions has closed; the last needs only the lanes' kinds. Edits made straight on a
// chapter are followed by noticeEdits before undo is tried, and that order matters.
void SelfTest::mixHeadroom()
{
    heading ("headroom when tracks play together");

    auto folder = makeTempFolder ("lk-mix");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    {
        // The inner scope ends the session before the folder is deleted, so nothing it owns can
        // still have the wav files open. On Windows an open file can block its own deletion.
        Session session;

        // Reaches only the tracks that exist at this point. Lanes added below get their rate and
        // channel count just before their take goes in.
        for (auto& t : session.tracks)
        {
            t->chapter.rate = 44100.0;
            t->chapter.channels = 1;
        }

        while (session.trackCount() < 2)
            session.addTrack();

        // A 150 Hz tone at -3 dBFS, computed in double precision and kept as float.
        auto writeToneFile = [&folder] (const juce::String& name) -> juce::File
        {
            std::vector<float> samples (88200);

            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = (float) (0.708 * std::sin (2.0 * juce::MathConstants<double>::pi * 150.0 * (double) i / 44100.0));

            auto file = folder.getChildFile (name);
            writeFloatWav (file, samples.data(), (int) samples.size(), 44100.0);
            return file;
        };

        const juce::File files[] = { writeToneFile ("a.wav"), writeToneFile ("b.wav") };

        for (int lane = 0; lane < 2; ++lane)
        {
            auto& chapter = session.track (lane).chapter;
            chapter.rate = 44100.0;
            chapter.channels = 1;

            // A file that cannot be opened is not reported here. Its lane stays empty, the sum
            // stays near 0.708, and the check for a peak above 1.0 fails instead.
            if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (files[lane]) })
            {
                const auto take = chapter.addTake (files[lane], std::move (reader), nullptr);
                // An empty range, 0 to 0, makes this a pure insertion: 88200 frames of the take,
                // two seconds, go in at the start and nothing is replaced.
                chapter.replaceRange (0, 0, take, 0, 88200, false);
            }
        }

        juce::AudioBuffer<float> buffer (1, 88200);
        buffer.clear();
        session.read (buffer, 0, 88200, 0);

        const auto peak = (double) buffer.getMagnitude (0, 0, 88200);
        // Zero has no logarithm, so it and anything quieter than -240 dB are reported as -240. Two
        // tones in phase reach about 2 x 0.708 = 1.416, which comes out as +3.02 dB.
        auto toDb = [] (double v) { return v > 0.0 ? std::max (-240.0, 20.0 * std::log10 (v)) : -240.0; };

        std::printf ("      two tracks at -3 dBFS sum to %+.2f dBFS\n", toDb (peak));

        // Guards the check after it: had the sum stayed under full scale, a correct mixPeak would
        // prove nothing about overs.
        check (peak > 1.0, "two ordinary tracks really do sum past full scale, so this is worth handling rather than assuming away");

        const auto reported = session.mixPeak.load();
        // One-sided on purpose of the comparison: mixPeak may lie above what this buffer shows,
        // but not below it by more than the rounding margin.
        check (reported >= (float) peak - 0.000001f,
               "and the session reports what the sum reached: " + juce::String (toDb (reported), 2) + " dBFS");
    }

    folder.deleteRecursively();
}

// Lanes 0 and 1 get flat levels of 0.25 and 0.5, so the four possible mixes (0.75, 0.25, 0.5 and
// silence) are distinct and one sample tells which lanes were heard. The mute and solo steps build
// on each other, so moving one changes what the later ones expect.
void SelfTest::sessionMixer()
{
    heading ("session and mixer");

    auto folder = makeTempFolder ("lk-session");

    {
        Session session;

        for (auto& t : session.tracks)
        {
            t->chapter.rate = 44100.0;
            t->chapter.channels = 1;
        }

        session.prepare (1, 1024);

        // A flat lane: 4096 samples at one level, laid at the start.
        auto fillLane = [&folder] (Session& s, int lane, float level, const juce::String& name) -> bool
        {
            const auto file = writeBuffer (folder, name, constantAudio (1, 4096, level, 0.0f), 44100.0);

            auto& chapter = s.track (lane).chapter;
            chapter.rate = 44100.0;
            chapter.channels = 1;
            return layTake (chapter, file, 4096);
        };

        juce::AudioBuffer<float> probe (1, 4096);
        auto mix = [&session, &probe]
        {
            session.read (probe, 0, 4096, 0);
            // One sample is enough because the lanes are flat. It holds only until the cuts
            // further down, after which the mix is not read again.
            return probe.getSample (0, 0);
        };

        auto near = [] (float value, float expected) { return std::abs (value - expected) < 0.000001f; };
        // An empty stack gives -1, which matches no lane, so the checks fail cleanly rather than
        // calling back() on an empty vector.
        auto newestLane = [&session] { return session.undoSteps.empty() ? -1 : session.undoSteps.back().track; };

        check (session.trackCount() == 1, "a new session starts with one track");
        check (session.addTrack() == 1, "and a second can be added");
        session.addTrack();
        session.addTrack();
        check (session.trackCount() == 4, "up to four");
        const auto fifth = session.addTrack();
        check (fifth == -1 && session.trackCount() == 4, "and no further -- four is the ceiling");

        const auto a = fillLane (session, 0, 0.25f, "a");
        const auto b = fillLane (session, 1, 0.5f, "b");
        check (a && b, "two tracks can be given audio");

        auto value = mix();
        check (near (value, 0.75f), "the mixer sums them: 0.25 and 0.50 came out as " + juce::String (mix(), 4));

        session.track (1).mute = true;
        value = mix();
        check (near (value, 0.25f), "muting the second leaves " + juce::String (mix(), 4));

        session.track (1).mute = false;
        session.toggleSolo (1);
        value = mix();
        check (near (value, 0.5f), "soloing it leaves only itself: " + juce::String (mix(), 4));

        session.track (1).mute = true;
        // Lane 1 is still soloed from the step before, so it is now both muted and soloed.
        check (near (mix(), 0.5f), "and solo beats mute on the same track, which is the only reading that is not a trap");

        session.track (1).mute = false;
        session.toggleSolo (0);
        check (session.soloTrack == 0, "soloing another track moves the solo rather than adding to it");
        check (near (mix(), 0.25f), "so only the newly soloed track is heard");

        // Kept before the toggle, since toggling the soloed lane clears the solo and the old index
        // would be gone.
        const auto soloBefore = session.soloTrack;
        session.toggleSolo (0);
        check (soloBefore == 0 && near (mix(), 0.75f), "clicking it again lets everybody back in");

        // Takes in the edits that filled the lanes, so the two cuts below are recorded apart from
        // them. Each cut then has its own call, which gives undo two separate steps.
        session.noticeEdits();
        const auto lengthBefore = session.track (0).chapter.length();
        // Take -1 with a length of 0 puts nothing in place of the range, so this is a cut: 4096 -
        // 1000 = 3096 frames remain.
        session.track (1).chapter.replaceRange (0, 1000, -1, 0, 0, false);
        session.noticeEdits();
        session.track (0).chapter.replaceRange (0, 500, -1, 0, 0, false);
        session.noticeEdits();

        check (newestLane() == 0, "undo knows the last edit was on track 1");
        session.undo();
        check (session.track (0).chapter.length() == lengthBefore, "and undoing puts that track back");
        check (newestLane() == 1, "the one before that was on track 2");
        session.undo();
        check (session.track (1).chapter.length() == 4096, "and undoing again puts the other one back");
        session.redo();
        // Steps are redone oldest first, so a single redo repeats the cut on lane 1 and leaves the
        // one on lane 0 undone.
        check (session.track (1).chapter.length() == 3096, "redo walks back up the same path");
    }

    folder.deleteRecursively();
}

// Deletes the middle one of three lanes, so that putting it back at the end would be noticed.
// Name, kind, length and version are noted or known beforehand and compared after undo, then the
// delete is redone and undone once more to show that the lane survives the whole circle.
void SelfTest::trackDeleteAndUndo()
{
    heading ("deleting a track, and taking it back");

    auto folder = makeTempFolder ("lk-del");

    {
        Session s;

        for (auto& t : s.tracks)
            t->chapter.rate = 44100.0;

        while (s.trackCount() < 3)
            s.addTrack();

        s.track (1).name = "Foley bed";
        s.track (1).kind = Foley;

        // The clip: 8000 samples at 0.25, 24-bit mono.
        {
            const auto file = writeBuffer (folder, "foley", constantAudio (1, 8000, 0.25f, 0.0f), 44100.0);

            auto& chapter = s.track (1).chapter;
            chapter.rate = 44100.0;
            chapter.channels = 1;
            layTake (chapter, file, 8000);
        }

        const auto wasLength = s.track (1).chapter.length();
        // A lane rebuilt by replaying its edits could match in length and still differ here, so
        // the version is what tells a restored Track from a copy.
        const auto wasVersion = s.track (1).chapter.version.load();
        check (wasLength > 0, "the lane about to be deleted holds audio: " + juce::String (wasLength) + " frames");

        s.focused = juce::jlimit (0, s.trackCount() - 1, 2);
        const auto shapeBefore = s.shapeSerial;
        const auto deleted = s.removeTrack (1, true);

        check (deleted, "it deletes");
        check (s.trackCount() == 2, "and there are two lanes left");
        check (s.shapeSerial != shapeBefore, "the session says its shape changed, which is what tells the window to rebuild the lanes rather than draw a reference to a track that is gone");
        check (! s.undoSteps.empty(), "undo has something to do");
        // The empty test has to come first, because back() on an empty vector is undefined. A
        // non-null removed is what marks a step as a whole lane.
        check (! s.undoSteps.empty() && s.undoSteps.back().removed != nullptr,
               "and it knows the next undo is a whole track rather than one edit, so the button can say so");

        s.undo();
        check (s.trackCount() == 3, "undo puts it back");
        check (s.track (1).name == "Foley bed", "at the same index, with its name: " + s.track (1).name);
        check (s.track (1).kind == Foley, "and still a Foley lane, which decides how takes land on it");

        const auto nowLength = s.track (1).chapter.length();
        check (nowLength == wasLength, "with its audio: " + juce::String (nowLength) + " frames, was " + juce::String (wasLength));
        check (s.track (1).chapter.version.load() == wasVersion,
               "and its own edit history intact -- the same Track came back, not a new one made to look like it");
        check (! s.redoSteps.empty(), "redo is offered");

        s.redo();
        check (s.trackCount() == 2, "redo deletes it again");

        s.undo();
        check (s.trackCount() == 3 && s.track (1).chapter.length() == wasLength,
               "and undo brings it back a second time, still whole");

        // Brings the session up to date with the restored lane first, so that the cut below is
        // noticed as an edit of its own.
        s.noticeEdits();
        s.track (1).chapter.replaceRange (0, 100, -1, 0, 0, false);
        s.noticeEdits();
        check (s.undoSteps.empty() || s.undoSteps.back().removed == nullptr,
               "an edit made after the restore is the next thing undo acts on, not the delete underneath it");

        Session t;
        check (! t.removeTrack (0, true), "the only track still refuses to be deleted");
        check (t.undoSteps.empty(), "and refusing leaves nothing on the undo stack");

        Session u;

        while (u.trackCount() < 4)
            u.addTrack();

        // All four indices point at the last lane, below the one that goes. Removing lane 1 must
        // turn 3 into 2 for each, or they would point past the end of a three-lane session.
        u.toggleSolo (3);
        u.setSelectedForMastering (3);
        u.recordTrack = 3;
        u.focused = 3;
        u.removeTrack (1, true);
        check (u.soloTrack == 2 && u.masteringTrack == 2 && u.recordTrack == 2 && u.focused == 2,
               "deleting a lane above moves the solo, the mastering choice, the record target and the focus down with it");

        // Lane 1 comes back in front of the lane they follow, so each 2 has to become 3 again.
        u.undo();
        check (u.trackCount() == 4, "and undo puts the lane back between them");
        check (u.soloTrack == 3 && u.masteringTrack == 3 && u.recordTrack == 3 && u.focused == 3,
               "with every one of those indices back where it was: " + juce::String (u.soloTrack) + ", "
                   + juce::String (u.masteringTrack) + ", " + juce::String (u.recordTrack) + ", " + juce::String (u.focused));
    }

    folder.deleteRecursively();
}

// Gives one lane to each kind and needs no audio, because the answer depends on the kind alone.
void SelfTest::masterableLanes()
{
    heading ("which lanes can be mastered");

    Session session;

    while (session.trackCount() < 4)
        session.addTrack();

    session.track (0).kind = Voice;
    session.track (1).kind = Music;
    session.track (2).kind = SFX;
    session.track (3).kind = Foley;

    // The chain is for speech: Voice and Foley lanes, the ones a take can be recorded into.
    auto canMaster = [&session] (int i) { return canBeMastered (session.track (i).kind); };
    auto canRecord = [&session] (int i) { return canRecordInto (session.track (i).kind); };

    check (canMaster (0), "a Voice lane can be mastered");
    check (canMaster (3), "so can a Foley lane -- it holds a second voice, recorded the same way");
    check (! canMaster (1) && ! canMaster (2),
           "Music and SFX cannot: their audio arrives from a file somebody else already mastered, and the chain assumes speech");

    auto sameSet = true;

    for (int i = 0; i < session.trackCount(); ++i)
        sameSet = sameSet && canMaster (i) == canRecord (i);

    check (sameSet, "which is the same set as the lanes you can record into, and says the same thing: mastering is for a "
                    "microphone in a room");

    // Only the refusal is tested: whatever was chosen before may stand, as long as it is not lane
    // 1.
    session.setSelectedForMastering (1);
    check (session.masteringTrack != 1, "choosing a Music lane for mastering is refused rather than allowed and then hidden");
    session.setSelectedForMastering (0);
    check (session.masteringTrack == 0, "and a Voice lane is accepted");
    // A negative index means no lane is chosen, so it must pass the kind test that turned lane 1
    // away.
    session.setSelectedForMastering (-1);
    check (session.masteringTrack < 0, "and it can still be un-chosen");
}

} // namespace lk
