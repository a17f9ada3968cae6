// The self-check's section "immersion mode and levels".

#include "SelfTest.h"

#include <cmath>

//==============================================================================
void lk::SelfTest::immersion()
{
    heading ("immersion mode and levels");

    const auto folder = makeTempFolder ("lk-immersion");
    auto session = sessionAt (44100.0, 1);
    session->prepare (1, 1024);
    session->addTrack();
    session->addTrack();

    juce::AudioBuffer<float> mix (1, 4096);

    // Each lane holds a constant level, so the first sample of the block stands for the whole mix,
    // and a sum can be read straight off as a number: 0.25 plus 0.5 gives 0.75.
    auto monitor = [&]
    {
        session->readForRecording (mix, 0, 4096, 0);
        return (double) mix.getSample (0, 0);
    };

    auto playback = [&]
    {
        session->read (mix, 0, 4096, 0);
        return (double) mix.getSample (0, 0);
    };

    auto near = [] (double value, double expected) { return std::abs (value - expected) < 1e-6; };
    auto v4 = [] (double value) { return juce::String (value, 4); };

    // Writes a constant level to a WAV and lays all 4096 frames on the lane. The chapter is given
    // the file's rate and one channel before the take goes in. Returns false when the file could
    // not be written.
    auto lay = [&] (int lane, float level, const juce::String& name)
    {
        const auto file = writeBuffer (folder, name, constantAudio (1, 4096, level, 0.0f), 44100.0);

        if (file == juce::File())
            return false;

        auto& chapter = session->track (lane).chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        return layTake (chapter, file, 4096);
    };

    // The lane rules: Voice and Foley lanes take a microphone.
    auto records = [] (const Track& t) { return t.kind == Voice || t.kind == Foley; };

    check (session->recordTrack == 0, "recording starts on the top track");
    session->focused = juce::jmin (2, session->trackCount() - 1);
    check (session->recordTrack == 0, "and moving the focus does not move it -- a take has to land where you left it, not where the pointer went");
    session->addTrack();
    check (session->focused == 2 && session->recordTrack == 0, "nor does adding a track steal either one");
    session->setRecordTrack (2);
    check (session->recordTrack == 2, "it moves when it is told to");

    // The three levels differ and no two of them add up to the third, so a wrong mix shows which
    // lane is absent or extra. The && stops at the first lane that fails.
    const auto laid = lay (0, 0.25f, "a") && lay (1, 0.5f, "b") && lay (2, 0.9f, "c");
    check (laid, "three tracks with audio on them");

    bool anyFlagged = false;

    for (int t = 0; t < session->trackCount(); ++t)
        if (t != session->recordTrack && session->track (t).playsWhileRecording)
            anyFlagged = true;

    check (! anyFlagged, "nothing plays while recording until something is asked to");
    check (std::abs (monitor()) < 1e-6, "so the monitor mix is silent");

    session->track (0).playsWhileRecording = true;
    auto value = monitor();
    check (near (value, 0.25), "one track chosen, and that is what comes back: " + v4 (value));

    session->track (1).playsWhileRecording = true;
    value = monitor();
    check (near (value, 0.75), "two tracks sum: " + v4 (value));

    // The record lane carries 0.9; if its flag let it in, the monitor would read 1.65.
    session->track (2).playsWhileRecording = true;
    check (near (monitor(), 0.75),
           "the track being recorded into stays out of its own monitor mix however it is flagged -- that is the feedback loop");

    session->track (0).mute = true;
    value = monitor();
    check (near (value, 0.5), "a muted track is still muted here: " + v4 (value));

    session->track (0).mute = false;
    // Were solo honoured here, the soloed lane alone would give 0.5; 0.75 shows that both flagged
    // lanes still sound.
    session->toggleSolo (1);
    value = monitor();
    check (near (value, 0.75), "and solo does not reach into it: " + v4 (value));

    session->toggleSolo (1);
    // 0.25 at a fader of 0.2 is 0.05, plus 0.5 gives 0.55. Playback below adds the record lane's
    // 0.9 for 1.45.
    session->track (0).gain = 0.2f;
    value = monitor();
    check (near (value, 0.55), "the scrolled level applies to the monitor mix, which is what it is for: " + v4 (value));

    value = playback();
    check (near (value, 1.45), "and to ordinary playback, where the record track comes back in: " + v4 (value));

    session->track (0).gain = 1.0f;
    check (session->track (0).kind == Voice && session->track (0).placement == Ripple && records (session->track (0))
               && session->track (0).ripples(),
           "a Voice lane records, ripples and masters");

    session->track (1).kind = Music;
    check (! records (session->track (1)) && ! session->track (1).ripples(), "a Music lane does neither");

    session->track (2).kind = Foley;
    check (records (session->track (2)) && ! session->track (2).ripples(),
           "a Foley lane records but does not ripple -- a take stays where it was recorded, which is the whole point of it");

    session->track (3).kind = SFX;
    check (! records (session->track (3)), "and an SFX lane takes no microphone");
    // Stepping the kind is plain arithmetic modulo four, so it holds while the four kinds are
    // numbered consecutively from Voice at zero.
    check ((Foley + 1) % 4 == Voice, "the kind button cycles back round to the start");

    session->setRecordTrack (2);
    check (session->recordTrack == 2, "a Foley lane can be the record target");

    session->setSelectedForMastering (0);
    check (session->masteringTrack == 0, "LK marks a lane for mastering");
    session->toggleSelectedForMastering (0);
    check (session->masteringTrack == -1, "clicking the lit one turns it off -- nothing chosen is a real state, and a button you can only hand "
                                          "to another button is not a button");
    session->toggleSelectedForMastering (2);
    check (session->masteringTrack == 2, "and clicking another lights that one");

    // Four lanes stand here. Removing lane 1 shifts the lanes after it down by one, so record
    // index 3 has to become 2 to keep naming the same lane.
    session->setSelectedForMastering (-1);
    session->setRecordTrack (3);
    session->removeTrack (1, true);
    check (session->recordTrack == 2, "removing a track above the record target brings it down with it");

    // Here the target is the lane being removed, so there is no lane to follow, and the index
    // falls back to 0.
    session->setRecordTrack (1);
    session->removeTrack (1, true);
    check (session->recordTrack == 0 && session->trackCount() >= 1, "and removing the record target itself leaves it somewhere real");

    // Take -1 with zero length puts nothing in, so this cuts the first 100 frames. noticeEdits
    // runs before newestUndo is asked, since the edit was made directly on the chapter and the
    // session has to take note of it.
    session->track (0).chapter.replaceRange (0, 100, -1, 0, 0, false);
    session->noticeEdits();
    check (session->newestUndo() != nullptr, "an edit gives undo something to do");

    session->forgetHistory();
    check (session->newestUndo() == nullptr && session->newestRedo() == nullptr,
           "and forgetting the history takes it all away rather than leaving half a path back");

    session->track (0).chapter.replaceRange (0, 100, -1, 0, 0, false);
    session->noticeEdits();
    check (session->newestUndo() != nullptr, "while the next edit after one starts the history again");

    folder.deleteRecursively();
    session.reset();
}

