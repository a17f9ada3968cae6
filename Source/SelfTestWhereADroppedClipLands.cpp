// The self-check's section "where a dropped clip lands".

#include "SelfTest.h"

#include "WaveView.h"

#include <memory>
#include <vector>

void lk::SelfTest::whereADroppedClipLands()
{
    heading ("where a dropped clip lands");

    auto session = std::make_unique<Session>();
    setEveryLane (*session, 44100.0, 1);

    // A new session already has one track, so this adds two. It relies on maxTracks being at least
    // three, since addTrack adds nothing at the limit.
    while (session->trackCount() < 3)
        session->addTrack();

    auto recorder = std::make_unique<Recorder> (*session);
    TimelineView timeline { 0, 512.0 };

    auto root = std::make_unique<juce::Component>();
    root->setBounds (0, 0, 900, 400);
    auto viewport = std::make_unique<juce::Viewport>();
    // The top 100 pixels of the root stay free as a header, and 300 of the holder's 480 pixels
    // show, so there is something to scroll.
    viewport->setBounds (0, 100, 900, 300);
    root->addAndMakeVisible (*viewport);
    auto holder = std::make_unique<juce::Component>();
    holder->setSize (900, 480);
    // Passing false leaves ownership of the holder with the unique_ptr here.
    viewport->setViewedComponent (holder.get(), false);

    std::vector<std::unique_ptr<WaveView>> lanes;
    std::vector<const juce::Component*> laneList;

    for (int i = 0; i < 3; ++i)
    {
        lanes.push_back (std::make_unique<WaveView> (session->track (i).chapter, *recorder, timeline));
        lanes.back()->setBounds (0, 160 * i, 900, 160);
        holder->addAndMakeVisible (*lanes.back());
        laneList.push_back (lanes.back().get());
    }

    auto lookup = [&] (juce::Point<int> p) { return lanewindow::laneUnder (*root, p, *viewport, laneList); };

    // The fault: lane bounds in their parent compared with window coordinates as they are.
    auto naive = [&] (juce::Point<int> p)
    {
        for (size_t i = 0; i < lanes.size(); ++i)
            if (lanes[i]->getBounds().contains (p))
                return (int) i;

        return -1;
    };

    // 280 less the 100 of the header is 180 in the holder, inside the second lane's 160 to 319.
    const auto first = lookup ({ 400, 280 });
    check (first == 1, "a drop over the second lane finds the second lane: " + juce::String (first));

    viewport->setViewPosition (0, 160);
    // 120 - 100 + 160 scrolled is 180 again.
    const auto scrolled = lookup ({ 400, 120 });
    check (scrolled == 1, "scrolled down by one lane, a drop near the top of the viewport belongs to the second lane: "
                              + juce::String (scrolled));
    // Taken as it is, 120 falls within 0 to 159, the first lane.
    const auto wrong = naive ({ 400, 120 });
    check (wrong != 1, "where comparing window coordinates against lane coordinates hands it to the wrong lane, which "
                       "is the bug: " + juce::String (wrong));
    // 280 - 100 + 160 = 340, inside the third lane's 320 to 479.
    const auto further = lookup ({ 400, 280 });
    check (further == 2, "and one lane further down is the third: " + juce::String (further));
    // With offset and scroll applied, 50 would become 110 and look like the first lane, so the
    // viewport's own area has to be tested as well.
    check (lookup ({ 400, 50 }) == -1, "a drop on the header above the tracks belongs to no lane, and opens as a chapter "
                                       "rather than landing somewhere arbitrary");

    const auto sample = lanewindow::sampleUnder (*lanes[1], *root, { 400, 120 });
    check (sample > 0, "a drop part-way along a lane lands part-way along it: " + juce::String (sample) + " samples in");

    for (auto& l : lanes)
        holder->removeChildComponent (l.get());

    // The lanes were built on the recorder and the session's chapters, so they go first; the
    // viewport lets go of the holder before the holder is destroyed.
    lanes.clear();
    viewport->setViewedComponent (nullptr, false);
    holder.reset();
    viewport.reset();
    root.reset();
    recorder.reset();
    session.reset();
}

