// The self-check's harness: the check and heading rules, temporary folders, the test audio
// and measuring helpers the sections share, and the program's own source read as text.

#include "SelfTest.h"

#include "Import.h"
#include "Peaks.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace lk
{

// A failed check only adds to the tally and prints its line. It neither throws nor stops the
// section, so code after it must cope with the state that failed.
void SelfTest::check (bool passed, const juce::String& label)
{
    if (! passed)
        ++failures;

    std::printf ("%s  %s\n", passed ? "ok  " : "FAIL", label.toRawUTF8());
}

void SelfTest::heading (const juce::String& title)
{
    std::printf ("\n-- %s\n", title.toRawUTF8());
}

// The temporary name is turned into a directory here, and the caller has to delete it with its
// contents when the section ends.
juce::File SelfTest::makeTempFolder (const juce::String& tag)
{
    auto folder = juce::File::createTempFile (tag);
    folder.createDirectory();
    return folder;
}

// Gives six significant digits without trailing zeros: 0.5 stays 0.5, and 1234567 becomes
// 1.23457e+06.
juce::String SelfTest::general (double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.6g", value);
    return text;
}

// Reaches only the lanes that exist at the time of the call; a lane added afterwards is not
// touched.
void SelfTest::setEveryLane (Session& session, double rate, int channels)
{
    for (auto& track : session.tracks)
    {
        track->chapter.setSampleRate (rate);
        track->chapter.channels = channels;
    }
}

std::unique_ptr<Session> SelfTest::sessionAt (double rate, int channels)
{
    auto session = std::make_unique<Session>();
    setEveryLane (*session, rate, channels);
    return session;
}

// The recorder works on the caller's session, so release the recorder first and the session after
// it.
std::unique_ptr<Recorder> SelfTest::recorderInto (Session& session, const juce::File& folder)
{
    auto recorder = std::make_unique<Recorder> (session);
    recorder->takesFolder = folder;
    folder.createDirectory();
    return recorder;
}

//==============================================================================
juce::File SelfTest::writeTone (const juce::File& folder, const juce::String& name, double rate,
                                double seconds, float left, float right, double hz)
{
    auto file = folder.getChildFile (name + ".wav");
    // A JUCE output stream opened on an existing file writes after the old content, so the old
    // file has to go first.
    file.deleteFile();

    // A negative right level asks for a mono file. Zero does not: it gives a stereo file whose
    // right side is silent.
    const auto channels = right < 0.0f ? 1 : 2;
    const auto frames = (int) std::lround (rate * seconds);

    juce::AudioBuffer<float> audio (channels, frames);
    const auto w = (float) hz * 6.2831855f;

    for (int i = 0; i < frames; ++i)
    {
        const auto s = std::sin ((float) i * w / (float) rate);
        audio.setSample (0, i, s * left);

        if (channels == 2)
            audio.setSample (1, i, s * right);
    }

    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));

    if (stream == nullptr || ! stream->openedOk())
        return {};

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels,
                                                                          24, {}, 0));
    // When no writer can be made, the stream still belongs to this function. It is let go only
    // after this test, because letting go earlier would leak it on failure.
    if (writer == nullptr)
        return {};

    stream.release(); // the writer owns it now
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}

// The bit depth argument is ignored: the file is written at 24 bits whatever the caller passes.
juce::File SelfTest::writeBuffer (const juce::File& folder, const juce::String& name,
                                  const juce::AudioBuffer<float>& audio, double rate, int /*bits*/)
{
    auto file = folder.getChildFile (name + ".wav");
    writeWav24 (file, audio, rate);
    return file;
}

// Replaces the file with a 24-bit one that has as many channels as the buffer. False means that
// the file could not be opened, the writer could not be made or the samples could not be written.
bool SelfTest::writeWav24 (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));

    if (stream == nullptr || ! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate,
                                                                          (unsigned int) audio.getNumChannels(),
                                                                          24, {}, 0));
    if (writer == nullptr)
        return false;

    // The writer has owned the stream since it was created, so the pointer is dropped here to
    // avoid deleting the stream twice.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Writes a mono file in which every sample has the same value, a steady offset rather than a tone.
bool SelfTest::writeLevelWav (const juce::File& file, int frames, float level, double rate)
{
    return writeWav24 (file, constantAudio (1, frames, level, level), rate);
}

// Writes one channel at 32 bits, where the other helpers use 24. The pointer must lead to at least
// numSamples values.
bool SelfTest::writeFloatWav (const juce::File& file, const float* samples, int numSamples, double rate)
{
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));

    if (stream == nullptr || ! stream->openedOk())
        return false;

    juce::StringPairArray metadata;
    metadata.set ("AudioFormat", "float");

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 32,
                                                                          metadata, 0));
    if (writer == nullptr)
        return false;

    stream.release();
    // The writer expects one pointer per channel, so the single channel is wrapped in an array of
    // one.
    const float* channels[] = { samples };
    return writer->writeFromFloatArrays (channels, 1, numSamples);
}

// Returns a buffer with no channels and no frames when the file cannot be read, so look at its
// size before using its samples.
juce::AudioBuffer<float> SelfTest::readWav (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    // An AudioBuffer counts frames in an int, so a longer file is refused rather than cut down to
    // a wrong length.
    if (reader == nullptr || reader->lengthInSamples > std::numeric_limits<int>::max())
        return {};

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// Finds the sample rate by stepping through the bytes to the first one that starts a plausible
// MPEG Layer III frame header, and decoding that header. Bytes that do not fit, such as a tag in
// front, are stepped over. Zero means the file was unreadable, too short or had no such header.
int SelfTest::mp3RateOf (const juce::File& file)
{
    juce::MemoryBlock data;

    if (! file.loadFileAsData (data) || data.getSize() < 5)
        return 0;

    const auto* b = static_cast<const juce::uint8*> (data.getData());

    // The bound leaves at least four bytes after position i, so the header reads below stay inside
    // the data.
    for (size_t i = 0; i + 5 <= data.getSize(); ++i)
    {
        // A frame header opens with eleven set bits: the whole first byte and the top three bits
        // of the second.
        if (b[i] != 0xff || (b[i + 1] & 0xe0) != 0xe0)
            continue;

        const auto layerIII = (b[i + 1] & 0x02) != 0 && (b[i + 1] & 0x04) == 0;
        const auto rateIndex = (b[i + 2] >> 2) & 0x03;
        const auto version = (b[i + 1] >> 3) & 0x03;

        // Rate index 3 and version 1 are reserved values, so a match with either is chance data
        // and the search goes on.
        if (! layerIII || rateIndex == 3 || version == 1)
            continue;

        static const int rates[] = { 44100, 48000, 32000 };
        const auto rate = rates[rateIndex];
        // Version 3 is MPEG-1 at the full rate, version 2 is MPEG-2 at half of it, and 0 is
        // MPEG-2.5 at a quarter. The bytes ff fb 90 give version 3 and index 0, so 44100; ff f3 90
        // gives version 2, so 22050.
        return version == 3 ? rate : (version == 2 ? rate / 2 : rate / 4);
    }

    return 0;
}

// Compares the first channels in thirty windows of 441 frames and returns the level of the second
// buffer against the reference, in dB, for each window. Equal audio gives 0 and half the amplitude
// about -6. Both buffers must hold at least start + 13230 frames.
std::vector<double> SelfTest::dipDb (const juce::AudioBuffer<float>& reference,
                                     const juce::AudioBuffer<float>& other, int start)
{
    std::vector<double> dips;
    const auto* r = reference.getReadPointer (0);
    const auto* o = other.getReadPointer (0);

    for (int w = 0; w < 30; ++w)
    {
        double sumRef = 0.0, sumOther = 0.0;

        for (int i = start + 441 * w; i <= start + 441 * w + 440; ++i)
        {
            sumRef += (double) r[i] * r[i];
            sumOther += (double) o[i] * o[i];
        }

        // The floor keeps a silent reference from dividing by zero. A silent window in the other
        // buffer gives minus infinity.
        dips.push_back (10.0 * std::log10 (sumOther / std::max (1e-30, sumRef)));
    }

    return dips;
}

//==============================================================================
juce::File SelfTest::sourceFile (const juce::String& fileName)
{
    // The build names the source folder outright; otherwise the path of this header as the
    // compiler saw it, which a compiler cache may have made relative to the build folder.
   #ifdef MARL_SOURCE_FOLDER
    return juce::File (juce::String (MARL_SOURCE_FOLDER)).getChildFile (fileName);
   #else
    return juce::File (juce::String (__FILE__)).getSiblingFile (fileName);
   #endif
}

// A missing file gives an empty string, which is how a caller can tell that the source is not
// there to be checked.
juce::String SelfTest::readSource (const juce::String& fileName)
{
    const auto file = sourceFile (fileName);
    return file.existsAsFile() ? file.loadFileAsString() : juce::String();
}

// Returns the text from the marker up to the nearest end marker after it, or to the end of the
// text if none follows. An empty marker starts at the top; a marker that is not found gives an
// empty string.
juce::String SelfTest::cutFunction (const juce::String& text, const juce::String& marker,
                                    const juce::StringArray& extraEndMarkers)
{
    int start = 0;

    if (marker.isNotEmpty())
    {
        start = text.indexOf (marker);

        if (start < 0)
            return {};
    }

    juce::StringArray ends { "\nvoid MainComponent::", "\nbool MainComponent::" };
    ends.addArray (extraEndMarkers);

    int end = text.length();

    for (auto& e : ends)
    {
        // The search begins ten characters in, because a marker that itself starts with one of the
        // end strings would otherwise match at its own start and cut nothing.
        const auto at = text.indexOf (start + 10, e);

        // Keeps the earliest match over all end strings, whatever their order in the list.
        if (at >= 0 && at < end)
            end = at;
    }

    return text.substring (start, end);
}

void SelfTest::sourceNotHere()
{
    std::printf ("    (source not beside the binary -- not checked)\n");
}

// Writes each segment as take, start and length: 22050 frames from the start of take 1 read
// [1:0+22050]. Gains are not included, so two chapters that differ only in gain have the same
// shape.
juce::String SelfTest::shape (const Chapter& chapter)
{
    juce::String text;

    for (auto& s : chapter.snapshot())
        text << "[" << (int) s.take << ":" << (int) s.start << "+" << (int) s.len << "]";

    return text;
}

// Combines the shape, rate, channel count and raw runs with a hash of every sample the chapter
// plays, so a change to the sound shows even where the segments look the same.
juce::String SelfTest::wholePrint (const Chapter& chapter)
{
    auto text = shape (chapter) + " @" + juce::String ((int) chapter.rate) + " ch" + juce::String (chapter.channels);
    const auto length = chapter.length();

    for (auto& run : chapter.rawRunsWithin (0, length))
        text << " raw[" << run.first << "," << run.second << ")";

    juce::uint64 h = 14695981039346656037ull;
    juce::AudioBuffer<float> block (2, 8192);

    for (juce::int64 pos = 0; pos < length; pos += 8192)
    {
        // The last block is usually shorter: 10000 frames are read as 8192 and then 1808. Hashing
        // only n frames keeps leftovers of the block before out of the result.
        const auto n = (int) std::min ((juce::int64) 8192, length - pos);
        chapter.read (block, n, pos);

        for (int c = 0; c < 2; ++c)
        {
            const auto* x = block.getReadPointer (c);

            for (int i = 0; i < n; ++i)
            {
                juce::uint32 bits;
                // Copying the bits makes the comparison exact, so even 0.0 and -0.0 count as
                // different. The multiplication may overflow, since unsigned arithmetic wraps by
                // rule.
                std::memcpy (&bits, x + i, sizeof (bits));
                h = (h ^ bits) * 1099511628211ull;
            }
        }
    }

    return text + " " + juce::String::toHexString (h);
}

// A quicker print than wholePrint: it hashes only the first channel of the first 4096 frames. A
// change beyond that shows only if it alters the shape, rate or channel count.
juce::String SelfTest::fingerprint (const Chapter& chapter)
{
    auto text = shape (chapter) + " @" + juce::String ((int) chapter.rate) + " ch" + juce::String (chapter.channels);
    const auto length = chapter.length();

    if (length <= 0)
        return text;

    const auto n = (int) std::min ((juce::int64) 4096, length);
    juce::AudioBuffer<float> buffer (2, n);
    chapter.read (buffer, n, 0);

    juce::MemoryBlock bytes (buffer.getReadPointer (0), (size_t) n * sizeof (float));
    const auto hash = (juce::uint64) bytes.toBase64Encoding().hashCode64();
    return text + " " + juce::String::toHexString (hash);
}

// Returns the peak and the RMS in dB for the frames from the first position up to, but not
// including, the second, which must be the larger.
std::pair<double, double> SelfTest::peakRms (const Chapter& chapter, juce::int64 from, juce::int64 to)
{
    const auto n = (int) (to - from);
    juce::AudioBuffer<float> buffer (2, std::max (n, 1));
    buffer.clear();
    chapter.read (buffer, n, from);

    const auto numChannels = juce::jlimit (1, 2, (int) chapter.channels);
    double peak = 0.0, sum = 0.0;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* x = buffer.getReadPointer (c);

        for (int i = 0; i < n; ++i)
        {
            peak = std::max (peak, (double) std::abs (x[i]));
            sum += (double) x[i] * x[i];
        }
    }

    // The squares of the channels in use share one mean. Both floors come to -240 dB, so silence
    // gives a finite number instead of minus infinity.
    const auto meanSquare = sum / ((double) n * numChannels);
    return { 20.0 * std::log10 (std::max (1e-12, peak)), 10.0 * std::log10 (std::max (1e-24, meanSquare)) };
}

double SelfTest::gainDbAt (const Chapter& chapter, juce::int64 sample)
{
    // The segments are walked in place rather than through a snapshot, so the lock must be held
    // until the answer is found.
    const juce::ScopedLock sl (chapter.lock);
    juce::int64 p = 0;

    for (auto& s : chapter.segments)
    {
        // Each segment owns its first frame but not the one after its last: with 100 frames in the
        // first, sample 100 belongs to the second.
        if (sample >= p && sample < p + s.len)
        {
            // Written as a negation so that NaN is caught along with zero and negative gains, none
            // of which has a usable logarithm.
            if (! (s.gain > 0.0f))
                return -100.0;

            const auto dB = 20.0 * std::log10 ((double) s.gain);
            return dB > -100.0 ? dB : -100.0;
        }

        p += s.len;
    }

    // A position outside the segments gives 0 dB, the same answer as a segment at unity gain.
    return 0.0;
}

void SelfTest::waitForTakeWriter (const Recorder& recorder)
{
    // The take queue holds 131072 frames and the writer drains it on the
    // read-ahead thread; a check that feeds blocks faster than real time lets
    // it catch up rather than counting its own haste as dropouts.
    const auto started = juce::Time::getMillisecondCounter();

    // Waits while more than 65536 frames, half the queue, are unwritten. The ten-second limit
    // keeps a stalled writer from hanging the run, and with no take peaks there is nothing to wait
    // for.
    while (recorder.takePeaks != nullptr
           && recorder.framesRecorded.load() - recorder.takePeaks->total.load() > 65536
           && juce::Time::getMillisecondCounter() - started < 10000)
        juce::Thread::sleep (1);
}

// The first channel gets the left value and any further one the right, so a mono buffer ignores
// the right value.
juce::AudioBuffer<float> SelfTest::constantAudio (int channels, int frames, float left, float right)
{
    juce::AudioBuffer<float> audio (channels, frames);

    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (audio.getWritePointer (c), c == 0 ? left : right, frames);

    return audio;
}

// Puts a file at the start of the chapter together with its peaks; the two helpers below pass no
// peaks.
bool SelfTest::layTake (Chapter& chapter, const juce::File& file, juce::int64 length)
{
    if (! file.existsAsFile())
        return false;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return false;

    auto peaks = std::make_unique<Peaks>();
    // The peaks are built while the reader is still held here; the next statement moves it into
    // the chapter.
    peaks->buildFrom (*reader);
    const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
    chapter.replaceRange (0, 0, take, 0, length, false);
    return true;
}

// Lays the whole file at the start of the chapter and returns its length in frames, or -1 if it
// cannot be read.
juce::int64 SelfTest::layFileAsChapter (Chapter& chapter, juce::AudioFormatManager& formats, const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return -1;

    // Read before the reader is moved away, because the pointer is null afterwards.
    const auto length = reader->lengthInSamples;
    const auto take = chapter.addTake (file, std::move (reader), nullptr);
    chapter.replaceRange (0, 0, take, 0, length, false);
    return length;
}

// Adds to the end of the chapter, so repeated calls lay files one after another. The caller gives
// the length; it is not taken from the file.
bool SelfTest::layFile (Chapter& chapter, juce::AudioFormatManager& formats, const juce::File& file, juce::int64 length)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return false;

    const auto take = chapter.addTake (file, std::move (reader), nullptr);
    chapter.replaceRange (chapter.length(), chapter.length(), take, 0, length, false);
    return true;
}

// Takes a drop through the import functions in order: plan from the file's rate, prepare, check
// that it still fits, then place. False means that one of the steps refused.
bool SelfTest::dropOnto (Session& session, int lane, const juce::File& file, juce::int64 at,
                         const juce::File& folder)
{
    double fileRate = 0.0;

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? formats.createReaderFor (file) : nullptr);

        if (reader == nullptr)
            return false;

        fileRate = reader->sampleRate;
    }

    DropRequest request;
    request.file = file;
    request.folder = folder;
    request.plan = planImportFor (session, fileRate);
    request.track = lane;
    request.at = at;

    PreparedImport prepared;
    juce::String error;

    if (! prepareDrop (request, prepared, error))
        return false;

    // The answer is a text giving the reason, so an empty one means the drop still fits.
    if (dropNoLongerFits (session, request, prepared, false, false).isNotEmpty())
        return false;

    // When the plan adopts the file's rate, every lane gets it before the clip is placed, so that
    // no lane is left at another rate.
    if (request.plan.adoptRate)
        for (int i = 0; i < session.trackCount(); ++i)
            session.track (i).chapter.setSampleRate (request.plan.rate);

    return placeClip (session, lane, prepared, at) >= 0;
}

// Like dropOnto, but the file replaces the lane's content instead of being placed at a position.
bool SelfTest::openInto (Session& session, int lane, const juce::File& file, const juce::File& folder)
{
    double fileRate = 0.0;

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? formats.createReaderFor (file) : nullptr);

        if (reader == nullptr)
            return false;

        fileRate = reader->sampleRate;
    }

    const auto plan = planImportFor (session, fileRate);
    PreparedImport prepared;
    juce::String error;

    if (! prepareImport (file, plan, folder, prepared, error) || prepared.reader == nullptr)
        return false;

    // The session may only follow the file when it still holds nothing.
    const auto preparedRate = prepared.reader->sampleRate;
    const auto empty = ! sessionHoldsAudio (session);
    // The target is planned again from the rate of the prepared audio, which need not be that of
    // the file on disk.
    const auto target = planImport (session.sampleRate(), ! empty, preparedRate).rate;

    // A difference of up to 1 Hz passes as rounding; 48000 against 44100 is refused before the
    // session has been changed.
    if (preparedRate > 0.0 && target > 0.0 && std::abs (preparedRate - target) > 1.0)
        return false;

    if (preparedRate > 0.0 && empty && session.trackCount() > 0)
        for (int i = 0; i < session.trackCount(); ++i)
            session.track (i).chapter.setSampleRate (target);

    replaceLane (session, lane, prepared, file);
    return true;
}

// Mixes the given lanes from frame 0 in floating point, each at its own gain times the common one.
// The result is as long as the longest lane; shorter ones add nothing after their end.
juce::AudioBuffer<float> SelfTest::floatSum (Session& session, const std::vector<int>& lanes, float gain)
{
    juce::int64 longest = 0;

    for (const auto lane : lanes)
        longest = std::max (longest, session.track (lane).chapter.length());

    // Lane 0 decides between mono and stereo for the sum, even when it is not among the lanes
    // being mixed.
    const auto channels = session.trackCount() == 0 || session.track (0).chapter.channels < 2 ? 1 : 2;
    juce::AudioBuffer<float> sum (channels, (int) longest);
    sum.clear();

    for (const auto lane : lanes)
    {
        const auto& track = session.track (lane);
        const auto length = (int) track.chapter.length();

        if (length <= 0)
            continue;

        juce::AudioBuffer<float> scratch (2, length);
        scratch.clear();
        track.chapter.read (scratch, length, 0);

        for (int c = 0; c < channels; ++c)
            sum.addFrom (c, 0, scratch, std::min (c, 1), 0, length, track.gain * gain);
    }

    return sum;
}

// The same sum after a trip through a 24-bit file, so it carries the rounding that such a file
// brings. The gain is part of the file name, which keeps sums at different gains apart in one
// folder.
juce::AudioBuffer<float> SelfTest::plainSum (Session& session, const std::vector<int>& lanes,
                                             const juce::File& folder, float gain)
{
    const auto file = writeBuffer (folder, "plain-sum-" + juce::String (gain), floatSum (session, lanes, gain),
                                   session.sampleRate());
    return readWav (file);
}

// A sine crosses zero twice per cycle, so the crossings in half a second equal its frequency: 220
// Hz makes 110 cycles and about 220 crossings. This holds for a plain tone only.
double SelfTest::playedHz (const Session& session, int lane, double atSeconds)
{
    const auto rate = session.sampleRate();
    const auto n = (int) std::lround (0.5 * rate);
    juce::AudioBuffer<float> audio (1, std::max (1, n));
    audio.clear();
    session.track (lane).chapter.read (audio, n, (juce::int64) std::llround (rate * atSeconds));

    const auto* x = audio.getReadPointer (0);
    int crossings = 0;

    for (int i = 1; i < n; ++i)
        if ((x[i - 1] < 0.0f) != (x[i] < 0.0f))
            ++crossings;

    return (double) crossings;
}

bool SelfTest::appearInOrder (const juce::String& text, std::initializer_list<const char*> markers)
{
    int at = -1;

    for (auto* marker : markers)
    {
        // Each search starts one character after the start of the last match, so naming a marker
        // twice calls for two occurrences.
        at = text.indexOf (at + 1, juce::String::fromUTF8 (marker));

        if (at < 0)
            return false;
    }

    return true;
}

// The event gives its own position and time as those of the mouse-down and says the mouse was not
// dragged, so a drag's distance cannot be read from it.
juce::MouseEvent SelfTest::mouseEventAt (juce::Component& component, juce::Point<int> p,
                                         juce::ModifierKeys mods, int clicks)
{
    const auto now = juce::Time::getCurrentTime();
    const auto at = p.toFloat();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, at, now, clicks, false);
}

} // namespace lk
