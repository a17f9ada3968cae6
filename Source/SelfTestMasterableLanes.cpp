// The self-check's section "which lanes can be mastered".

#include "SelfTest.h"

// Gives four lanes one kind each, then checks which may be mastered and that these are the lanes
// that can be recorded into. The last part checks that choosing a lane for mastering follows the
// same rule.
void lk::SelfTest::masterableLanes()
{
    heading ("which lanes can be mastered");

    Session session;

    // Tops the session up to four lanes however many it starts with; the indexes below depend on
    // it.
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

    // Compared lane by lane, so two sets of equal size but different members would still fail.
    for (int i = 0; i < session.trackCount(); ++i)
        sameSet = sameSet && canMaster (i) == canRecord (i);

    check (sameSet, "which is the same set as the lanes you can record into, and says the same thing: mastering is for a "
                    "microphone in a room");

    session.setSelectedForMastering (1);
    check (session.masteringTrack != 1, "choosing a Music lane for mastering is refused rather than allowed and then hidden");
    session.setSelectedForMastering (0);
    check (session.masteringTrack == 0, "and a Voice lane is accepted");
    // A negative index means no lane, and has to get past the check that refuses Music.
    session.setSelectedForMastering (-1);
    check (session.masteringTrack < 0, "and it can still be un-chosen");
}

