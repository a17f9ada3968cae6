// The self-check's section "the timer closes an abandoned panel by abandoning it".

#include "SelfTest.h"

//==============================================================================
// 54 the timer closes an abandoned panel by abandoning it (read from the source).
// The bar renders each Noise and Plosive click at once, so the tick has no render
// of its own to fire: a visit whose bar has gone is abandoned, never rendered.
void lk::SelfTest::timerAbandonsTheAbandonedPanel()
{
    heading ("the timer closes an abandoned panel by abandoning it");

    const auto file = sourceFile ("MainComponent.cpp");

    if (! file.existsAsFile())
    {
        sourceNotHere();
        return;
    }

    const auto text = file.loadFileAsString();
    const auto p = text.indexOf ("void MainComponent::timerCallback()");
    check (p >= 0, "the timer is where it was");

    if (p < 0)
        return;

    auto end = text.indexOf (p + 10, "\nvoid MainComponent::");
    const auto tick = text.substring (p, end < 0 ? text.length() : end);

    const auto count = [&tick] (const juce::String& snippet)
    {
        int n = 0;

        for (int at = tick.indexOf (snippet); at >= 0; at = tick.indexOf (at + snippet.length(), snippet))
            ++n;

        return n;
    };

    const auto abandons = count ("abandonPanelEdits()");
    const auto ends = count ("endPanelGesture()");
    const auto renders = count ("flushPendingRender()");
    const auto a = tick.indexOf ("abandonPanelEdits()");
    const auto r = tick.indexOf ("refreshButtons()");

    check (abandons == 1, "the timer closes an abandoned panel in exactly one place: " + juce::String (abandons) + " site(s)");
    check (ends == 0, "and never ends the visit the Apply way from there -- that is the panel's own exit, which is the only "
                      "thing that knows Apply was pressed: " + juce::String (ends) + " site(s)");
    check (renders == 0, "and fires no repair render: the bar renders each click at once, so a visit whose bar has gone "
                         "is abandoned, never rendered: " + juce::String (renders) + " site(s)");
    check (a >= 0 && r > a, "and the abandon runs early in the tick, before the buttons and menus are refreshed from it");
    check (tick.contains ("panelAbandoned (panelGesture,"), "guarded by panelAbandoned, which has its own truth table above");
}

