// The self-check's section "what a later take does to a dropped clip (stated, not changed)".

#include "SelfTest.h"

#include <cmath>
#include <memory>

// Lays a short clip in a lane, brings in a later take at half a second and looks up where the clip
// ended up. Three cases run in turn: a recording punched into a ripple lane, a roll-in that
// replaces the rest of a ripple lane and is then undone, and a take placed on a spot lane. Clips
// are found by take number, which follows the order in which the files were laid.
void lk::SelfTest::takesAndDroppedClips()
{
    heading ("what a later take does to a dropped clip (stated, not changed)");

    const auto folder = makeTempFolder ("lk-takeclip");
    const auto door = writeTone (folder, "door", 44100.0, 0.5, 0.4f, -1.0f, 1000.0);
    const auto aTake = writeTone (folder, "a take", 44100.0, 1.0, 0.1f, -1.0f, 180.0);
    const auto reading = writeTone (folder, "reading", 44100.0, 3.0, 0.15f, -1.0f, 220.0);

    auto addTake = [&aTake] (Chapter& chapter)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (aTake));
        return reader != nullptr ? chapter.addTake (aTake, std::move (reader), nullptr) : -1;
    };

    // Adds up segment lengths until the take first appears, so the answer is a position in the
    // chapter, not in the take's file; -1 means the take is not in use.
    auto positionOf = [] (const Chapter& chapter, int take) -> juce::int64
    {
        juce::int64 p = 0;

        for (const auto& s : chapter.snapshot())
        {
            if (s.take == take)
                return p;

            p += s.len;
        }

        return -1;
    };

    {
        // A recorded take on a ripple lane, before a clip dropped later in the reading.
        auto session = sessionAt (44100.0, 1);

        session->track (0).kind = Voice;
        session->track (0).placement = Ripple;
        dropOnto (*session, 0, reading, 0, folder);
        dropOnto (*session, 0, door, 88200, folder);
        auto& chapter = session->track (0).chapter;
        const auto before = positionOf (chapter, 1);

        auto recorder = recorderInto (*session, folder);
        recorder->prepareForDevice (44100.0, 1, 2, 512);
        // The punch goes in at half a second, ahead of the clip at 88200.
        recorder->setCursor (22050);

        recorder->punch (false);

        const juce::AudioIODeviceCallbackContext context;
        juce::AudioBuffer<float> in (1, 512), out (2, 512);

        // 86 blocks of 512 make 44032 frames, just under a second. The frame number runs on across
        // blocks, which keeps the sine unbroken.
        for (int b = 0; b < 86; ++b)
        {
            for (int j = 0; j < 512; ++j)
                in.setSample (0, j, 0.1f * std::sin (0.05f * (float) (b * 512 + j)));

            out.clear();
            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, context);
            // The loop outruns real time, so the writer gets a chance to catch up after each
            // block.
            waitForTakeWriter (*recorder);
        }

        recorder->finishTake();

        juce::int64 takeLength = 0;

        // The reading is take 0 and the door take 1, so the recording is take 2. Its lengths are
        // summed because it may lie in more than one segment.
        for (const auto& s : chapter.snapshot())
            if (s.take == 2)
                takeLength += s.len;

        check (takeLength > 0, "a take went in at half a second: " + juce::String (takeLength) + " frames");

        const auto after = positionOf (chapter, 1);
        check (before >= 0 && after == before + takeLength,
               "and on a RIPPLE lane the clip dropped at two seconds moved later by exactly the take's length: "
                   + juce::String (before) + " -> " + juce::String (after)
                   + ". A correction to a reading pushes the reading along, and the clip is part of the reading. Unchanged this round.");

        // The recorder goes first because it was built on this session.
        recorder = nullptr;
        session = nullptr;
    }

    {
        Session session;

        for (int i = 0; i < session.trackCount(); ++i)
            session.track (i).chapter.setSampleRate (44100.0);

        dropOnto (session, 0, reading, 0, folder);
        dropOnto (session, 0, door, 88200, folder);
        auto& chapter = session.track (0).chapter;
        const auto take = addTake (chapter);
        // The replaced range runs from the punch point to the end of the chapter, so the clip at
        // 88200 falls inside it.
        chapter.replaceRange (22050, chapter.length(), take, 0, 44100, false);

        check (positionOf (chapter, 1) < 0,
               "a roll-in on a RIPPLE lane replaces everything after the punch point, the dropped clip included -- you are reading on");
        chapter.undo();
        check (positionOf (chapter, 1) == 88200, "and Undo brings the clip back where it was");
    }

    {
        Session session;

        for (int i = 0; i < session.trackCount(); ++i)
            session.track (i).chapter.setSampleRate (44100.0);

        session.track (0).placement = Spot;
        dropOnto (session, 0, door, 88200, folder);
        auto& chapter = session.track (0).chapter;
        const auto take = addTake (chapter);
        // The take fills frames 22050 to 44100 and ends well before the clip, so the two do not
        // overlap.
        chapter.placeAt (22050, take, 0, 22050);

        // The door is the only file dropped in this case, so it is take 0 here, not 1.
        const auto position = positionOf (chapter, 0);
        check (position == 88200, "on a SPOT lane a take sits where it was recorded and the clip stays at two seconds: " + juce::String (position));
    }

    folder.deleteRecursively();
}

