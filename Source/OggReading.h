// Reading Ogg Vorbis through the system's libvorbisfile. An Ogg file may be a
// chain of streams ("links", as `cat a.ogg b.ogg` makes), each with its own
// channels and rate. The framework's reader sizes everything by the first link:
// a later link of more channels writes past its buffers, and one at another rate
// plays at the wrong speed. This one gives every link in the first link's
// channels (a mono link on both sides, a stereo one averaged into a mono file,
// one of more than two channels folded as a file of them is), and refuses a
// chain whose links differ in rate, with a sentence (whyOggIsRefused()).
//
// Before libvorbisfile sees a byte, one walk over every page (OggPages.h) finds
// the links (at each page that begins a stream, whatever its serial number:
// `cat a.ogg a.ogg` joins two links of one serial, which libvorbisfile alone reads
// as one) and refuses a file whose pages do not follow on (a checksum, a gap in
// the page numbers, a granule position going back or past what the pages hold) or
// whose setup header holds values libvorbis 1.3.7 would divide by, index with or
// loop on unchecked (VorbisSetup.h), or whose first packets of sound do not hold the
// channels its header gives (VorbisPacketCheck.h). A last link whose stream does not
// say that it ends is read to its last page, when that page is whole. Each link is
// given to libvorbisfile alone, through a window on the stream, so its seeks stay exact.
//
// Samples come as the framework's Ogg reader gave them, so that projects over an
// Ogg do not move: floats (usesFloatingPointData true, bitsPerSample 16), the
// length the granule positions give, sample 0 the first decoded sample. No
// comment is kept (the program reads none): a link whose comment header is large
// is shown to libvorbisfile with an empty one, so that no copy of a reader holds it.
// A read that cannot deliver (a damaged page, the stream cut short) fails: it
// returns false with the samples it did not deliver cleared, never silence
// reported as audio.
//
// Threads: the format is stateless and may make readers on any thread. A reader,
// like any juce::AudioFormatReader, is used by one thread at a time.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace lk
{

/** What the walk over an Ogg file's pages found: where its links are and what each
    holds. Fixed once a reader has opened the file: any thread may hold it. */
struct OggPageWalk;

/** The Ogg Vorbis format the program reads with: ".ogg", named as the framework's
    ("Ogg-Vorbis file") so every check made by format name holds. It reads only;
    the program writes no Ogg. */
class OggVorbisFormat : public juce::AudioFormat
{
public:
    OggVorbisFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override                     { return true; }
    bool canDoMono() override                       { return true; }
    bool isCompressed() override                    { return true; }

    /** A reader over the stream (which it owns once it is made), or null when the
        stream is no Ogg Vorbis libvorbisfile can open, or one the program refuses
        (damaged pages or setup, links at different rates: see whyOggIsRefused()). */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    /** The same for another reader of bytes a reader of this format opened: it takes the
        walk that one made (see oggPageWalk()) and does not walk the pages again. The
        stream is deleted when it cannot be opened. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, std::shared_ptr<const OggPageWalk> walked);

    /** Always null: the program writes no Ogg. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;

    using juce::AudioFormat::createWriterFor;
};

/** The walk one of OggVorbisFormat's readers made when it opened its file, for opening
    copies of it; null for any other reader. Any thread that keeps the reader alive. */
std::shared_ptr<const OggPageWalk> oggPageWalk (const juce::AudioFormatReader& reader);

/** Why the program refuses an Ogg file it cannot open ("The Ogg Vorbis file is
    damaged: ...", "The Ogg Vorbis file holds Opus audio, ..."); empty for a file it opens,
    or one that holds no Ogg page at all. Reads the file through a stream of its own; any
    thread. */
juce::String whyOggIsRefused (const juce::File& file);

/** The same for bytes of a stream, read from its start; the stream is left open. */
juce::String whyOggIsRefused (juce::InputStream& stream);

} // namespace lk
