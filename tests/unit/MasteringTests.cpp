// Mastering passes: refusals, cancelling and unwritable folders leave nothing
// behind, renders line up with what they replace, and what was mastered before
// is never rendered again.

#include "UnitHelpers.h"

#include "Chapter.h"
#include "Mastering.h"
#include "Strip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{

/** Speech-like test audio: a harmonic buzz in syllables with pauses, over faint noise. */
float voiceAt (int i, float level = 0.05f)
{
    // Time comes from the sample index at a fixed 44.1 kHz, so the syllables and pauses hold their
    // lengths only in files written at that rate.
    const auto t = i / 44100.0;
    const auto on = std::fmod (t, 1.5) < 1.0;
    // This swings between 0 and 1 four times a second and is 0 at whole multiples of 0.25 s. Each
    // voiced second starts (0 s, 1.5 s, 3 s) and ends (1 s, 2.5 s) on such a zero, so the voice
    // enters and leaves a pause without a click.
    const auto syllable = 0.5 - 0.5 * std::cos (2.0 * 3.14159265358979 * 4.0 * t);
    double v = 0.0;
    for (int h = 1; h <= 6; ++h)
        v += std::sin (2.0 * 3.14159265358979 * 130.0 * h * t) / h;

    // The noise depends on nothing but the index, so the same i gives the same sample in every
    // call. The arithmetic is unsigned because the product is meant to wrap.
    auto n = (juce::uint32) i * 2654435761u;
    n ^= n >> 13;
    // The low 16 bits map to [-1, 1), so the noise stays within 0.0003 of zero, about -70 dB at
    // its peak, and the pauses are never pure digital silence.
    const auto noise = 0.0003f * ((float) (n & 0xffff) / 32768.0f - 1.0f);
    return (on ? (float) (level * syllable * v) : 0.0f) + noise;
}

// A chapter holding one raw take that covers it from end to end, with a folder path for the
// masters. Tests compare its edit list, its takes and the files in that folder before and after a
// pass.
struct Fixture
{
    explicit Fixture (int numSamples = 441000, int channels = 1, float level = 0.05f)
    {
        const auto file = lkunit::writeWav (temp.folder.getChildFile ("take.wav"), numSamples,
                                            [level] (int i) { return voiceAt (i, level); }, 44100.0, channels);
        chapter.setSampleRate (44100.0);
        chapter.channels = channels;
        take = chapter.addTake (file, lkunit::openReader (file), nullptr);
        // The replaced range [0, 0) is empty, so this inserts the whole take. The final false
        // leaves the audio raw, which is what masterRawWithin looks for.
        chapter.replaceRange (0, 0, take, 0, numSamples, false);
    }

    // Reads the chapter as its edit list plays it, across segment joins, not straight from a
    // take's file.
    juce::AudioBuffer<float> render (juce::int64 from, int n) const
    {
        juce::AudioBuffer<float> out (juce::jmax (1, (int) chapter.channels), n);
        chapter.read (out, n, from);
        return out;
    }

    int filesIn (const juce::File& folder) const
    {
        // A folder that does not exist lists no files, so a count of 0 holds both where a pass
        // never made the folder and where it removed what it wrote.
        return folder.findChildFiles (juce::File::findFiles, false, "*.wav").size();
    }

    // Declared first because the initialiser of masters reads it, and because members are
    // destroyed in reverse: the chapter, with its open readers on files in here, goes before the
    // folder does.
    lkunit::TempFolder temp;
    lk::Chapter chapter;
    int take = 0;
    // This is a path only; the fixture does not create the folder, so a test can put a plain file
    // in its place.
    juce::File masters { temp.folder.getChildFile ("masters") };
};

TEST (Mastering, RatioTableIsClamped)
{
    // Steps 0 to 3 are the table itself; -1 must give the ratio of step 0 and 9 that of step 3.
    const std::pair<int, double> table[] = { { -1, 1.5 }, { 0, 1.5 }, { 1, 2.0 }, { 2, 3.0 }, { 3, 4.0 }, { 9, 4.0 } };

    for (auto& row : table)
        EXPECT_EQ (lk::ratioFor (row.first), row.second) << row.first;
}

TEST (Mastering, RefusalsLeaveTheChapterAlone)
{
    Fixture f;
    const auto before = f.chapter.snapshot();
    juce::String error;

    lk::Chapter empty;
    lk::AcxResult result;
    EXPECT_FALSE (lk::masterChapter (empty, f.masters, {}, result, error, nullptr));
    EXPECT_EQ (error, "There is nothing to master yet.");

    // The fixture's chapter ends at 441000, so this range lies wholly past the end and counts as
    // no selection, like the empty range 100 to 100 below.
    EXPECT_FALSE (lk::masterRange (f.chapter, f.masters, {}, 500000, 600000, error, nullptr));
    EXPECT_EQ (error, "Nothing is selected.");
    EXPECT_FALSE (lk::masterRange (f.chapter, f.masters, {}, 100, 100, error, nullptr));
    EXPECT_EQ (error, "Nothing is selected.");

    // Sets the flag without rendering anything, so no raw run is left to find and the masters
    // folder stays empty.
    f.chapter.markRangeMastered (0, f.chapter.length());
    EXPECT_FALSE (lk::masterRawWithin (f.chapter, f.masters, {}, 0, f.chapter.length(), error, nullptr));
    EXPECT_EQ (error, "Everything in that selection has already been mastered.");

    EXPECT_EQ (f.filesIn (f.masters), 0);
    EXPECT_EQ (f.chapter.takes.size(), 1u);
}

TEST (Mastering, CancellingLeavesNoFileNoTakeAndNoEdit)
{
    // Stopped at once, half way, and at the last call: each leaves nothing behind.
    for (const double stopAt : { 0.0, 0.5, 0.999 })
    {
        Fixture f;
        const auto before = lk::Chapter::textOf (f.chapter.snapshot());
        juce::String error;
        lk::AcxResult result;
        // A value no measurement gave, and not the record's default, so any write to the result by
        // a stopped pass would show.
        result.rms = 1.0;
        // Returning false stops the pass. With 0.5, a report of exactly 0.5 still goes on and the
        // next one above it stops; with 0.0 the first report above zero does.
        auto stop = [stopAt] (double done) { return done <= stopAt; };

        EXPECT_FALSE (lk::masterChapter (f.chapter, f.masters, {}, result, error, stop)) << stopAt;
        EXPECT_EQ (error, "Stopped.");
        EXPECT_EQ (result.rms, 1.0) << "the result is written only by a pass that finished";

        // Cleared so that the second "Stopped." cannot be the first pass's message left over.
        error.clear();
        EXPECT_FALSE (lk::masterRawWithin (f.chapter, f.masters, {}, 0, f.chapter.length(), error, stop));
        EXPECT_EQ (error, "Stopped.");

        // Checked after both passes, so a file left by either one fails here.
        EXPECT_EQ (f.filesIn (f.masters), 0) << stopAt;
        EXPECT_EQ (f.chapter.takes.size(), 1u);
        EXPECT_EQ (lk::Chapter::textOf (f.chapter.snapshot()), before);
    }
}

TEST (Mastering, AMasterThatFailsLeavesTheChapterAndItsHistoryAsTheyWere)
{
    // Two raw runs; an edit undone before, so both an undo and a redo are on offer. A
    // master stopped in its second run, or refused its folder at the first, makes no
    // edit: no undo step that changes nothing, the redo still there, the first run's
    // render not laid in.
    struct Way
    {
        const char* what;
        // An empty function, made from nullptr in the table, means nobody watches the progress and
        // nothing stops the pass.
        std::function<bool (double)> progress;
        bool folderIsAFile;
        // Null accepts any message, as long as there is one.
        const char* error;
    };

    // The raw runs laid in below are 44100 and 88200 samples long. The first is a third of the
    // work counted by samples and half counted by runs, so 0.6 lies in the second either way.
    const Way ways[] = {
        { "stopped in its second run", [] (double done) { return done < 0.6; }, false, "Stopped." },
        { "a folder that is a file", nullptr, true, nullptr },
    };

    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.what);
        Fixture f;
        // Everything is marked mastered first, then two stretches of the same take are laid back
        // over themselves as raw. That gives two raw runs with mastered audio between them, and
        // the chapter's length is unchanged.
        f.chapter.markRangeMastered (0, f.chapter.length());
        f.chapter.replaceRange (44100, 88200, f.take, 44100, 44100, false);
        f.chapter.replaceRange (220500, 308700, f.take, 220500, 88200, false);
        // Inserts ten samples of silence (take -1 is no take) for the undo on the next line to
        // take back, which leaves a redo on offer.
        f.chapter.replaceRange (0, 0, -1, 0, 10, false);
        f.chapter.undo();
        ASSERT_TRUE (f.chapter.canUndo() && f.chapter.canRedo());

        if (way.folderIsAFile)
        {
            // A plain file now holds the path the pass needs as a folder, so it fails before any
            // render can be written.
            ASSERT_TRUE (f.masters.replaceWithText ("not a folder"));
        }

        const auto before = lk::Chapter::textOf (f.chapter.snapshot());
        // The text alone would miss an edit that was made and then taken back; the version and the
        // count of undo pushes would not.
        const auto version = f.chapter.version.load();
        const auto pushes = f.chapter.undoPushCount();
        juce::String error;

        EXPECT_FALSE (lk::masterRawWithin (f.chapter, f.masters, {}, 0, f.chapter.length(), error, way.progress));
        EXPECT_TRUE (way.error == nullptr ? error.isNotEmpty() : error == way.error) << error;
        EXPECT_EQ (lk::Chapter::textOf (f.chapter.snapshot()), before);
        EXPECT_EQ (f.chapter.version.load(), version) << "an edit the history would take as a step";
        EXPECT_EQ (f.chapter.undoPushCount(), pushes);
        EXPECT_TRUE (f.chapter.canRedo());
    }
}

TEST (Mastering, ProgressRisesToOneOverAllRuns)
{
    Fixture f;
    f.chapter.markRangeMastered (0, f.chapter.length());
    f.chapter.replaceRange (44100, 88200, f.take, 44100, 44100, false);
    f.chapter.replaceRange (220500, 308700, f.take, 220500, 88200, false);

    std::vector<double> seen;
    juce::String error;
    ASSERT_TRUE (lk::masterRawWithin (f.chapter, f.masters, {}, 0, f.chapter.length(), error,
                                      [&] (double done) { seen.push_back (done); return true; })) << error;

    // Stops the test here if nothing was reported, since back() below must not be called on an
    // empty vector.
    ASSERT_FALSE (seen.empty());
    // Were each run to report 0 to 1 on its own, the value would fall where the second run starts
    // and fail here.
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE (seen[i], seen[i - 1]);
    EXPECT_NEAR (seen.back(), 1.0, 1e-9);
    // One file for each raw run; the mastered audio around them gets none.
    EXPECT_EQ (f.filesIn (f.masters), 2);
}

TEST (Mastering, AnUnwritableFolderIsReportedWithThePath)
{
    Fixture f;
    const auto blocker = f.temp.folder.getChildFile ("notafolder");
    blocker.replaceWithText ("a file where the folder should be");

    juce::String error;
    lk::AcxResult result;
    EXPECT_FALSE (lk::masterChapter (f.chapter, blocker, {}, result, error, nullptr));
    // Only the start of the message is compared, so whatever follows the path may differ between
    // platforms.
    EXPECT_TRUE (error.startsWith ("Could not write to " + blocker.getFullPathName())) << error;
    EXPECT_EQ (f.chapter.takes.size(), 1u);
    EXPECT_EQ (f.chapter.snapshot().size(), 1u);
    EXPECT_FALSE (f.chapter.snapshot()[0].mastered);
}

TEST (Mastering, WholeChapterIsOneMasteredSegmentOfTheSameLengthAndOneUndo)
{
    for (const int channels : { 1, 2 })
    {
        Fixture f (300000, channels);
        const auto before = lk::Chapter::textOf (f.chapter.snapshot());
        lk::AcxResult result;
        juce::String error;
        ASSERT_TRUE (lk::masterChapter (f.chapter, f.masters, {}, result, error, nullptr)) << error;

        const auto list = f.chapter.snapshot();
        ASSERT_EQ (list.size(), 1u);
        EXPECT_TRUE (list[0].mastered);
        EXPECT_EQ (f.chapter.length(), 300000);

        auto& take = *f.chapter.takes[(size_t) list[0].take];
        EXPECT_EQ ((int) take.reader->numChannels, channels);
        // The render is kept as 32-bit float, so it is not rounded to an integer sample format.
        EXPECT_EQ (take.reader->bitsPerSample, 32u);
        EXPECT_TRUE (take.reader->usesFloatingPointData);
        ASSERT_NE (take.peaks, nullptr);

        EXPECT_EQ (result.sampleRate, 44100.0);
        EXPECT_GT (result.seconds, 0.0);
        // The measured time is a whole number of 0.4 s blocks; 300000 samples hold 17 of them, 6.8
        // s. The remainder is accepted near 0.4 as well as near 0, because rounding can leave a
        // multiple just short: fmod of 1.2 by 0.4 comes out just under 0.4.
        EXPECT_EQ (std::fmod (result.seconds, 0.4) < 1e-9 || std::fmod (result.seconds, 0.4) > 0.4 - 1e-9, true);
        EXPECT_LE (result.peak, -3.0);

        // A single undo must bring back the exact edit list, so the render has to go in as one
        // step.
        f.chapter.undo();
        EXPECT_EQ (lk::Chapter::textOf (f.chapter.snapshot()), before);
    }
}

TEST (Mastering, PeaksOfARenderMatchThoseBuiltFromItsFile)
{
    Fixture f (200000);
    lk::AcxResult result;
    juce::String error;
    ASSERT_TRUE (lk::masterChapter (f.chapter, f.masters, {}, result, error, nullptr)) << error;

    auto& take = *f.chapter.takes.back();
    // A fresh reader on the written file, so the peaks made during the render are checked against
    // what reached the disk.
    auto reader = lkunit::openReader (take.file);
    lk::Peaks fromFile;
    fromFile.buildFrom (*reader);

    // The whole file, a short stretch of about 47 samples a bin, and the last 1000 samples, which
    // end exactly at the end of the file.
    for (const auto& [start, len] : { std::pair<juce::int64, juce::int64> { 0, 200000 }, { 1000, 3000 }, { 199000, 1000 } })
    {
        lk::Bin a[64], b[64];
        take.peaks->read (0, start, len, a, 64);
        fromFile.read (0, start, len, b, 64);

        for (int i = 0; i < 64; ++i)
        {
            EXPECT_EQ (a[i].min, b[i].min);
            EXPECT_EQ (a[i].max, b[i].max);
            // Minimum and maximum are picked samples and must match exactly; the mean square is a
            // sum, so it may differ by a few float rounding steps.
            EXPECT_FLOAT_EQ (a[i].meanSquare, b[i].meanSquare);
        }
    }
}

TEST (Mastering, APickupIsRenderedInPlaceAndMasteredAudioStaysBitForBit)
{
    Fixture f;
    lk::AcxResult result;
    juce::String error;
    ASSERT_TRUE (lk::masterChapter (f.chapter, f.masters, {}, result, error, nullptr)) << error;
    const auto mastered = f.render (0, (int) f.chapter.length());

    // A quiet raw pickup in the middle.
    const auto pickupFile = lkunit::writeWav (f.temp.folder.getChildFile ("pickup.wav"), 132300,
                                              [] (int i) { return voiceAt (i, 0.01f); });
    const auto pickup = f.chapter.addTake (pickupFile, lkunit::openReader (pickupFile), nullptr);
    // The pickup is as long as the range it replaces (132300 samples, 3 s), so everything after it
    // keeps its position and can be compared sample by sample.
    f.chapter.replaceRange (150000, 282300, pickup, 0, 132300, false);

    const auto filesBefore = f.filesIn (f.masters);
    ASSERT_TRUE (lk::masterRawWithin (f.chapter, f.masters, {}, 0, f.chapter.length(), error, nullptr)) << error;
    EXPECT_EQ (f.filesIn (f.masters), filesBefore + 1) << "only the pickup is rendered";
    EXPECT_EQ (f.chapter.length(), 441000);
    EXPECT_TRUE (f.chapter.rawRunsWithin (0, f.chapter.length()).empty());

    // Away from the join smoothing, the audio mastered the first time is untouched.
    const auto after = f.render (0, (int) f.chapter.length());
    // The compared ranges stop 10000 samples, about 0.23 s, short of the pickup on each side:
    // 150000 - 10000 and 282300 + 10000.
    for (const auto& [a, b] : { std::pair<int, int> { 0, 140000 }, { 292300, 441000 } })
        for (int i = a; i < b; ++i)
            ASSERT_EQ (after.getSample (0, i), mastered.getSample (0, i)) << i;

    // The pickup's render is exactly as long as the run and carries its level near the target.
    const auto segments = f.chapter.snapshot();
    bool found = false;
    for (auto& s : segments)
    {
        // The render was the last take added, so its index is the highest; found makes sure the
        // loop did not pass by matching no segment.
        if (s.take == (int) f.chapter.takes.size() - 1)
        {
            found = true;
            EXPECT_EQ (s.len, 132300);
            EXPECT_EQ (f.chapter.takes[(size_t) s.take]->length, 132300);
            EXPECT_TRUE (s.mastered);
        }
    }
    EXPECT_TRUE (found);
}

TEST (Mastering, TheRenderLinesUpWithWhatItReplaces)
{
    // A burst that starts at a known sample: the mastered onset must be there too,
    // not a latency later.
    lkunit::TempFolder temp;
    const int onset = 100000;
    const auto file = lkunit::writeWav (temp.folder.getChildFile ("burst.wav"), 300000, [onset] (int i)
    {
        return i >= onset ? voiceAt (i - onset, 0.1f) : 0.0f;
    });

    lk::Chapter chapter;
    chapter.setSampleRate (44100.0);
    chapter.replaceRange (0, 0, chapter.addTake (file, lkunit::openReader (file), nullptr), 0, 300000, false);

    lk::MasterSettings settings;
    settings.nr = false; // nothing learns the silence ahead as noise
    settings.gate = false;
    juce::String error;
    ASSERT_TRUE (lk::masterRange (chapter, temp.folder, settings, 0, 300000, error, nullptr)) << error;

    juce::AudioBuffer<float> in (1, 300000), out (1, 300000);
    chapter.read (out, 300000, 0);
    lkunit::openReader (file)->read (&in, 0, 300000, 0, true, false);

    // The lag at which the render best matches the input over the first second of the burst.
    int bestLag = 0;
    double best = -1.0;
    // A positive lag means the render is late. The lagged index runs from 97000 to 147099, well
    // inside the 300000 samples.
    for (int lag = -3000; lag <= 3000; ++lag)
    {
        double sum = 0.0;
        for (int i = onset; i < onset + 44100; ++i)
            sum += (double) in.getSample (0, i) * out.getSample (0, i + lag);
        // The comparison is strict and best starts below zero, so a silent render, whose sums are
        // all 0, settles on the first lag, -3000, and fails instead of passing as 0.
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }

    EXPECT_EQ (bestLag, 0);
}

TEST (Mastering, ADcOffsetIsTakenOutWithoutAStep)
{
    lkunit::TempFolder temp;
    const auto file = lkunit::writeWav (temp.folder.getChildFile ("dc.wav"), 441000,
                                        [] (int i) { return voiceAt (i, 0.05f) + 0.05f; });
    lk::Chapter chapter;
    chapter.setSampleRate (44100.0);
    chapter.replaceRange (0, 0, chapter.addTake (file, lkunit::openReader (file), nullptr), 0, 441000, false);

    lk::AcxResult result;
    juce::String error;
    ASSERT_TRUE (lk::masterChapter (chapter, temp.folder, {}, result, error, nullptr)) << error;

    juce::AudioBuffer<float> out (1, 441000);
    chapter.read (out, 441000, 0);
    double mean = 0.0;
    // The largest jump between neighbouring samples in the first 0.1 s. An offset removed only
    // after the opening would leave a step near 0.05, five times the limit.
    float firstStep = 0.0f;
    for (int i = 0; i < 441000; ++i)
        mean += out.getSample (0, i);
    for (int i = 1; i < 4410; ++i)
        firstStep = std::max (firstStep, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));

    EXPECT_LT (std::abs (mean / 441000.0), 1e-3); // the offset went in at 0.05
    EXPECT_LT (firstStep, 0.01f) << "the opening has no thump from the offset";
}

} // namespace

TEST (Mastering, ThePipelinedPassGivesTheOneEngineOutputBitForBit)
{
    // The pass runs de-click, de-noise and the rest of the chain on threads of their own; what
    // it writes must be what one engine with the same settings gives, to the bit.
    const lk::MasterSettings defaults;
    const auto withEsses = []
    {
        lk::MasterSettings s;
        s.deess = true;
        s.cAmt = 3;
        return s;
    }();

    for (const int channels : { 1, 2 })
        for (const auto* settings : { &defaults, &withEsses })
        {
            Fixture f (441000, channels);
            // Measured before masterChapter runs, because that replaces the raw audio this level
            // has to be taken from.
            const auto level = lk::measureInputLevel (f.chapter, 0, 441000);

            strip::Engine engine;
            engine.params = lk::masterParams (*settings);
            engine.updateCoefficients();
            engine.prepare (44100.0, channels);
            engine.params = lk::masterParams (*settings);
            engine.updateCoefficients();
            engine.monitor.prepare (44100.0);
            engine.monitor.requestReset();
            // Where the level does not vary as speech does, there is no speech level to start from
            // and the engine keeps its own.
            if (level.varied)
                engine.seedLevel (level.level, level.speechThreshold);
            // Read once the settings are in and the engine is prepared, since the length of the
            // work buffer depends on it.
            const auto latency = engine.latency();

            // The input as the chain receives it, past the end too: silence through the DC blocker.
            juce::AudioBuffer<float> work (channels, 441000 + latency);
            f.chapter.read (work, work.getNumSamples(), 0);
            lk::DcBlocker dcBlocker;
            dcBlocker.prepare (44100.0, channels);
            dcBlocker.process (work.getArrayOfWritePointers(), channels, work.getNumSamples());

            // The engine works in place on blocks of up to 8192 samples and carries its state from
            // one to the next; the last block is whatever remains.
            for (int pos = 0; pos < work.getNumSamples(); pos += 8192)
            {
                const auto n = std::min (8192, work.getNumSamples() - pos);
                float* chans[2] = { work.getWritePointer (0) + pos, channels > 1 ? work.getWritePointer (1) + pos : nullptr };
                engine.process (chans, channels, n);
            }

            lk::AcxResult result;
            juce::String error;
            ASSERT_TRUE (lk::masterChapter (f.chapter, f.masters, *settings, result, error, nullptr)) << error;
            juce::AudioBuffer<float> mastered (channels, 441000);
            auto reader = lkunit::openReader (f.chapter.takes.back()->file);
            // Read from the take's own file, not through the chapter, so nothing playback does at
            // joins can enter the comparison.
            reader->read (&mastered, 0, 441000, 0, true, true);

            const auto label = std::to_string (channels) + (settings == &withEsses ? " channels, de-esser on" : " channels");
            // The file must already be lined up with its input, while the engine's output still
            // carries the delay, hence the offset on one side only.
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 441000; ++i)
                    ASSERT_EQ (mastered.getSample (c, i), work.getSample (c, i + latency)) << label << ", sample " << i;

            // The readings are compared without tolerance too, so the threaded pass must meter the
            // very same samples as the single engine.
            EXPECT_EQ (result.rms, engine.monitor.rmsDb()) << label;
            EXPECT_EQ (result.floor, engine.monitor.floorDb()) << label;
            EXPECT_EQ (result.peak, engine.monitor.peakDb()) << label;
        }
}
