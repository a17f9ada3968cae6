// Three lanes with their headers and the overview strip in a real window over a
// chapter of real takes, under a virtual display with a window manager
// (tests/gui.sh): real X drags, clicks and wheel turns (xdotool). With
// MARL_SHOT_DIR set, a screenshot of the screen is kept there.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "DisplayTest.h"
#include "Overview.h"
#include "Recorder.h"
#include "Session.h"
#include "Theme.h"
#include "TrackHead.h"
#include "TrackPanels.h"
#include "WaveView.h"

#include <cmath>
#include <memory>

namespace
{

using int64 = juce::int64;

using displaytest::pumpFor;
using displaytest::pumpUntil;
using displaytest::screenshot;

// No gesture here waits for an expected state: each lets 300 ms pass after it.
const displaytest::Settle settle { 0, 0, 300 };

bool xdotool (const juce::StringArray& arguments)
{
    return displaytest::xdotool (arguments, {}, settle);
}

/** A click of a button (1 the left, 4 and 5 the wheel) with the pointer at p. */
bool clickAt (juce::Point<int> p, int button)
{
    return displaytest::clickAt (p, {}, settle, button);
}

/** A press at a, a drag through the points between, the release at b: as a hand does it. */
bool dragFrom (juce::Point<int> a, juce::Point<int> b)
{
    juce::StringArray steps = displaytest::moveSteps (a);
    steps.addArray ({ "mousedown", "1", "sleep", "0.1" });

    for (int i = 1; i <= 5; ++i)
        steps.addArray (displaytest::moveSteps (a + (b - a) * i / 5));

    steps.addArray ({ "mouseup", "1" });
    return xdotool (steps);
}

/** A take of speech-like noise written as a WAV: syllables at 4 Hz, a pause every 7 s. */
juce::File writeTake (const juce::File& file, double seconds, float level, unsigned seed)
{
    const auto n = (int) (seconds * 44100.0);
    juce::AudioBuffer<float> audio (1, n);
    juce::Random random ((juce::int64) seed);

    for (int i = 0; i < n; ++i)
    {
        const auto t = i / 44100.0;
        const auto shape = (0.5 + 0.5 * std::sin (t * 25.1)) * (std::fmod (t, 7.0) < 5.5 ? 1.0 : 0.03);
        audio.setSample (0, i, (float) (level * shape) * (random.nextFloat() * 2.0f - 1.0f));
    }

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 24, {}, 0));

    if (writer != nullptr)
    {
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, n);
    }

    return file;
}

int addTake (lk::Chapter& chapter, const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    auto peaks = lk::Peaks::forTake (file, *reader);
    return chapter.addTake (file, std::move (reader), std::move (peaks));
}

/** What the screen shows over a component's area, read from the display's own pixels. */
juce::Image shownOnScreen (const juce::Component& c, const juce::File& folder, const juce::String& name)
{
    const auto r = c.getScreenBounds();
    const auto file = folder.getChildFile (name + ".png");
    juce::ChildProcess grab;

    if (! grab.start (juce::StringArray { "import", "-window", "root", "-crop",
                                          juce::String (r.getWidth()) + "x" + juce::String (r.getHeight()) + "+"
                                              + juce::String (r.getX()) + "+" + juce::String (r.getY()),
                                          "+repage", "png:" + file.getFullPathName() })
        || ! grab.waitForProcessToFinish (20000))
        return {};

    return juce::ImageFileFormat::loadFrom (file);
}

/** The pixels two pictures of one size differ in, and the first of them. */
std::pair<int, juce::Point<int>> differences (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    juce::Point<int> first { -1, -1 };

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y) && count++ == 0)
                first = { x, y };

    return { count, first };
}

//==============================================================================
/** The editing page as the main window lays it out with several tracks: a 96 px head,
    an 8 px gap and the lane, lanes stacked 170 px high, the overview 8 px below. */
struct Page : public juce::Component,
              private juce::Timer
{
    Page (lk::Session& s, lk::Recorder& r) : session (s), recorder (r)
    {
        for (int i = 0; i < session.trackCount(); ++i)
        {
            auto& head = *heads.emplace_back (std::make_unique<lk::TrackHead> (i + 1));
            auto& lane = *lanes.emplace_back (std::make_unique<lk::WaveView> (session.track (i).chapter, recorder, view));
            lane.showsRuler = i == 0;
            lane.timelineLength = [this] { return longest(); };
            lane.onFocus = [this, i] { focus (i, true); };
            lane.onSelectAll = [this] { lk::lanewindow::selectWholeFocusedLane (recorder); repaint(); };
            lane.onEdited = [this] { ++edits; repaint(); };
            lane.onRightClick = [this, i] (juce::Point<int> screen) { rightClicks.add ({ i, screen }); };
            head.onFocus = [this, i] { focus (i, false); };
            addAndMakeVisible (head);
            addAndMakeVisible (lane);
        }

        overview.view = &view;
        overview.inset = 104;
        overview.chapter = [this] { return &session.track (session.focused).chapter; };
        overview.timelineLength = [this] { return longest(); };
        overview.laneWidth = [this] { return lanes.front()->getWidth() - 28; };
        overview.onScrolled = [this] { for (auto& l : lanes) l->repaint(); };
        addAndMakeVisible (overview);

        refresh();
        setSize (1200, 18 + 3 * 178 + 8 + 18 + 18);
        startTimer (50);
    }

    // As the window's own timer does: the strip follows a view the lanes moved.
    void timerCallback() override   { overview.repaint(); }

    int64 longest() const
    {
        int64 n = 0;

        for (int i = 0; i < session.trackCount(); ++i)
            n = std::max (n, session.track (i).chapter.length());

        return n;
    }

    void focus (int i, bool arm)
    {
        if (lk::lanewindow::focusTrack (session, i, arm))
            refresh();
    }

    void refresh()
    {
        for (int i = 0; i < session.trackCount(); ++i)
        {
            auto& t = session.track (i);
            auto& head = *heads[(size_t) i];
            auto& lane = *lanes[(size_t) i];
            head.kind = t.kind;
            head.placement = t.placement;
            head.showPlacement = t.kind == lk::Voice;
            head.canMaster = t.kind == lk::Voice || t.kind == lk::Foley;
            head.focused = lane.focused = lane.ownsCursor = i == session.focused;
            head.armed = lane.armed = i == session.recordTrack;
            head.solo = t.solo;
            head.mute = t.mute;
            head.level = t.gain;
            lane.positional = ! t.ripples();
            lane.hint = t.kind == lk::Voice ? "Press R to record, or drop audio here"
                      : t.kind == lk::Music ? "Drop a music or background track here"
                                            : "Use this track to place and arrange sound effects";
            head.repaint();
            lane.repaint();
        }
    }

    void paint (juce::Graphics& g) override   { g.fillAll (lk::pal().page); }

    void resized() override
    {
        for (size_t i = 0; i < lanes.size(); ++i)
        {
            const auto y = 18 + 178 * (int) i;
            heads[i]->setBounds (18, y, 96, 170);
            lanes[i]->setBounds (18 + 104, y, getWidth() - 36 - 104, 170);
        }

        overview.setBounds (18, 18 + 3 * 178 + 8 - 8, getWidth() - 36, 18);
    }

    lk::Session& session;
    lk::Recorder& recorder;
    lk::TimelineView view { 0, 512.0 };
    std::vector<std::unique_ptr<lk::TrackHead>> heads;
    std::vector<std::unique_ptr<lk::WaveView>> lanes;
    lk::Overview overview;
    int edits = 0;
    juce::Array<std::pair<int, juce::Point<int>>> rightClicks;
};

struct TestWindow : public juce::DocumentWindow
{
    explicit TestWindow (juce::Component* content)
        : juce::DocumentWindow ("Lanes", lk::pal().page, 0, false)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (content, true);
        setTopLeftPosition (20, 40);
        // On the desktop once it has its size and place, as the program's windows are.
        addToDesktop();
        setVisible (true);
    }

    void closeButtonPressed() override {}
};

class Lanes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("lk-lanes");
        folder.createDirectory();

        session.addTrack();
        session.addTrack();
        session.track (1).kind = lk::Music;
        session.track (2).kind = lk::SFX;

        // Voice: four minutes cut from one take, the first stretch mastered.
        auto& voice = session.track (0).chapter;
        const auto take = addTake (voice, writeTake (folder.getChildFile ("take1.wav"), 240.0, 0.5f, 1));
        voice.replaceRange (0, 0, take, 0, (int64) (44100 * 240.0), false);
        voice.markRangeMastered (0, (int64) (44100 * 60.0));
        voice.replaceRange ((int64) (44100 * 100.0), (int64) (44100 * 104.0), -1, 0, 0, false);

        // Music: two clips that stay where they are put.
        auto& music = session.track (1).chapter;
        const auto bed = addTake (music, writeTake (folder.getChildFile ("bed.wav"), 30.0, 0.3f, 2));
        music.placeAt (0, bed, 0, (int64) (44100 * 30.0));
        music.placeAt ((int64) (44100 * 60.0), bed, 0, (int64) (44100 * 20.0));

        page = std::make_unique<Page> (session, recorder);
        window = std::make_unique<TestWindow> (page.get());
        ASSERT_TRUE (pumpUntil ([this] { return page->isShowing() && page->getPeer() != nullptr; }, 5000));

        // The window manager places and frames the window: wait until it stays put, so
        // screen positions worked out from it are where the pointer will land.
        auto last = page->getScreenPosition();
        for (int settled = 0, i = 0; settled < 3 && i < 50; ++i)
        {
            pumpFor (150);
            const auto now = page->getScreenPosition();
            settled = now == last ? settled + 1 : 0;
            last = now;
        }
        page->lanes[0]->fitAll();
        pumpFor (200);
    }

    void TearDown() override
    {
        window.reset();
        page.reset();
        folder.deleteRecursively();
    }

    juce::Point<int> onScreen (juce::Component& c, juce::Point<int> p)   { return c.localPointToGlobal (p); }

    juce::File folder;
    lk::Session session;
    lk::Recorder recorder { session };
    std::unique_ptr<Page> page;
    std::unique_ptr<TestWindow> window;
};

TEST_F (Lanes, aRealDragSelectsAndEveryLaneShowsTheSameView)
{
    auto& lane = *page->lanes[0];
    ASSERT_TRUE (dragFrom (onScreen (lane, { 114, 100 }), onScreen (lane, { 414, 100 })));
    EXPECT_TRUE (pumpUntil ([&lane] { return ! lane.gestureInFlight(); }, 3000)) << "the release ends the drag";
    const auto pixel = page->view.samplesPerPixel;
    EXPECT_NEAR ((double) recorder.selectionStart, (double) lane.sampleAt (114), pixel);
    EXPECT_NEAR ((double) recorder.selectionEnd, (double) lane.sampleAt (414), pixel);

    // The wheel zooms every lane around the pointer.
    const auto before = page->view.samplesPerPixel;
    ASSERT_TRUE (clickAt (onScreen (*page->lanes[1], { 300, 80 }), 4));
    EXPECT_LT (page->view.samplesPerPixel, before);
    EXPECT_EQ (page->lanes[1]->xOf (1000), page->lanes[2]->xOf (1000)) << "one shared view";

    screenshot ("lanes.png");
}

TEST_F (Lanes, lanesFollowingThePlayheadShowWhatAWholePaintShows)
{
    // The lanes scroll by moving the screen's pixels and painting what comes in; after a
    // stretch of that the screen must hold exactly what painting them whole puts there.
    ASSERT_TRUE (xdotool ({ "mousemove", "0", "0" }));
    page->view = { 0, 512.0 };
    page->repaint();
    pumpFor (300);

    const auto follow = [this] (int ticks)
    {
        for (int i = 0; i < ticks; ++i)
        {
            recorder.playhead.store (recorder.playhead.load() + 700);
            pumpFor (16);
        }

        pumpFor (300);
    };

    const auto screenMatchesAWholePaint = [this] (const juce::String& when)
    {
        auto& column = *page;
        const auto followed = shownOnScreen (column, folder, when + "-followed");
        page->repaint();
        pumpFor (400);
        const auto painted = shownOnScreen (column, folder, when + "-painted");
        ASSERT_TRUE (followed.isValid() && painted.isValid()) << "the screen is read (ImageMagick's import)";
        ASSERT_EQ (followed.getBounds(), painted.getBounds());
        const auto [count, first] = differences (followed, painted);
        EXPECT_EQ (count, 0) << when << ": the first differs at " << first.toString();
    };

    // From 9 s on, past two thirds of the 12 s the lanes show, the view follows at once.
    recorder.playhead.store (9 * 44100);
    recorder.state.store (lk::Playing);
    follow (200);

    std::vector<int> scrolls;

    for (auto& lane : page->lanes)
    {
        scrolls.push_back (lane->screenScrolls());
        EXPECT_GT (lane->screenScrolls(), 100) << "the lanes scroll by moving pixels while the view follows";
    }

    screenMatchesAWholePaint ("after following");

    // A window of the program's own over the first lane (a tooltip, a menu): that lane
    // paints itself whole while it is there, the others go on moving their pixels.
    juce::Component cover;
    cover.setOpaque (true);
    cover.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    cover.setAlwaysOnTop (true);
    cover.setBounds (page->lanes[0]->getScreenBounds().withSizeKeepingCentre (200, 60));
    cover.setVisible (true);
    pumpFor (300);
    const auto before = page->lanes[0]->screenScrolls();
    follow (60);
    EXPECT_EQ (page->lanes[0]->screenScrolls(), before) << "no scroll moves pixels under a window";
    EXPECT_GT (page->lanes[1]->screenScrolls(), scrolls[1] + 30);
    cover.removeFromDesktop();
    pumpFor (300);

    follow (60);
    screenMatchesAWholePaint ("after a window came and went");
    recorder.state.store (lk::Stopped);
}

TEST_F (Lanes, aClickOnTheMusicLaneFocusesItWithoutArmingItAndItsClipDrags)
{
    auto& music = *page->lanes[1];
    ASSERT_TRUE (clickAt (onScreen (music, { 500, 120 }), 1));
    EXPECT_EQ (session.focused, 1);
    EXPECT_EQ (session.recordTrack, 0);
    EXPECT_TRUE (page->heads[1]->focused);

    // The second clip's handle, dragged a second to the right.
    const auto clips = music.clipRuns();
    ASSERT_EQ (clips.size(), 2u);
    const auto x = (int) music.xOf (clips[1].first) + 4;
    const auto y = music.waveTop() + 4;
    const auto oneSecond = (int) std::lround (44100.0 / page->view.samplesPerPixel);
    ASSERT_TRUE (dragFrom (onScreen (music, { x, y }), onScreen (music, { x + oneSecond, y })));
    EXPECT_EQ (page->edits, 1);
    EXPECT_NEAR ((double) music.clipRuns()[1].first, 44100.0 * 61.0, page->view.samplesPerPixel * 2.0);

    screenshot ("lanes-clip.png");
}

TEST_F (Lanes, theOverviewMovesTheLanesAndItsEndButtonShowsTheEnd)
{
    // Zoomed in, so the box is narrower than the strip.
    page->view.samplesPerPixel = 2000.0;
    page->lanes[0]->clampView();
    pumpFor (100);

    auto& strip = page->overview;
    ASSERT_TRUE (clickAt (onScreen (strip, { strip.stripX() + strip.stripW() / 2, 9 }), 1));
    const auto middle = page->longest() / 2 - strip.visibleSamples() / 2;
    EXPECT_NEAR ((double) page->view.viewStart, (double) middle, page->longest() / 500.0);

    ASSERT_TRUE (clickAt (onScreen (strip, strip.endButton().getCentre()), 1));
    const auto vis = strip.visibleSamples();
    EXPECT_EQ (page->view.viewStart, page->longest() + vis / 4 - vis);

    screenshot ("lanes-end.png");
}

TEST_F (Lanes, aRightClickFocusesTheLaneItLandsOnAndKeepsTheSelectionItLandsIn)
{
    auto& voice = *page->lanes[0];
    recorder.selectionStart = voice.sampleAt (200);
    recorder.selectionEnd = voice.sampleAt (400);
    page->focus (2, true);   // another lane focused first

    const auto inside = onScreen (voice, { 300, 100 });
    ASSERT_TRUE (clickAt (inside, 3));
    ASSERT_TRUE (pumpUntil ([this] { return page->rightClicks.size() == 1; }, 3000));
    EXPECT_EQ (page->rightClicks[0].first, 0);
    EXPECT_EQ (page->rightClicks[0].second, inside) << "the panel opens where the click was";
    EXPECT_EQ (session.focused, 0) << "about the lane it opened over";
    EXPECT_EQ (recorder.selectionStart, voice.sampleAt (200)) << "a click inside the selection keeps it";
    EXPECT_EQ (recorder.selectionEnd, voice.sampleAt (400));

    ASSERT_TRUE (clickAt (onScreen (voice, { 600, 100 }), 3));
    ASSERT_TRUE (pumpUntil ([this] { return page->rightClicks.size() == 2; }, 3000));
    EXPECT_NEAR ((double) recorder.cursor.load(), (double) voice.sampleAt (600), page->view.samplesPerPixel);
    EXPECT_EQ (recorder.selectionStart, recorder.selectionEnd) << "outside it the cursor moves there";
}

TEST_F (Lanes, aCallOutOverASessionThatIsReplacedClosesAndLetsGoOfIt)
{
    auto other = std::make_unique<lk::Session>();
    other->addTrack();

    auto* panel = new lk::ImmersionPanel (*other);
    const auto size = lk::ImmersionPanel::wantedSize (other->trackCount());
    panel->setSize (size.first, size.second);
    juce::Component::SafePointer<lk::ImmersionPanel> panelAlive (panel);
    auto& box = juce::CallOutBox::launchAsynchronously (std::unique_ptr<juce::Component> (panel),
                                                        page->lanes[0]->getScreenBounds().withSize (1, 1), nullptr);
    juce::Component::SafePointer<juce::CallOutBox> boxAlive (&box);
    pumpFor (300);
    ASSERT_TRUE (boxAlive != nullptr && boxAlive->isShowing());

    EXPECT_FALSE (lk::dismissCallOutShowing (boxAlive.getComponent(), session)) << "it shows another session";
    EXPECT_TRUE (lk::dismissCallOutShowing (boxAlive.getComponent(), *other));
    EXPECT_FALSE (panel->shows (*other)) << "the panel has let go of it at once";

    other.reset();   // replaced before the box has gone: nothing may read it now
    panel->refresh();
    panel->recordChips[1]->onClick();
    EXPECT_TRUE (pumpUntil ([&] { return boxAlive == nullptr && panelAlive == nullptr; }, 3000))
        << "the box and its panel are gone";
}

} // namespace

int main (int argc, char** argv)
{
    return displaytest::runAllTests<lk::LookAndFeel> (argc, argv);
}
