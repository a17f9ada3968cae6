// The self-check's section "ripple or spot".

#include "SelfTest.h"

#include "TrackHead.h"

#include <memory>

// Checks which lanes close gaps and how the track strip shows that choice. The first half drives a
// Session through adding, removing and changing lanes and asks ripples() after each change; the
// second builds TrackHead objects of one size and compares their layouts. The session steps build
// on each other, so their order matters.
void lk::SelfTest::rippleOrSpot()
{
    heading ("ripple or spot");

    Session session;
    check (session.trackCount() == 1, "a session starts with one lane");
    check (session.track (0).ripples(),
           "and it ripples: an audiobook on one track with gaps left in it is dead air with nothing to fill it");

    // Spot is set first so that finding Ripple afterwards proves that the removal reset it.
    session.track (0).placement = Spot;
    session.addTrack();
    session.removeTrack (1, true);
    check (session.trackCount() == 1 && session.track (0).kind == Voice && session.track (0).placement == Ripple,
           "falling back to one lane puts it back to ripple rather than leaving a setting in force that the window no "
           "longer offers");

    session.addTrack();
    session.addTrack();
    check (session.track (0).kind == Voice, "with more than one lane, a Voice track has the choice");

    session.track (0).placement = Spot;
    check (! session.track (0).ripples(), "and set to spot it stops rippling, so a take stays where it was recorded");
    session.track (0).placement = Ripple;
    check (session.track (0).ripples(), "and back again");

    for (auto kind : { Music, SFX, Foley })
    {
        session.track (1).kind = kind;
        // The flag is set to Ripple on purpose: a false answer from ripples() can then come only
        // from the kind.
        session.track (1).placement = Ripple;
        const juce::String word (kind == Music ? "Music" : kind == SFX ? "SFX" : "Foley");
        check (! session.track (1).ripples(),
               word + " has no choice to make and never ripples, whatever the flag says: a door closing at nine seconds "
                      "belongs at nine seconds");
    }

    auto makeHead = [] (int number, int kind, bool choice, bool master)
    {
        auto head = std::make_unique<TrackHead> (number);
        // Equal bounds for every strip make the rectangles from layout() directly comparable.
        head->setBounds (0, 0, 96, 159);
        head->kind = kind;
        head->placement = Ripple;
        head->showPlacement = choice;
        head->canMaster = master;
        return head;
    };

    auto voice = makeHead (1, Voice, true, true);
    auto music = makeHead (2, Music, false, false);
    const auto v = voice->layout(), m = music->layout();
    check (v.showPlacement, "the Voice strip draws RIPPLE and SPOT");
    check (! m.showPlacement, "and the Music strip does not");
    check (v.showMaster && ! m.showMaster, "the LK square is on the Voice strip and not on the Music one");

    // Apart from its number, this strip differs from voice only in showPlacement, so a shifted
    // remove rectangle could be blamed on nothing else.
    auto plain = makeHead (3, Voice, false, true);
    check (plain->layout().remove == v.remove,
           "and DELETE is in the same place on a Voice strip whether or not the choice is being offered, so turning it "
           "on never moves the one destructive control out from under your hand");
    check (m.remove.getY() < v.remove.getY(),
           "a Music strip's sits higher, because it has no RECORD button above it -- the strip says what the lane can do");
}

