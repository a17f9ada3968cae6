/*
 * Runs one mastering stage at a time over a stretch of a chapter, for a preview or as a lasting
 * edit. One table of keys and member pointers per stage drives the saving, loading and comparing
 * of settings, and a separate step turns a stage's group into engine parameters. The run streams
 * the chapter in blocks through a fresh engine and hands the finished audio to a sink. The lasting
 * edit uses a sink that writes a file, and lays that file over the range as a new take only once
 * it has been read back at the right length.
 */
#include "Larkspur.h"

#include "AudioFormats.h"
#include "Chapter.h"
#include "ChapterReaders.h"
#include "EngineInput.h"
#include "FileWriting.h"
#include "Mastering.h"
#include "Peaks.h"
#include "TakeReading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace lk
{
namespace larkspur
{

namespace
{
    // A Module can hold any int, because the enum has int as its fixed type, so a number cast from
    // elsewhere has to pass this check before it indexes a name table.
    bool isModule (Module module) noexcept
    {
        const auto m = (int) module;
        return m >= 0 && m < numModules;
    }
}

juce::String keyOf (Module module)
{
    // Listed in the numeric order of Module, which is the index; a stage added to the enum needs
    // its entry at the same place here and in nameOf.
    static const char* const keys[] = { "rollOff", "declick", "denoise", "level",
                                        "compression", "deEsser", "gate", "limiter" };
    return isModule (module) ? juce::String (keys[(int) module]) : juce::String();
}

juce::String nameOf (Module module)
{
    static const char* const names[] = { "Larkspur Roll-off", "Larkspur De-click", "Larkspur De-noise",
                                         "Larkspur Level", "Larkspur Compression", "Larkspur De-esser",
                                         "Larkspur Gate", "Larkspur Limiter" };
    return isModule (module) ? juce::String (names[(int) module]) : juce::String();
}

// toVar, fromVar and operator== all walk this table, so a double left out of it would be neither
// saved, loaded nor compared. The keys are unique only within a stage: "threshold" belongs to
// De-noise, Compression and Gate alike, so one object can hold one stage's values only.
std::vector<std::pair<const char*, double Settings::*>> fieldsOf (Module module)
{
    using S = Settings;

    switch (module)
    {
        case Module::RollOff:     return { { "rollOffHz", &S::rollOffHz } };
        case Module::DeClick:     return { { "sensitivity", &S::declickSensitivity }, { "gapDepth", &S::declickGapDepth } };
        case Module::DeNoise:     return { { "reduction", &S::denoiseReduction }, { "threshold", &S::denoiseThreshold } };
        case Module::Level:       return { { "target", &S::levelTarget }, { "speed", &S::levelSpeed },
                                           { "range", &S::levelRange }, { "trim", &S::levelTrim } };
        case Module::Compression: return { { "threshold", &S::compThreshold }, { "ratio", &S::compRatio },
                                           { "knee", &S::compKnee }, { "attack", &S::compAttack },
                                           { "release", &S::compRelease }, { "makeup", &S::compMakeup } };
        case Module::DeEsser:     return { { "frequency", &S::deessFrequency }, { "amount", &S::deessAmount } };
        case Module::Gate:        return { { "threshold", &S::gateThreshold }, { "ratio", &S::gateRatio },
                                           { "range", &S::gateRange }, { "attack", &S::gateAttack },
                                           { "hold", &S::gateHold }, { "release", &S::gateRelease } };
        case Module::Limiter:     return { { "ceiling", &S::limiterCeiling }, { "hold", &S::limiterHold },
                                           { "release", &S::limiterRelease } };
        default:                  return {};
    }
}

//==============================================================================
juce::var Settings::toVar (Module module) const
{
    auto* object = new juce::DynamicObject();
    // The var takes a counted reference to the new object at once and so owns it from here on.
    juce::var result (object);

    for (auto& field : fieldsOf (module))
        object->setProperty (field.first, this->*(field.second));

    // The shape is an int, so it cannot sit in the table of doubles and is handled by hand here,
    // in fromVar and in operator==.
    if (module == Module::RollOff)
        object->setProperty ("shape", (int) shape);

    return result;
}

Settings Settings::fromVar (Module module, const juce::var& value)
{
    Settings settings;
    auto* object = value.getDynamicObject();

    if (object == nullptr || ! value.isObject())
        return settings;

    // Tells a missing key from a stored value, so that a missing one keeps its default instead of
    // being read as 0.
    auto has = [object] (const char* key)
    {
        const juce::Identifier id (key);
        return object->hasProperty (id) && ! object->getProperty (id).isMethod();
    };

    for (auto& field : fieldsOf (module))
    {
        if (! has (field.first))
            continue;

        const auto v = (double) object->getProperty (field.first);

        // NaN and infinity are passed over and leave the default in place. Finite values are taken
        // as they are, with no range check.
        if (std::isfinite (v))
            settings.*(field.second) = v;
    }

    if (module == Module::RollOff && has ("shape"))
    {
        // Read as a number first, so a NaN or an enormous value cannot reach the int.
        const auto v = (double) object->getProperty ("shape");

        // Cuts off the fraction, then limits to the three shapes: 1.9 becomes 1, -3 becomes 0 and
        // 7 becomes 2.
        if (std::isfinite (v))
            settings.shape = (juce::int32) juce::jlimit (0.0, 2.0, std::trunc (v));
    }

    return settings;
}

// Compares exactly, with no tolerance, and covers all the stages, so a difference in one stage's
// group makes the whole records differ. A NaN field makes a record unequal even to itself.
bool Settings::operator== (const Settings& other) const
{
    for (int m = 0; m < numModules; ++m)
        for (auto& field : fieldsOf ((Module) m))
            if (! (this->*(field.second) == other.*(field.second)))
                return false;

    return shape == other.shape;
}

//==============================================================================
strip::Params paramsFor (Module module, const Settings& s)
{
    auto p = stagesOffParams();

    // Everything else stays at the engine's defaults; only the stage's own group is taken.
    switch (module)
    {
        case Module::RollOff:
            // Shapes 1 and 2 go to the engine as its roll-off mode. Shape 0 leaves the engine's
            // roll-off alone, because runLarkspur does that one with a filter of its own.
            if (s.shape == 1 || s.shape == 2)
            {
                p.rollOffMode = s.shape;
                p.rollOffHz = s.rollOffHz;
            }
            break;

        case Module::DeClick:
            p.declickOn = true;
            p.declickSensitivity = s.declickSensitivity;
            p.declickGapDepth = s.declickGapDepth;
            break;

        case Module::DeNoise:
            p.denoiseOn = true;
            p.denoiseReduction = s.denoiseReduction;
            p.denoiseThreshold = s.denoiseThreshold;
            break;

        case Module::Level:
            p.levelOn = true;
            p.levelTarget = s.levelTarget;
            p.levelSpeed = s.levelSpeed;
            p.levelRange = s.levelRange;
            p.levelTrim = s.levelTrim;
            break;

        case Module::Compression:
            p.compOn = true;
            p.compThreshold = s.compThreshold;
            p.compRatio = s.compRatio;
            p.compKnee = s.compKnee;
            p.compAttack = s.compAttack;
            p.compRelease = s.compRelease;
            p.compMakeup = s.compMakeup;
            break;

        case Module::DeEsser:
            p.deessOn = true;
            p.deessHz = s.deessFrequency;
            p.deessAmount = s.deessAmount;
            break;

        case Module::Gate:
            p.gateOn = true;
            p.gateMode = 1;
            p.gateThreshold = s.gateThreshold;
            p.gateRatio = s.gateRatio;
            p.gateRange = s.gateRange;
            p.gateAttack = s.gateAttack;
            p.gateHold = s.gateHold;
            p.gateRelease = s.gateRelease;
            break;

        case Module::Limiter:
            p.limiterOn = true;
            p.limiterCeiling = s.limiterCeiling;
            p.limiterHold = s.limiterHold;
            p.limiterRelease = s.limiterRelease;
            break;

        default:
            break;
    }

    return p;
}

//==============================================================================
bool runLarkspur (const Chapter& chapter, Module module, const Settings& settings,
                  juce::int64 measureFrom, juce::int64 measureTo, juce::int64 runFrom,
                  juce::int64 start, juce::int64 end, const Sink& sink, Readout& readout,
                  juce::String& error, std::function<bool (double)> progress)
{
    // Reset first and marked valid only at the very end, so a run that fails or is stopped never
    // leaves an earlier run's figures behind. The sink may already have received audio by then, so
    // the caller has to discard it on false.
    readout = Readout();

    const auto runStart = std::max<juce::int64> (runFrom, 0);
    const auto runEnd = std::min (end, chapter.length());
    // Delivery cannot begin before processing does, nor after the end. A start at or past the end
    // makes the two equal, which the next test turns into an error.
    const auto deliverFrom = runStart > start ? runStart : std::min (start, runEnd);

    if (runEnd <= deliverFrom)
    {
        error = "There is no audio there to run it over.";
        return false;
    }

    if (sink == nullptr)
    {
        error = "There is nowhere for the processed audio to go.";
        return false;
    }

    const auto rate = chapter.rate > 0.0 ? chapter.rate : 44100.0;
    // Held to one or two channels, which the two pointers handed to the sink rely on.
    const auto channels = juce::jlimit (1, 2, (int) chapter.channels);

    const auto gentle = module == Module::RollOff && settings.shape == 0;
    RollOff rollOff;

    if (gentle)
    {
        rollOff.prepare (rate, channels);
        rollOff.setCutoff (settings.rollOffHz);
    }

    // For the Gentle roll-off this engine has its stages switched off, but the audio still passes
    // through it, so its latency counts in that case too.
    auto engine = makeOfflineEngine (paramsFor (module, settings), rate, channels);
    engine->monitorOn = false;

    // Done before the first block, so the levelling starts from the level measured in the chapter.
    // When the measurement is not marked as varied, the engine is left unseeded.
    if (module == Module::Level)
    {
        const auto input = measureInputLevel (chapter, measureFrom, measureTo);

        if (input.varied)
            engine->seedLevel (input.level, input.speechThreshold);
    }

    const auto latency = (juce::int64) engine->latency();
    const auto total = runEnd - runStart + latency;
    // The engine's output lags its input by the latency, so that many extra samples are fed in at
    // the end and dropped at the start, along with the run-up. With a run from 0, delivery from
    // 1000 to 11000 and a latency of 500, total is 11500 and skip 1500, which leaves the 10000
    // samples wanted.
    auto skip = deliverFrom - runStart + latency;

    constexpr int blockSize = 8192;
    juce::AudioBuffer<float> block (channels, blockSize);
    float lastGain = 0.0f;

    // Read through a copy of its own, so only the stage's own reads can fail it.
    const ChapterReaders source (chapter, 1);

    for (juce::int64 pos = 0; pos < total;)
    {
        const auto n = (int) std::min<juce::int64> (blockSize, total - pos);
        readForEngine (source[0], block, n, runStart + pos);

        // Silence where the audio did not read is not the chapter, processed or not.
        if (const auto unread = source.readFailure(); unread.isNotEmpty())
        {
            error = unread;
            return false;
        }

        if (gentle)
            rollOff.process (block.getArrayOfWritePointers(), channels, n);

        lastGain = engine->process (block.getArrayOfWritePointers(), channels, n).levelGainDb;

        // The skip may span several blocks: one that falls wholly inside it is processed but not
        // delivered. In the example above the first block of 8192 drops 1500 and delivers 6692,
        // and the second delivers its 3308.
        const auto dropped = (int) std::min<juce::int64> (n, skip);
        skip -= dropped;

        if (n > dropped)
        {
            const float* out[2] = { block.getReadPointer (0) + dropped,
                                    channels > 1 ? block.getReadPointer (1) + dropped : nullptr };

            if (! sink (out, channels, n - dropped))
            {
                // The sink may have put its own reason into this same string, as the one in
                // applyLarkspur does, so the general message only fills an empty one.
                if (error.isEmpty())
                    error = "Stopped.";

                return false;
            }
        }

        pos += n;

        // Called after each block, the last time with exactly 1.0; a false there still fails the
        // run, though all the audio has been delivered.
        if (progress != nullptr && ! progress ((double) pos / (double) total))
        {
            error = "Stopped.";
            return false;
        }
    }

    readout.repaired = engine->declick.repaired.load();
    readout.roomTone = engine->denoise.roomToneDb.load();
    // The gain of the last block only, not an average over the run.
    readout.autoGain = lastGain;
    readout.safetyClips = engine->safetyClips;
    readout.valid = true;
    return true;
}

bool applyLarkspur (Chapter& chapter, const juce::File& folder, Module module, const Settings& settings,
                    juce::int64 from, juce::int64 to, juce::String& error,
                    std::function<bool (double)> progress)
{
    // Limited here as well as in runLarkspur, because the length check and the placing of the take
    // below need the exact range that is run.
    from = std::max<juce::int64> (from, 0);
    to = std::min (to, chapter.length());

    if (from >= to)
    {
        error = "There is nothing recorded there to run it over.";
        return false;
    }

    const auto channels = juce::jlimit (1, 2, (int) chapter.channels);

    const auto file = nextIntermediate (chapter, folder);

    auto writer = createFloatWavWriter (file, chapter.rate, channels, error);

    if (writer == nullptr)
        return false;

    auto sink = [&writer, &error] (const float* const* data, int numChannels, int numSamples)
    {
        if (writer->writeFromFloatArrays (data, numChannels, numSamples))
            return true;

        error = "The disk refused part of the write, so the result was thrown away rather than kept half finished.";
        return false;
    };

    Readout readout;
    // The one range serves as measurement, run and delivery, so there is no run-up and the file's
    // sample 0 belongs at from.
    const auto ran = runLarkspur (chapter, module, settings, from, to, from, from, to, sink, readout, error, progress);

    if (ran && ! writer->finish())
    {
        writer.reset();
        error = "The disk refused part of the write, so the result was thrown away rather than kept half finished.";
        return false;
    }

    // The writer is let go before the file is deleted or opened for reading.
    writer.reset();

    if (! ran)
    {
        file.deleteFile();
        return false;
    }

    juce::AudioFormatManager formats;
    lk::registerReadableFormats (formats);
    auto reader = openTakeReader (formats, file);

    // A different length would shift the audio against the chapter, so nothing is changed unless
    // the file holds exactly one sample for each one replaced.
    if (reader == nullptr || reader->lengthInSamples != to - from)
    {
        error = "The processed audio was written but could not be read back.";
        return false;
    }

    auto peaks = std::make_unique<Peaks>();
    peaks->buildFrom (*reader);

    // Taken only now, so the slow processing and peak building are done without holding it. It
    // then stays held to the end, so others who take the lock never see the range half replaced.
    const juce::ScopedLock sl (chapter.lock);
    const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
    const auto takeLength = chapter.takes[(size_t) take]->length;
    // Collected before the replacement below, which lays the whole range down as mastered and
    // would wipe out the pattern.
    const auto raws = chapter.rawRunsWithin (from, to);

    chapter.beginGesture();
    chapter.replaceRange (from, to, take, 0, takeLength, true);

    for (auto& run : raws)
    {
        const auto a = std::max (run.first, from);
        const auto b = std::min (run.second, to);

        // Lays the same audio over each raw run again, this time marked as raw. The take starts at
        // from, hence the offset: with a range of 1000 to 5000 and a raw run of 2000 to 3000,
        // samples 1000 to 2000 of the take go there.
        if (b > a)
            chapter.replaceRange (a, b, take, a - from, b - a, false);
    }

    chapter.endGesture();
    return true;
}

//==============================================================================
juce::int64 previewLength (double rate)
{
    // At 48000 this gives 1440000 samples; the fallback equals thirty seconds at 44100.
    return rate > 0.0 ? (juce::int64) std::llround (30.0 * rate) : (juce::int64) 1323000;
}

PreviewSpan previewSpan (double rate, juce::int64 length, juce::int64 cursor,
                         juce::int64 selectionStart, juce::int64 selectionEnd)
{
    const auto thirty = previewLength (rate);
    length = std::max<juce::int64> (length, 0);
    PreviewSpan span;

    // An empty or reversed selection counts as none and falls through to the cursor.
    if (selectionEnd > selectionStart)
    {
        span.start = juce::jlimit<juce::int64> (0, length, selectionStart);
        const auto limitedEnd = std::min (selectionEnd, length);
        span.end = std::min (span.start + thirty, limitedEnd);
        span.runFrom = span.start;
        span.measureFrom = span.start;
        // The whole selection is measured even when only its first thirty seconds are heard: at
        // 44100 a selection from 0 to 2000000 ends the preview at 1323000 but measures up to
        // 2000000. The level then matches what applying the stage to that selection would measure.
        span.measureTo = std::max (span.start, limitedEnd);
    }
    else
    {
        span.start = juce::jlimit<juce::int64> (0, length, cursor);
        span.end = std::min (span.start + thirty, length);
        // The run-up gives the stage time to settle before the first sample heard. At 44100 with
        // the cursor at 2000000, processing starts at 677000; near the chapter's start the run-up
        // is shorter, and at 0 there is none.
        span.runFrom = std::max<juce::int64> (0, span.start - thirty);
        span.measureFrom = 0;
        span.measureTo = length;
    }

    return span;
}

} // namespace larkspur
} // namespace lk
