// The self-check's section "the box before a drop outside the lanes says what is true".

#include "SelfTest.h"

#include "MainComponent.h"

//==============================================================================
// 61 the box before a drop outside the lanes says what is true
void lk::SelfTest::outsideDropBox()
{
    heading ("the box before a drop outside the lanes says what is true");

    const auto m = MainComponent::outsideDropMessage ("W_allthisforwhat.wav", 3, "Voice", false);
    const auto k = MainComponent::outsideDropMessage ("W_allthisforwhat.wav", 3, "Voice", true);
    const auto named = m.fromFirstOccurrenceOf ("working in: ", false, false).upToFirstOccurrenceOf (".\n", false, false);

    check (m.contains ("track 3 (Voice)"), "it names the lane it will replace: \"" + named + "\"");
    check (m.contains ("The other tracks stay"), "it says the other tracks stay");
    check (m.contains ("Undo puts track 3 back"), "it says Undo puts the lane back");
    check (m.contains ("did not land on a track"),
           "it says the file did not land on a track -- true for a drop on a header, which is not the waveform");
    check (! m.contains ("closes everything") && ! m.contains ("outside the tracks"),
           "and it no longer says it closes everything, which it never did");
    check (k.contains ("converted to match") && ! m.contains ("converted"),
           "it mentions converting only when the file will be converted");
}

