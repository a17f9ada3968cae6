// The self-check's section "a session you can keep".

#include "SelfTest.h"

#include "Peaks.h"
#include "ProjectFiles.h"

#include <cmath>
#include <memory>

// 39
void lk::SelfTest::sessionRoundTrip()
{
    // Saves a four-lane session, loads it into a fresh one and compares the two, then crosses the
    // formats both ways: a single-chapter project goes through the session reader, and the
    // session's folder goes through the chapter reader.
    heading ("a session you can keep");

    const auto folder = makeTempFolder ("lk-session");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // Writes a flat wav, opens it and inserts it at the start of a lane. If the file cannot be
    // written or opened it returns without a check, and the lane stays as it was.
    auto layClip = [&formats] (const juce::File& where, Session& s, int lane, int frames, float level,
                               const juce::String& name)
    {
        const auto file = where.getChildFile (name + ".wav");

        if (! writeLevelWav (file, frames, level, 44100.0))
            return;

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return;

        auto peaks = std::make_unique<Peaks>();
        // The peaks have to be built before the reader is moved into addTake, because the pointer
        // is null after the move.
        peaks->buildFrom (*reader);
        auto& chapter = s.track (lane).chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
        chapter.replaceRange (0, 0, take, 0, frames, false);
    };

    auto s = sessionAt (44100.0, 1);
    // Adds lanes until addTrack answers with a negative value. The arrays below have four entries,
    // one for each lane this leaves.
    while (s->addTrack() >= 0) {}

    const char* names[] = { "Narration", "Bed", "Door", "Second voice" };
    const int kinds[] = { Voice, Music, SFX, Foley };
    const float gains[] = { 0.8f, 0.35f, 1.0f, 1.0f };

    for (int i = 0; i < 4; ++i)
    {
        s->track (i).name = names[i];
        s->track (i).kind = kinds[i];
        s->track (i).gain = gains[i];
    }

    // Each of these three settings is changed on a different lane, so a flag that came back on the
    // wrong lane would show.
    s->track (0).placement = Spot;
    s->track (1).playsWhileRecording = true;
    s->track (2).mute = true;

    layClip (folder, *s, 0, 9000, 0.25f, "narration");
    layClip (folder, *s, 1, 4000, 0.1f, "bed");
    layClip (folder, *s, 3, 2000, 0.4f, "second");
    s->track (2).chapter.setSampleRate (44100.0);
    layClip (folder, *s, 2, 1500, 0.5f, "door");
    // Lays frames 0 to 1500 down again at 20000. No clip covers the stretch from 1500 to 20000, so
    // the file has to carry that gap for the clip to keep its place.
    s->track (2).chapter.placeAt (20000, 0, 0, 1500);

    // Solo goes to lane 1, mastering and recording to lane 3, and the focus to lane 2. A new
    // session has a single lane, so the loaded one cannot hold these indices unless it read them.
    s->toggleSolo (1);
    s->setSelectedForMastering (3);
    s->setRecordTrack (3);
    s->focused = juce::jlimit (0, s->trackCount() - 1, 2);
    s->immersion = true;

    juce::String error, title;
    check (saveSession (*s, folder, "The Hollow Man", error), "a four-track session writes: " + error);

    Session r;
    // Emptied before each call so that a message from an earlier step does not turn up in a later
    // one.
    error.clear();
    check (loadSession (r, folder, title, error), "and reads back: " + error);
    check (title == "The Hollow Man", "with its title: " + title);
    check (r.trackCount() == 4, "and all four lanes: " + juce::String (r.trackCount()));

    // One flag for each property lets the loop finish and report them separately, while note keeps
    // just the first difference it is given.
    bool sameNames = true, sameKinds = true, sameGains = true, sameFlags = true, sameLengths = true;
    juce::String note;

    // Bounded by what was really loaded, so a short session fails its checks instead of being
    // indexed past its end.
    for (int i = 0; i < std::min (r.trackCount(), 4); ++i)
    {
        const auto& a = s->track (i);
        const auto& b = r.track (i);
        const auto lane = juce::String (i + 1);

        if (a.name != b.name)
        {
            sameNames = false;

            if (note.isEmpty())
                note = "track " + lane + " name: " + b.name;
        }

        if (a.kind != b.kind)
        {
            sameKinds = false;

            if (note.isEmpty())
                note = "track " + lane + " kind";
        }

        // Leaves room for a gain that was rounded on its way through the file: 0.350005 still
        // passes for 0.35, and 0.3501 does not.
        if (std::abs (a.gain - b.gain) > 0.00001f)
            sameGains = false;

        if (a.mute != b.mute || a.playsWhileRecording != b.playsWhileRecording || a.placement != b.placement)
        {
            sameFlags = false;

            if (note.isEmpty())
                note = "track " + lane + " flags";
        }

        if (a.chapter.length() != b.chapter.length())
        {
            sameLengths = false;

            if (note.isEmpty())
                note = "track " + lane + " length: " + juce::String (b.chapter.length()) + ", was "
                     + juce::String (a.chapter.length());
        }
    }

    check (sameNames, "every lane keeps its name. " + note);
    check (sameKinds, "and what it is for -- which decides whether it ripples, whether it records and whether it can be "
                      "mastered. " + note);
    check (sameGains, "and its level");
    check (sameFlags, "and its mute, its immersion flag and its ripple-or-spot setting. " + note);
    check (sameLengths, "and its audio, at the length it was. " + note);

    check (r.trackCount() > 0 && r.track (0).placement == Spot,
           "the Voice lane comes back on SPOT, which is a choice about how the next take lands and would be silently "
           "wrong if it reset to ripple");
    check (r.soloTrack == 1, "the solo is on the lane it was on: " + juce::String (r.soloTrack));
    check (r.masteringTrack == 3, "and the LK, so Master still means the lane you chose: " + juce::String (r.masteringTrack));
    check (r.focused == 2 && r.recordTrack == 3, "the record target and the focus come back too");
    check (r.immersion, "and Immersion Mode");

    // Stays at -1 if lane 2 is absent or holds no clip, so the check below fails in both cases.
    juce::int64 lastClip = -1;

    if (r.trackCount() > 2)
    {
        juce::int64 pos = 0;

        // A segment's place is the sum of the lengths before it. With segments of 1500, 18500 and
        // 1500 frames, the last one starts at 20000.
        for (auto& seg : r.track (2).chapter.snapshot())
        {
            if (seg.take >= 0)
                lastClip = pos;

            // Silent segments, those with a negative take, must be counted too, or the clip would
            // appear to start too early.
            pos += seg.len;
        }
    }

    check (lastClip == 20000,
           "a sound effect dropped at twenty thousand samples is still at twenty thousand samples -- the silence in "
           "front of it is the only thing holding it there: " + juce::String (lastClip));

    {
        juce::AudioBuffer<float> x (1, 256), y (1, 256);
        x.clear();
        y.clear();
        // Reads the chapter itself rather than the mix, so gain, mute and solo play no part.
        // Frames 1000 to 1256 lie well inside the 9000 that were laid.
        s->track (0).chapter.read (x, 256, 1000);

        // Without a lane to read, y stays at zero and the difference shows up as the narration's
        // level, about 0.25.
        if (r.trackCount() > 0)
            r.track (0).chapter.read (y, 256, 1000);

        float worst = 0.0f;

        for (int i = 0; i < 256; ++i)
            worst = std::max (worst, std::abs (x.getSample (0, i) - y.getSample (0, i)));

        // No tolerance is needed, since both chapters should be reading the same stored samples.
        check (worst == 0.0f,
               "and the audio reads back sample for sample, not merely at the right length: worst difference "
                   + juce::String ((double) worst));
    }

    {
        // A folder of its own keeps this project from overwriting the session, which the block
        // after this one still has to load.
        const auto old = makeTempFolder ("lk-oldsession");
        Session o;
        o.track (0).chapter.setSampleRate (44100.0);
        layClip (old, o, 0, 7000, 0.3f, "old");

        error.clear();
        check (saveChapter (o.track (0).chapter, old, "An old chapter", error), "an old single-chapter project writes");

        Session p;
        juce::String oldTitle;
        error.clear();
        check (loadSession (p, old, oldTitle, error), "and the session reader opens it rather than refusing: " + error);
        check (p.trackCount() == 1 && p.track (0).chapter.length() == 7000,
               "into one lane, with its audio -- a project made before Zor could hold more than one track still opens");
        check (oldTitle == "An old chapter", "and its title: " + oldTitle);
        old.deleteRecursively();
    }

    {
        Chapter c;
        juce::String chapterTitle;
        error.clear();
        check (loadChapter (c, folder, chapterTitle, error),
               "a reader that knows nothing of tracks still finds a chapter in the new file: " + error);
        // Length alone identifies the lane: lane 3 has 2000 frames, while lanes 0 and 1 have 9000
        // and 4000 and lane 2 runs past 20000.
        check (c.length() == s->track (3).chapter.length(),
               "and it is the lane marked for mastering -- the performance, not whichever one happened to be first: "
                   + juce::String (c.length()));
    }

    folder.deleteRecursively();
}

