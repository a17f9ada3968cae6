// The self-check's section "the ACX check knows about the sample rate".

#include "SelfTest.h"

#include "Export.h"
#include "Mastering.h"

// Grades one made-up measurement at several sample rates and checks the three answers of the
// verdict apart: levelsPass, ratePasses, and passes, which needs both. The levels stay the same
// throughout, so a change in the outcome can come from the rate alone.
void lk::SelfTest::acxCheckKnowsTheRate()
{
    heading ("the ACX check knows about the sample rate");

    AcxResult inLimits;
    inLimits.rms = -20.0;
    inLimits.peak = -4.0;
    inLimits.floor = -65.0;
    inLimits.seconds = 600.0;

    // The lambda holds its own const copy of the measurement, so each call copies it once more
    // before setting the rate, and no check can disturb the next.
    auto at = [inLimits] (double rate)
    {
        auto r = inLimits;
        r.sampleRate = rate;
        return acxVerdictOf (r);
    };

    check (at (44100.0).levelsPass, "a chapter inside all three levels passes those three");
    check (at (44100.0).passes, "and at 44.1 kHz it passes outright");
    check (at (48000.0).levelsPass, "the same chapter at 48 kHz still has the same levels");
    check (! at (48000.0).ratePasses, "but the rate is not one ACX takes");
    check (! at (48000.0).passes,
           "so it does NOT pass -- which is the whole point of checking the rate, because every other lamp is green");
    check (at (44099.9).ratePasses, "44099.9 is 44.1 kHz with rounding, and passes");
    check (! at (44000.0).ratePasses, "44000 is a different rate, and does not");
    check (! at (96000.0).ratePasses, "nor does 96000, high as it is");
    check (acxVerdictOf (AcxResult()).ratePasses,
           "an unmeasured result defaults to 44.1 rather than to a failure, so an empty chapter does not show a red "
           "lamp for a rate nobody has set yet");
}

