// The self-check's section "what the Effects menu offers, and when".

#include "SelfTest.h"

#include "Menus.h"

// 85
void lk::SelfTest::effectsMenuOffers()
{
    heading ("what the Effects menu offers, and when");

    // The order is idle, panel open, audio in reach, selection, anything raw. Five bare booleans
    // look alike at the call, so a swapped pair would still compile and quietly test another
    // state.
    const auto state = [] (bool idle, bool panel, bool audio, bool selection, bool raw)
    {
        MenuRules r;
        r.idle = idle;
        r.panelOpen = panel;
        r.audioInReach = audio;
        r.hasSel = selection;
        r.anyRaw = raw;
        return r;
    };

    const auto empty = state (true, false, false, false, false);
    check (empty.scan(), "Scan for plugins is available on an empty chapter -- it is how a narrator sets the program up, "
                         "and that happens before anything is recorded");
    check (empty.effect(), "and so are the effects themselves: a greyed plugin name explains nothing, and in Zor an empty "
                           "FOCUSED track greyed every one of them while a recording sat in view on the lane above. Apply "
                           "does the refusing, and says which lane it means");
    check (! empty.master() && ! empty.acxTest(),
           "while Master and the ACX test are not, because they act at once and have nothing to act on");
    check (! empty.repairs(), "nor the repairs, which act on a selection");

    // Only audio and raw differ from the empty state, so whatever becomes available here is down
    // to those two.
    const auto recorded = state (true, false, true, false, true);
    check (recorded.scan() && recorded.effect() && recorded.master() && recorded.acxTest(),
           "with a recording, all of those are available");
    check (! recorded.repairs(), "and the repairs still wait for a selection");
    check (state (true, false, true, true, true).repairs(), "which is what turns them on");

    // The recorded state with raw turned off, so the change in Master's answer can only come from
    // that flag.
    const auto mastered = state (true, false, true, false, false);
    check (! mastered.master(), "Master greys out when there is nothing raw left to master");
    check (mastered.acxTest() && mastered.effect(),
           "but testing and the effects do not depend on that -- a plugin is for fixing audio, mastered or not");

    // The focused lane is empty; the audio in reach is on another lane.
    check (state (true, false, true, false, true).effect(),
           "and an effect still opens when the focused lane is empty, which is the case that made every plugin look broken");

    // True only when all six rules refuse. fades() is asked nowhere else in this section.
    const auto nothing = [] (const MenuRules& r)
    {
        return ! r.scan() && ! r.effect() && ! r.master() && ! r.acxTest() && ! r.repairs() && ! r.fades();
    };

    // Audio, selection and raw are all on, so idle being false is the one reason left to refuse.
    check (nothing (state (false, false, true, true, true)), "nothing is offered while the transport is running");
    // Idle is true again here, which leaves the open panel as the only thing that can refuse.
    check (nothing (state (true, true, true, true, true)), "nor while a page or a plugin window is already open");
}

