// The self-check's sections: Edit list, peaks, gain and the chapter's editing cases.

#include "SelfTest.h"

#include "Peaks.h"

#include <cmath>
#include <memory>
#include <vector>

namespace lk
{

// Tests the segment arithmetic alone: takes 0, 1 and 2 are bare numbers here, with no audio behind
// them. Each block begins with a new chapter of 100 frames. shape writes a segment as
// [take:start+length], so [0:40+60] is 60 frames of take 0 from its frame 40.
void SelfTest::editListBasics()
{
    // The arguments are the chapter range to replace, then the take, the start within it and the
    // length. Laying the base is itself an edit, so it can be undone like the others.
    auto base = [] (Chapter& c) { c.replaceRange (0, 0, 0, 0, 100, false); };
    auto redoEmpty = [] (const Chapter& c)
    {
        const juce::ScopedLock sl (c.lock);
        return c.redoStack.empty();
    };

    {
        Chapter c;
        base (c);
        check (c.length() == 100, "a first take makes a chapter of its own length");
        check (shape (c) == "[0:0+100]", "and one segment: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        // An empty range, 40 to 40, inserts without removing: 100 + 25 = 125. Take 0 resumes at
        // its own frame 40, so none of it is lost.
        c.replaceRange (40, 40, 1, 0, 25, false);
        check (c.length() == 125, "inserting at a cursor lengthens the chapter");
        check (shape (c) == "[0:0+40][1:0+25][0:40+60]", "and splits the segment around it: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        // 100 - 20 + 35 = 115. The tail starts at frame 60 of take 0 because frames 40 to 60 were
        // replaced; the length of the new piece has no bearing on it.
        c.replaceRange (40, 60, 1, 0, 35, false);
        check (c.length() == 115, "a longer replacement grows the chapter");
        check (shape (c) == "[0:0+40][1:0+35][0:60+40]", "the tail keeps its own start: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        c.replaceRange (40, 60, 1, 0, 5, false);
        check (c.length() == 85, "a shorter replacement shrinks it");
    }
    {
        Chapter c;
        base (c);
        c.replaceRange (30, 30, 1, 0, 10, false);
        // The insertion has left three segments and 110 frames, so the range must come from
        // length() and not from the original 100.
        c.replaceRange (0, c.length(), 2, 0, 7, false);
        check (shape (c) == "[2:0+7]", "replacing the lot leaves one segment: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        // Take -1 with length 0 puts nothing in place of the range, which is how a deletion is
        // written.
        c.replaceRange (20, 30, -1, 0, 0, false);
        check (c.length() == 90, "deleting closes the gap");
        check (shape (c) == "[0:0+20][0:30+70]", "and splits in two: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        const auto before = shape (c);
        c.replaceRange (10, 20, 1, 0, 50, false);
        c.undo();
        check (shape (c) == before, "undo puts the list back exactly");
        check (c.length() == 100, "and the length with it");
    }
    {
        Chapter c;
        base (c);
        c.replaceRange (10, 20, 1, 0, 50, false);
        const auto edited = shape (c);
        c.undo();
        check (! redoEmpty (c), "after an undo there is something to redo");
        c.redo();
        check (shape (c) == edited, "and redo puts it back: " + shape (c));
        // This undo puts a step back on the redo stack. Without it the stack would be empty
        // already, and the next check would prove nothing.
        c.undo();
        c.replaceRange (0, 0, 2, 0, 5, false);
        check (redoEmpty (c), "a new edit clears what was ahead");
    }
    {
        Chapter c;
        base (c);
        // Truncating goes through the undo history like any other edit, so a single undo brings
        // the 40 lost frames back.
        c.truncate (60);
        check (c.length() == 60, "an open take rewinding truncates the chapter");
        c.undo();
        check (c.length() == 100, "and that is undoable too");
    }
    {
        Chapter c;
        base (c);
        // A position equal to the length is valid and means the end. The expected shape also shows
        // that no empty segment is left at the split.
        c.replaceRange (100, 100, 1, 0, 30, false);
        check (c.length() == 130, "inserting at the end appends");
        check (shape (c) == "[0:0+100][1:0+30]", "in order: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        c.replaceRange (0, 0, 1, 0, 30, false);
        check (shape (c) == "[1:0+30][0:0+100]", "inserting at the start prepends: " + shape (c));
    }
}

// Fills the pyramid both ways, first by appending samples from memory and then by reading a wav.
// Each time a single column spans the whole signal, so the summary has to be right across all of
// it.
void SelfTest::peakPyramidAndWavReadBack()
{
    {
        Peaks peaks;
        peaks.reset (1);

        std::vector<float> tone (44100);

        for (int i = 0; i < 44100; ++i)
            tone[(size_t) i] = 0.5f * std::sin ((float) i * 2764.6016f / 44100.0f);

        // append takes an array of channel pointers, here with a single channel in it.
        const float* data[] = { tone.data() };
        peaks.append (data, 1, 44100);

        Bin bin;
        // The arguments are the channel, the first sample, the number of samples, then the bins
        // and how many there are.
        peaks.read (0, 0, 44100, &bin, 1);
        const auto rms = std::sqrt ((double) bin.meanSquare);
        // A sine's RMS is its peak over the square root of two: 0.5 / 1.4142 = 0.3536. The bin
        // stores the mean square, hence the root taken above.
        check (std::abs (rms - 0.3535) < 0.01,
               "the pyramid's mean-square reads a half-scale sine at " + juce::String (rms, 4));
        check (bin.max > 0.49f && bin.min < -0.49f, "and its peaks at full excursion");
    }

    const auto file = juce::File::createTempFile (".wav");

    {
        juce::AudioBuffer<float> audio (1, 88200);

        for (int i = 0; i < 88200; ++i)
            audio.setSample (0, i, 0.25f * std::sin ((float) i * 1382.3008f / 44100.0f));

        writeWav24 (file, audio, 44100.0);
    }

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        check (reader != nullptr, "a written wav reads back");

        if (reader != nullptr)
        {
            auto peaks = std::make_unique<Peaks>();
            peaks->buildFrom (*reader);
            check (peaks->total.load() == 88200, "its pyramid covers every sample");

            Bin bin;
            peaks->read (0, 0, 88200, &bin, 1);
            const auto rms = std::sqrt ((double) bin.meanSquare);
            // 0.25 / 1.4142 = 0.1768.
            check (std::abs (rms - 0.1767) < 0.01, "and reads a quarter-scale sine at " + juce::String (rms, 4));

            Chapter chapter;
            // The reader and the pyramid are both moved into the chapter here and the local
            // pointers are null afterwards, so whatever needs them has to come earlier.
            const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
            chapter.replaceRange (0, 0, take, 0, 88200, false);
            check (chapter.length() == 88200, "and opening it makes a chapter of that length");
        }
    }

    file.deleteFile();
}

// Uses a constant level of 0.5 instead of a tone, so that a single sample is enough to read the
// gain.
void SelfTest::gainNudges()
{
    const auto folder = makeTempFolder ("lk-gain");
    const auto file = folder.getChildFile ("flat.wav");

    {
        std::vector<float> flat (44100, 0.5f);
        writeFloatWav (file, flat.data(), 44100, 44100.0);
    }

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        // A negative result means the file was not laid in, and the gain checks are then skipped.
        if (layFileAsChapter (chapter, formats, file) >= 0)
        {
            juce::AudioBuffer<float> render (1, 64);

            check (std::abs (gainDbAt (chapter, 0)) < 0.000001, "a fresh segment sits at 0 dB");

            double last = 0.0;

            for (int i = 0; i < 6; ++i)
                last = chapter.adjustGain (0, 44100, 0.5);

            check (std::abs (last - 3.0) < 0.0001, "six half-decibel nudges add up to " + juce::String (last, 3) + " dB");
            check (std::abs (gainDbAt (chapter, 22050) - 3.0) < 0.0001, "and the segment reports it");

            // Reads from the middle of the clip, away from the short ramps at its ends, which
            // would lower the sample.
            chapter.read (render, 64, 22050);
            const auto v = render.getSample (0, 32);
            // Doubling the sample makes 0.5 the 0 dB mark: 3 dB turns 0.5 into 0.7063, and 20 *
            // log10 (1.4125) is 3.0. The tiny lower limit keeps log10 away from zero.
            const auto change = 20.0 * std::log10 (2.0 * std::max ((double) v, 0.000000001));
            check (std::abs (change - 3.0) < 0.02, "and the audio really is " + juce::String (change, 2) + " dB louder");

            for (int i = 0; i < 6; ++i)
                chapter.adjustGain (0, 44100, -0.5);

            chapter.read (render, 64, 22050);
            check (std::abs (render.getSample (0, 32) - 0.5f) < 0.00001f,
                   "and scrolling back down returns it exactly to where it was");
        }
    }

    folder.deleteRecursively();
}

//==============================================================================
void SelfTest::volumeWheelCeiling()
{
    // Checks masteredPeak, which reports the loudest sample of the mastered part of a range with
    // clip gain included, and then the room that leaves under a ceiling. Two chapters are used:
    // one mastered throughout, the other in its first half only.
    heading ("the volume wheel's ceiling");

    const auto folder = makeTempFolder ("lk-ceiling");
    const auto file = folder.getChildFile ("half.wav");
    bool written = false;

    {
        juce::AudioBuffer<float> audio (1, 8192);

        for (int i = 0; i < 8192; ++i)
            audio.setSample (0, i, i % 64 == 0 ? 0.5f : 0.1f);

        written = writeWav24 (file, audio, 44100.0);
    }

    if (! written)
    {
        check (false, "could not write the test take");
        folder.deleteRecursively();
        return;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto makeChapter = [&] (Chapter& chapter)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return false;

        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        auto peaks = std::make_unique<Peaks>();
        // The pyramid has to be built before the reader is moved into the chapter on the next
        // line.
        peaks->buildFrom (*reader);
        const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
        chapter.replaceRange (0, 0, take, 0, 8192, false);
        return true;
    };

    auto inDb = [] (float peak)
    {
        // Written as a negated comparison so that NaN ends up here too, along with zero and
        // negative values.
        if (! (peak > 0.0f))
            return -100.0;

        const auto dB = 20.0 * std::log10 ((double) peak);
        return dB > -100.0 ? dB : -100.0;
    };

    Chapter a, b;

    if (! makeChapter (a))
    {
        check (false, "could not read the test take back");
        folder.deleteRecursively();
        return;
    }

    float peak = 0.0f;
    check (! a.masteredPeak (0, 8192, peak),
           "raw audio reports no mastered peak, so the wheel is not held -- the limiter has not run on it yet "
           "and the ceiling is not its business");

    a.markRangeMastered (0, 8192);
    // The variable is cleared before each call, so a figure left from the call before can't
    // satisfy the next check.
    peak = 0.0f;
    const auto found = a.masteredPeak (0, 8192, peak);
    check (found, "once it is mastered there is a peak to respect");
    check (std::abs (inDb (peak) + 6.02) < 0.1, "and it is the real one: " + juce::String (inDb (peak), 2) + " dB");

    // 6 dB is a factor of 1.9953, so the 0.5 spikes become 0.9976, or -0.02 dB.
    a.adjustGain (0, 8192, 6.0);
    peak = 0.0f;
    const auto lifted = a.masteredPeak (0, 8192, peak);
    check (lifted, "a lifted clip still reports");
    check (std::abs (inDb (peak) + 0.02) < 0.15,
           "with the lift included: " + juce::String (inDb (peak), 2) + " dB, not -6.02");
    a.adjustGain (0, 8192, -6.0);

    makeChapter (b);
    // Frames 0 to 4096 are mastered and the rest stay raw. The whole range then touches both
    // kinds, while 6144 to 8192 touches raw audio only.
    b.markRangeMastered (0, 4096);

    peak = 0.0f;
    const auto half = b.masteredPeak (0, 8192, peak);
    const auto halfDb = inDb (peak);
    check (half, "a range half mastered and half not still reports a peak");
    check (std::abs (halfDb + 6.02) < 0.1, "measured from the mastered half: " + juce::String (halfDb, 2) + " dB");

    float rawPeak = 0.0f;
    check (! b.masteredPeak (6144, 8192, rawPeak),
           "and a range entirely inside the raw half reports nothing, so the wheel stays free there");

    const auto ceiling = -3.5;
    // -3.5 - (-6.02) = 2.52 dB. A silent range would read -100 dB, and its room is 96.5, the
    // distance from there up to the ceiling.
    const auto room = halfDb <= -100.0 ? 96.5 : ceiling - halfDb;
    check (room > 2.0 && room < 3.0, "from -6.02 dB to the " + juce::String (ceiling, 1) + " dB ceiling is "
                                         + juce::String (room, 2) + " dB of room");
    check (room > 0.0, "which is a lift the wheel should allow, not refuse");

    folder.deleteRecursively();
}

//==============================================================================
void SelfTest::peakCache()
{
    // Takes one pyramid through its whole life on disk: built from audio, written, read back,
    // refused when it no longer suits the take, and finally built again through forTake.
    heading ("the waveform pyramid is cached, and the cache is never wrong");

    const auto folder = makeTempFolder ("lk-peaks");
    const auto take = folder.getChildFile ("take.wav");

    {
        const int total = 882000;
        std::vector<float> signal ((size_t) total);
        // The seed is fixed, so every run builds the same signal and a failure can be repeated.
        juce::Random random (31337);

        for (int i = 0; i < total; ++i)
        {
            const auto t = (double) i / 44100.0;
            // Each two seconds hold 1.2 s of tone and 0.8 s of pause, and the noise added below,
            // at most 0.001 either way, keeps the pauses from being flat zero. Neighbouring
            // columns therefore differ, and a shifted cache would show up.
            auto x = std::fmod (t, 2.0) < 1.2 ? 0.3 * std::sin (1005.3096491487338 * t) : 0.0;
            x += (random.nextDouble() - 0.5) * 0.002;
            signal[(size_t) i] = (float) x;
        }

        writeFloatWav (take, signal.data(), total, 44100.0);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // A cache left from elsewhere is removed first, so that the file found below can only be the
    // one written here.
    Peaks::cacheFileFor (take).deleteFile();

    Peaks a;

    if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (take) })
        a.buildFrom (*reader);

    check (a.total.load() == 882000, "a pyramid is built from the audio");

    a.writeCache (take);
    check (Peaks::cacheFileFor (take).existsAsFile(), "and written out beside the take");

    Peaks b;
    check (b.readCache (take), "and read back again");
    check (b.total.load() == a.total.load(), "covering the same number of samples");

    {
        juce::String where;
        std::vector<Bin> fromA (200), fromB (200);

        // The loop also ends once where has text in it, so only the first difference is reported.
        for (int level = 0; level < 6 && where.isEmpty(); ++level)
        {
            // Column widths grow fourfold: 256, 1024, 4096 and on to 262144 samples. From the
            // fourth level 200 columns reach past the 882000 samples, so columns beyond the end of
            // the audio are compared as well.
            const auto width = (juce::int64) 256 << (2 * level);
            a.read (0, 0, 200 * width, fromA.data(), 200);
            b.read (0, 0, 200 * width, fromB.data(), 200);

            for (int column = 0; column < 200; ++column)
            {
                const auto& x = fromA[(size_t) column];
                const auto& y = fromB[(size_t) column];

                // Exact equality is meant, since the cache should store the very same values.
                // Negating == also counts a NaN as a difference.
                if (! (x.min == y.min) || ! (x.max == y.max) || ! (x.meanSquare == y.meanSquare))
                {
                    where << " at zoom level " << level << ", column " << column;
                    break;
                }
            }
        }

        check (where.isEmpty(), "and it is the same picture at every zoom, to the bit" + where);
    }

    {
        const auto modified = take.getLastModificationTime();

        // Moving the take's time on by five seconds makes it look changed since the cache was
        // written. A time of zero means none could be read, so there is nothing to add to.
        if (modified.toMilliseconds() != 0)
            take.setLastModificationTime (modified + juce::RelativeTime::milliseconds (5000));

        Peaks fresh;
        check (! fresh.readCache (take), "a cache older than its take is refused rather than trusted");
    }

    {
        const auto cache = Peaks::cacheFileFor (take);
        juce::MemoryBlock data;
        cache.loadFileAsData (data);
        const auto keep = data.getSize() / 3;

        if (keep == 0)
        {
            cache.deleteFile();
        }
        else
        {
            const auto temp = cache.getSiblingFile ("." + cache.getFileName() + ".cut");
            temp.replaceWithData (data.getData(), keep);
            temp.moveFileTo (cache);
        }

        Peaks fresh;
        check (! fresh.readCache (take), "and a truncated one is refused rather than read past its end");
    }

    // With no cache in place, forTake below has to fall back on the audio.
    Peaks::cacheFileFor (take).deleteFile();

    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (take));
        juce::String error;
        // forTake gets a plain pointer, so the reader still belongs to this block and must outlive
        // the call.
        auto built = Peaks::forTake (take, reader.get(), error);
        check (built != nullptr && built->total.load() == 882000, "forTake builds it when there is no cache");
        check (Peaks::cacheFileFor (take).existsAsFile(), "and leaves one behind for next time");
    }

    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (take));
        juce::String error;
        auto again = Peaks::forTake (take, reader.get(), error);
        check (again != nullptr && again->total.load() == 882000, "and uses it the second time");
    }

    folder.deleteRecursively();
}

//==============================================================================
void SelfTest::theRightClickPanelIsOneTransaction()
{
    // Follows a panel visit through its two endings. beginGesture gathers the edits that come
    // after it into one undo step; the visit then ends with apply, which keeps that step, or with
    // abandonGesture, which restores the chapter and drops it.
    heading ("the right-click panel is one transaction");

    // Two separate edits, and so two undo steps. Undoing the second leaves [0:0+1000], the shape
    // later checks use to tell that undo went past the visit.
    auto base = [] (Chapter& c)
    {
        c.replaceRange (0, 0, 0, 0, 1000, false);
        c.replaceRange (1000, 1000, 1, 0, 400, false);
    };

    auto visit = [] (Chapter& c)
    {
        // Four different kinds of change in one visit. The splice cuts the 400 frames of take 1 to
        // 250; the two replacements swap equal lengths, so the chapter goes from 1400 to 1250
        // frames and positions below 1000 stay put.
        c.adjustGain (100, 300, 3.0);
        c.splice (1000, 1400, { Segment { 1, 0, 250, false, 1.0f } });
        c.replaceRange (400, 600, 2, 0, 200, false);
        c.replaceRange (700, 800, 3, 0, 100, false);
    };

    // Frame 200 lies in the middle of the range from 100 to 300 that the visits turn up.
    auto volume = [] (const Chapter& c) { return (float) gainDbAt (c, 200); };

    // Committing is no more than closing the gesture: the edits are already in the chapter and
    // their undo step already exists. The flag is changed under the lock that guards the chapter's
    // state.
    auto apply = [] (Chapter& c)
    {
        const juce::ScopedLock sl (c.lock);
        c.gestureOpen = false;
    };

    auto undoOffered = [] (const Chapter& c)
    {
        const juce::ScopedLock sl (c.lock);
        return ! c.undoStack.empty();
    };

    auto open = [] (const Chapter& c)
    {
        const juce::ScopedLock sl (c.lock);
        return c.gestureOpen;
    };

    {
        Chapter c;
        base (c);
        const auto s0 = shape (c);
        const auto v0 = volume (c);
        const auto l0 = c.length();

        c.beginGesture();
        visit (c);
        check (shape (c) != s0, "the dials change the chapter as they are turned, which is what makes them audible");
        check (std::abs (volume (c) - v0) > 0.5f, "the volume among them: " + juce::String (volume (c), 2) + " dB");

        c.abandonGesture();
        check (shape (c) == s0, "clicking away puts the whole list back: " + shape (c));
        check (std::abs (volume (c) - v0) < 0.001f, "the volume with it: " + juce::String (volume (c), 2)
                                                        + " dB against " + juce::String (v0, 2));
        check (c.length() == l0, "and the spacing: " + juce::String (c.length()) + " frames");
        check (! open (c), "with no edit step left open");

        // The visit left no step, so this undo removes the 400 frames that base added second.
        c.undo();
        check (shape (c) == "[0:0+1000]", "and the next undo reaches past the visit to the edit before it, "
                                          "rather than landing on a step that does nothing: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        const auto s0 = shape (c);

        c.beginGesture();
        visit (c);
        apply (c);
        check (shape (c) != s0, "Apply commits what the panel did: " + shape (c));
        check (undoOffered (c), "and leaves exactly one step behind");

        c.undo();
        check (shape (c) == s0, "one undo takes all four back together: " + shape (c));
        // The first undo used up the visit's single step. Had its four edits been stored one by
        // one, this second undo would stop somewhere among them.
        c.undo();
        check (shape (c) == "[0:0+1000]",
               "and the step under it is the one from before the panel, not a half-undone visit: " + shape (c));
    }
    {
        Chapter c;
        base (c);
        const auto v0 = volume (c);
        c.beginGesture();
        c.adjustGain (100, 300, 3.0);
        apply (c);
        // The lift is 3 dB, and the half decibel of slack leaves no doubt that it was kept.
        check (volume (c) - v0 > 2.5f, "a volume change on its own commits on Apply: " + juce::String (volume (c), 2) + " dB");
    }
    {
        Chapter c;
        base (c);
        const auto v0 = volume (c);
        c.beginGesture();
        c.adjustGain (100, 300, 3.0);
        c.abandonGesture();
        check (std::abs (volume (c) - v0) < 0.001f,
               "and goes back on its own when the panel is clicked away from: " + juce::String (volume (c), 2) + " dB");
        check (! open (c), "leaving nothing open");
    }
    {
        Chapter c;
        base (c);
        const auto s0 = shape (c);
        c.beginGesture();
        c.adjustGain (100, 300, 3.0);
        // Deletes the first 200 frames while the gesture is still open, so the command joins the
        // dial's step. Until the undo, frame 200 of the chapter is what used to be frame 400, so
        // the volume is read only afterwards.
        c.replaceRange (0, 200, -1, 0, 0, false);
        apply (c);
        check (shape (c) != s0, "an action button commits: " + shape (c));
        check (undoOffered (c), "as one step");

        c.undo();
        check (shape (c) == s0, "and one undo takes the command and the dial back together: " + shape (c));
        check (std::abs (volume (c)) < 0.001f, "the dial among them: " + juce::String (volume (c), 2) + " dB");
    }
    {
        Chapter c;
        base (c);
        // A third edit, made before the panel opens. The undo at the end has to find this one on
        // top of the stack, not the abandoned gain change.
        c.replaceRange (500, 500, 3, 0, 120, false);
        const auto s1 = shape (c);

        c.beginGesture();
        c.adjustGain (100, 300, 6.0);
        c.abandonGesture();
        check (shape (c) == s1, "the edit before the visit is still there");
        check (undoOffered (c), "and is still the thing undo would take back");

        c.undo();
        check (shape (c) != s1, "which it does: " + shape (c));
    }
}

//==============================================================================
void SelfTest::positionalLanes()
{
    // Checks the placing edits, placeAt and moveClip, which overwrite or pad with silence so that
    // other clips keep their positions, unlike replaceRange, which shifts what follows. The clips
    // are constant levels, 0.5 for a and 0.25 for b, so one sample tells which clip, or silence,
    // is at a point.
    heading ("lanes where clips stay put");

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorived-clips");
    // The folder's name is fixed, so anything left by an earlier run is cleared out first.
    folder.deleteRecursively();
    folder.createDirectory();

    auto writeClip = [&folder] (const juce::String& name, float level)
    {
        return writeBuffer (folder, name, constantAudio (1, 44100, level, 0.0f), 44100.0);
    };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto addClip = [&formats] (Chapter& chapter, const juce::File& file)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return -1;

        // The take is added without a pyramid; these checks only read samples and positions.
        return chapter.addTake (file, std::move (reader), nullptr);
    };

    auto sampleAt = [] (const Chapter& chapter, juce::int64 p)
    {
        juce::AudioBuffer<float> one (1, 1);
        one.clear();
        chapter.read (one, 1, p);
        return one.getSample (0, 0);
    };

    auto dropSnap = [] (const Chapter& chapter, juce::int64 p)
    {
        const juce::ScopedLock sl (chapter.lock);
        auto result = p;
        // Starting at 1001 with a strict comparison lets an edge up to 1000 frames away win. s is
        // the running start of the segment, added up from the lengths, since segments carry no
        // position of their own.
        juce::int64 best = 1001, s = 0;

        for (auto& seg : chapter.segments)
        {
            const auto e = s + seg.len;

            // Silence is a segment with a negative take. Its edges are not offered, but its length
            // must still be counted, or the later positions would be wrong.
            if (seg.take >= 0)
            {
                const auto toStart = std::abs (s - p);
                const auto toEnd = std::abs (e - p);

                if (toStart < best)
                {
                    result = s;
                    best = toStart;
                }

                // The end has to beat the best so far and this segment's own start, so on a tie
                // the earlier edge is kept.
                if (toEnd < best && toEnd < toStart)
                {
                    result = e;
                    best = toEnd;
                }
            }

            s = e;
        }

        return result;
    };

    auto near = [] (float value, float target, float within) { return std::abs (value - target) < within; };

    const auto fileA = writeClip ("a", 0.5f);
    const auto fileB = writeClip ("b", 0.25f);

    {
        Chapter a;
        a.setSampleRate (44100.0);
        a.channels = 1;
        const auto ta = addClip (a, fileA);
        const auto tb = addClip (a, fileB);
        check (ta >= 0 && tb >= 0, "two clips to place");

        // The lane is empty, so 88200 frames of silence go in ahead of the clip: 88200 + 44100 =
        // 132300.
        a.placeAt (88200, ta, 0, 44100);
        check (a.length() == 132300, "a clip dropped at two seconds makes the lane two seconds and a bit long: "
                                         + juce::String (a.length()));
        check (near (sampleAt (a, 110250), 0.5f, 0.01f), "the clip is where it was dropped");
        check (std::abs (sampleAt (a, 44100)) < 0.000001f,
               "and the air before it is silence, not the clip pulled back to zero");

        // This clip covers 22050 to 66150, inside that silence. The probes at 44100 and 110250 are
        // the middles of the two clips.
        a.placeAt (22050, tb, 0, 44100);
        check (near (sampleAt (a, 110250), 0.5f, 0.01f),
               "placing a second clip earlier leaves the first exactly where it was -- nothing ripples");
        check (near (sampleAt (a, 44100), 0.25f, 0.01f), "and the new one is where it was put");
        check (a.length() == 132300, "the lane is no longer than it was: " + juce::String (a.length()));

        // The first argument is a point inside the clip, the second its new start. The clip now
        // runs from 52920 to 97020, over the first 8820 frames of its neighbour at 88200, which is
        // covered there but not pushed along.
        check (a.moveClip (22100, 52920), "a clip can be picked up and put down");
        check (near (sampleAt (a, 74970), 0.25f, 0.01f), "it is at the new place");
        check (std::abs (sampleAt (a, 44100)) < 0.000001f, "there is silence where it was");
        check (near (sampleAt (a, 110250), 0.5f, 0.01f), "and the other clip STILL has not moved");

        a.placeAt (220500, ta, 0, 44100);
        // Lowers only the second half, which splits the clip into two segments. clipAt still has
        // to report 220500 to 264600 as one piece.
        a.adjustGain (242550, 264600, -6.0);

        {
            juce::int64 from = 0, to = 0;
            const auto found = a.clipAt (220510, from, to);
            check (found && from == 220500 && to == 264600,
                   "a clip with a volume change in the middle of it is still ONE clip: "
                       + juce::String (from) + " to " + juce::String (to));
        }

        check (a.moveClip (220510, 352800), "and it can be dragged");

        {
            juce::int64 from = 0, to = 0;
            const auto found = a.clipAt (352810, from, to);
            check (found && from == 352800 && to == 396900,
                   "all of it arrives, not just the half you took hold of: "
                       + juce::String (from) + " to " + juce::String (to));
        }

        // 363825 and 385875 lie a quarter and three quarters of the way through the moved clip,
        // one in each half. At -6 dB, 0.5 becomes 0.2506.
        check (near (sampleAt (a, 363825), 0.5f, 0.01f), "the loud half at its own level");
        const auto quiet = sampleAt (a, 385875);
        check (near (quiet, 0.25f, 0.02f), "and the quiet half still quiet -- the volume change travelled with it: "
                                               + juce::String (quiet, 3));

        {
            juce::int64 from = 0, to = 0;
            check (! a.clipAt (220510, from, to), "with silence where it was");
        }

        // Three undos take back the drag, the volume change and the placement at 220500, in that
        // order. The lane is 132300 frames long again, with the quieter clip at 52920.
        a.undo();
        a.undo();
        a.undo();

        {
            juce::int64 from = 0, to = 0;
            const auto found = a.clipAt (74970, from, to);
            check (found && from == 52920 && to == 97020, "the clip under a point can be found, with its edges");
        }

        {
            juce::int64 from = 0, to = 0;
            check (! a.clipAt (44100, from, to), "and silence is not a clip, so dragging the air does nothing");
        }

        // 132600 is 300 frames from the clip's end and so within reach; 137300 is 5000 away.
        check (dropSnap (a, 132600) == 132300, "a drop near the end of a clip lands flush against it");
        check (dropSnap (a, 137300) == 137300, "and one nowhere near it is left alone");

        {
            Chapter b;
            b.setSampleRate (44100.0);
            b.channels = 1;
            const auto ba = addClip (b, fileA);
            const auto bb = addClip (b, fileB);
            b.placeAt (88200, ba, 0, 44100);
            b.placeAt (264600, bb, 0, 44100);

            // The arguments are the clip's present start, its length, the start asked for and the
            // slack. 132600 is 300 past the end of the clip in front, at 132300.
            check (b.snapClipMove (264600, 44100, 132600, 1000) == 132300,
                   "a clip dragged up behind another settles flush against its end");
            // Here it is the dragged clip's end that snaps: 44300 + 44100 = 88400, 200 past the
            // neighbour's start at 88200, so its own start moves back to 44100.
            check (b.snapClipMove (264600, 44100, 44300, 1000) == 44100,
                   "and one dragged up in front of another settles flush against its start, "
                   "which is the edge a drop never had to think about");
            check (b.snapClipMove (264600, 44100, 200, 1000) == 0,
                   "dragged nearly to the head of the lane, it lands on it exactly");
            // The clip's old start at 264600 is only 300 away, well within the slack, so this
            // holds only if the clip being dragged is left out of the edges.
            check (b.snapClipMove (264600, 44100, 264900, 1000) == 264900,
                   "nudged 300 samples with nothing in reach, it goes where it was put -- "
                   "its own edges do not hold it back");
            check (b.snapClipMove (264600, 44100, 265400, 0) == 265400, "and with no slack at all nothing snaps");
        }

        {
            Chapter c;
            c.setSampleRate (44100.0);
            c.channels = 1;
            const auto ca = addClip (c, fileA);
            c.placeAt (44100, ca, 0, 4410);

            juce::AudioBuffer<float> render (1, 4410);
            render.clear();
            c.read (render, 4410, 44100);

            auto quietest = 1.0f;

            // Skips 441 samples, 10 ms, at each end, where the ramps are. If the ramps grew with
            // the clip or ran longer than that, a clip this short would never reach 0.5.
            for (int i = 441; i < 4410 - 441; ++i)
                quietest = std::min (quietest, std::abs (render.getSample (0, i)));

            check (quietest > 0.49f, "a 100 ms effect comes back at full level all the way through, "
                                     "bar its own few milliseconds of ramp: quietest sample "
                                         + juce::String (quietest, 3));
        }

        const auto before = a.version.load();
        // 132300 is the lane's end, so the clip is added there and the lane is 176400 frames long
        // until the undo.
        a.placeAt (132300, ta, 0, 44100);
        check (a.version.load() != before, "placing is an edit");

        a.undo();
        check (a.length() == 132300, "and one undo takes the whole placement back, padding included: "
                                         + juce::String (a.length()));

        a.moveClip (52970, 79380);
        a.undo();
        // The drag had moved the clip to 79380, past frame 74970, so finding 0.25 at that frame
        // again shows that the clip is back at 52920.
        check (near (sampleAt (a, 74970), 0.25f, 0.01f), "one undo takes a drag back too");
    }

    folder.deleteRecursively();
}

} // namespace lk
