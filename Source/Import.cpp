/*
 * Brings audio files from outside into a session. planImport settles the rate, and prepareImport,
 * reached directly or through prepareDrop, which first copies the file, opens the audio, converts
 * it when the plan says so and fills a PreparedImport with reader and peaks. That slow part
 * changes nothing in the session; dropNoLongerFits then asks whether the session still suits the
 * result. placeClip or replaceLane finally moves the reader and peaks into a chapter, so a
 * PreparedImport can be placed once.
 */
#include "Import.h"
#include "AudioFormats.h"
#include "ChannelFold.h"
#include "FileWriting.h"
#include "JsonText.h"
#include "Resampling.h"
#include "Session.h"
#include "TakeReading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>


namespace lk
{

//==============================================================================
// File rate conversion

namespace
{
    // Source frames taken per step of a conversion; both of its buffers are sized from this.
    constexpr int conversionBlock = 32768;
}

// Converts source to a wav at rate, block by block, keeping at most two channels. The result
// replaces dest only at the very end, so dest may be the source itself. On false, error holds a
// sentence for the user; progress can stop the work by answering false.
bool resampleFile (const juce::File& source, const juce::File& dest, double rate, juce::String& error,
                   const std::function<bool (double)>& progress)
{
    error.clear();

    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones.
    if (! (rate > 0.0))
    {
        error = "No rate to convert to.";
        return false;
    }

    auto reader = readerForRegularFile (source);

    if (reader == nullptr)
    {
        error = damagedFileSentence (source);

        if (error.isEmpty())
            error = "Could not read " + source.getFileName();

        return false;
    }

    if (! headerCanBeTrusted (source, *reader, error))
        return false;

    const auto sourceRate = reader->sampleRate;

    // Written beside dest and renamed over it once whole; any failure throws the
    // unfinished file away.
    const auto channels = (int) juce::jlimit (1u, 2u, reader->numChannels);
    auto writer = std::make_unique<WavFileWriter> (dest, writingFileFor (dest), rate, channels, 24, false);

    if (! writer->openedOk())
    {
        error = "Could not write beside the project.";
        return false;
    }

    if (! writer->isStarted())
    {
        error = "Could not write a wav at " + juce::String ((juce::int64) std::lround (rate)) + " Hz.";
        return false;
    }

    // Drops the writer, so nothing may touch it afterwards. From here on each failing exit goes
    // through this, and its constant false lets the caller return it directly.
    auto fail = [&] (const juce::String& sentence)
    {
        writer.reset();
        error = sentence;
        return false;
    };

    StreamResampler converter (sourceRate, rate, channels);
    const auto passThrough = converter.converter.isPassThrough();
    // Room for what one block turns into, with a few frames to spare: 44100 to 48000 Hz gives
    // 32768 * 48000 / 44100 = 35665.9, rounded up to 35666, plus 4 = 35670.
    const auto outRoom = passThrough ? conversionBlock
                                     : (int) std::ceil (rate * conversionBlock / sourceRate) + 4;

    juce::AudioBuffer<float> in (channels, conversionBlock);
    juce::AudioBuffer<float> out (channels, outRoom);
    const auto length = reader->lengthInSamples;

    auto write = [&] (int frames)
    {
        return frames <= 0 || writer->writeFromAudioSampleBuffer (out, 0, frames);
    };

    for (juce::int64 position = 0; position < length; position += conversionBlock)
    {
        // The last block is usually short: of 100000 frames, the fourth block starts at 98304 and
        // has 1696.
        const auto frames = (int) juce::jmin ((juce::int64) conversionBlock, length - position);
        in.clear();

        if (! reader->read (&in, 0, frames, position, true, channels == 2))
            return fail ("Could not read " + source.getFileName());

        // A block can give more than the output holds only by a sample or two
        // of rounding; what is left comes out with the next drain.
        for (auto produced = converter.push (in, 0, frames, out); produced > 0;
             produced = produced == outRoom && ! passThrough ? converter.drain (out, false) : 0)
        {
            // A count equal to outRoom means more may be waiting, so the loop drains again; a
            // smaller one ends it. When passing through, a full block equals outRoom too, which is
            // why the loop also asks passThrough.
            if (! write (produced))
                return fail ("Ran out of room writing the converted clip.");
        }

        // Reaches 1.0 with the last block, before the converter's tail is written and the file
        // renamed. A length of zero does not enter the loop, so there is no division by it.
        if (progress != nullptr && ! progress ((double) (position + frames) / (double) length))
            return fail ("Stopped.");
    }

    if (! passThrough)
    {
        for (auto produced = converter.finish (length, out); produced > 0; produced = converter.drain (out, true))
            if (! write (produced))
                return fail ("Ran out of room writing the converted clip.");
    }

    // The header and the last buffer must reach the disk too.
    if (! writer->finish())
        return fail ("Ran out of room writing the converted clip.");

    reader.reset(); // the source may be the file being replaced

    if (! writer->putInPlace())
        return fail ("Could not write beside the project.");

    return true;
}

//==============================================================================
// Import and drops

ImportPlan planImport (double sessionRate, bool holdsAudio, double fileRate)
{
    ImportPlan plan;
    plan.sourceRate = fileRate;

    // A session with audio keeps its rate and the file is converted; an empty one takes the
    // file's. With audio at 48000, a 44100 file gives rate 48000 and convert; without audio it
    // gives rate 44100 and adoptRate. A file rate of 0 leaves the session's rate and converts
    // nothing.
    if (holdsAudio && sessionRate > 0.0)
        plan.rate = sessionRate;
    else if (fileRate > 0.0)
        plan.rate = fileRate;
    else
        plan.rate = sessionRate;

    plan.adoptRate = ! holdsAudio && fileRate > 0.0;
    // Rates up to 1 Hz apart count as the same, so 44100.5 against 44100 is not converted.
    plan.convert = plan.rate > 0.0 && fileRate > 0.0 && std::abs (plan.rate - fileRate) > 1.0;
    return plan;
}

// One lane of any length is enough; the answer decides whether the session's rate is fixed or may
// follow a file.
bool sessionHoldsAudio (const Session& session)
{
    for (int i = 0; i < session.trackCount(); ++i)
        if (session.track (i).chapter.length() > 0)
            return true;

    return false;
}

ImportPlan planImportFor (const Session& session, double fileRate)
{
    return planImport (session.sampleRate(), sessionHoldsAudio (session), fileRate);
}

bool dropMakesClip (const Track* lane) noexcept
{
    return lane != nullptr;
}

namespace
{
    /** A free name for a conversion: "name (44100).wav", then "name (44100) (2).wav" and on.
        getNonexistentChildFile() would count up the number in the last brackets, which
        here is the rate, and name a second conversion "name (44101).wav". */
    juce::File freeConversionName (const juce::File& folder, const juce::String& stem)
    {
        auto file = folder.getChildFile (stem + ".wav");

        for (int n = 2; file.exists(); ++n)
            file = folder.getChildFile (stem + " (" + juce::String (n) + ").wav");

        return file;
    }

    /** A file the program has just written itself. */
    std::unique_ptr<juce::AudioFormatReader> openOwnAudio (const juce::File& file)
    {
        if (! file.existsAsFile())
            return {};

        juce::AudioFormatManager formats;
        lk::registerReadableFormats (formats);
        return openTakeReader (formats, file);
    }
}

// Out is complete only when this returns true: a failure further down leaves it partly filled.
bool prepareImport (const juce::File& file, const ImportPlan& plan, const juce::File& folder,
                    PreparedImport& out, juce::String& error)
{
    error.clear();
    auto reader = openOutsideAudio (file, error);

    // A file of no audio is refused there: nothing could be placed from it.
    if (reader == nullptr)
        return false;

    // Both counts are taken from the file as it came, since a conversion writes two channels at
    // most and the reader is replaced after it.
    out.channels = (juce::int32) juce::jlimit (1u, 2u, juce::jmax (1u, reader->numChannels));
    out.fileChannels = (juce::int32) channelsInFile (*reader);
    out.file = file;
    out.rateRatio = 1.0;

    if (plan.convert)
    {
        // A conversion belongs to the session folder; with none there is nowhere to put it.
        if (folder.getFullPathName().isEmpty())
        {
            error = "Could not write beside the project.";
            return false;
        }

        folder.createDirectory();
        // "talk.mp3" converted to 48000 Hz becomes "talk (48000).wav".
        const auto dest = freeConversionName (folder, file.getFileNameWithoutExtension()
                                                          + " (" + juce::String ((juce::int64) std::lround (plan.rate)) + ")");
        reader.reset();

        if (! resampleFile (file, dest, plan.rate, error))
        {
            // Clears the name again, so that another attempt can use it.
            dest.deleteFile();
            return false;
        }

        reader = openOwnAudio (dest);

        if (reader == nullptr)
        {
            error = "Could not read " + dest.getFileName() + " back after converting it.";
            dest.deleteFile();
            return false;
        }

        out.file = dest;
        // Turns a position in the original file into one in the converted file: from 44100 to
        // 48000 the ratio is about 1.0885, and sample 44100 becomes 48000. replaceLane scales the
        // mastered ranges by it.
        out.rateRatio = plan.sourceRate > 0.0 ? plan.rate / plan.sourceRate : 1.0;
    }

    // A cache is written only beside files that belong to the session.
    if (out.file.isAChildOf (folder))
    {
        out.peaks = Peaks::forTake (out.file, *reader);
    }
    else
    {
        // With no session folder isAChildOf answers false, so such files come here too.
        out.peaks = std::make_unique<Peaks>();
        out.peaks->buildFrom (*reader);
    }

    // Moved last, because the peaks above are read through it.
    out.reader = std::move (reader);
    return true;
}

bool prepareDrop (const DropRequest& request, PreparedImport& out, juce::String& error)
{
    // Checked where it lies, before a byte is copied: a pipe would never end and a
    // file whose header lies is not worth a copy.
    if (openOutsideAudio (request.file, error) == nullptr)
        return false;

    auto source = request.file;

    // A file already inside the folder is used as it is, and without a folder there is nowhere to
    // copy to.
    if (request.folder.getFullPathName().isNotEmpty() && ! request.file.isAChildOf (request.folder))
    {
        request.folder.createDirectory();
        const auto dest = request.folder.getNonexistentChildFile (request.file.getFileNameWithoutExtension(),
                                                                  request.file.getFileExtension(), true);

        // A copy that fails is not fatal: the drop goes on with the file where it is.
        FileWrite copy (dest, dest);

        if (copyInto (request.file, copy, 1 << 20) && copy.finish())
            source = dest;
    }

    // The plan still holds for the copy, whose audio is the same. When it asks for a conversion,
    // the folder ends up with both the copy and the converted file.
    return prepareImport (source, request.plan, request.folder, out, error);
}

// Asked once the preparation is over, as the session may have changed meanwhile. An empty string
// means the drop can go ahead; otherwise the first reason that applies is returned.
juce::String dropNoLongerFits (const Session& session, const DropRequest& request,
                               const PreparedImport& prepared, bool takeStarted, bool panelOpen)
{
    const auto name = request.file.getFileName();

    if (request.track < 0 || request.track >= session.trackCount())
        return "The track " + name + " was dropped on is no longer there.";

    if (takeStarted)
        return "A take was started while " + name + " was being converted.";

    if (panelOpen)
        return "The editing panel was open on that track when " + name + " finished converting.";

    const auto changed = "The session changed while " + name + " was being converted.";

    if (prepared.reader == nullptr || ! (prepared.reader->sampleRate > 0.0))
        return changed;

    const auto r = prepared.reader->sampleRate;
    // An empty session accepts whatever rate was prepared. If it gained audio at 48000 while a
    // 44100 file was being prepared, the two differ by 3900 and the drop is refused.
    auto expected = r;

    if (sessionHoldsAudio (session) && session.trackCount() > 0 && session.track (0).chapter.rate > 0.0)
        expected = session.track (0).chapter.rate;

    if (std::abs (expected - r) > 1.0)
        return changed;

    return {};
}

// Adds the prepared audio to the lane as one clip and returns where it landed, which snapping may
// have moved from at; -1 when nothing was placed.
juce::int64 placeClip (Session& session, int track, PreparedImport& prepared, juce::int64 at)
{
    if (prepared.reader == nullptr || track < 0 || track >= session.trackCount())
        return -1;

    // Read now, because addTake below takes the reader away.
    const auto n = prepared.reader->lengthInSamples;

    if (n <= 0)
        return -1;

    auto& lane = session.track (track);
    auto& chapter = lane.chapter;
    // Noted before the lane changes: only an empty lane takes its channel count from the clip.
    const auto wasEmpty = chapter.length() < 1;

    if (wasEmpty)
        chapter.channels = juce::jlimit (1, 2, (int) prepared.channels);

    const auto idx = chapter.addTake (prepared.file, std::move (prepared.reader), std::move (prepared.peaks));

    // An empty ripple Voice lane is a reading that has not started: it starts here.
    auto pos = lane.ripples() && wasEmpty ? (juce::int64) 0 : juce::jmax (at, (juce::int64) 0);

    // A quarter of a second, 12000 samples at 48000 Hz: a clip dropped this near to the edge of
    // another snaps to it.
    const auto radius = (juce::int64) (chapter.rate * 0.25);

    if (radius >= 1)
    {
        // Held only while the segments are walked, and let go before placeAt changes the lane.
        const juce::ScopedLock sl (chapter.lock);
        // One more than the radius, so an edge exactly that far away still wins the strict
        // comparison. Of two edges equally near, the earlier is kept.
        auto best = radius + 1;
        auto result = pos;
        juce::int64 s = 0;

        for (const auto& segment : chapter.segments)
        {
            const auto e = s + segment.len;

            // Segments with a negative take offer no edge to snap to, yet their length still
            // counts towards where the next one starts.
            if (segment.take >= 0)
            {
                for (const auto c : { s, e })
                {
                    const auto distance = std::abs (pos - c);

                    if (distance < best)
                    {
                        best = distance;
                        result = c;
                    }
                }
            }

            s = e;
        }

        pos = result;
    }

    chapter.placeAt (pos, idx, 0, n);
    return pos;
}

// Makes the prepared audio the lane's whole content, then marks the mastered ranges recorded in
// the sidecar of opened, the file as the user chose it rather than its conversion.
void replaceLane (Session& session, int track, PreparedImport& prepared, const juce::File& opened)
{
    if (prepared.reader == nullptr || track < 0 || track >= session.trackCount())
        return;

    const auto n = prepared.reader->lengthInSamples;

    if (n <= 0)
        return;

    auto& chapter = session.track (track).chapter;
    chapter.channels = juce::jlimit (1, 2, (int) prepared.channels);

    const auto idx = chapter.addTake (prepared.file, std::move (prepared.reader), std::move (prepared.peaks));
    chapter.replaceRange (0, chapter.length(), idx, 0, n, false);

    const auto sidecar = sidecarFor (opened);

    if (! sidecar.existsAsFile())
        return;

    juce::var record;
    const auto* ranges = jsontext::readObject (sidecar, record) ? record.getProperty ("mastered", {}).getArray() : nullptr;

    if (ranges == nullptr)
        return;

    // The sidecar comes from outside: a range that is not a pair of finite numbers is
    // skipped, and the rest is held to the lane.
    const auto length = chapter.length();

    for (const auto& range : *ranges)
    {
        const auto& from = range.getProperty ("from", {});
        const auto& to = range.getProperty ("to", {});

        // Text and booleans are refused here, as juce::var would quietly turn them into numbers.
        if (! range.isObject() || ! (from.isInt() || from.isInt64() || from.isDouble())
                               || ! (to.isInt() || to.isInt64() || to.isDouble()))
            continue;

        const auto a = (double) from * prepared.rateRatio;
        const auto b = (double) to * prepared.rateRatio;

        // Must come before the rounding: llround has no defined result for NaN or infinity.
        if (! std::isfinite (a) || ! std::isfinite (b))
            continue;

        // In a lane of 480000 samples, a range from -5 to 500000 becomes 0 to 480000.
        const auto start = (juce::int64) std::llround (juce::jlimit (0.0, (double) length, a));
        const auto end = (juce::int64) std::llround (juce::jlimit (0.0, (double) length, b));

        // Drops reversed ranges, and those wholly outside the lane, whose two ends are clamped to
        // the same sample.
        if (start < end)
            chapter.markRangeMastered (start, end);
    }
}

} // namespace lk
