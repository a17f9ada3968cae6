// The self-check's section "what the audit turned up".

#include "SelfTest.h"

#include "MasterSettings.h"
#include "Mastering.h"

#include <cmath>
#include <memory>
#include <vector>

// Builds a ten-second tone on disk and runs three separate scenarios on it: the edges of a gain
// change, a pause shrunk to nothing and reopened, and mastering again after a pickup. Each
// scenario lays the tone into a new chapter, edits it, and reads the samples back to compare them
// with what was there or what was asked for.
void lk::SelfTest::auditFindings()
{
    heading ("what the audit turned up");
    const auto folder = makeTempFolder ("lk-audit");
    const auto toneFile = folder.getChildFile ("tone.wav");

    {
        std::vector<float> tone (441000);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = (float) (0.25 * std::sin ((double) i * 1382.300767579509 / 44100.0));

        writeFloatWav (toneFile, tone.data(), (int) tone.size(), 44100.0);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // Opens a new reader for each chapter, since addTake is handed ownership of it. If the file
    // can't be read, the chapter comes back empty rather than null.
    auto makeChapter = [&]
    {
        auto chapter = std::make_unique<Chapter>();
        chapter->setSampleRate (44100.0);
        chapter->channels = 1;
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (toneFile));

        if (reader != nullptr)
        {
            const auto take = chapter->addTake (toneFile, std::move (reader), nullptr);
            chapter->replaceRange (0, 0, take, 0, 441000, false);
        }

        return chapter;
    };

    // The edges of a volume adjustment.
    {
        auto chapter = makeChapter();
        const auto g = chapter->adjustGain (132300, 264600, 0.5);
        // adjustGain returns the gain the range ends up with, so 0.5 dB asks for 0.25 * 1.0593 =
        // 0.2648. A negative gain counts as 0 dB, because the untouched tone beside the range
        // still peaks at 0.25.
        const auto asked = 0.25 * std::pow (10.0, (g < 0.0 ? 0.0 : g) / 20.0);

        juce::AudioBuffer<float> whole (1, 441000);
        whole.clear();
        chapter->read (whole, 441000, 0);
        const auto* x = whole.getReadPointer (0);

        float P = 0.0f;
        int M = 119070;

        // Searches 13230 frames, 0.3 s, on either side of the boundary at 132300.
        for (int m = 119070; m < 145530; ++m)
        {
            float peak = 0.0f;
            // One cycle of the tone is about 200.5 samples, so a window of 201 covers a whole
            // cycle and its peak is the level there, wherever in the cycle it starts.
            for (int i = m; i <= m + 200; ++i)
                peak = std::max (peak, std::abs (x[i]));

            if (peak > P)
            {
                P = peak;
                M = m;
            }
        }

        // With nothing but silence there is no logarithm to take, so -100 dB stands in.
        auto value = P > 0.0f ? 20.0 * std::log10 ((double) P / asked) : -100.0;
        if (value < -100.0)
            value = -100.0;

        check (value < 0.15, "a volume adjustment does not swell at its edges: " + juce::String (value, 2)
                                 + " dB above the level asked for, " + juce::String ((M - 132300) / 44100.0, 3)
                                 + " s from the boundary");
    }

    // Pause spacing down to nothing and up again.
    {
        auto chapter = makeChapter();
        // The second from 176400 to 220500 serves as the pause, and it is kept because
        // setGapLength is given this material on each call, even when the gap has shrunk to zero.
        const auto pause = chapter->extract (176400, 220500);
        juce::AudioBuffer<float> reference (1, 88200), now (1, 88200);
        chapter->read (reference, 88200, 220500);

        juce::String error;
        juce::int64 current = 44100;

        for (int k = 1; k <= 12; ++k)
        {
            // Ten steps of 4410 use up the 44100 frames. Steps 11 and 12 ask for zero again, so a
            // gap that is already closed is covered too.
            const auto target = std::max ((juce::int64) 0, (juce::int64) 44100 - k * 4410);

            // current follows only a step that worked, so the next call is still told the gap's
            // real length.
            if (setGapLength (*chapter, folder, 176400, pause, current, target, error))
                current = target;
        }

        check (current == 0, "the pause scrolls down to nothing: " + juce::String (current));

        const auto up = setGapLength (*chapter, folder, 176400, pause, current, 4410, error);
        check (up, "and back up again: " + (up ? juce::String ("yes") : error));

        // The gap is now 4410 frames, so what used to start at 220500 starts at 176400 + 4410 =
        // 180810.
        chapter->read (now, 88200, 180810);
        float worst = 0.0f;
        for (int i = 0; i < 88200; ++i)
            worst = std::max (worst, std::abs (now.getSample (0, i) - reference.getSample (0, i)));

        check (worst < 0.02f, "and the narration after the pause is untouched: worst sample off by "
                                  + juce::String ((double) worst, 5));
    }

    // Mastering after a pickup masters the pickup alone.
    {
        auto chapter = makeChapter();
        const auto masters = folder.getChildFile ("masters");
        masters.createDirectory();

        // Holds the chapter's lock for the whole walk, so the segment list can't change underneath
        // it.
        auto allMastered = [&chapter]
        {
            const juce::ScopedLock sl (chapter->lock);

            for (const auto& s : chapter->segments)
                if (! s.mastered)
                    return false;

            return true;
        };

        juce::String error;
        const auto first = masterRawWithin (*chapter, masters, MasterSettings(), 0, chapter->length(), error, {});
        check (first, "a chapter masters: " + (first ? juce::String ("yes") : error));
        check (allMastered(), "and nothing is left raw afterwards");

        juce::AudioBuffer<float> once (1, 88200), twice (1, 88200);
        // A new AudioBuffer's samples are not initialised, so both buffers are cleared before they
        // are read into and compared.
        once.clear();
        chapter->read (once, 88200, 0);

        const auto pickupFile = folder.getChildFile ("pickup.wav");

        {
            std::vector<float> pickup (44100);

            for (size_t i = 0; i < pickup.size(); ++i)
                pickup[i] = (float) (0.18 * std::sin ((double) i * 1193.8052083641214 / 44100.0));

            writeFloatWav (pickupFile, pickup.data(), (int) pickup.size(), 44100.0);
        }

        if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (pickupFile) })
        {
            const auto take = chapter->addTake (pickupFile, std::move (reader), nullptr);
            // 44100 frames replace 44100, so nothing after the pickup shifts. It starts at 220500,
            // well clear of the first 88200 frames that are compared.
            chapter->replaceRange (220500, 264600, take, 0, 44100, false);
        }

        check (! allMastered(), "a pickup leaves something raw, so Master lights up again");

        // The call covers the whole chapter again, with the same settings. Leaving the finished
        // segments alone is masterRawWithin's job, not the caller's.
        const auto second = masterRawWithin (*chapter, masters, MasterSettings(), 0, chapter->length(), error, {});
        check (second, "and it masters again: " + (second ? juce::String ("yes") : error));
        check (allMastered(), "with nothing raw left");

        twice.clear();
        chapter->read (twice, 88200, 0);
        float worst = 0.0f;

        for (int i = 0; i < 88200; ++i)
            worst = std::max (worst, std::abs (twice.getSample (0, i) - once.getSample (0, i)));

        // The comparison is exact on purpose: a second pass over finished audio could change it by
        // very little, and a tolerance would hide that.
        check (worst == 0.0f, "and the audio mastered the first time is untouched the second: worst "
                                  + juce::String ((double) worst, 9));
    }

    folder.deleteRecursively();
}

