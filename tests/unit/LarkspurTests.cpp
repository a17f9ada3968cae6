// The Larkspur stages: names and keys, the settings record and its JSON form,
// lone-stage parameter blocks, runs through a sink, applies that keep the
// mastered pattern, and the preview span.

#include "UnitHelpers.h"

#include "Chapter.h"
#include "Larkspur.h"
#include "Mastering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using lk::larkspur::Module;
using lk::larkspur::Settings;

// The loop index is cast straight to Module, so both tables must stay in the enum's numeric order.
// A new stage needs a row in each table, and the literal 8 raised here and in the other loops of
// this file.
TEST (LarkspurSettings, KeysAndNamesInMenuOrder)
{
    const char* keys[] = { "rollOff", "declick", "denoise", "level", "compression", "deEsser", "gate", "limiter" };
    const char* names[] = { "Larkspur Roll-off", "Larkspur De-click", "Larkspur De-noise", "Larkspur Level",
                            "Larkspur Compression", "Larkspur De-esser", "Larkspur Gate", "Larkspur Limiter" };

    for (int m = 0; m < 8; ++m)
    {
        EXPECT_EQ (lk::larkspur::keyOf ((Module) m), keys[m]);
        EXPECT_EQ (lk::larkspur::nameOf ((Module) m), names[m]);
    }

    // -1 and 8 sit just outside the valid range 0 to 7. The text lookups answer with empty
    // strings, while toVar still returns a real object with no properties, which is why
    // getDynamicObject() can be dereferenced here.
    for (const int bad : { -1, 8 })
    {
        EXPECT_TRUE (lk::larkspur::keyOf ((Module) bad).isEmpty());
        EXPECT_TRUE (lk::larkspur::nameOf ((Module) bad).isEmpty());
        EXPECT_EQ (Settings().toVar ((Module) bad).getDynamicObject()->getProperties().size(), 0);
    }
}

juce::var objectOf (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    // The var takes a counted reference to the new object at once, so the raw pointer needs no
    // delete and stays usable while v lives.
    juce::var v (o);
    for (auto& p : properties)
        o->setProperty (p.first, p.second);
    return v;
}

TEST (LarkspurSettings, FromVarTakesOnlyTheStagesOwnFiniteKeys)
{
    // Only one of the limiter's three keys is present, so the other two fields must keep their
    // defaults of 10 and 20. The gate has no "ceiling" key, so reading the same object for it
    // changes nothing at all.
    const auto ceilingOnly = objectOf ({ { "ceiling", -7.5 } });
    const auto limiter = Settings::fromVar (Module::Limiter, ceilingOnly);
    EXPECT_EQ (limiter.limiterCeiling, -7.5);
    EXPECT_EQ (limiter.limiterHold, 10.0);
    EXPECT_EQ (limiter.limiterRelease, 20.0);
    EXPECT_TRUE (Settings::fromVar (Module::Gate, ceilingOnly) == Settings());

    // "threshold" means its own stage's field only.
    const auto threshold = objectOf ({ { "threshold", -30.0 } });
    EXPECT_EQ (Settings::fromVar (Module::Gate, threshold).gateThreshold, -30.0);
    // -20.4 and -40.0 are the untouched defaults. Each stage is checked for the field it sets and
    // for the like-named field of the other stage that it must leave alone.
    EXPECT_EQ (Settings::fromVar (Module::Gate, threshold).compThreshold, -20.4);
    EXPECT_EQ (Settings::fromVar (Module::Compression, threshold).compThreshold, -30.0);
    EXPECT_EQ (Settings::fromVar (Module::Compression, threshold).gateThreshold, -40.0);

    // Each pair is an input and the shape it must give. The result is held to 0..2 and fractions
    // are dropped, not rounded, so 1.9 gives 1. Numeric text counts as a number. 1.0e30 does not
    // fit in an int, so the limit has to be applied before the conversion; NaN passes no range
    // comparison and must still end as 0.
    const std::pair<juce::var, int> shapes[] = { { 5, 2 }, { -1, 0 }, { 1.9, 1 }, { "2", 2 }, { -0.5, 0 },
                                                 { 1.0e30, 2 }, { std::numeric_limits<double>::quiet_NaN(), 0 } };
    for (auto& s : shapes)
        EXPECT_EQ (Settings::fromVar (Module::RollOff, objectOf ({ { "shape", s.first } })).shape, s.second)
            << s.first.toString();

    // Bad values are dismissed key by key, not by rejecting the whole object: NaN and infinity
    // leave the defaults -3.5 and 10, while the release beside them is still read from its text as
    // 12.5.
    const auto bad = objectOf ({ { "ceiling", std::numeric_limits<double>::quiet_NaN() },
                                 { "hold", std::numeric_limits<double>::infinity() },
                                 { "release", "12.5" } });
    const auto partly = Settings::fromVar (Module::Limiter, bad);
    EXPECT_EQ (partly.limiterCeiling, -3.5);
    EXPECT_EQ (partly.limiterHold, 10.0);
    EXPECT_EQ (partly.limiterRelease, 12.5);

    // A number, a string that happens to spell a key, an array and an empty var all lack
    // properties to read, so each must give the plain defaults.
    for (const auto& notAnObject : { juce::var (3.0), juce::var ("ceiling"), juce::var (juce::Array<juce::var> { 1, 2 }), juce::var() })
        EXPECT_TRUE (Settings::fromVar (Module::Limiter, notAnObject) == Settings());
}

TEST (LarkspurSettings, ToVarWritesTheGroupInOrderAndReadsBack)
{
    // Joins the property names in stored order, so the comparisons below fail on a changed order
    // as well as on a missing or extra key.
    auto keysOf = [] (const juce::var& v)
    {
        juce::StringArray keys;
        for (auto& p : v.getDynamicObject()->getProperties())
            keys.add (p.name.toString());
        return keys.joinIntoString (",");
    };

    Settings s;
    EXPECT_EQ (keysOf (s.toVar (Module::Level)), "target,speed,range,trim");
    EXPECT_EQ (keysOf (s.toVar (Module::RollOff)), "rollOffHz,shape");
    EXPECT_EQ (keysOf (s.toVar (Module::Limiter)), "ceiling,hold,release");
    // The type matters as well as the value: shape is written as an integer, and a whole number
    // such as the default hold of 10.0 must still be written as a double.
    EXPECT_TRUE (s.toVar (Module::RollOff)["shape"].isInt());
    EXPECT_TRUE (s.toVar (Module::Limiter)["hold"].isDouble());

    // Every stage's group survives a trip through JSON text.
    for (int m = 0; m < 8; ++m)
    {
        Settings changed;
        // Moving each field off its default is what gives the round trip its force: a key that
        // toVar left out or fromVar ignored would come back as the default and make the records
        // differ. The comparison is exact, so the JSON text must carry enough digits to restore
        // the same double.
        for (auto& field : lk::larkspur::fieldsOf ((Module) m))
            changed.*(field.second) += 1.25;
        // shape is an integer and is not among the double fields the loop walks, so it is changed
        // by hand for the roll-off, the stage that writes it.
        if (m == 0)
            changed.shape = 2;

        const auto text = juce::JSON::toString (changed.toVar ((Module) m));
        const auto back = Settings::fromVar ((Module) m, juce::JSON::parse (text));
        EXPECT_TRUE (back == changed) << m;
    }
}

TEST (LarkspurSettings, EqualityCoversEveryFieldAndNaN)
{
    EXPECT_TRUE (Settings() == Settings());

    for (int m = 0; m < 8; ++m)
    {
        for (auto& field : lk::larkspur::fieldsOf ((Module) m))
        {
            // One field is changed at a time in a fresh record, so a field left out of the
            // comparison cannot hide behind another that differs.
            Settings a;
            a.*(field.second) = 1234.0;
            EXPECT_TRUE (a != Settings()) << field.first;

            // NaN is unequal to itself, so a record holding one does not even equal its own copy.
            // A comparison by raw bytes would break this.
            Settings n;
            n.*(field.second) = std::numeric_limits<double>::quiet_NaN();
            EXPECT_FALSE (n == n) << field.first;
        }
    }

    Settings shaped;
    shaped.shape = 1;
    EXPECT_TRUE (shaped != Settings());

    // The loops above test only what fieldsOf lists, so a field dropped from it would go untested
    // unnoticed. The fixed total catches that, and has to be changed whenever a field is added or
    // removed.
    size_t total = 0;
    for (int m = 0; m < 8; ++m)
        total += lk::larkspur::fieldsOf ((Module) m).size();
    EXPECT_EQ (total, 26u);
}

//==============================================================================
TEST (LarkspurStages, EachStageSwitchesOnItselfAlone)
{
    for (int m = 0; m < 8; ++m)
    {
        const auto p = lk::larkspur::paramsFor ((Module) m, Settings());
        const int on = (int) p.declickOn + (int) p.denoiseOn + (int) p.levelOn + (int) p.compOn
                     + (int) p.deessOn + (int) p.gateOn + (int) p.limiterOn;

        // The roll-off, index 0, has no switch among the seven counted here and is driven by
        // rollOffMode instead, so its count is 0. Every other stage must turn on exactly one.
        EXPECT_EQ (on, m == 0 ? 0 : 1) << m;
        EXPECT_FALSE (p.autoMakeup);
        EXPECT_FALSE (p.volumeOn);
        EXPECT_FALSE (p.listenRaw);
        EXPECT_FALSE (p.listenEsses);
        EXPECT_EQ (p.levelOn, m == 3);
        EXPECT_EQ (p.outputGainDb, 0.0);
        EXPECT_TRUE (p.lookAhead);
    }

    Settings s;
    s.shape = 2;
    s.rollOffHz = 120.0;
    EXPECT_EQ (lk::larkspur::paramsFor (Module::RollOff, s).rollOffMode, 2);
    EXPECT_EQ (lk::larkspur::paramsFor (Module::RollOff, s).rollOffHz, 120.0);
    // The record still has shape 2 and a 120 Hz roll-off here, yet gateMode comes out as 1, so the
    // roll-off's choice does not leak into the gate's mode.
    EXPECT_EQ (lk::larkspur::paramsFor (Module::Gate, s).gateMode, 1);
    s.deessFrequency = 7000.0;
    EXPECT_EQ (lk::larkspur::paramsFor (Module::DeEsser, s).deessHz, 7000.0);
}

// Builds a repeatable test voice from the sample index alone: a 140 Hz tone with six harmonics,
// faint noise throughout and sparse clicks. This gives the various stages something to act on, and
// the same index always yields the same sample.
float voiceAt (int i, float level)
{
    const auto t = i / 44100.0;
    double v = 0.0;
    for (int h = 1; h <= 6; ++h)
        v += std::sin (2.0 * 3.14159265358979 * 140.0 * h * t) / h;
    // Each 1.2 second cycle has 0.8 seconds of tone and 0.4 of pause. At 44100 Hz that is tone up
    // to about sample 35280, then only noise and clicks until about 52920.
    const auto on = std::fmod (t, 1.2) < 0.8;
    // The multiplication is meant to wrap, which is well defined for unsigned 32-bit values. The
    // low 16 bits are then scaled to -1..1 and by 0.002, giving noise without a random generator
    // or a seed.
    auto n = (juce::uint32) i * 2654435761u;
    n ^= n >> 13;
    return (on ? (float) (level * v) : 0.0f) + 0.002f * ((float) (n & 0xffff) / 32768.0f - 1.0f)
         + (i % 9000 == 4500 ? 0.3f : 0.0f); // a click now and then
}

struct StageFixture
{
    // The default length is six seconds at 44100 Hz. The level steps from 0.05 to 0.4 at sample
    // 132300, exactly halfway, and tests below rely on that position.
    StageFixture (int numSamples = 264600)
    {
        const auto file = lkunit::writeWav (temp.folder.getChildFile ("take.wav"), numSamples,
                                            [] (int i) { return voiceAt (i, i < 132300 ? 0.05f : 0.4f); });
        chapter.setSampleRate (44100.0);
        take = chapter.addTake (file, lkunit::openReader (file), nullptr);
        chapter.replaceRange (0, 0, take, 0, numSamples, false);
    }

    juce::AudioBuffer<float> render() const
    {
        juce::AudioBuffer<float> out (1, (int) chapter.length());
        chapter.read (out, out.getNumSamples(), 0);
        return out;
    }

    // Members are destroyed in reverse order, so declaring temp first keeps the folder with the
    // take's file in place until chapter is gone.
    lkunit::TempFolder temp;
    lk::Chapter chapter;
    int take = 0;
};

TEST (LarkspurStages, OutsideTheStagesTheRunPassesAudioThroughRealigned)
{
    StageFixture f;
    const auto input = f.render();

    for (const auto module : { (Module) 8, (Module) -1 })
    {
        std::vector<float> got;
        lk::larkspur::Readout readout;
        juce::String error;
        // With no stage selected the output must match the input sample for sample, even though
        // look-ahead is on. Any delay must therefore be taken out before the sink is called, with
        // neither leading silence nor a lost tail.
        const auto ok = lk::larkspur::runLarkspur (f.chapter, module, Settings(), 0, f.chapter.length(), 0, 0,
                                                   f.chapter.length(),
                                                   [&] (const float* const* d, int channels, int n)
                                                   {
                                                       EXPECT_EQ (channels, 1);
                                                       // The channel array has a null entry after its last
                                                       // channel, so for mono d[1] may be read and is null.
                                                       EXPECT_EQ (d[1], nullptr);
                                                       got.insert (got.end(), d[0], d[0] + n);
                                                       return true;
                                                   }, readout, error, nullptr);
        ASSERT_TRUE (ok) << error;
        // This must stop the test on a mismatch, because the loop below indexes got by the input's
        // length.
        ASSERT_EQ ((int) got.size(), input.getNumSamples());

        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (got[(size_t) i], input.getSample (0, i)) << i;

        EXPECT_TRUE (readout.valid);
        EXPECT_EQ (readout.repaired, 0);
        EXPECT_EQ (readout.roomTone, -200.0f);
        EXPECT_EQ (readout.autoGain, 0.0f);
    }
}

TEST (LarkspurStages, ARunWithRunUpDeliversExactlyItsSpan)
{
    StageFixture f;
    std::int64_t delivered = 0;
    lk::larkspur::Readout readout;
    juce::String error;

    // The run starts at 20000 but delivery covers 100000 to 150000. The 80000 samples before it
    // only settle the processing and never reach the sink, so exactly 50000 are counted.
    ASSERT_TRUE (lk::larkspur::runLarkspur (f.chapter, Module::Level, Settings(), 0, f.chapter.length(), 20000, 100000,
                                            150000, [&] (const float* const*, int, int n) { delivered += n; return true; },
                                            readout, error, nullptr)) << error;
    EXPECT_EQ (delivered, 50000);
    EXPECT_TRUE (readout.valid);
    EXPECT_NE (readout.autoGain, 0.0f) << "the Level stage reports its rider's gain";

    // Past the end, and nothing at all.
    delivered = 0;
    // An end beyond the chapter is clipped, not refused: 264600 - 250000 leaves 14600 samples. The
    // empty 0 to 0 measuring range is accepted too.
    ASSERT_TRUE (lk::larkspur::runLarkspur (f.chapter, Module::Limiter, Settings(), 0, 0, 0, 250000, 900000,
                                            [&] (const float* const*, int, int n) { delivered += n; return true; },
                                            readout, error, nullptr));
    EXPECT_EQ (delivered, f.chapter.length() - 250000);
    EXPECT_EQ (readout.autoGain, 0.0f);

    // Here even the start lies past the end at 264600, so nothing is left after clipping and the
    // run fails. readout was valid from the previous run, so the failing run has to reset it.
    EXPECT_FALSE (lk::larkspur::runLarkspur (f.chapter, Module::Limiter, Settings(), 0, 0, 0, 300000, 900000,
                                             [] (const float* const*, int, int) { return true; }, readout, error, nullptr));
    EXPECT_EQ (error, "There is no audio there to run it over.");
    EXPECT_FALSE (readout.valid);
}

TEST (LarkspurStages, ASinkThatStopsKeepsItsOwnSentence)
{
    StageFixture f;
    lk::larkspur::Readout readout;

    juce::String error;
    // The sink writes into the same string that was passed as error. The run must not overwrite a
    // reason already given there; the generic "Stopped." is only for a sink that leaves it empty,
    // as below.
    EXPECT_FALSE (lk::larkspur::runLarkspur (f.chapter, Module::Gate, Settings(), 0, 1000, 0, 0, 100000,
                                             [&] (const float* const*, int, int) { error = "The buffer is full."; return false; },
                                             readout, error, nullptr));
    EXPECT_EQ (error, "The buffer is full.");

    juce::String silent;
    EXPECT_FALSE (lk::larkspur::runLarkspur (f.chapter, Module::Gate, Settings(), 0, 1000, 0, 0, 100000,
                                             [] (const float* const*, int, int) { return false; },
                                             readout, silent, nullptr));
    EXPECT_EQ (silent, "Stopped.");
    EXPECT_FALSE (readout.valid);
}

TEST (LarkspurStages, EveryStageChangesTheAudioKeepsTheLengthAndUndoesInOneStep)
{
    for (int m = 0; m < 8; ++m)
    {
        StageFixture f;
        const auto before = f.render();
        // The clip list as text is compared after the undo together with the rendered audio, as
        // the list shows that the edit is gone and the audio that the samples are back.
        const auto list = lk::Chapter::textOf (f.chapter.snapshot());
        juce::String error;

        ASSERT_TRUE (lk::larkspur::applyLarkspur (f.chapter, f.temp.folder.getChildFile ("fx"), (Module) m, Settings(),
                                                  0, f.chapter.length(), error, nullptr)) << m << ": " << error;
        EXPECT_EQ (f.chapter.length(), before.getNumSamples());

        const auto after = f.render();
        double difference = 0.0;
        for (int i = 0; i < before.getNumSamples(); ++i)
            difference = std::max (difference, (double) std::abs (after.getSample (0, i) - before.getSample (0, i)));
        EXPECT_GT (difference, 1e-4) << lk::larkspur::nameOf ((Module) m);

        f.chapter.undo();
        EXPECT_EQ (lk::Chapter::textOf (f.chapter.snapshot()), list) << m;
        const auto undone = f.render();
        for (int i = 0; i < before.getNumSamples(); ++i)
            ASSERT_EQ (undone.getSample (0, i), before.getSample (0, i)) << m << " at " << i;
    }
}

TEST (LarkspurStages, ApplyKeepsTheMasteredPatternAndTouchesOnlyTheRange)
{
    StageFixture f;
    // The mark ends at 132300, inside the range processed below, so the apply has to carry both a
    // mastered and a raw part through one edit.
    f.chapter.markRangeMastered (0, 132300);
    const auto before = f.render();
    juce::String error;

    ASSERT_TRUE (lk::larkspur::applyLarkspur (f.chapter, f.temp.folder.getChildFile ("fx"), Module::Limiter, Settings(),
                                              44100, 220500, error, nullptr)) << error;

    const auto raw = f.chapter.rawRunsWithin (0, f.chapter.length());
    ASSERT_EQ (raw.size(), 1u);
    EXPECT_EQ (raw[0].first, 132300);
    EXPECT_EQ (raw[0].second, f.chapter.length());

    const auto after = f.render();
    // The untouched audio must match exactly, except within 8820 samples (0.2 seconds) outside
    // each edge. That margin is left unchecked, so the comparison covers 0 to 35280 and 229320 to
    // 264600.
    for (const auto& [a, b] : { std::pair<int, int> { 0, 44100 - 8820 }, { 220500 + 8820, 264600 } })
        for (int i = a; i < b; ++i)
            ASSERT_EQ (after.getSample (0, i), before.getSample (0, i)) << i;

    // The limiter leaves the quiet part alone and holds the loud part at its ceiling.
    float quietPeak = 0.0f, loudPeak = 0.0f, quietBefore = 0.0f;
    // Both windows keep clear of the range's edges and of the level step at 132300. The quiet part
    // cannot exceed 0.05 * 2.45 + 0.3 + 0.002, about 0.42 with a click, which is below the -3.5 dB
    // ceiling of about 0.67, so the limiter has no cause to act there.
    for (int i = 50000; i < 125000; ++i)
    {
        quietPeak = std::max (quietPeak, std::abs (after.getSample (0, i)));
        quietBefore = std::max (quietBefore, std::abs (before.getSample (0, i)));
    }
    for (int i = 140000; i < 215000; ++i)
        loudPeak = std::max (loudPeak, std::abs (after.getSample (0, i)));

    EXPECT_NEAR (quietPeak, quietBefore, 1e-6f);
    EXPECT_LE (20.0 * std::log10 (loudPeak), -3.5 + 0.01);
    // The lower bound matters as well: without it, a stage that simply turned the loud part far
    // down would pass the ceiling check.
    EXPECT_GT (20.0 * std::log10 (loudPeak), -4.5);

    f.chapter.undo();
    EXPECT_EQ (f.chapter.rawRunsWithin (0, f.chapter.length()).size(), 1u);
    // Each clip reads as take:start+length. The split at 132300 comes from the mastered mark made
    // before the apply, so one undo removes the apply and leaves the mark.
    EXPECT_EQ (lk::Chapter::textOf (f.chapter.snapshot()), "[0:0+132300][0:132300+132300]");
}

TEST (LarkspurStages, ApplyFailuresLeaveNothingBehind)
{
    StageFixture f;
    const auto fx = f.temp.folder.getChildFile ("fx");
    juce::String error;

    EXPECT_FALSE (lk::larkspur::applyLarkspur (f.chapter, fx, Module::Gate, Settings(), 300000, 400000, error, nullptr));
    EXPECT_EQ (error, "There is nothing recorded there to run it over.");

    error.clear();
    // The progress callback cancels by returning false, here once half the work is done. By then
    // output may exist, so the checks below require that no WAV file, extra take or changed clip
    // list remains.
    EXPECT_FALSE (lk::larkspur::applyLarkspur (f.chapter, fx, Module::DeNoise, Settings(), 0, f.chapter.length(), error,
                                               [] (double done) { return done < 0.5; }));
    EXPECT_EQ (error, "Stopped.");
    EXPECT_EQ (fx.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 0);
    EXPECT_EQ (f.chapter.takes.size(), 1u);
    EXPECT_EQ (f.chapter.snapshot().size(), 1u);

    // An ordinary file stands where the output folder should be, so the folder cannot be created.
    // Only the start of the message is compared.
    const auto blocker = f.temp.folder.getChildFile ("blocked");
    blocker.replaceWithText ("x");
    EXPECT_FALSE (lk::larkspur::applyLarkspur (f.chapter, blocker, Module::Gate, Settings(), 0, 1000, error, nullptr));
    EXPECT_TRUE (error.startsWith ("Could not write to ")) << error;
}

//==============================================================================
TEST (LarkspurPreview, SpanRules)
{
    const auto thirty = lk::larkspur::previewLength (44100.0);
    EXPECT_EQ (thirty, 1323000);
    // A sample rate of 0 falls back to 44100, so the length is still 30 * 44100 = 1323000 and
    // never zero.
    EXPECT_EQ (lk::larkspur::previewLength (0.0), 1323000);
    EXPECT_EQ (lk::larkspur::previewLength (48000.0), 1440000);

    // The first four fields are the inputs and the rest the expected span; equal selStart and
    // selEnd mean no selection. In the third row the cursor is 4779500, so thirty seconds would
    // reach 6102500 and is cut to 5000000, while the run-up still begins a full thirty seconds
    // earlier at 3456500.
    struct Row { juce::int64 length, cursor, selStart, selEnd, runFrom, start, end, measureFrom, measureTo; };
    const Row rows[] = {
        // no selection, cursor well inside: thirty seconds after thirty of run-up, measured over everything
        { 10000000, 3000000, 0, 0,        3000000 - thirty, 3000000, 3000000 + thirty, 0, 10000000 },
        // no selection near the start: the run-up stops at 0
        { 10000000, 100000, 0, 0,         0, 100000, 100000 + thirty, 0, 10000000 },
        // no selection near the end: clipped to the end
        { 5000000, 5000000 - 220500, 0, 0, 5000000 - 220500 - thirty, 5000000 - 220500, 5000000, 0, 5000000 },
        // a ten-second selection: itself, cold
        { 10000000, 0, 441000, 882000,    441000, 441000, 882000, 441000, 882000 },
        // a long selection: its first thirty seconds, measured over all of it
        { 10000000, 0, 1000, 5000000,     1000, 1000, 1000 + thirty, 1000, 5000000 },
        // a selection running past the end
        { 200000, 0, 100000, 900000,      100000, 100000, 200000, 100000, 200000 },
    };

    for (auto& r : rows)
    {
        const auto span = lk::larkspur::previewSpan (44100.0, r.length, r.cursor, r.selStart, r.selEnd);
        EXPECT_EQ (span.runFrom, r.runFrom);
        EXPECT_EQ (span.start, r.start);
        EXPECT_EQ (span.end, r.end);
        EXPECT_EQ (span.measureFrom, r.measureFrom);
        EXPECT_EQ (span.measureTo, r.measureTo);
    }

    // A cursor exactly at the end has nothing after it to play, and neither has a chapter of
    // length 0; both give an empty span.
    EXPECT_TRUE (lk::larkspur::previewSpan (44100.0, 1000, 1000, 0, 0).isEmpty());
    EXPECT_TRUE (lk::larkspur::previewSpan (44100.0, 0, 0, 0, 0).isEmpty());
}

} // namespace
