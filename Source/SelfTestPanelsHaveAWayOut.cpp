// The self-check's section "the panels can be got out of".

#include "SelfTest.h"

#include "EditBar.h"
#include "TrackPanels.h"

#include <memory>

// Builds the two panels without a window, finds the button that closes each one, and presses it by
// calling its handler. A counter stands in for the owner's callback, so the checks see whether the
// exit was taken exactly once. Each panel needs its size set before its layout means anything.
void lk::SelfTest::panelsHaveAWayOut()
{
    heading ("the panels can be got out of");

    {
        auto bar = std::make_unique<EditBar> (2.5, 0.0, true);
        bar->setBounds (bar->getX(), bar->getY(), 432, 220);

        juce::TextButton* apply = nullptr;

        for (auto* child : bar->getChildren())
        {
            if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == "Apply")
            {
                // Left null when no child matches, which fails the check below and skips the steps
                // that would use the pointer.
                apply = b;
                break;
            }
        }

        check (apply != nullptr, "the right-click panel has an Apply button");

        if (apply != nullptr)
        {
            const auto b = apply->getBounds();
            check (b.getY() > 160 && b.getBottom() <= 214, "along the bottom of the panel: " + b.toString());
            check (b.getWidth() > 216, "across it rather than tucked into a corner: " + juce::String (b.getWidth()) + " of " + "432");
            check (bar->getHeight() == 220,
                   "and the panel grew to make room for it rather than taking the dials' space: " + juce::String ("220") + " px");

            int done = 0;
            // The callback has to be in place before the click, since the count is the only trace
            // the click leaves here.
            bar->onDone = [&done] { ++done; };
            apply->onClick();
            check (done == 1, "pressing it takes the same exit the action buttons take, which is what finishes a repair "
                              "that is waiting to be rendered");
        }
    }

    Session session;
    session.addTrack();
    auto panel = std::make_unique<ImmersionPanel> (session);
    const auto size = ImmersionPanel::wantedSize (session.trackCount());
    panel->setBounds (panel->getX(), panel->getY(), size.first, size.second);

    juce::TextButton* ok = nullptr;

    // The ok == nullptr test keeps the first match while the loop runs on through the remaining
    // children.
    for (auto* child : panel->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && ok == nullptr && b->getButtonText() == "OK")
            ok = b;

    check (ok != nullptr, "the Immersion panel has its OK button");

    if (ok != nullptr)
    {
        int closes = 0;
        panel->onClose = [&closes] { ++closes; };
        ok->onClick();
        check (closes == 1, "and it asks the window to close the panel");
    }

    panel.reset();
}

