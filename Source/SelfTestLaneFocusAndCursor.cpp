// The self-check's section "the cursor, and which lane owns it".

#include "SelfTest.h"

#include "WaveView.h"

#include <memory>
#include <vector>

// Three lanes are built over one session and one recorder, and the test plays the window's part
// between them. A mouse press reaches a WaveView, which answers through a callback; the test then
// calls lanewindow::focusTrack and copies the session's focus onto the lanes with markFocus. The
// last part lays silent takes of different lengths and checks that Select All follows the focused
// lane. The lanes are destroyed before the recorder, and the recorder before the session it was
// built on.
void lk::SelfTest::laneFocusAndCursor()
{
    heading ("the cursor, and which lane owns it");

    auto session = std::make_unique<Session>();

    while (session->trackCount() < 3)
        session->addTrack();

    auto recorder = std::make_unique<Recorder> (*session);
    TimelineView timeline { 0, 512.0 };
    std::vector<std::unique_ptr<WaveView>> lanes;

    for (int i = 0; i < 3; ++i)
    {
        lanes.push_back (std::make_unique<WaveView> (session->track (i).chapter, *recorder, timeline));
        lanes.back()->setBounds (0, 0, 600, 159);
        lanes.back()->focused = i == session->focused;
    }

    auto markFocus = [&]
    {
        for (size_t i = 0; i < lanes.size(); ++i)
        {
            const auto now = (int) i == session->focused;

            // A lane is repainted just when its flag changes, so moving the focus redraws the old
            // lane and the new one.
            if (lanes[i]->focused != now)
            {
                lanes[i]->focused = now;
                lanes[i]->repaint();
            }
        }
    };

    int focusedLane = -1;

    // Each callback copies its own index but shares focusedLane by reference, so the last lane to
    // ask wins and -1 means none has.
    for (size_t i = 0; i < lanes.size(); ++i)
        lanes[i]->onFocus = [&focusedLane, i] { focusedLane = (int) i; };

    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);

    lanes[2]->mouseDown (mouseEventAt (*lanes[2], { 200, 40 }, left));
    check (focusedLane == 2, "clicking a lane asks the window to focus it");

    lanewindow::focusTrack (*session, 2, true);
    markFocus();
    check (session->focused == 2, "the focus follows the click");
    check (session->recordTrack == 2, "and a Voice lane arms itself, so the record button lights for the lane you are "
                                      "looking at rather than the one you last touched");

    session->track (1).kind = Music;
    // Lane 2 is still armed from the step above, so focusing the Music lane has to leave
    // recordTrack at 2.
    const auto armedBefore = session->recordTrack;
    lanewindow::focusTrack (*session, 1, true);
    markFocus();
    check (session->focused == 1 && session->recordTrack == armedBefore,
           "clicking a Music lane focuses it but does not arm it: there is no take that could land there");

    // Cleared so that the 0 below can come from nothing but this right-click; the left click had
    // left a 2 here.
    focusedLane = -1;
    lanes[0]->mouseDown (mouseEventAt (*lanes[0], { 120, 40 }, right));
    check (focusedLane == 0, "and a right-click asks for the focus first, so the spot-edit menu is about the lane it "
                             "opened over");

    bool selectAllAsked = false;

    for (auto& l : lanes)
        l->onSelectAll = [&selectAllAsked] { selectAllAsked = true; };

    lanes[0]->mouseDoubleClick (mouseEventAt (*lanes[0], { 250, 40 }, left, 2));
    check (selectAllAsked, "double-clicking a lane asks for the whole of it");

    const auto folder = makeTempFolder ("lk-selall");
    auto writeSilence = [&] (int lane, int frames, const juce::String& name)
    {
        juce::AudioBuffer<float> silence (1, frames);
        silence.clear();
        const auto file = writeBuffer (folder, name, silence, 44100.0);
        session->track (lane).chapter.setSampleRate (44100.0);
        session->track (lane).chapter.channels = 1;
        layTake (session->track (lane).chapter, file, frames);
    };

    // Unequal lengths tell the two possible answers apart: 20000 frames on the focused lane
    // against 90000 on the longest.
    writeSilence (0, 20000, "short");
    writeSilence (2, 90000, "long");
    session->focused = juce::jlimit (0, session->trackCount() - 1, 0);
    lanewindow::selectWholeFocusedLane (*recorder);

    juce::int64 longest = 0;

    for (int i = 0; i < session->trackCount(); ++i)
        longest = std::max (longest, session->track (i).chapter.length());

    check (recorder->selectionEnd == session->track (0).chapter.length(),
           "Select All takes the focused lane's length (" + juce::String (recorder->selectionEnd)
               + "), not the longest lane's (" + juce::String (longest)
               + ") -- every edit acts on the focused lane, so selecting past the end of it was selecting nothing");

    folder.deleteRecursively();

    while (! lanes.empty())
        lanes.pop_back();

    recorder.reset();
    session.reset();
}

