// The panels without a display: the ACX verdict and its cards, the strip's and
// the export panel's settings mapping, the export panel's faces, the edit bar's
// texts, wheel steps and geometry, and the device panel's rules.

#include <gtest/gtest.h>

#include "DevicePanel.h"
#include "EditBar.h"
#include "ExportPanel.h"
#include "StripPanel.h"

namespace
{

//==============================================================================
// The verdict

/** A 44.1 kHz file that passes everything, with a head and a tail measured. */
lk::AcxResult passing()
{
    // The sample rate is not set here, so a case that leaves it alone relies on the default of
    // AcxResult counting as 44.1 kHz.
    lk::AcxResult r;
    r.rms = -19.4;
    r.peak = -3.5;
    r.floor = -62.0;
    r.seconds = 60.0;
    r.head = 0.75;
    r.tail = 3.5;
    r.edgesMeasured = true;
    // Both edges sit 10 dB inside their limits of -60 for the floor and -50 for the peak, so a
    // case that changes one edge value fails on that value alone.
    r.headFloor = r.tailFloor = -70.0;
    r.headPeak = r.tailPeak = -60.0;
    return r;
}

// Each case changes a passing result and names the one headline it must give. Taken together they
// fix the order of the checks: the sample rate, the head's length, the tail's length, noise in the
// edges, then RMS, peak and floor. Where several things are wrong, the earliest in that order is
// reported.
TEST (ExportVerdict, firstMatchWinsWithInclusiveBoundsAndTheHeadAndTailTolerances)
{
    struct Case
    {
        const char* what;
        // Edits a fresh passing result in place, so a case states no more than its difference from
        // a file that passes.
        std::function<void (lk::AcxResult&)> change;
        const char* verdict;
    };

    // The lengths have 0.05 s of slack beyond what the text says: 0.45 and 1.05 pass for the head,
    // 0.95 and 5.05 for the tail, while 0.40, 1.06, 0.94 and 5.06 fail. The levels have none, so
    // -23.01 fails where -23.0 passes. With edgesMeasured false the head and tail are ignored,
    // even with a head floor of -20; with it true, a length of 0 s is a failure.
    const Case cases[] = {
        { "everything passes", [] (lk::AcxResult&) {}, "Meets ACX specifications" },
        { "RMS exactly -23", [] (lk::AcxResult& r) { r.rms = -23.0; }, "Meets ACX specifications" },
        { "RMS exactly -18", [] (lk::AcxResult& r) { r.rms = -18.0; }, "Meets ACX specifications" },
        { "peak exactly -3", [] (lk::AcxResult& r) { r.peak = -3.0; }, "Meets ACX specifications" },
        { "floor exactly -60", [] (lk::AcxResult& r) { r.floor = -60.0; }, "Meets ACX specifications" },
        { "edges exactly at -60 and -50", [] (lk::AcxResult& r) { r.headFloor = r.tailFloor = -60.0; r.headPeak = r.tailPeak = -50.0; },
          "Meets ACX specifications" },
        { "head at the tolerances", [] (lk::AcxResult& r) { r.head = 0.45; r.tail = 5.05; }, "Meets ACX specifications" },
        { "head and tail at the other tolerances", [] (lk::AcxResult& r) { r.head = 1.05; r.tail = 0.95; }, "Meets ACX specifications" },
        { "no head or tail measured", [] (lk::AcxResult& r) { r.edgesMeasured = false; r.head = r.tail = 0.0; r.headFloor = -20.0; },
          "Meets ACX specifications" },
        { "a head and a tail measured at 0 s", [] (lk::AcxResult& r) { r.head = r.tail = 0.0; r.headFloor = r.tailFloor = -200.0; },
          "The head is 0.00 s; ACX wants 0.5 to 1" },
        { "RMS just below -23", [] (lk::AcxResult& r) { r.rms = -23.01; }, "Does not meet ACX specifications" },
        { "peak just above -3", [] (lk::AcxResult& r) { r.peak = -2.99; }, "Does not meet ACX specifications" },
        { "floor just above -60", [] (lk::AcxResult& r) { r.floor = -59.99; }, "Does not meet ACX specifications" },
        { "a short head", [] (lk::AcxResult& r) { r.head = 0.40; }, "The head is 0.40 s; ACX wants 0.5 to 1" },
        { "a long head", [] (lk::AcxResult& r) { r.head = 1.06; }, "The head is 1.06 s; ACX wants 0.5 to 1" },
        { "a short tail", [] (lk::AcxResult& r) { r.tail = 0.94; }, "The tail is 0.94 s; ACX wants 1 to 5" },
        { "a long tail", [] (lk::AcxResult& r) { r.tail = 5.06; }, "The tail is 5.06 s; ACX wants 1 to 5" },
        { "only a tail measured, and short", [] (lk::AcxResult& r) { r.head = 0.0; r.tail = 0.5; },
          "The head is 0.00 s; ACX wants 0.5 to 1" },
        { "the head's verdict comes before failing levels", [] (lk::AcxResult& r) { r.head = 0.2; r.rms = -30.0; },
          "The head is 0.20 s; ACX wants 0.5 to 1" },
        { "a noise in the head", [] (lk::AcxResult& r) { r.headFloor = -59.9; }, "There is something in the head or the tail" },
        { "a click in the tail", [] (lk::AcxResult& r) { r.tailPeak = -49.9; }, "There is something in the head or the tail" },
        { "good edges and failing levels", [] (lk::AcxResult& r) { r.rms = -17.0; }, "Does not meet ACX specifications" },
        { "48 kHz, whatever its levels", [] (lk::AcxResult& r) { r.sampleRate = 48000.0; }, "48 kHz master -- not an ACX file" },
        { "44101 Hz is not 44.1 kHz", [] (lk::AcxResult& r) { r.sampleRate = 44101.0; }, "48 kHz master -- not an ACX file" },
        { "44100.5 Hz still is", [] (lk::AcxResult& r) { r.sampleRate = 44100.5; }, "Meets ACX specifications" },
    };

    for (const auto& c : cases)
    {
        // Built anew for each case, since changes left over from an earlier one would decide the
        // later verdicts.
        auto r = passing();
        c.change (r);
        EXPECT_EQ (lk::acxVerdict (r), juce::String (c.verdict)) << c.what;
    }
}

// The fourth card depends on edgesMeasured and not on the lengths: zero lengths give three cards
// when nothing was measured and four when the measurement found 0 s.
TEST (ExportVerdict, threeCardsWithoutAHeadOrTailAndTheEdgeCardShowsTheLouderEdge)
{
    auto r = passing();
    r.edgesMeasured = false;
    r.head = r.tail = 0.0;
    EXPECT_EQ (lk::acxCards (r).size(), 3u);

    r.edgesMeasured = true; // measured, and found to be 0 s
    EXPECT_EQ (lk::acxCards (r).size(), 4u);

    // Starts again from good lengths, because the zero head and tail set above would fail the edge
    // card for a reason this part does not test.
    r = passing();
    // Both floors are within the limit of -60, and the tail's is the louder, so the card has to
    // show -61 and still pass. Showing the head's value or an average would fail the check further
    // down.
    r.headFloor = -65.0;
    r.tailFloor = -61.0;
    // RMS sits exactly on its upper bound and must pass, while the peak of -2.9 is just over -3
    // and must fail, so the cards are seen to judge independently.
    r.rms = -18.0;
    r.peak = -2.9;
    const auto cards = lk::acxCards (r);
    // Stops the test if the count is wrong, as the loop and the checks on cards[3] index without a
    // bounds check.
    ASSERT_EQ (cards.size(), 4u);

    const char* labels[] = { "RMS", "PEAK", "NOISE FLOOR", "HEAD / TAIL" };
    const bool passes[] = { true, false, true, true };

    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (cards[i].label, juce::String (labels[i]));
        EXPECT_EQ (cards[i].passes, passes[i]) << labels[i];
    }

    EXPECT_DOUBLE_EQ (cards[3].value, -61.0);

    // The floors stay at -65 and -61, so the value the card shows is still within its limit. It
    // has to fail on the peak of -49, which is over -50, meaning the card judges more than the
    // number it displays.
    r.tailPeak = -49.0;
    EXPECT_FALSE (lk::acxCards (r)[3].passes) << "a click in the tail fails the edge card";
}

// Guards against the card and the headline applying different rules. No case touches RMS, peak,
// floor or sample rate, so the headline can fail here for nothing but an edge, and the two results
// can be compared directly.
TEST (ExportVerdict, theEdgeCardJudgesTheHeadAndTailAsTheHeadlineDoes)
{
    struct Case
    {
        const char* what;
        std::function<void (lk::AcxResult&)> change;
        bool passes;
    };

    // A head of 0 s comes with levels of -200, which pass the noise limits easily; the card must
    // fail on the length. The tolerance case uses 1.05 and 0.95, the same slack that the verdict
    // allows.
    const Case cases[] = {
        { "a good head and tail", [] (lk::AcxResult&) {}, true },
        { "no head at all", [] (lk::AcxResult& r) { r.head = 0.0; r.headFloor = r.headPeak = -200.0; }, false },
        { "no head and no tail", [] (lk::AcxResult& r) { r.head = r.tail = 0.0; r.headFloor = r.tailFloor = r.headPeak = r.tailPeak = -200.0; }, false },
        { "a short head", [] (lk::AcxResult& r) { r.head = 0.40; }, false },
        { "a long tail", [] (lk::AcxResult& r) { r.tail = 5.06; }, false },
        { "lengths at the tolerances", [] (lk::AcxResult& r) { r.head = 1.05; r.tail = 0.95; }, true },
        { "a noise in the head", [] (lk::AcxResult& r) { r.headFloor = -59.9; }, false },
    };

    for (const auto& c : cases)
    {
        auto r = passing();
        c.change (r);
        const auto cards = lk::acxCards (r);
        ASSERT_EQ (cards.size(), 4u) << c.what;
        EXPECT_EQ (cards[3].passes, c.passes) << c.what;
        // Holds just because the levels pass in each case. A case added here with, say, a bad RMS
        // would fail the headline but not the edge card, and this line would break.
        EXPECT_EQ (cards[3].passes, lk::acxVerdict (r) == "Meets ACX specifications") << c.what << ": the card and the headline agree";
    }
}

//==============================================================================
// The export panel

TEST (ExportPanel, storedSettingsOpenOnTheirChoicesAndReadBack)
{
    // Each row gives the stored settings first, then what the panel must show for them. The same
    // row also predicts what readInto writes back, since that comes from what is shown.
    struct Case
    {
        // Out-of-range formats are held to the five choices: 7 opens on index 4 and -1 on index 0.
        int format;
        // Mono is index 0 of the channels chooser, and stereo index 1.
        bool mono;
        // The rate chooser has two positions, and a stored rate goes to 48 kHz when it is above
        // 46000: 46000.0 opens on index 0, 46000.1 on index 1.
        double rate, head, tail;
        int shownFormat, shownChannels, shownRate;
        // The lamp is lit if either stored length is above zero. A head of 0.3 with a tail of 0
        // lights it, and so does a head of 0 with a tail of 2.0.
        bool lit;
        // Lengths are held to 0.5 to 1.0 for the head and 1.0 to 5.0 for the tail, so 1.4 and 9.0
        // show as 1.0 and 5.0.
        double headShown, tailShown;
    };

    // The knobs show the stored lengths held to their ranges: an export with the lamp
    // dark (0 and 0) reopens dark at 0.5 and 1.0, not at the knobs' defaults.
    const Case cases[] = {
        { 2, true, 44100.0, 0.75, 3.5, 2, 0, 0, true, 0.75, 3.5 },
        { 7, false, 48000.0, 0.0, 0.0, 4, 1, 1, false, 0.5, 1.0 },
        { -1, true, 46000.0, 0.3, 0.0, 0, 0, 0, true, 0.5, 1.0 },
        { 0, true, 46000.1, 0.0, 2.0, 0, 0, 1, true, 0.5, 2.0 },
        { 3, true, 44100.0, 1.4, 9.0, 3, 0, 0, true, 1.0, 5.0 },
    };

    for (const auto& c : cases)
    {
        lk::ExportPanel panel;
        lk::ExportSettings s;
        s.format = c.format;
        s.mono = c.mono;
        s.exportRate = c.rate;
        s.head = c.head;
        s.tail = c.tail;
        panel.setSettings (s);

        EXPECT_EQ (panel.formatChooser->selected, c.shownFormat) << c.format;
        EXPECT_EQ (panel.channelsChooser->selected, c.shownChannels);
        EXPECT_EQ (panel.rateChooser->selected, c.shownRate) << c.rate;
        EXPECT_EQ (panel.headTail->on, c.lit);
        // A dark lamp dims the knob to 0.4 but leaves its value in place, which the next two
        // checks rely on.
        EXPECT_FLOAT_EQ (panel.headKnob->getAlpha(), c.lit ? 1.0f : 0.4f);
        EXPECT_DOUBLE_EQ (panel.headKnob->value, c.headShown);
        EXPECT_DOUBLE_EQ (panel.tailKnob->value, c.tailShown);

        // A separate object receives the read, so the values compared below come from the panel
        // and not from what was stored.
        lk::ExportSettings back;
        panel.readInto (back);
        EXPECT_EQ (back.format, c.shownFormat);
        EXPECT_EQ (back.mono, c.mono);
        // An in-between rate does not survive the round trip: 46000.1 is read back as 48000 and
        // 46000.0 as 44100.
        EXPECT_DOUBLE_EQ (back.exportRate, c.shownRate == 1 ? 48000.0 : 44100.0);
        // A dark lamp reads back as 0 whatever the knob shows, so storing the result opens the
        // panel dark again. A lit one gives the held value: a stored head of 0.3 comes back as
        // 0.5.
        EXPECT_DOUBLE_EQ (back.head, c.lit ? c.headShown : 0.0);
        EXPECT_DOUBLE_EQ (back.tail, c.lit ? c.tailShown : 0.0);
    }
}

// fileName works from the chooser's current selection each time it is called; no settings are
// stored and no callback runs between the changes.
TEST (ExportPanel, theHeaderNamesTheFileWithTheFormatsExtension)
{
    lk::ExportPanel panel;
    panel.title = "Chapter 7";
    // Indexed by format: the first two choices are WAV and the other three MP3.
    const char* extensions[] = { ".wav", ".wav", ".mp3", ".mp3", ".mp3" };

    for (int f = 0; f < 5; ++f)
    {
        panel.formatChooser->selected = f;
        EXPECT_EQ (panel.fileName(), "Chapter 7" + juce::String (extensions[f]));
    }
}

// Walks one panel through its faces in the order options, running, options with an error, running,
// options after a stop, done. The order matters, because each step checks that what the previous
// face showed or stored has been undone.
TEST (ExportPanel, eachFaceShowsItsOwnControlsAndAFailureGoesBackToTheOptions)
{
    lk::ExportPanel panel;
    // A size is needed before the bounds checks below, as the buttons get their places from the
    // panel's width and height.
    panel.setSize (1280, 168);

    // Counts the direct children whose own visible flag is set. That flag does not depend on the
    // panel being on screen, so no window is needed.
    auto visibleChildren = [&panel]
    {
        int n = 0;

        for (auto* c : panel.getChildren())
            n += c->isVisible() ? 1 : 0;

        return n;
    };

    // A new panel is already on its options face, without a call to showOptions.
    EXPECT_TRUE (panel.exportButton.isVisible() && panel.cancelButton.isVisible() && ! panel.okButton.isVisible());
    EXPECT_TRUE (panel.formatChooser->isVisible() && panel.headTail->isVisible());

    panel.showRunning ("Exporting");
    EXPECT_TRUE (panel.running && ! panel.done);
    // The count catches a control that was forgotten when hiding; the next line says which child
    // may remain.
    EXPECT_EQ (visibleChildren(), 1) << "nothing but the progress and the sample rate while running";
    EXPECT_TRUE (panel.rateChooser->isVisible());

    panel.showOptions ("Could not write to /nowhere.");
    EXPECT_FALSE (panel.running || panel.done);
    EXPECT_TRUE (panel.exportButton.isVisible() && panel.cancelButton.isVisible() && ! panel.okButton.isVisible());
    EXPECT_TRUE (panel.formatChooser->isVisible() && panel.channelsChooser->isVisible() && panel.rateChooser->isVisible()
                 && panel.headTail->isVisible());
    // The message passed to showOptions is kept as the failure, unlike "Stopped." further down,
    // which leaves the failure empty.
    EXPECT_EQ (panel.failure, "Could not write to /nowhere.");
    EXPECT_FALSE (panel.exportButton.getBounds().isEmpty()) << "laid out again, so it can be pressed";

    int exports = 0;
    panel.onExport = [&exports] { ++exports; };
    // Calls the handler directly, so it runs at once and needs no message loop. It also shows that
    // the button still leads to onExport, which was assigned after the panel was built.
    panel.exportButton.onClick();
    EXPECT_EQ (exports, 1);

    panel.showRunning ("Exporting");
    EXPECT_TRUE (panel.failure.isEmpty()) << "a new export clears the old error";
    panel.showOptions ("Stopped.");
    EXPECT_TRUE (panel.failure.isEmpty()) << "a stop is not an error";

    auto r = passing();
    // Called straight from the options face: showDone does not need showRunning to have come
    // first.
    panel.showDone (r, "/tmp/Chapter 7.mp3");
    EXPECT_TRUE (panel.done && ! panel.running);
    EXPECT_TRUE (panel.okButton.isVisible() && ! panel.exportButton.isVisible() && ! panel.cancelButton.isVisible());
    EXPECT_FALSE (panel.formatChooser->isVisible() || panel.headTail->isVisible() || panel.rateChooser->isVisible())
        << "the verdict's cards take the body";
    // The body is what remains of 168 px under a 32 px header and above a 12 px margin, that is
    // 124 px. A 40 px button centred in it starts at 32 + 42 = 74, and its right edge, 1164 + 96,
    // is 20 px from the panel's.
    EXPECT_EQ (panel.okButton.getBounds(), juce::Rectangle<int> (1164, 32 + (168 - 32 - 12 - 40) / 2, 96, 40));
}

TEST (ExportPanel, theOptionsAreLaidOutAroundTheButtons)
{
    lk::ExportPanel panel;
    panel.setSize (1280, 168);
    // The two rows of choosers with their gap, 46 + 8 + 46, make a block of 100 px. Centred in the
    // 124 px body it starts at 32 + 12 = 44.
    const auto top = 32 + (168 - 32 - 12 - 100) / 2;

    EXPECT_EQ (panel.exportButton.getBounds(), juce::Rectangle<int> (1164, 32 + (124 - 40) / 2, 96, 40));
    // Placed from the right: its edge at 1068 + 88 = 1156 leaves 8 px before the Export button.
    EXPECT_EQ (panel.cancelButton.getBounds(), juce::Rectangle<int> (1068, 32 + (124 - 40) / 2, 88, 40));
    EXPECT_EQ (panel.formatChooser->getBounds(), juce::Rectangle<int> (20, top, 330, 46));
    EXPECT_EQ (panel.channelsChooser->getBounds(), juce::Rectangle<int> (20, top + 54, 132, 46));
    // Starts 10 px after the channels chooser, whose right edge is at 20 + 132 = 152.
    EXPECT_EQ (panel.rateChooser->getBounds(), juce::Rectangle<int> (162, top + 54, 144, 46));
    // Takes the full height of the body instead of being centred with the choosers.
    EXPECT_EQ (panel.headTail->getBounds(), juce::Rectangle<int> (366, 32, 250, 124));
}

/** The panel painted into an image of its own size. */
juce::Image painted (juce::Component& c)
{
    // Cleared on creation, so a pixel that nothing paints reads as transparent black and not as
    // leftover memory.
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    // Draws the component with its children straight into the image, so no window or display is
    // needed. The false keeps the component's own alpha in effect.
    c.paintEntireComponent (g, false);
    return image;
}

bool near (juce::Colour a, juce::Colour b)
{
    // Adds up the differences of the three colour channels and leaves alpha out. Being 7 off in
    // each gives 21 and counts as near; 8 off in each gives 24 and does not. The channels are
    // widened to int before subtracting, so a negative difference is handled properly.
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue()) < 24;
}

TEST (ExportPanel, aSliverOfProgressUnderFourPixelsDrawsNoFill)
{
    lk::ExportPanel panel;
    panel.setSize (1000, 168);
    panel.showRunning ("Exporting");

    // Along the middle of the track: the accent shows only once the fill is over 4 px.
    auto accentPixels = [&panel] (double progress)
    {
        // Set directly, as the next paint reads it; the panel must already be on its running face
        // for the bar to be drawn.
        panel.progress = progress;
        const auto image = painted (panel);
        int n = 0;

        // Looks at the first 40 px of the track. That is enough for the longest fill tried, 28.8
        // px, and leaves some empty track in view.
        for (int x = 20; x < 60; ++x)
            n += image.getPixelAt (x, 53).getRed() > 150 ? 1 : 0;

        return n;
    };

    EXPECT_EQ (accentPixels (0.004), 0) << "3.84 px is not more than 4";
    EXPECT_GT (accentPixels (0.006), 0) << "5.76 px is";
    // Asks for more than 20 of the 28.8 px, leaving room for the ends of the fill, where a pixel
    // may be only partly covered.
    EXPECT_GT (accentPixels (0.03), 20);
}

TEST (ExportPanel, aFailingCardIsRedAt44kAndDimAt48k)
{
    // The RMS card's dot: the first card, 14 px into it, centred in its inner area.
    auto rmsDot = [] (double rate, double rms)
    {
        lk::ExportPanel panel;
        panel.setSize (1000, 168);
        auto r = passing();
        r.sampleRate = rate;
        r.rms = rms;
        panel.showDone (r, "/tmp/x.wav");
        // The height works out as 56 + 92 / 2 = 102. The x and y both follow the layout of the
        // cards, so moving the cards means moving this point.
        return painted (panel).getPixelAt (39, 56 + (168 - 76) / 2);
    };

    // An RMS of -19 is inside -23 to -18 and -25 is outside, so each rate is tried with one pass
    // and one failure. A pass is green at both rates; at 48 kHz a failure is dim and not red,
    // since the ACX limits do not apply to such a file.
    EXPECT_TRUE (near (rmsDot (44100.0, -19.0), lk::pal().good));
    EXPECT_TRUE (near (rmsDot (44100.0, -25.0), lk::pal().bad));
    EXPECT_TRUE (near (rmsDot (48000.0, -25.0), lk::pal().dim));
    EXPECT_TRUE (near (rmsDot (48000.0, -19.0), lk::pal().good));
}

//==============================================================================
// The mastering strip

TEST (StripPanel, aFreshStripShowsTheChainAsBuilt)
{
    lk::StripPanel strip;
    // In the order of strip.modules. The dark ones, at 0 and 4, are the roll-off and the de-esser.
    const bool lit[] = { false, true, true, true, false, true, true, true };

    // The loop below indexes eight modules, so a shorter list has to stop the test here.
    ASSERT_EQ (strip.modules.size(), 8u);
    ASSERT_EQ (strip.knobs.size(), 10u);

    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ (strip.modules[i]->on, lit[i]) << strip.modules[i]->title;

    EXPECT_EQ (strip.rollHzKnob->valueText(), "80 Hz");
    EXPECT_EQ (strip.cAmtKnob->valueText(), "Light");
    // The compressor's knob holds an index and not an amount. Index 1 reads "Light"; the ends, 0
    // and 3, are "Gentle" and "Heavy".
    EXPECT_DOUBLE_EQ (strip.cAmtKnob->defaultValue, 1.0);
    // The de-esser starts dark, so its knob is dimmed from the start and not just after a click.
    EXPECT_FLOAT_EQ (strip.deessHzKnob->getAlpha(), 0.4f);

    lk::MasterSettings read;
    // Filled with values that differ from the defaults, so the checks pass only if readInto really
    // overwrites them.
    read.roll = true;
    read.cAmt = 3;
    strip.readInto (read);
    const auto d = lk::StripPanel::defaults();
    EXPECT_EQ (read.roll, d.roll);
    EXPECT_EQ (read.cAmt, d.cAmt);
    EXPECT_DOUBLE_EQ (read.rollHz, 80.0);
    EXPECT_DOUBLE_EQ (read.target, -20.5);
}

TEST (StripPanel, theHeadersHintStopsShortOfTheListeningStatusInANarrowWindow)
{
    // At the narrowest window the hint is longer than the room left of the status (whose
    // dot begins 272 px from the right edge): nothing of it may reach the gap before the dot.
    lk::StripPanel strip;
    // The dot's left edge falls at 560 - 272 = 288 here, so the gap examined below is x 278 to
    // 287.
    strip.setSize (560, 168);
    const auto image = strip.createComponentSnapshot (strip.getLocalBounds(), false);
    const auto dotX = 560 - 272;
    int drawnInGap = 0;

    // Covers the 32 px header, the band in which the hint and the status are drawn.
    for (int y = 0; y < 32; ++y)
    {
        // Background is sampled again on every row, near the left edge, so a header whose shade
        // changes from top to bottom is not mistaken for text.
        const auto ground = image.getPixelAt (4, y);

        for (int x = dotX - 10; x < dotX; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // Sums the red and green differences and ignores small ones up to 30, so slight
            // shading does not count as drawing while the hint's text would.
            if (std::abs (c.getGreen() - ground.getGreen()) + std::abs (c.getRed() - ground.getRed()) > 30)
                ++drawnInGap;
        }
    }

    EXPECT_EQ (drawnInGap, 0);
}

// Every case sets one value at or past an edge, then checks what the knob displays. The lamps and
// the dimming are checked in each round too, because setSettings has to bring those along without
// announcing a change.
TEST (StripPanel, setSettingsClampsAtTheEdgesAndCallsNothing)
{
    struct Case
    {
        std::function<void (lk::MasterSettings&)> change;
        // Takes the panel as const: it reads what is displayed and cannot alter it.
        std::function<juce::String (const lk::StripPanel&)> shown;
        const char* expected;
    };

    // The roll-off moves in steps of 20 Hz and a value halfway goes up, so 69.9 becomes 60 and
    // 70.0 becomes 80. The others are held to the nearest end of their range: compressor 7 to the
    // last index, target -40 to -30, ceiling 3 to 0, de-esser 12000 to 10000 Hz, and dcAmt 0 to 1.
    const Case cases[] = {
        { [] (lk::MasterSettings& s) { s.rollHz = 69.9; }, [] (const lk::StripPanel& p) { return p.rollHzKnob->valueText(); }, "60 Hz" },
        { [] (lk::MasterSettings& s) { s.rollHz = 70.0; }, [] (const lk::StripPanel& p) { return p.rollHzKnob->valueText(); }, "80 Hz" },
        { [] (lk::MasterSettings& s) { s.cAmt = 7; }, [] (const lk::StripPanel& p) { return p.cAmtKnob->valueText(); }, "Heavy" },
        { [] (lk::MasterSettings& s) { s.cAmt = -1; }, [] (const lk::StripPanel& p) { return p.cAmtKnob->valueText(); }, "Gentle" },
        { [] (lk::MasterSettings& s) { s.target = -40.0; }, [] (const lk::StripPanel& p) { return p.targetKnob->valueText(); }, "-30.0 dB" },
        { [] (lk::MasterSettings& s) { s.ceiling = 3.0; }, [] (const lk::StripPanel& p) { return p.ceilingKnob->valueText(); }, "0.0 dB" },
        { [] (lk::MasterSettings& s) { s.deessHz = 12000.0; }, [] (const lk::StripPanel& p) { return p.deessHzKnob->valueText(); }, "10000 Hz" },
        { [] (lk::MasterSettings& s) { s.dcAmt = 0.0; }, [] (const lk::StripPanel& p) { return p.dcAmtKnob->valueText(); }, "1.0" },
    };

    for (const auto& c : cases)
    {
        lk::StripPanel strip;
        int calls = 0;
        // Attached before setSettings, so a call made from inside it would be counted.
        strip.onChange = [&calls] { ++calls; };

        auto s = lk::StripPanel::defaults();
        // These three switches are set opposite to their defaults, so the lamp and alpha checks
        // below cannot pass on a panel that ignored the settings.
        s.roll = s.deess = true;
        s.lim = false;
        c.change (s);
        strip.setSettings (s);

        EXPECT_EQ (c.shown (strip), juce::String (c.expected));
        EXPECT_TRUE (strip.rollOffModule->on && strip.deEsserModule->on && ! strip.limiterModule->on);
        // The limiter is dark, so its ceiling knob is dimmed even in the case that sets the
        // ceiling, while the lit de-esser's knob is at full strength.
        EXPECT_FLOAT_EQ (strip.ceilingKnob->getAlpha(), 0.4f);
        EXPECT_FLOAT_EQ (strip.deessAmtKnob->getAlpha(), 1.0f);
        EXPECT_EQ (calls, 0) << "setSettings is the owner's setter";
    }
}

// Ties each knob to the field table that the settings check uses. If a knob's range, default or
// target member drifts from that table, the strip could produce settings the check refuses, and
// this test shows which key is concerned.
TEST (StripPanel, whereverItsKnobsAreTurnedTheSettingsPassTheCommandLinesCheck)
{
    lk::StripPanel strip;
    // Pairs the field's key with the knob that edits it. The compressor is not in the list because
    // its knob holds an index; it has its own loop below.
    const std::pair<const char*, lk::Knob*> knobs[] = {
        { "dcAmt", strip.dcAmtKnob },     { "nrDb", strip.nrDbKnob },   { "deessHz", strip.deessHzKnob },
        { "deessAmt", strip.deessAmtKnob }, { "gLevel", strip.gLevelKnob }, { "gAmt", strip.gAmtKnob },
        { "target", strip.targetKnob },   { "ceiling", strip.ceilingKnob },
    };

    for (const auto& [key, knob] : knobs)
    {
        const auto& field = lk::masterField (key);
        EXPECT_DOUBLE_EQ (knob->defaultValue, field.byDefault) << key;

        // Trying both ends is enough to show that the knob's range lies within the allowed one.
        for (const auto turned : { knob->min, knob->max })
        {
            knob->setValue (turned);
            lk::MasterSettings read;
            strip.readInto (read);
            // An empty string means that no problem was found.
            EXPECT_EQ (lk::masterSettingsProblem (read), "") << key << " at " << turned;
            // Reads the field through its key, so a knob wired to another member is caught even
            // where its value would be acceptable there.
            EXPECT_DOUBLE_EQ (field.get (read), turned) << key;
        }

        // Put back before the next knob is tried, so a problem reported then belongs to the key
        // named in the message.
        knob->setValue (knob->defaultValue);
    }

    // The first and last index of the compressor's four choices.
    for (const auto index : { 0.0, 3.0 })
    {
        strip.cAmtKnob->setValue (index);
        lk::MasterSettings read;
        strip.readInto (read);
        EXPECT_EQ (lk::masterSettingsProblem (read), "") << "the compressor at " << index;
    }
}

TEST (StripPanel, defaultsPutEveryControlBackThenCallsOnChangeOnce)
{
    lk::StripPanel strip;
    // Every switch is the opposite of its default, so a module that the Defaults button skipped
    // would show up in the comparison at the end.
    lk::MasterSettings odd;
    odd.roll = true;   odd.rollHz = 60.0;
    odd.dc = false;    odd.dcAmt = 2.0;
    odd.nr = false;    odd.nrDb = 3.0;
    odd.comp = false;  odd.cAmt = 3;
    odd.deess = true;  odd.deessHz = 8000.0;  odd.deessAmt = 1.0;
    odd.gate = false;  odd.gLevel = -70.0;    odd.gAmt = 50.0;
    odd.vol = false;   odd.target = -15.0;
    odd.lim = false;   odd.ceiling = -8.0;
    strip.setSettings (odd);

    lk::MasterSettings back;
    strip.readInto (back);
    // Confirms that the odd values really arrived. Without this, a setSettings that did nothing
    // would leave the defaults in place and the rest would pass for the wrong reason.
    EXPECT_TRUE (back.roll && ! back.dc && back.cAmt == 3 && back.deessHz == 8000.0 && back.ceiling == -8.0 && back.rollHz == 60.0);

    // What onChange sees when it runs: every control already at its default.
    int calls = 0;
    lk::MasterSettings seen;
    // Reads the strip from inside the callback. A call made halfway through the reset would record
    // a mixture of old and new values, and one call per control would show in the count.
    strip.onChange = [&] { ++calls; strip.readInto (seen); };
    // The handler is run directly, so the reset and its callback have finished by the next line.
    strip.defaultsButton.onClick();

    const auto d = lk::StripPanel::defaults();
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (seen.roll == d.roll && seen.dc == d.dc && seen.nr == d.nr && seen.comp == d.comp && seen.deess == d.deess
                 && seen.gate == d.gate && seen.vol == d.vol && seen.lim == d.lim);
    EXPECT_TRUE (seen.rollHz == d.rollHz && seen.dcAmt == d.dcAmt && seen.nrDb == d.nrDb && seen.cAmt == d.cAmt
                 && seen.deessHz == d.deessHz && seen.deessAmt == d.deessAmt && seen.gLevel == d.gLevel && seen.gAmt == d.gAmt
                 && seen.target == d.target && seen.ceiling == d.ceiling);
}

TEST (StripPanel, theModulesShareTheAreaByWeightAndANarrowStripCutsTheLastOnes)
{
    lk::StripPanel strip;
    strip.setSize (1280, 168);

    // 966 px for the modules: a unit of (966 - 42) / 9.4.
    const int wide[] = { 88, 98, 98, 98, 147, 197, 98, 98 };
    // Modules start 20 px from the left, and each next one follows after its predecessor's width
    // and a 6 px gap.
    auto x = 20;

    for (size_t i = 0; i < 8; ++i)
    {
        // The unit is about 98.3 px and widths are rounded to the nearest pixel: a weight of 0.9
        // gives 88, 1 gives 98, 1.5 gives 147 and 2 gives 197. The eight weights add up to 9.4,
        // and the 42 px are seven gaps of 6.
        EXPECT_EQ (strip.modules[i]->getBounds(), juce::Rectangle<int> (x, 32, wide[i], 124)) << i;
        x += wide[i] + 6;
    }

    // A block of 114 px centred in the 124 px body starts at 37; the button lies 80 px into it, at
    // y 117.
    EXPECT_EQ (strip.applyButton.getBounds(), juce::Rectangle<int> (1162, 32 + (124 - 114) / 2 + 80, 96, 34));
    // This block is 112 px high and starts at 38, which puts the chooser at y 104. Its right edge,
    // 1148, is 14 px short of the Apply button.
    EXPECT_EQ (strip.listening->getBounds(), juce::Rectangle<int> (998, 32 + (124 - 112) / 2 + 66, 150, 46));

    // 700 px wide: 386 px for the modules, below 72 px a unit.
    strip.setSize (700, 168);
    // Sharing would give (386 - 42) / 9.4, about 36.6 px a unit, so the minimum of 72 is used. The
    // first four modules and their gaps take 65 + 3 * 72 + 4 * 6 = 305 px. The fifth would want
    // 108 but gets the 81 that are left, and the rest get no width.
    const int narrow[] = { 65, 72, 72, 72, 81, 0, 0, 0 };

    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ (strip.modules[i]->getWidth(), narrow[i]) << i;

    // The module that is cut ends exactly at the edge of the area, so it does not run into the
    // listening controls.
    EXPECT_EQ (strip.modules[4]->getRight(), 20 + 386);
}

TEST (StripPanel, theListeningDotIsFaintUntilPlayingThenTakesTheChoicesColour)
{
    lk::StripPanel strip;
    strip.setSize (1280, 168);
    const auto& p = lk::pal();

    // The 7 px dot starts 8 px into the rightmost 280 px, on the header's middle.
    auto dot = [&strip] { return painted (strip).getPixelAt (1280 - 280 + 8 + 3, 16); };

    struct Case { bool playing; int choice; juce::Colour colour; };
    // While nothing plays, the choice has no influence on the colour, which is why two different
    // choices are tried with the same result.
    const Case cases[] = { { false, 0, p.faint }, { false, 2, p.faint }, { true, 0, p.brightGreen },
                           { true, 1, p.dim },    { true, 2, p.warn } };

    for (const auto& c : cases)
    {
        // Both values are plain fields that the next paint reads, so each call of dot() sees the
        // new state without a notification.
        strip.playing = c.playing;
        strip.listening->selected = c.choice;
        EXPECT_TRUE (near (dot(), c.colour)) << c.playing << " " << c.choice;
    }
}

//==============================================================================
// The edit bar

TEST (EditBar, theLengthLineAndTheVolumeReading)
{
    // The unit is chosen before rounding. 0.9996 s is below one second, so it is shown in
    // milliseconds and rounds to "1000 ms", while 1.0 becomes "1.00 s". Half a millisecond rounds
    // up to 1, and without a selection the length is not used at all.
    struct Length { double seconds; bool selection; const char* text; };
    const Length lengths[] = { { 0.35, true, "350 ms" }, { 2.41, true, "2.41 s" }, { 0.9996, true, "1000 ms" },
                               { 0.0005, true, "1 ms" }, { 1.0, true, "1.00 s" }, { 2.41, false, "cursor" } };

    for (const auto& c : lengths)
        EXPECT_EQ (lk::EditBar::lengthTextFor (c.seconds, c.selection), juce::String (c.text)) << c.seconds;

    // The sign follows the rounded value: 0.049 and -0.04 both read "0.0 dB" with no sign, and
    // 0.05 is the first to read "+0.1 dB".
    struct Gain { double db; const char* text; };
    const Gain gains[] = { { 0.0, "0.0 dB" }, { 0.04, "0.0 dB" }, { 0.049, "0.0 dB" }, { 0.05, "+0.1 dB" },
                           { 1.5, "+1.5 dB" }, { -0.04, "0.0 dB" }, { -3.0, "-3.0 dB" }, { -100.0, "-100.0 dB" } };

    for (const auto& c : gains)
        EXPECT_EQ (lk::EditBar::gainText (c.db), juce::String (c.text)) << c.db;

    // Both bars get the same length and volume and differ only in the selection flag, so the
    // dashes at the cursor come from the flag and not from a missing value.
    lk::EditBar withSelection (2.41, 1.5, true), atCursor (2.41, 1.5, false);
    EXPECT_EQ (withSelection.values[lk::EditBar::Volume], "+1.5 dB");
    EXPECT_EQ (withSelection.values[lk::EditBar::Noise], "none");
    EXPECT_EQ (atCursor.values[lk::EditBar::Volume], "--");
    EXPECT_EQ (atCursor.values[lk::EditBar::Plosive], "--");
    EXPECT_EQ (atCursor.values[lk::EditBar::Spacing], "--");
}

// A notched wheel gives one step in the direction of its sign however large or small the movement,
// so -0.2 and 0.01 are both single steps. A smooth one gives steps by distance: 0.05 is too
// little, 0.1 is one, 0.5 is three. Movements as tiny as 0.00005 give none on either kind.
TEST (EditBar, wheelStepsSmoothAndNotched)
{
    struct Case { float deltaY; bool smooth; int steps; };
    const Case cases[] = { { 0.05f, true, 0 },  { 0.1f, true, 1 },   { -0.25f, true, -2 }, { 0.5f, true, 3 },
                           { -0.2f, false, -1 }, { 0.01f, false, 1 }, { 0.00005f, false, 0 }, { -0.00005f, true, 0 } };

    for (const auto& c : cases)
    {
        // The braces zero the remaining members, so the result depends on nothing but the two set
        // below.
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = c.deltaY;
        wheel.isSmooth = c.smooth;
        EXPECT_EQ (lk::EditBar::wheelSteps (wheel), c.steps) << c.deltaY << (c.smooth ? " smooth" : " notched");
    }
}

TEST (EditBar, theButtonsAndDialsSitWhereTheyShould)
{
    lk::EditBar bar (2.5, 0.0, true);
    // The bar sets its own size when built, and the bounds below are absolute positions within it,
    // so a wrong size stops the test first.
    ASSERT_EQ (bar.getWidth(), 432);
    ASSERT_EQ (bar.getHeight(), 220);

    // The first row has four buttons of 97 px and the second three of 132 px, each with 6 px gaps
    // from x 12. Apply spans 408 px and ends at 420, level with the second row.
    const std::pair<juce::TextButton*, juce::Rectangle<int>> placed[] = {
        { &bar.cutButton, { 12, 34, 97, 34 } },       { &bar.copyButton, { 115, 34, 97, 34 } },
        { &bar.pasteButton, { 218, 34, 97, 34 } },    { &bar.exportButton, { 321, 34, 97, 34 } },
        { &bar.deleteButton, { 12, 70, 132, 34 } },   { &bar.roomToneButton, { 150, 70, 132, 34 } },
        { &bar.rerecordButton, { 288, 70, 132, 34 } }, { &bar.applyButton, { 12, 176, 408, 34 } },
    };

    for (const auto& [button, bounds] : placed)
        EXPECT_EQ (button->getBounds(), bounds) << button->getButtonText();

    // Four cells of 96 px with 6 px gaps, hence a step of 102: they start at 12, 114, 216 and 318.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (bar.dialCell (i), juce::Rectangle<int> (12 + 102 * i, 112, 96, 56));

    struct Hit { int x, y, row; };
    // Left and top edges belong to a cell, right and bottom ones do not. Cell 0 covers x 12 to 107
    // and y 112 to 167, so 108 falls in the gap and gives -1, as do y 111 and y 168.
    const Hit hits[] = { { 12, 112, 0 }, { 107, 167, 0 }, { 108, 140, -1 }, { 120, 140, 1 }, { 216, 112, 2 },
                         { 413, 140, 3 }, { 414, 140, -1 }, { 200, 111, -1 }, { 200, 168, -1 } };

    for (const auto& h : hits)
        EXPECT_EQ (bar.dialAt ({ h.x, h.y }), h.row) << h.x << "," << h.y;
}

TEST (EditBar, withoutASelectionOnlySpacingReRecordAndApplyWork)
{
    lk::EditBar bar (0.0, 0.0, false);

    for (auto* b : { &bar.cutButton, &bar.copyButton, &bar.pasteButton, &bar.exportButton, &bar.deleteButton, &bar.roomToneButton })
        EXPECT_FALSE (b->isEnabled()) << b->getButtonText();

    EXPECT_TRUE (bar.rerecordButton.isEnabled() && bar.applyButton.isEnabled());
    EXPECT_EQ (bar.lengthText, "cursor");
    // The Delete button loses its accent colour when it cannot be used; the last check shows the
    // accent with a selection.
    EXPECT_EQ (bar.deleteButton.findColour (juce::TextButton::buttonColourId), lk::pal().panelTop);

    // Index 1 is the one dial that stays live at the cursor.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (bar.isDialEnabled (i), i == 1);

    lk::EditBar selected (1.0, 0.0, true);
    // A selection is not enough for Paste, unlike the other buttons that are disabled above.
    EXPECT_FALSE (selected.pasteButton.isEnabled()) << "only the owner enables Paste";
    EXPECT_EQ (selected.deleteButton.findColour (juce::TextButton::buttonColourId), lk::pal().accent);
}

//==============================================================================
// The device panel's rules

TEST (DevicePanel, theNearestSizeTiesToTheSmallerWhateverTheOrder)
{
    struct Case { int wanted; juce::Array<int> offered; int expected; };
    // With 144 and 288 on offer, 128 is 16 away from the first, and 256 is 32 from the second
    // against 112 from the first. 150 is equally far from 100 and 200 and takes 100 in either
    // order, so the list need not be sorted. With nothing on offer the wanted size comes back
    // unchanged.
    const Case cases[] = {
        { 128, { 144, 288, 576, 1152 }, 144 },  { 256, { 144, 288, 576, 1152 }, 288 }, { 1024, { 144, 288, 576, 1152 }, 1152 },
        { 150, { 100, 200 }, 100 },             { 150, { 200, 100 }, 100 },           { 1024, { 1152, 576 }, 1152 },
        { 256, { 480 }, 480 },                  { 256, {}, 256 },                     { 128, { 64, 192, 128 }, 128 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (lk::nearestBufferSize (c.wanted, c.offered), c.expected) << c.wanted;

    // The arrays hold the size behind each of the three choices. On a device with a single size
    // they are all equal, and the search returns the first match.
    const int one[3] = { 480, 480, 480 };
    const int three[3] = { 128, 256, 1024 };
    EXPECT_EQ (lk::choiceForBufferSize (480, one), 0) << "one size lights Fast only";
    EXPECT_EQ (lk::choiceForBufferSize (1024, three), 2);
    EXPECT_EQ (lk::choiceForBufferSize (512, three), -1) << "a size set elsewhere lights nothing new";
    // The second argument says whether a device is open. If it is not, the offered sizes are
    // ignored, so 2048 has no effect; if it is, 1024 snaps to 2048.
    EXPECT_EQ (lk::bufferSizeForChoice (2, false, { 2048 }), 1024) << "without a device, the target itself";
    EXPECT_EQ (lk::bufferSizeForChoice (2, true, { 2048 }), 2048);
}

// The delay is two buffers plus the input and output latencies, divided by the rate: (2 * 512 + 32
// + 32) / 44100 is 24.6712 ms. A sum that is not positive, as with a latency of -600 against a
// buffer of 256, leaves just the sample count. A buffer of 0 or less reads as no device, whatever
// the open flag says.
TEST (DevicePanel, theLatencyReadout)
{
    struct Case { int buffer; bool open; int in, out; double rate; const char* text; };
    // Built from explicit UTF-8 because juce::String expects plain ASCII from a char pointer. The
    // cases write # in its place and it is swapped in before comparing.
    const juce::String dot (juce::CharPointer_UTF8 ("\xc2\xb7"));
    const Case cases[] = {
        { 512, true, 32, 32, 44100.0, "about 24.6712 ms behind your voice   #   512 samples" },
        { 256, true, 0, 0, 48000.0, "about 10.6667 ms behind your voice   #   256 samples" },
        { 441, true, 0, 0, 44100.0, "about 20 ms behind your voice   #   441 samples" },
        { 256, false, 0, 0, 0.0, "256 samples" },
        { 256, true, -600, 0, 44100.0, "256 samples" },
        { 0, true, 32, 32, 44100.0, "no device open" },
        { -1, false, 0, 0, 0.0, "no device open" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (lk::latencyReadout (c.buffer, c.open, c.in, c.out, c.rate), juce::String (c.text).replace ("#", dot)) << c.buffer;
}

TEST (DevicePanel, theDriverListShowsThisSystemsTypesAndTheCurrentOne)
{
    struct Case { const char* type; const char* current; bool listed; };
    // A type that is normally left out, such as Bela, is listed while it is the current one, so
    // the box can show what is in use. An empty name is not listed, even though it equals an empty
    // current type.
    const Case cases[] = { { "ALSA", "", true },  { "JACK", "ALSA", true },      { "Bela", "ALSA", false },
                           { "Bela", "Bela", true }, { "", "", false },          { "CoreAudio", "", true } };

    for (const auto& c : cases)
        EXPECT_EQ (lk::isListedDriverType (c.type, c.current), c.listed) << c.type << " / " << c.current;
}

TEST (DevicePanel, withNoDeviceItSaysSoAndLaysOutItsRows)
{
    // Never initialised, so no device is open whatever hardware the machine has.
    juce::AudioDeviceManager devices;
    lk::DevicePanel panel (devices);

    EXPECT_EQ (panel.getWidth(), 520);
    EXPECT_EQ (panel.bufferSize, 0);
    EXPECT_FALSE (panel.latency->isEnabled());
    EXPECT_FALSE (panel.testButton.isEnabled());
    // The middle choice is shown although the chooser is disabled, since there is no buffer size
    // to match.
    EXPECT_EQ (panel.latency->selected, 1);
    EXPECT_EQ (panel.inputBox.getSelectedId(), panel.inputBox.getNumItems() > 0 ? 1 : 0);

    // The Driver row appears or not depending on the machine's driver types, and when it does it
    // pushes the other rows down by 40 px.
    const auto shift = panel.typeBox.isVisible() ? 40 : 0;
    EXPECT_EQ (panel.outputBox.getBounds(), juce::Rectangle<int> (122, 14 + shift, 316, 30));
    EXPECT_EQ (panel.testButton.getBounds(), juce::Rectangle<int> (441, 15 + shift, 58, 28));
    EXPECT_EQ (panel.inputBox.getBounds(), juce::Rectangle<int> (122, 54 + shift, 380, 30));
    EXPECT_EQ (panel.inputNote.getBounds(), juce::Rectangle<int> (122, 86 + shift, 380, 16));
    EXPECT_EQ (panel.latency->getBounds(), juce::Rectangle<int> (122, 114 + shift, 186, 30));

    // The rebuild and refresh are silent: nothing went to the manager.
    EXPECT_EQ (devices.getCurrentAudioDevice(), nullptr);
}

//==============================================================================
// The device panel over devices of the test's own: an interface with coarse sizes.

/** A device that opens at any size it offers and never runs a callback thread. */
class FakeDevice : public juce::AudioIODevice
{
public:
    // The offered sizes belong to this device's own copy, moved from the argument, and need at
    // least one entry for the fallback in open to be a real size.
    FakeDevice (const juce::String& name, const juce::String& typeName, juce::Array<int> offered)
        : juce::AudioIODevice (name, typeName), sizes (std::move (offered)) {}

    juce::StringArray getOutputChannelNames() override      { return { "1", "2" }; }
    juce::StringArray getInputChannelNames() override       { return { "1", "2" }; }
    juce::Array<double> getAvailableSampleRates() override  { return { 44100.0 }; }
    juce::Array<int> getAvailableBufferSizes() override     { return sizes; }
    int getDefaultBufferSize() override                     { return sizes.getFirst(); }

    // Accepts any request and returns an empty string, which JUCE takes as success. The requested
    // rate is ignored, as the device has just 44.1 kHz.
    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double, int bufferSize) override
    {
        inputs = ins;
        outputs = outs;
        // A size that is not offered falls back to the first one instead of failing, so a panel
        // that asked for an unsnapped 256 would end up at 144 and the size checks would notice.
        current = sizes.contains (bufferSize) ? bufferSize : sizes.getFirst();
        opened = true;
        return {};
    }

    void close() override                                   { opened = false; }
    bool isOpen() override                                  { return opened; }
    // Tells the callback that the device is about to start, as the manager expects, but never asks
    // it for audio, so no thread is involved.
    void start (juce::AudioIODeviceCallback* cb) override   { callback = cb; if (cb != nullptr) cb->audioDeviceAboutToStart (this); }
    // The callback is told before the pointer is cleared, and the check allows stop to be called
    // on a device that was never started.
    void stop() override                                    { if (callback != nullptr) callback->audioDeviceStopped(); callback = nullptr; }
    bool isPlaying() override                               { return callback != nullptr; }
    juce::String getLastError() override                    { return {}; }
    int getCurrentBufferSizeSamples() override              { return current; }
    double getCurrentSampleRate() override                  { return 44100.0; }
    int getCurrentBitDepth() override                       { return 24; }
    juce::BigInteger getActiveOutputChannels() const override { return outputs; }
    juce::BigInteger getActiveInputChannels() const override  { return inputs; }
    int getOutputLatencyInSamples() override                { return 32; }
    int getInputLatencyInSamples() override                 { return 32; }

private:
    juce::Array<int> sizes;
    juce::BigInteger inputs, outputs;
    int current = 0;
    bool opened = false;
    // Not owned; set between start and stop, and isPlaying is derived from it.
    juce::AudioIODeviceCallback* callback = nullptr;
};

class FakeType : public juce::AudioIODeviceType
{
public:
    FakeType (const juce::String& name, juce::Array<int> offered)
        : juce::AudioIODeviceType (name), sizes (std::move (offered)) {}

    void scanForDevices() override {}
    // The empty name between the two inputs is there on purpose: the panel must skip it without
    // shifting the ids of the names after it.
    juce::StringArray getDeviceNames (bool inputs) const override   { return inputs ? juce::StringArray { "Desk In", "" , "USB In" }
                                                                                    : juce::StringArray { "Desk Out" }; }
    int getDefaultDeviceIndex (bool) const override                 { return 0; }
    // Looks the device up by name. Since createDevice prefers the output's name, a device opened
    // on both sides is found among the outputs and gives -1 among the inputs.
    int getIndexOfDevice (juce::AudioIODevice* d, bool inputs) const override
    {
        return d == nullptr ? -1 : getDeviceNames (inputs).indexOf (d->getName());
    }
    bool hasSeparateInputsAndOutputs() const override               { return true; }

    // The caller takes ownership of the returned device, as JUCE's interface lays down.
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& input) override
    {
        return new FakeDevice (output.isNotEmpty() ? output : input, getTypeName(), sizes);
    }

private:
    juce::Array<int> sizes;
};

/** A device manager that knows only the fake types it is given. */
class FakeManager : public juce::AudioDeviceManager
{
public:
    // The default sizes hold none of 128, 256 or 1024, so each choice has to snap to a neighbour.
    explicit FakeManager (juce::StringArray typeNames, juce::Array<int> offered = { 144, 288, 576, 1152 })
        : names (std::move (typeNames)), sizes (std::move (offered)) {}

    // Replaces JUCE's own list of drivers, so the tests do not touch the machine's audio hardware.
    // The array takes ownership of the types.
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override
    {
        for (auto& n : names)
            types.add (new FakeType (n, sizes));
    }

    /** Opens the first type's desk devices at a buffer size. */
    void openAt (int bufferSize)
    {
        getAvailableDeviceTypes(); // the types exist only once asked for
        setCurrentAudioDeviceType (names[0], true);
        // Taken from the manager after the type has been chosen, then changed, so the fields not
        // set here keep the manager's values.
        auto setup = getAudioDeviceSetup();
        setup.outputDeviceName = "Desk Out";
        setup.inputDeviceName = "Desk In";
        setup.bufferSize = bufferSize;
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
        // An empty string means success. Fatal gtest assertions need a function returning void,
        // and they leave just this helper, not the test that called it.
        ASSERT_TRUE (setAudioDeviceSetup (setup, true).isEmpty());
        ASSERT_NE (getCurrentAudioDevice(), nullptr);
    }

    juce::StringArray names;
    juce::Array<int> sizes;
};

// Does what a click on the chooser does: the selection is changed first, because the handler reads
// it, and then the handler runs at once.
void choose (lk::DevicePanel& panel, int choice)
{
    panel.latency->selected = choice;
    panel.latency->onChange();
}

TEST (DevicePanelOverAnInterface, theChoicesSnapToTheSizesOfferedAndAForeignSizeLeavesTheChoice)
{
    FakeManager devices ({ "Fake" });
    // Opened before the panel is built, so the checks that follow show what the constructor picks
    // up from a running device.
    devices.openAt (288);
    lk::DevicePanel panel (devices);

    EXPECT_FALSE (panel.typeBox.isVisible()) << "one driver type: no Driver row";
    EXPECT_EQ (panel.outputBox.getY(), 14);
    EXPECT_EQ (panel.bufferSize, 288);
    EXPECT_EQ (panel.latency->selected, 1) << "288 is Normal on this interface";
    EXPECT_TRUE (panel.latency->isEnabled() && panel.testButton.isEnabled());

    struct Step { int choice; int size; };
    // The targets 128, 1024 and 256 snap to 144, 1152 and 288. The last step has to be choice 1,
    // as the check after the loop expects the chooser to have stayed there.
    const Step steps[] = { { 0, 144 }, { 2, 1152 }, { 1, 288 } };

    for (const auto& step : steps)
    {
        choose (panel, step.choice);
        // Asks the device itself, so a panel that updated just its own display would fail here.
        EXPECT_EQ (devices.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), step.size) << step.choice;
        EXPECT_EQ (panel.bufferSize, step.size);
        EXPECT_EQ (panel.latency->selected, step.choice);
    }

    // A size set elsewhere, matching none of the three: the chooser keeps what it showed.
    auto setup = devices.getAudioDeviceSetup();
    setup.bufferSize = 576;
    devices.setAudioDeviceSetup (setup, true);
    // Called by hand, since the manager announces changes through the message loop and none runs
    // in the test.
    panel.refresh();
    EXPECT_EQ (panel.bufferSize, 576);
    // 576 equals none of 144, 288 and 1152, so no choice matches and the previous one stays lit.
    EXPECT_EQ (panel.latency->selected, 1);
}

TEST (DevicePanelOverAnInterface, oneOfferedSizeLightsFastWhicheverIsChosen)
{
    FakeManager devices ({ "Fake" }, { 480 });
    devices.openAt (480);
    lk::DevicePanel panel (devices);
    EXPECT_EQ (panel.latency->selected, 0);

    choose (panel, 2);
    EXPECT_EQ (devices.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 480);
    // All three choices mean 480 here, so the first match wins and the chooser goes back from the
    // choice just made to Fast.
    EXPECT_EQ (panel.latency->selected, 0);
}

TEST (DevicePanelOverAnInterface, theListsSkipEmptyNamesAndNoInputKeepsTheOutput)
{
    FakeManager devices ({ "Fake" });
    devices.openAt (288);
    lk::DevicePanel panel (devices);

    ASSERT_EQ (panel.inputBox.getNumItems(), 3);
    EXPECT_EQ (panel.inputBox.getItemId (0), 1);
    EXPECT_EQ (panel.inputBox.getItemText (0), "<none>");
    EXPECT_EQ (panel.inputBox.getItemId (2), 4) << "the empty name's id stays free";
    EXPECT_EQ (panel.inputBox.getText(), "Desk In");
    EXPECT_EQ (panel.outputBox.getText(), "Desk Out");

    // The synchronous notification runs the panel's handler before this call returns, so the
    // manager's setup can be checked straight away.
    panel.inputBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_TRUE (devices.getAudioDeviceSetup().inputDeviceName.isEmpty());
    EXPECT_EQ (devices.getAudioDeviceSetup().outputDeviceName, "Desk Out");
    // Dropping the input must not close the device, as the output is still in use.
    ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);

    panel.inputBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (devices.getAudioDeviceSetup().inputDeviceName, "USB In");
    EXPECT_EQ (panel.inputBox.getText(), "USB In");
}

TEST (DevicePanelOverAnInterface, theDriverListNamesOnlyThisSystemsTypesAndTheCurrentOne)
{
    // The first name is the type that openAt selects, so "Fake" is current and Bela is not.
    FakeManager devices ({ "Fake", "JACK", "Bela" });
    devices.openAt (288);
    lk::DevicePanel panel (devices);

    ASSERT_TRUE (panel.typeBox.isVisible());
    juce::StringArray shown;

    // Collects text and id together, so a wrong order, a stray entry and a wrong id all show in
    // one comparison.
    for (int i = 0; i < panel.typeBox.getNumItems(); ++i)
        shown.add (panel.typeBox.getItemText (i) + "=" + juce::String (panel.typeBox.getItemId (i)));

    EXPECT_EQ (shown.joinIntoString (" "), "Fake=1 JACK=2");
    EXPECT_EQ (panel.typeBox.getText(), "Fake");
    // One row of 40 px further down than the 14 px it has without the Driver row.
    EXPECT_EQ (panel.outputBox.getY(), 54);

    // Choosing JACK from the list makes it the manager's type and rebuilds the lists.
    panel.typeBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (devices.getCurrentAudioDeviceType(), "JACK");
    EXPECT_EQ (panel.typeBox.getText(), "JACK");
}

} // namespace
