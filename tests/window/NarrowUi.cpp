// The window at its narrowest and the start-up splash, under a real display
// (tests/gui.sh runs this under Xvfb with a window manager and no compositor): the
// chapter title's box, its click zone and its editor keep off the help and gear
// buttons at every narrow width; a footer with no room for its readouts shows none
// of their lamps; the splash is painted on the screen the moment it shows, and on a
// desktop without a compositor it is opaque, with no clear (black) corners.
// With MARL_SHOT_DIR set to a folder, pictures of the narrowest window and of the
// splash are written there.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "MainComponent.h"
#include "Splash.h"
#include "Theme.h"

#include "../gui/DisplayTest.h"
#include "../gui/WindowFixture.h"

namespace
{

using namespace displaytest;

/** The whole screen as the X server holds it now, read by another program: nothing
    here runs the message loop while it is taken. */
juce::Image screenNow()
{
    const auto file = juce::File::createTempFile (".png");
    juce::ChildProcess process;

    if (! process.start (juce::StringArray { "import", "-window", "root", file.getFullPathName() })
        || ! process.waitForProcessToFinish (20000))
        return {};

    auto image = juce::ImageFileFormat::loadFrom (file);
    file.deleteFile();
    return image;
}

/** The largest difference of any channel between two colours. */
int distance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()));
}

/** How many pixels of the screen's area differ from the picture by more than a few
    steps; the picture is drawn over black, as an X server without a compositor shows a
    see-through pixel. */
int pixelsApart (const juce::Image& screen, juce::Rectangle<int> area, const juce::Image& picture)
{
    int apart = 0;

    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            if (distance (screen.getPixelAt (area.getX() + x, area.getY() + y),
                          juce::Colours::black.overlaidWith (picture.getPixelAt (x, y))) > 3)
                ++apart;

    return apart;
}

//==============================================================================
class Narrow : public MainWindowTest
{
protected:
    void SetUp() override
    {
        openWindow (false);
        pumpFor (200);
    }

    void TearDown() override
    {
        dismissAlerts();
        closeWindow();
        pumpFor (50);
        lk::MainComponent::projectsFolder().deleteRecursively();
    }

    /** The content at this size, once the window manager has given it. */
    bool sizeTo (int width, int height)
    {
        window->setContentComponentSize (width, height);
        return pumpUntil ([this, width, height] { return main->getWidth() == width && main->getHeight() == height; }, 5000)
            && (pumpFor (200), true);
    }

    /** The window's own drawing of an area, as the screen shows it now. */
    juce::Image drawn (juce::Rectangle<int> area) const
    {
        return main->createComponentSnapshot (area, false);
    }
};

// At 560 x 600, the smallest the window takes, and at widths where the box would
// otherwise run under the buttons: the title's box, its hover box and its editor end
// before the help button.
TEST_F (Narrow, theTitlesBoxKeepsOffTheHelpAndGearButtons)
{
    for (const auto width : { 560, 600, 640, 1280 })
    {
        SCOPED_TRACE ("width " + juce::String (width));
        ASSERT_TRUE (sizeTo (width, width == 1280 ? 800 : 600));

        const auto help = main->getHelpButton().getBounds();
        const auto gear = main->getGearButton().getBounds();
        ASSERT_EQ (help, juce::Rectangle<int> (width - 92, 13, 34, 34));
        ASSERT_EQ (gear, juce::Rectangle<int> (width - 54, 13, 34, 34));

        // The hover box: drawn with the pointer over the title, nowhere near the buttons.
        const auto header = juce::Rectangle<int> (0, 0, width, 60);
        const auto away = main->localPointToGlobal (juce::Point<int> (width / 2, 300));
        ASSERT_TRUE (xdotool (moveSteps (away), [this] { return ! main->faceNow().hovering; }, { 3000, 100 }));
        const auto before = drawn (header);

        const auto inTitle = main->localPointToGlobal (juce::Point<int> (lk::MainComponent::markSpan() + 40, 24));
        ASSERT_TRUE (xdotool (moveSteps (inTitle), [this] { return main->faceNow().hovering; }, { 3000, 100 }));
        const auto hovered = drawn (header);
        const auto box = main->faceAreas().title;
        EXPECT_FALSE (box.intersects (help)) << box.toString();
        EXPECT_FALSE (box.intersects (gear)) << box.toString();

        // Around the buttons and between them (they paint themselves, and the help
        // button may pulse), nothing changes.
        int changed = 0, changedByTheButtons = 0;

        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < width; ++x)
                if (before.getPixelAt (x, y) != hovered.getPixelAt (x, y))
                {
                    ++changed;

                    if (x >= help.getX() - 4 && ! help.contains (x, y) && ! gear.contains (x, y))
                        ++changedByTheButtons;
                }

        EXPECT_GT (changed, 1000) << "the hover box shows";
        EXPECT_EQ (changedByTheButtons, 0) << "the hover box reaches the buttons";

        if (width == 560)
            screenshot ("narrow-title-hovered.png");

        // The editor a click opens stands where the box is.
        ASSERT_TRUE (clickAt (inTitle, [this] { return main->isRenaming(); }, { 3000, 200 }));
        auto* editor = findChild<juce::TextEditor> (*main);
        ASSERT_NE (editor, nullptr);
        EXPECT_FALSE (editor->getBounds().intersects (help)) << editor->getBounds().toString();
        EXPECT_FALSE (editor->getBounds().intersects (gear)) << editor->getBounds().toString();
        EXPECT_GE (editor->getWidth(), 200) << "room enough for a title";

        if (width == 560)
            screenshot ("narrow-title-renaming.png");

        ASSERT_TRUE (pressKey ("Escape", [this] { return ! main->isRenaming(); }, { 3000, 100 }));
    }
}

// The readouts take the footer's left part, which a narrow window shrinks to nothing:
// then none of the three lamps is left there on its own.
TEST_F (Narrow, aFooterWithNoRoomForTheReadoutsShowsNoneOfTheirLamps)
{
    struct Case { int width, height; bool lampsShow; };

    for (const auto& c : { Case { 560, 600, false }, Case { 640, 600, false }, Case { 1280, 800, true } })
    {
        SCOPED_TRACE ("width " + juce::String (c.width));
        ASSERT_TRUE (sizeTo (c.width, c.height));

        // From the left edge to the Test button, below the footer's top line.
        const auto left = juce::Rectangle<int> (0, c.height - 74, main->getTestButton().getX() - 4, 72);
        const auto picture = drawn (left);
        int marked = 0;

        // The band is a vertical gradient: anything drawn on it differs from its row's edge.
        for (int y = 0; y < left.getHeight(); ++y)
            for (int x = 0; x < left.getWidth(); ++x)
                if (distance (picture.getPixelAt (x, y), picture.getPixelAt (2, y)) > 3)
                    ++marked;

        if (c.lampsShow)
            EXPECT_GT (marked, 200) << "the readouts and their lamps show";
        else
            EXPECT_EQ (marked, 0) << "something is drawn in a footer with no room for the readouts";

        if (c.width == 560)
            screenshot ("narrow-window.png");
    }
}

//==============================================================================
// The splash on a desktop without a compositor: opaque, and on the screen as it paints
// itself from the moment it shows, while the start-up still holds the message loop.
TEST (Splash, showsPaintedAndOpaqueWithoutACompositor)
{
    if (juce::Desktop::canUseSemiTransparentWindows())
        GTEST_SKIP() << "a compositor runs here";

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);

    juce::Component::SafePointer<lk::Splash> splash (lk::Splash::showOnDesktop (display));
    ASSERT_NE (splash, nullptr);
    EXPECT_TRUE (splash->isOpaque());
    const auto area = splash->getScreenBounds();
    EXPECT_EQ (area.getCentre(), display->userArea.getCentre());

    // Nothing has run the message loop: what the screen shows was painted by the showing.
    const auto first = screenNow();
    ASSERT_TRUE (first.isValid());
    const auto expected = splash->createComponentSnapshot (splash->getLocalBounds(), false);
    EXPECT_EQ (pixelsApart (first, area, expected), 0) << "the splash is not on the screen as it paints itself";

    // Animating, its corners stay its own colour, never the black of a clear pixel.
    pumpUntil ([&splash] { return splash->elapsed >= 0.3; }, 5000);
    const auto later = screenNow();
    ASSERT_TRUE (later.isValid());

    for (const auto corner : { area.getTopLeft(), area.getTopRight() - juce::Point<int> (1, 0),
                               area.getBottomLeft() - juce::Point<int> (0, 1), area.getBottomRight() - juce::Point<int> (1, 1) })
    {
        const auto local = corner - area.getTopLeft();
        EXPECT_LE (distance (later.getPixelAt (corner.x, corner.y), expected.getPixelAt (local.x, local.y)), 3)
            << "corner " << local.toString();
        EXPECT_GT (distance (later.getPixelAt (corner.x, corner.y), juce::Colours::black), 8) << "corner " << local.toString();
    }

    const auto folder = juce::SystemStats::getEnvironmentVariable ("MARL_SHOT_DIR", {});

    if (folder.isNotEmpty())
        if (auto out = juce::File (folder).getChildFile ("splash-on-screen.png").createOutputStream())
            juce::PNGImageFormat().writeImageToStream (later.getClippedImage (area.expanded (20)), *out);

    // A click sends it away; it goes by itself.
    splash->held = false;
    splash->fadingOut = true;
    EXPECT_TRUE (pumpUntil ([&splash] { return splash == nullptr; }, 10000));
}

} // namespace

int main (int argc, char** argv)
{
    return displaytest::runAllTests<lk::LookAndFeel> (argc, argv);
}
