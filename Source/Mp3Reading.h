// Reading MP3 files on the system's libmpg123: every sample at the position the
// frames put it, MPEG-1, 2 and 2.5 alike, with exact seeks and the true length of
// files whose first frame does not say it.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace lk
{

/** Where an MP3's frames are and the length they hold, as its reader counted them when it
    opened the file. Fixed once made: any thread may hold it. */
struct Mp3FrameIndex;

//==============================================================================
/**
    The MP3 format the program reads: "MP3 file", ".mp3". It writes none (the
    export's encoder is Mp3Writer).

    A file is taken when a frame of it decodes; random bytes or text given the
    name are not audio and get no reader. The reader gives every sample the
    frames decode to, the encoder's delay and padding included (nothing is
    trimmed), so that sample 0 is the first frame's first sample and a position
    in a file stays where it was whatever reader read it before. Its length is
    what the frames hold, counted when the file is opened (Mp3Frames.h); a file
    whose frames end before its info frame's count, or break off inside it, is
    refused then (whyMp3IsRefused() says why). A frame counts where the frames
    around it agree (the next header where its size says, of the same layer, rate
    and channels); bytes before, between or after the frames that are not audio
    are passed over, and a change of rate or channels counts only where it holds
    for a run of frames (the reads there fail).
    A sample reads the same however the file is read: in one pass, from anywhere,
    through one reader or several.

    Threads: the format may be used on any thread. A reader, like any
    juce::AudioFormatReader, is used by one thread at a time.
*/
class Mp3AudioFormat : public juce::AudioFormat
{
public:
    Mp3AudioFormat();
    ~Mp3AudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override                         { return true; }
    bool canDoMono() override                           { return true; }
    bool isCompressed() override                        { return true; }

    /** Null, after deleting the stream when asked to, when no frame of it decodes. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    /** The same for another reader of bytes a reader of this format opened: it takes the
        frames that one counted (see mp3FrameIndex()) and does not count them again. The
        stream is deleted when no frame of it decodes. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              std::shared_ptr<const Mp3FrameIndex> counted);

    /** Always null: MP3s are written by Mp3Writer. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;

    using juce::AudioFormat::createWriterFor;

private:
    juce::AudioFormatReader* openReader (juce::InputStream*, bool deleteStreamIfOpeningFails,
                                         std::shared_ptr<const Mp3FrameIndex> counted);
};

/** The frames one of Mp3AudioFormat's readers counted when it opened its file, for opening
    copies of it; null for any other reader. Any thread that keeps the reader alive. */
std::shared_ptr<const Mp3FrameIndex> mp3FrameIndex (const juce::AudioFormatReader& reader);

/** Why the program refuses an MP3 file it cannot open ("The MP3 file is cut short: ..."):
    frames that end before its info frame's count or break off inside it, an info frame
    and no audio, audio that begins further in than a decoder looks for it; empty for a
    file it opens, or one that holds no MP3 audio at all. Reads the file through a stream
    of its own; any thread. */
juce::String whyMp3IsRefused (const juce::File& file);

} // namespace lk
