// The self-check's section "two-button dialogs do what was clicked".

#include "SelfTest.h"

#include "Controls.h"

#include <functional>

// Checks that a raw dialog result leads to the action of the button that was clicked, for both
// numberings in the platform table. twoWayButton is tested first by itself, then answerTwoWay is
// driven with real sessions for open or cancel, and with counters for save or close. No dialog is
// shown; the raw index goes straight in.
void lk::SelfTest::twoButtonAnswers()
{
    heading ("two-button dialogs do what was clicked");

    struct Platform
    {
        const char* text;
        bool remapped;
        int first, second;
    };

    // Each row gives the raw result of the first and second button. With the remap a raw 1 must
    // read as button 0 and a raw 0 as button 1.
    static const Platform platforms[] = { { "macOS and Windows (the raw index)", false, 0, 1 },
                                          { "Linux (AlertWindow's remap)", true, 1, 0 } };

    for (const auto& platform : platforms)
    {
        const juce::String p (platform.text);
        check (twoWayButton (platform.first, platform.remapped) == 0, p + ": the first button reads as the first");
        check (twoWayButton (platform.second, platform.remapped) == 1, p + ": the second as the second");
    }

    const auto folder = makeTempFolder ("lk-twoway");
    const auto a = writeTone (folder, "a", 44100.0, 2.0, 0.2f, -1.0f, 300.0);
    const auto b = writeTone (folder, "b", 44100.0, 2.0, 0.2f, -1.0f, 500.0);
    const auto d = writeTone (folder, "d", 48000.0, 3.0, 0.3f, -1.0f, 1000.0);

    for (const auto& platform : platforms)
    {
        const juce::String p (platform.text);

        // A new session for each answer keeps an earlier open from hiding or causing a change in
        // the next one.
        for (const auto openIt : { true, false })
        {
            Session session;
            session.addTrack();
            dropOnto (session, 0, a, 0, folder);
            dropOnto (session, 1, b, 0, folder);
            session.focused = juce::jlimit (0, session.trackCount() - 1, 1);

            const auto one = fingerprint (session.track (0).chapter);
            const auto two = fingerprint (session.track (1).chapter);

            std::function<void()> onOpen = [&] { openInto (session, session.focused, d, folder); };
            // Cancel has no action, so an empty function is passed, and answerTwoWay must get
            // through that answer without calling it.
            answerTwoWay (openIt ? platform.first : platform.second, platform.remapped, onOpen, {});

            const auto changed = fingerprint (session.track (1).chapter) != two;
            check (changed == openIt, openIt ? p + ", \"Open it\": track two is replaced"
                                             : p + ", \"Cancel\": nothing happens, track two is as it was");
            check (fingerprint (session.track (0).chapter) == one, p + ": track one is untouched either way");
        }
    }

    for (const auto& platform : platforms)
    {
        const juce::String p (platform.text);
        int saves = 0, quits = 0;
        // Saving counts a quit as well, so "Save" must give 1 and 1, while running both callbacks
        // would give two quits.
        std::function<void()> onSave = [&] { ++saves; ++quits; };
        std::function<void()> onClose = [&] { ++quits; };

        answerTwoWay (platform.first, platform.remapped, onSave, onClose);
        check (saves == 1 && quits == 1, p + ", \"Save\": saves, then quits");

        saves = quits = 0;
        answerTwoWay (platform.second, platform.remapped, onSave, onClose);
        check (quits == 1 && saves == 0, p + ", \"Close\": quits without saving");
    }

    folder.deleteRecursively();
}

