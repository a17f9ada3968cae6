// Mastering and the offline voice renders over a chapter: measurement, the low
// roll-off filter, the sibilance finder, range repairs and pause spacing, the
// repeated-audio check, mastering. Room tone has a file of its own (RoomTone.h),
// which the pause spacing here uses.
//
// Threads: mastering, the chapter's measurement, the head-and-tail measurement and
// the repeated-audio check run as jobs on the window's pool, one at a time, over a
// chapter the job holds; the range repairs, pause spacing, the input level and the
// sibilance search run on the message thread from the edit bar and the strip. Each
// reads the chapter through its own reads (each under the chapter's lock) and
// changes it only under that lock, as one undo step, so a job and the window can
// both hold it. A long measurement is shared out over threads that read copies of
// the chapter of their own (ChapterReaders.h). RollOff and DcBlocker belong to one
// thread at a time; their process() takes no lock and allocates nothing, which the
// live preview relies on when it runs them on the audio thread.

#pragma once

#include "MasterSettings.h"
#include "SpeechEdges.h"
#include "Strip.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <vector>

namespace lk
{

class Chapter;
struct Segment;

//==============================================================================
// Low roll-off filter

/** The low roll-off ahead of the voice chain: a second-order Butterworth
    high-pass (12 dB an octave), or two identical sections in cascade (24 dB).
    Runs in place on float blocks with double-precision state per channel.
*/
class RollOff
{
public:
    enum Slope : int
    {
        Standard = 0,   // one section, 12 dB per octave
        Steep = 1       // two sections, 24 dB per octave
    };

    /** Rate (44100 when not above 0) and channels (1..2); coefficients for hz; state cleared. */
    void prepare (double sampleRate, int numChannels);

    /** Clamped to 20..200 Hz; the state stays, so the corner can move while audio runs. */
    void setCutoff (double newHz);

    /** Filters min (channels, numChannels) channels in place; a null channel is skipped. */
    void process (float* const* channelData, int numChannels, int numSamples) noexcept;

    double rate = 44100.0;
    double hz = 80.0;
    int channels = 1;
    Slope slope = Standard;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double state[2][4] = {};

private:
    void computeCoefficients() noexcept;
};

//==============================================================================
// Sibilance finder

/** Reads `block.getNumSamples()` samples from `start` into every channel of the block. */
using SibilanceReader = std::function<void (juce::int64 start, juce::AudioBuffer<float>& block)>;

/** The frequency (3000..10000 Hz) where a voice's esses begin, measured from about
    a minute of audio spread over its whole length by comparing the frames richest
    in 3-11 kHz energy with the poorest; 0 when no esses stand out.
*/
double findSibilantHz (juce::int64 length, double rate, int channels, const SibilanceReader& read);

/** The same over audio held in memory. */
double findSibilantHz (const juce::AudioBuffer<float>& audio, double rate);

/** The same over a chapter as it plays. */
double findSibilantHz (const Chapter& chapter);

//==============================================================================
// Measurement

/** One measurement against the ACX limits; -200 dB means not measured. */
struct AcxResult
{
    double rms = -200.0;
    double peak = -200.0;
    double floor = -200.0;
    double seconds = 0.0;
    double sampleRate = 44100.0;
    double head = 0.0;
    double tail = 0.0;
    double headFloor = -200.0;
    double tailFloor = -200.0;
    double headPeak = -200.0;
    double tailPeak = -200.0;

    /** Head, tail and their levels were measured; a head or tail of 0 s is then a real
        measurement (speech from the first frame), not a missing one. */
    bool edgesMeasured = false;

    /** Set before the edges are measured: the audio is of a mastered chapter, whose edges
        are found as SpeechFrameReadings::gated says. */
    bool gated = false;

    /** Set before the edges are measured: the seconds at the file's start and end over
        which its padding fades in from silence and out to it. */
    double fadedInSeconds = 0.0, fadedOutSeconds = 0.0;

    /** Set before the edges are measured: the seconds at which the chapter's own first
        sample lies in the file (after its head padding); negative where the file begins
        inside the chapter. */
    double chapterStartSeconds = 0.0;

    /** Input samples that were not finite numbers and went in as silence instead. */
    juce::int64 silencedSamples = 0;
};

/** The speech level of a stretch, measured in 10 ms blocks. */
struct InputLevel
{
    double level = -20.5;
    double speechThreshold = -80.0;
    double spread = 0.0;
    bool varied = true;
};

/** RMS, peak, noise floor and seconds from a monitor that has heard a whole chapter or file. */
AcxResult acxResultFrom (const strip::AcxMonitor& monitor);

/** Feeds the first n samples of one or two channels of block to the monitor, sample by sample. */
void feedMonitor (strip::AcxMonitor& monitor, const juce::AudioBuffer<float>& block, int channels, int n) noexcept;

/** Measures the whole chapter as ACX Check does; `rate` is not used (the chapter's own runs
    the monitor). A stop through progress gives what was measured so far. */
AcxResult measureChapter (const Chapter& chapter, double rate, std::function<bool (double)> progress);

/** The speech level of chapter samples [from, to) and how much it moves. A long stretch is
    read on several threads at once, each through readers of its own (copies of the edit
    list taken as it starts), with the figures of one pass in order to the bit. */
InputLevel measureInputLevel (const Chapter& chapter, juce::int64 from, juce::int64 to);

/** Fills head, tail and their levels from the file, and sets edgesMeasured, when speech is
    found in it; else leaves the result alone. */
void measureHeadAndTail (const juce::File& file, AcxResult& result);

/** What an export says of the file it wrote, measured on the file as a listener gets it
    (an MP3 decoded, as openAsPlayed reads it): its RMS over every sample, digital silence
    included, its loudest sample and its quietest half second, then its head and tail as
    measureHeadAndTail finds them. A file longer than the frames measureHeadAndTail holds
    keeps the levels already in the result; one that cannot be read leaves the result
    alone. */
void measureWrittenFile (const juce::File& file, AcxResult& result);

/** A reader of the file as a player plays it, for measuring it: openTakeReader's, but of
    an MP3 whose LAME tag says where its audio lies (Mp3Frames.h), only those samples, as
    a player that honours the tag plays them (on past the padding where the file holds more
    frames than the tag counts): the silence of the encoder's delay and padding is no part
    of the file's head, tail or levels. `skipped`, where given, gets the samples left out
    before the audio. Null where openTakeReader gives none. (Edits read every sample the
    frames decode to, so that positions in a take hold.) Any thread may call it; the
    reader is its caller's alone. */
std::unique_ptr<juce::AudioFormatReader> openAsPlayed (const juce::File& file, juce::int64* skipped = nullptr);

/** How measureHeadAndTail cuts a file into 20 ms frames, and which of them it holds.
    A file of up to mostFrames frames is held whole. A longer one is held as its first
    mostFrames / 2 frames and as many of its last as the rest of the room holds, so that
    the head is measured from the start and the tail from the real end while the
    readings stay two floats per frame, mostFrames at most. */
struct HeadAndTailFrames
{
    static constexpr int mostFrames = 200000;

    /** Of a file held in `room` readings, how many frames past its end a decoder that cannot
        know the end may read while the file's last frames are still held (a frame in 2000). */
    static constexpr int slackFor (int room) noexcept   { return room / 2000 > 1 ? room / 2000 : 1; }

    double rate = 44100.0;
    int channels = 1;
    int frameLength = 882;
    juce::int64 fileFrames = 0; // whole frames of the file
    int frames = 0;             // frames held: all, or mostFrames less the slack
    int headFrames = 0;         // held frames [0, headFrames) are the file's first; the rest its last

    /** Holds a file of wholeFrames frames in at most `room` readings: all of them, or
        the first room / 2 and the last room - room / 2 - slackFor (room). */
    void holdFramesOf (juce::int64 wholeFrames, int room = mostFrames) noexcept;

    /** The frame of the file that held frame `reading` is. */
    juce::int64 frameOf (int reading) const noexcept
    {
        return reading < headFrames ? (juce::int64) reading : fileFrames - frames + reading;
    }
};

/** The frames of the file the reader reads. */
HeadAndTailFrames headAndTailFramesFor (const juce::AudioFormatReader& reader);

/** The readings of a file's frames: the RMS and peak of each over the full band, which
    the levels are taken from, and in the band where speech is (SpeechBandFilter), which
    the edges are judged by. */
struct FileFrameReadings
{
    std::vector<float> rms, peak, bandRms, bandPeak;
};

/**
    Reads a file's frames in order from frame 0 as measureHeadAndTail reads them, for a
    caller that cannot know the file's length yet (an MP3 decoded as it is written). The
    reader is the caller's and must outlive this; one thread uses it.
*/
class HeadAndTailFrameReader
{
public:
    /** Frames of the reader's samples from firstSample on (where a player begins the file). */
    HeadAndTailFrameReader (juce::AudioFormatReader& reader, const HeadAndTailFrames& shape, juce::int64 firstSample = 0);

    /** The readings of the next frame; false when the reader ran out within it. */
    bool measureNext (float& rms, float& peak, float& bandRms, float& bandPeak);

private:
    juce::AudioFormatReader& reader;
    const HeadAndTailFrames shape;
    const juce::int64 from;
    juce::AudioBuffer<float> buffer;
    SpeechBandFilter band;
    juce::int64 next = 0;
};

/**
    The readings of a file's frames taken in order from frame 0 when the number of frames
    is not known until the end (an MP3 decoded as it is written): the first room / 2 are
    kept, and the rest in a ring of the remaining room, so that once the file's frame
    count is known they are the frames a shape held in the same room holds. One thread
    adds; any other reads or arranges only once that thread has finished with it.
*/
class HeadAndTailReadings
{
public:
    explicit HeadAndTailReadings (int room = HeadAndTailFrames::mostFrames);

    /** A frame's readings; where only the full band's are given, the band's are the same. */
    void add (float rms, float peak);
    void add (float rms, float peak, float bandRms, float bandPeak);
    juce::int64 added() const noexcept { return count; }

    /** Puts the readings in held order for the file of the shape, held in this room, once;
        false when they cannot stand for it (fewer readings than the file has frames, or
        a ring that ran on too far past its last frame). */
    bool arrangeFor (const HeadAndTailFrames& shape);

    std::vector<float> rms, peak, bandRms, bandPeak;

    /** The readings as the file measurement holds them; valid until the next add. */
    FileFrameReadings held() const { return { rms, peak, bandRms, bandPeak }; }

private:
    int room, head;
    juce::int64 count = 0;
};

/** The head and tail of a file from the readings of each frame it holds; readings
    beyond shape.frames are left out. The speech is found as the export finds it in a
    chapter (findSpeechFrames, SpeechEdges.h), in the band where speech is: well above the
    room tone, its edges then moved outward over the word's own onset and decay until the
    level has settled into the room tone, so the head ends and the tail starts where the
    voice does. The head's and tail's levels are the full band's; the tail's leave out the
    frames of a gate's fall after the last word that the last edge moved back over, which
    may hold the word's last milliseconds (SpeechFrames::keptLast). */
void headAndTailFromFrames (const FileFrameReadings& readings, const HeadAndTailFrames& shape, AcxResult& result);

/** The RMS, peak and floor of a file held whole in its frames' full-band readings, as
    measureWrittenFile takes them; a file held only at its ends leaves them alone. */
void fileLevelsFromFrames (const FileFrameReadings& readings, const HeadAndTailFrames& shape, AcxResult& result);

//==============================================================================
// Range repairs and pause spacing

/** Processes a buffer in place; the selected range lies at [start, start + count). */
using RangeProcess = std::function<void (juce::AudioBuffer<float>& buffer, int start, int count)>;

/** Renders [from, to) with handleSeconds of audio either side, processes it, blends it
    back into the untouched audio over 8 ms at both edges and lays it in as a new take.
    A read of the chapter that fails fails the repair with the read's sentence, before
    anything is written; the chapter is then as it was. */
bool renderRange (Chapter& chapter, const juce::File& folder, const juce::String& label,
                  juce::int64 from, juce::int64 to, double handleSeconds,
                  const RangeProcess& process, juce::String& error);

/** Takes steady noise out of [from, to); a reduction of 0.01 dB or less does nothing. */
bool denoiseRange (Chapter& chapter, const juce::File& folder, juce::int64 from, juce::int64 to,
                   double reductionDb, juce::String& error);

/** Takes the low thump of a popped consonant out of [from, to); amount 0..1, 0.01 or
    less does nothing. The chapter keeps its length. */
bool deplosiveRange (Chapter& chapter, const juce::File& folder, juce::int64 from, juce::int64 to,
                     double amount, juce::String& error);

/** The sentence setGapLength fails with when there is no room tone to grow a pause with. */
inline constexpr const char* noRoomToneToStretch = "There is no room tone in this chapter to stretch the pause with.";

/** Puts the pause's starting segments back over [at, at + oldLen), then makes the pause
    newLen long: shorter by taking samples out of its middle, longer by laying room tone
    made near it into its middle. A failure leaves the pause at its starting length, with
    noRoomToneToStretch when the chapter has no room tone, or the read's sentence when a
    read the search made failed. */
bool setGapLength (Chapter& chapter, const juce::File& folder, juce::int64 at,
                   const std::vector<Segment>& gap, juce::int64 oldLen, juce::int64 newLen,
                   juce::String& error);

//==============================================================================
// Repeated-audio check

/** The share (0 to 1) of the compared samples of a WAV that lie in exact repeats of the
    period before: the mark of a device handing over one capture buffer twice. 0 with a
    sentence for a period outside 16..8192, a file that does not open or one whose audio
    does not read whole; 0 with no sentence for a file too short or silent to tell. */
double repeatedAudioFraction (const juce::File& file, int period, juce::String& error);

//==============================================================================
// Mastering

/** Takes a recording's DC offset out ahead of the chain. Left in, the gate turns the
    offset up and down with the speech (thumps at every pause) and the level stage lifts
    it into the noise floor. One pole at 5 Hz, far below any voice; primed with the
    first sample so a pass that starts on an offset starts without a step. Mastering
    and the live preview both run it, so the preview stays the file. */
class DcBlocker
{
public:
    void prepare (double rate, int numChannels);
    void reset() noexcept   { primed = false; }
    void process (float* const* data, int numChannels, int numSamples) noexcept;

private:
    double pole = 0.0;
    int channels = 1;
    bool primed = false;
    double previousIn[2] = {}, previousOut[2] = {};
};

/** The compressor ratio for an amount index (clamped to 0..3): 1.5, 2, 3 or 4 to 1. */
double ratioFor (int amount);

/** The engine's parameter block for these mastering settings (listening to the chain). */
strip::Params masterParams (const MasterSettings& settings);

/** The engine's parameter block with every stage, listen switch and roll-off off and no
    output gain, look-ahead on: the base a render that runs one or two stages starts from. */
strip::Params stagesOffParams();

/** An engine for an offline render, set to params and prepared for the rate and channels. */
std::unique_ptr<strip::Engine> makeOfflineEngine (const strip::Params& params, double rate, int channels);

/** Whether a render's take gets its waveform pyramid: a chapter that nothing paints (the
    command line's) has no use for one, and an hour of it is about 15 MiB. */
enum class TakePeaks
{
    build,
    skip
};

/** Masters the whole chapter into one new render, measures it into result and marks
    every segment mastered, as one undo step. With a temporary, the render is written
    under that name until it is whole (a render in a folder the user sees: a kill then
    leaves nothing under a name that looks finished); without, under its own. */
bool masterChapter (Chapter& chapter, const juce::File& folder, const MasterSettings& settings,
                    AcxResult& result, juce::String& error, std::function<bool (double)> progress,
                    TakePeaks takePeaks = TakePeaks::build, const juce::File& temporary = {});

/** Masters [from, to) (clamped) as a pickup and lays it over the range, marked mastered. */
bool masterRange (Chapter& chapter, const juce::File& folder, const MasterSettings& settings,
                  juce::int64 from, juce::int64 to, juce::String& error, std::function<bool (double)> progress);

/** Masters every raw run inside [from, to), laid in inside one gesture (one undo step)
    once all are rendered: when one fails or is stopped, the chapter and its history are
    left as they were. */
bool masterRawWithin (Chapter& chapter, const juce::File& folder, const MasterSettings& settings,
                      juce::int64 from, juce::int64 to, juce::String& error, std::function<bool (double)> progress);

} // namespace lk
