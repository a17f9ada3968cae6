// Painting the lanes: a 1600 x 200 lane over a two-hour chapter of 500 segments
// cut from three takes, painted by the software renderer into an image. Four
// figures, each the median of 60 paints after 5 to warm up: a full rebuild of the
// lane's picture, a 3 px scroll (which must draw only the new strip), a playback
// frame while a ten-minute take records on the lane, and the overview strip's
// paint over the same chapter. The lanes repaint on a 16 ms timer.

#include "Bench.h"
#include "BenchTakes.h"

#include "Overview.h"
#include "Recorder.h"
#include "Session.h"
#include "WaveView.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace
{

double medianOf (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

/** Median milliseconds of one call after warming up. */
double timeIt (const std::function<void()>& before, const std::function<void()>& paint)
{
    std::vector<double> times;

    for (int i = 0; i < 65; ++i)
    {
        if (before)
            before();

        const auto t0 = lk::bench::now();
        paint();
        const auto t = lk::bench::now() - t0;

        if (i >= 5)
            times.push_back (t * 1000.0);
    }

    return medianOf (times);
}

const lk::bench::Register lanePaint ("lanePaint", [] (const juce::File&)
{
    constexpr double rate = 44100.0;
    constexpr juce::int64 takeLength = (juce::int64) (rate * 600.0);   // three ten-minute takes
    constexpr juce::int64 chapterLength = (juce::int64) (rate * 7200.0);
    constexpr int segmentCount = 500;

    lk::Session session;
    auto& chapter = session.track (0).chapter;
    chapter.setSampleRate (rate);

    for (unsigned t = 0; t < 3; ++t)
        chapter.addTake (juce::File(), nullptr, lk::bench::speechPeaks (takeLength, 17 + t));

    // 500 segments of 14.4 s each from scattered places in the takes, some mastered.
    std::minstd_rand random (5);
    const auto segmentLength = chapterLength / segmentCount;
    {
        const juce::ScopedLock sl (chapter.lock);

        for (int i = 0; i < segmentCount; ++i)
        {
            lk::Segment s;
            s.take = (juce::int32) (i % 3);
            s.start = (juce::int64) (random() % (unsigned) (takeLength - segmentLength));
            s.len = segmentLength;
            s.mastered = i % 4 == 0;
            s.gain = 0.8f + 0.05f * (float) (i % 5);
            chapter.segments.push_back (s);
        }

        ++chapter.version;
    }

    lk::Recorder recorder (session);
    lk::TimelineView view { 0, 20000.0 };   // about twelve minutes across the lane
    lk::WaveView lane (chapter, recorder, view);
    lane.setSize (1600, 200);
    lane.positional = true;
    lane.clampView();

    juce::Image image (juce::Image::ARGB, 1600, 200, true, juce::SoftwareImageType());
    auto paintLane = [&]
    {
        juce::Graphics g (image);
        lane.paintEntireComponent (g, false);
    };

    view.viewStart = (juce::int64) (rate * 1800.0);
    const auto rebuild = timeIt ([&] { lane.imageVersion = -1; }, paintLane);
    const auto rebuildColumns = lane.columnsDrawnLastPaint();

    const auto fitted = timeIt ([&] { lane.fitAll(); lane.imageVersion = -1; }, paintLane);

    view.samplesPerPixel = 20000.0;
    view.viewStart = 0;
    lane.clampView();
    paintLane();
    const auto scroll = timeIt ([&] { view.viewStart += (juce::int64) (3.0 * view.samplesPerPixel); }, paintLane);
    const auto scrollColumns = lane.columnsDrawnLastPaint();
    const auto still = timeIt ({}, paintLane);   // the same frame with nothing new to draw

    // A take rolling on the lane: ten minutes held so far, the playhead at its end.
    recorder.punchPoint = (juce::int64) (rate * 3000.0);
    recorder.takePeaks = lk::bench::speechPeaks (takeLength, 99);
    recorder.playhead = recorder.punchPoint + takeLength;
    recorder.state = lk::Recording;
    view.viewStart = recorder.punchPoint - (juce::int64) (rate * 60.0);
    paintLane();
    const auto playback = timeIt ({}, paintLane);
    const auto playbackColumns = lane.columnsDrawnLastPaint();
    recorder.state = lk::Stopped;
    recorder.takePeaks.reset();

    lk::Overview overview;
    overview.view = &view;
    overview.chapter = [&chapter] { return &chapter; };
    overview.laneWidth = [&lane] { return lane.waveW(); };
    overview.setSize (1600, 18);
    juce::Image strip (juce::Image::ARGB, 1600, 18, true, juce::SoftwareImageType());
    const auto overviewPaint = timeIt ({}, [&]
    {
        juce::Graphics g (strip);
        overview.paintEntireComponent (g, false);
    });

    const auto budget = (double) lk::lanerules::timerMs;
    auto line = [budget] (const char* what, double ms, const juce::String& note)
    {
        std::printf ("%-32s median %7.3f ms  %s  (%s the %.0f ms lane timer)\n", what, ms, note.toRawUTF8(),
                     ms < budget ? "under" : "OVER", budget);
    };

    std::printf ("lanePaint: 1600 x 200 lane, 2 h chapter of %d segments on 3 takes, software renderer\n", segmentCount);
    line ("  picture rebuild", rebuild, juce::String (rebuildColumns) + " columns drawn, 20000 samples a pixel");
    line ("  picture rebuild, whole chapter", fitted, "fitted: the whole chapter across the lane");
    line ("  3 px scroll", scroll, juce::String (scrollColumns) + " columns drawn");
    line ("  frame with the picture as it was", still, "what every frame costs around the picture");
    std::printf ("  the picture's own work: rebuild %.3f ms (whole chapter %.3f ms), 3 px scroll %.3f ms\n",
                 std::max (0.0, rebuild - still), std::max (0.0, fitted - still), std::max (0.0, scroll - still));
    line ("  playback frame, 10 min live take", playback, juce::String (playbackColumns) + " picture columns drawn");
    line ("  overview strip 1600 x 18", overviewPaint, "the whole chapter in miniature");
});

} // namespace
