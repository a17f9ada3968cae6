// The self-check's sections: Project files.

#include "SelfTest.h"

#include "Controls.h"
#include "Export.h"
#include "FileWriting.h"
#include "Mastering.h"
#include "Peaks.h"
#include "ProjectFiles.h"
#include "ProjectLock.h"

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

namespace lk
{

//==============================================================================
// Shared by the project-file sections: a mono 24-bit WAV of one constant level.
bool SelfTest::writeLevelWav (const juce::File& file, int frames, float level, double rate)
{
    return writeWav24 (file, constantAudio (1, frames, level, level), rate);
}

// 11 chapter file: an edited chapter saved and read back.
void SelfTest::chapterFile()
{
    auto folder = makeTempFolder ("lk-project");
    auto formats = std::make_unique<juce::AudioFormatManager>();
    formats->registerBasicFormats();

    auto writeTake = [&folder] (const juce::String& name, float level)
    {
        auto file = folder.getChildFile (name);
        std::vector<float> samples (88200, level);
        writeFloatWav (file, samples.data(), (int) samples.size(), 44100.0);
        return file;
    };

    const auto first = writeTake ("take1.wav", 0.2f);
    const auto second = writeTake ("take2.wav", 0.4f);

    auto saved = std::make_unique<Chapter>();
    saved->setSampleRate (44100.0);
    saved->channels = 1;

    const auto a = saved->addTake (first, std::unique_ptr<juce::AudioFormatReader> (formats->createReaderFor (first)), nullptr);
    const auto b = saved->addTake (second, std::unique_ptr<juce::AudioFormatReader> (formats->createReaderFor (second)), nullptr);

    saved->replaceRange (0, 0, a, 0, 88200, false);
    saved->replaceRange (88200, 88200, b, 0, 88200, false);
    saved->adjustGain (88200, 176400, 4.0);
    saved->markRangeMastered (0, 88200);


    auto allMastered = [] (const Chapter& c)
    {
        const juce::ScopedLock sl (c.lock);

        if (c.segments.empty())
            return false;

        for (auto& s : c.segments)
            if (! s.mastered)
                return false;

        return true;
    };

    const auto savedLength = saved->length();
    const auto savedGain = gainDbAt (*saved, 88300);
    const auto savedMastered = allMastered (*saved);

    {
        juce::String error, title;
        const auto wrote = saveChapter (*saved, folder, "A chapter with edits", error);
        check (wrote, "the project file writes: " + (error.isEmpty() ? juce::String ("yes") : error));

        const auto file = folder.getChildFile ("chapter.json");
        check (file.existsAsFile(), "and it is where the recovery would look for it");

        const auto size = file.existsAsFile() ? file.getSize() : (juce::int64) 0;
        check (size < 8192, "and it is small enough to write after every edit (" + juce::String (size) + " bytes)");

        Chapter loaded;
        error.clear();
        const auto read = loadChapter (loaded, folder, title, error);
        check (read, "it reads back into a fresh chapter: " + (read ? juce::String ("yes") : error));

        if (read)
        {
            check (title == "A chapter with edits", "with its name (" + title + ")");
            check (loaded.length() == savedLength,
                   "and its full length (" + juce::String (loaded.length()) + " samples)");

            const auto loadedGain = gainDbAt (loaded, 88300);
            check (std::abs (loadedGain - savedGain) < 0.01,
                   "and the volume change on the second take (" + juce::String (loadedGain, 2) + " dB)");
            check (allMastered (loaded) == savedMastered, "and which parts had already been mastered");

            juce::AudioBuffer<float> x (1, 16), y (1, 16);
            x.clear();
            y.clear();
            saved->read (x, 16, 89200);
            loaded.read (y, 16, 89200);

            float worst = 0.0f;

            for (int i = 0; i < 16; ++i)
                worst = std::max (worst, std::abs (x.getSample (0, i) - y.getSample (0, i)));

            check (worst < 0.000001f,
                   "and it plays back the same samples (worst " + juce::String (worst, 8) + ")");
        }
    }

    folder.deleteRecursively();
    saved.reset();
    formats.reset();
}

// 30
void SelfTest::projectFiles()
{
    heading ("saved projects, the close question and the two Opens");

    const auto root = makeTempFolder ("lk-projects");
    const auto projects = root.getChildFile ("Project files");
    projects.createDirectory();
    const auto desktop = root.getChildFile ("Desktop");
    const auto elsewhere = root.getChildFile ("Elsewhere");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto toneFile = [] (const juce::File& file, int samples, float amplitude)
    {
        file.getParentDirectory().createDirectory();
        std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));

        if (stream == nullptr || ! stream->openedOk())
            return;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 1, 24, {}, 0));

        if (writer == nullptr)
            return;

        stream.release();
        juce::AudioBuffer<float> audio (1, samples);

        for (int i = 0; i < samples; ++i)
            audio.setSample (0, i, (float) std::sin (0.05 * i) * amplitude);

        writer->writeFromAudioSampleBuffer (audio, 0, samples);
    };

    auto takeFromFile = [&formats] (Chapter& chapter, const juce::File& file) -> int
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return -1;

        auto peaks = std::make_unique<Peaks>();
        peaks->buildFrom (*reader);
        return chapter.addTake (file, std::move (reader), std::move (peaks));
    };

    auto renderWhole = [] (const Chapter& chapter)
    {
        juce::AudioBuffer<float> audio (1, (int) std::max<juce::int64> (chapter.length(), 1));
        audio.clear();
        chapter.read (audio, (int) chapter.length(), 0);
        return audio;
    };

    auto sameAudio = [] (const juce::AudioBuffer<float>& x, const juce::AudioBuffer<float>& y)
    {
        return x.getNumSamples() == y.getNumSamples()
                && std::memcmp (x.getReadPointer (0), y.getReadPointer (0), sizeof (float) * (size_t) x.getNumSamples()) == 0;
    };

    auto segmentsText = [] (const Chapter& chapter)
    {
        const auto reparsed = juce::JSON::parse (juce::JSON::toString (chapter.toVar ("x")));
        return juce::JSON::toString (reparsed["segments"], true);
    };

    auto samePath = [] (const juce::File& x, const juce::File& y)
    {
        return x.getFullPathName().equalsIgnoreCase (y.getFullPathName());
    };

    auto takeFile = [] (const Session& s, int track, int take)
    {
        if (track >= s.trackCount() || take >= (int) s.track (track).chapter.takes.size())
            return juce::File();

        return s.track (track).chapter.takes[(size_t) take]->file;
    };

    auto topWavCount = [] (const juce::File& folder)
    {
        return folder.getNumberOfChildFiles (juce::File::findFiles, "*.wav");
    };

    auto bytesOf = [] (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return data;
    };

    const auto working = projects.getChildFile ("Session 2026-11-10 06-00-00.marlproj");
    const auto project = projects.getChildFile ("Chapter 7.marlproj");
    const auto outside = desktop.getChildFile ("take1.wav");

    toneFile (working.getChildFile ("take1.wav"), 6000, 0.2f);
    toneFile (working.getChildFile ("take2.wav"), 4000, 0.4f);
    toneFile (outside, 5000, 0.6f);

    Session session;
    setEveryLane (session, 48000.0, 1);
    session.addTrack();
    setEveryLane (session, 48000.0, 1);

    {
        auto& second = session.track (1).chapter;
        toneFile (working.getChildFile ("door.wav"), 2500, 0.7f);
        const auto door = takeFromFile (second, working.getChildFile ("door.wav"));
        second.replaceRange (0, 0, door, 0, 2500, false);
    }

    const auto secondReference = renderWhole (session.track (1).chapter);

    auto& first = session.track (0).chapter;
    const auto t0 = takeFromFile (first, working.getChildFile ("take1.wav"));
    const auto t1 = takeFromFile (first, working.getChildFile ("take2.wav"));
    const auto t2 = takeFromFile (first, outside);
    first.replaceRange (0, 0, t0, 0, 6000, false);
    first.replaceRange (6000, 6000, t1, 1000, 3000, false);
    first.replaceRange (9000, 9000, t2, 0, 5000, false);
    first.replaceRange (2000, 2500, -1, 0, 0, false);

    const auto firstReference = renderWhole (first);
    const auto editReference = segmentsText (first);

    std::map<juce::String, juce::String> copied;
    juce::String error, title;

    // 1-2: the autosave and what crash recovery reads from it.
    check (saveSession (session, working, "Chapter 7", error), "the session's autosave still writes: " + error);

    {
        Session back;
        error.clear();
        const auto read = loadSession (back, working, title, error);
        check (read && back.track (0).chapter.takes.size() == 3 && takeFile (back, 0, 2) == outside
                   && sameAudio (renderWhole (back.track (0).chapter), firstReference),
               "crash recovery reads back the desktop's take1.wav, not the session's own take1.wav beside it "
               "(the loader looks beside the project first)");
    }

    // 3-5: the first Save.
    error.clear();
    const auto saved = projectfiles::write (sessionVar (session, "Chapter 7"), project, working, {}, copied, error,
                                            nullptr, {});
    check (saved && project.isDirectory() && project.getChildFile ("chapter.json").existsAsFile()
               && project.getChildFile ("take1.wav").existsAsFile() && project.getChildFile ("take2.wav").existsAsFile()
               && project.getChildFile ("door.wav").existsAsFile()
               && ! project.getChildFile ("elsewhere 1 take1.wav").exists(),
           "Save writes the project: chapter.json and copies of the session's takes, both tracks', under their own "
           "names: " + error);
    check (! project.getChildFile ("Desktop").exists() && topWavCount (project) == 3,
           "a wav opened from elsewhere is pointed at, not copied");
    check (project.getChildFile ("closed").existsAsFile(),
           "a saved project carries the closed marker, so it is never taken for a crash");

    // 6-8: Open Project File's reading.
    {
        Session opened;
        title.clear();
        error.clear();
        const auto read = loadSession (opened, project, title, error);
        check (read && title == "Chapter 7" && opened.track (0).chapter.takes.size() == 3
                   && samePath (takeFile (opened, 0, 0), project.getChildFile ("take1.wav"))
                   && samePath (takeFile (opened, 0, 1), project.getChildFile ("take2.wav"))
                   && samePath (takeFile (opened, 0, 2), outside),
               "Open Project File's loader brings the title and all three takes back, the copies from inside the "
               "project: " + error);
        check (read && sameAudio (renderWhole (opened.track (0).chapter), firstReference)
                   && segmentsText (opened.track (0).chapter) == editReference,
               "and the edit list exactly: the part of take 2, the cut -- the same audio sample for sample");
        check (read && opened.trackCount() == 2 && ! opened.track (1).chapter.takes.empty()
                   && samePath (takeFile (opened, 1, 0), project.getChildFile ("door.wav"))
                   && sameAudio (renderWhole (opened.track (1).chapter), secondReference),
               "and the second track with it: its clip, from the project's own copy");
    }

    // 9: a second Save into the same project copies only the new take.
    const auto projectTake1 = project.getChildFile ("take1.wav");
    const auto take1Time = projectTake1.existsAsFile() ? projectTake1.getLastModificationTime().toMilliseconds()
                                                       : (juce::int64) 0;
    toneFile (working.getChildFile ("take3.wav"), 3000, 0.3f);
    const auto t3 = takeFromFile (first, working.getChildFile ("take3.wav"));
    first.replaceRange (first.length(), first.length(), t3, 0, 3000, false);
    juce::Thread::sleep (1100);

    error.clear();
    const auto savedAgain = projectfiles::write (sessionVar (session, "Chapter 7"), project, working, {}, copied,
                                                 error, nullptr, {});
    check (savedAgain && project.getChildFile ("take3.wav").existsAsFile()
               && projectTake1.getLastModificationTime().toMilliseconds() == take1Time,
           "Save again: the new take is copied in, the ones already there are not copied a second time: " + error);

    const auto keptBytes = bytesOf (project.getChildFile ("chapter.json"));
    const auto keptFiles = project.findChildFiles (juce::File::findFiles, true).size();
    const auto keptLength = first.length();

    // Work after that Save, autosaved but never saved to the project.
    toneFile (working.getChildFile ("take4.wav"), 2000, 0.5f);
    const auto t4 = takeFromFile (first, working.getChildFile ("take4.wav"));
    first.replaceRange (0, 0, t4, 0, 2000, false);
    first.replaceRange (100, 900, -1, 0, 0, false);
    error.clear();
    saveSession (session, working, "Chapter 7", error);

    // 10-12: a crash here, then Close without saving, as the next launches see them.
    {
        const auto thisLaunch = projects.getChildFile ("this launch");
        check (projectfiles::findRecoverable (projects, thisLaunch) == working,
               "a crash at this point: the session is offered back, as it always was");

        juce::Array<juce::File> every;

        for (int t = 0; t < session.trackCount(); ++t)
            for (auto& take : session.track (t).chapter.takes)
                every.add (take->file);

        check (projectfiles::discardSession (working, projects, project, every) && ! working.exists(),
               "Close without saving: the session folder is gone -- takes, edits and autosave");
        check (projectfiles::findRecoverable (projects, thisLaunch).getFullPathName().isEmpty(),
               "and nothing is offered back on the next launch: not the discarded session, not the saved project");
    }

    check (bytesOf (project.getChildFile ("chapter.json")) == keptBytes
               && project.findChildFiles (juce::File::findFiles, true).size() == keptFiles,
           "the project saved earlier is exactly as it was saved, byte for byte");

    {
        Session opened;
        error.clear();
        const auto read = loadSession (opened, project, title, error);
        check (read && opened.track (0).chapter.length() == keptLength,
               "and it opens as it was then: only the work since that Save is gone: "
                   + juce::String (opened.track (0).chapter.length()) + " samples, saved with " + juce::String (keptLength));
    }

    // 15-16: Save to another place from the opened project.
    {
        Session opened;
        juce::String openedTitle;
        error.clear();
        loadSession (opened, project, openedTitle, error);
        const auto before = bytesOf (project.getChildFile ("chapter.json"));

        const auto working2 = projects.getChildFile ("Session 2026-11-10 07-00-00.marlproj");
        working2.createDirectory();
        const auto copy = elsewhere.getChildFile ("Chapter 7 copy.marlproj");
        std::map<juce::String, juce::String> fresh;
        error.clear();
        const auto wrote = projectfiles::write (sessionVar (opened, openedTitle), copy, working2, project, fresh, error,
                                                nullptr, {});
        check (wrote && topWavCount (copy) == 4 && bytesOf (project.getChildFile ("chapter.json")) == before,
               "Save to another place copies the opened project's takes into the new one, and does not touch the "
               "original: " + error);

        Session reopened;
        juce::String copyTitle, copyError;
        const auto read = loadSession (reopened, copy, copyTitle, copyError);
        auto standsAlone = read && reopened.trackCount() == 2;

        for (int i = 0; standsAlone && i < reopened.trackCount(); ++i)
            standsAlone = ! reopened.track (i).chapter.takes.empty() && takeFile (reopened, i, 0).isAChildOf (copy);

        check (standsAlone && sameAudio (renderWhole (reopened.track (0).chapter), renderWhole (opened.track (0).chapter)),
               "the copy stands on its own: its takes are its own files");

        working2.deleteRecursively();
    }

    // Refusals, names and picks.
    {
        const auto crowded = projects.getChildFile ("Crowded.marlproj");
        const auto working8 = projects.getChildFile ("Session 2026-11-10 08-00-00.marlproj");
        toneFile (crowded.getChildFile ("take2.wav"), 1234, 0.9f);
        toneFile (working8.getChildFile ("take2.wav"), 4000, 0.4f);

        Session one;
        one.track (0).chapter.setSampleRate (48000.0);
        one.track (0).chapter.channels = 1;
        const auto take = takeFromFile (one.track (0).chapter, working8.getChildFile ("take2.wav"));
        one.track (0).chapter.replaceRange (0, 0, take, 0, 4000, false);
        const auto reference = renderWhole (one.track (0).chapter);

        std::map<juce::String, juce::String> map;
        const auto theirs = bytesOf (crowded.getChildFile ("take2.wav"));
        error.clear();
        auto ok = projectfiles::write (sessionVar (one, "Crowded"), crowded, working8, {}, map, error, nullptr, {});
        ok = ok && bytesOf (crowded.getChildFile ("take2.wav")) == theirs;

        Session opened;
        juce::String t, e;
        ok = ok && loadSession (opened, crowded, t, e) && ! opened.track (0).chapter.takes.empty()
                && ! samePath (takeFile (opened, 0, 0), crowded.getChildFile ("take2.wav"))
                && sameAudio (renderWhole (opened.track (0).chapter), reference);
        check (ok, "Save into a folder where a different take2.wav is already: that file is left alone, ours goes in "
                   "under another name, and the right one opens");

        auto refused = ! projectfiles::write (sessionVar (one, "x"), working8, working8, {}, map, error, nullptr, {});
        refused = refused && ! projectfiles::write (sessionVar (one, "x"), working8.getChildFile ("in.marlproj"),
                                                    working8, {}, map, error, nullptr, {});
        check (refused, "saving into the session's own folder is refused, so Close cannot delete what was just saved");
        working8.deleteRecursively();
    }

    {
        const auto working9 = projects.getChildFile ("Session 2026-11-10 09-00-00.marlproj");
        toneFile (working9.getChildFile ("take1.wav"), 500, 0.1f);
        toneFile (working9.getChildFile ("My final chapter.wav"), 500, 0.1f);
        check (! projectfiles::discardSession (working9, projects, {}, {})
                   && working9.getChildFile ("My final chapter.wav").existsAsFile()
                   && working9.getChildFile ("closed").existsAsFile(),
               "a session folder with a file the program did not make in it is not deleted -- that file stays -- only "
               "marked closed, so it is not offered back");

        const auto mine = elsewhere.getChildFile ("Mine.marlproj");
        toneFile (mine.getChildFile ("take1.wav"), 500, 0.1f);
        check (! projectfiles::discardSession (mine, projects, {}, {}) && mine.exists()
                   && ! projectfiles::discardSession (project, projects, project, {}) && project.exists(),
               "nothing outside Project files is discarded, nor the saved project itself");
    }

    check (projectfiles::saveDefault ("Untitled chapter", {}, projects) == projects.getChildFile ("Untitled chapter")
               && projectfiles::saveDefault ("Chapter 12", {}, projects) == projects.getChildFile ("Chapter 12"),
           "the save window starts in Project files with the chapter's title as the name");

    {
        const auto offered = projectfiles::saveDefault ("Chapter 12", project, projects);
        auto ok = offered == projects.getChildFile ("Chapter 7");
        ok = ok && ! projectfiles::saveDefault ("Chapter 12", project, projects).isDirectory();
        ok = ok && projectfiles::saveTarget (projectfiles::saveDefault ("Chapter 12", project, projects)) == project;
        check (ok, "with a project open it starts at that project's name beside it -- not inside the folder, where a "
                   "save window would open blank -- and saving that name saves the project again");
    }

    check (! projectfiles::saveDefault ("Act 1: Scene 2?", {}, projects).getFileName().containsAnyOf (":?")
               && projectfiles::saveDefault ("", {}, projects).getFileName() == "Untitled chapter",
           "a title a file name cannot hold is made into one it can");

    check (projectfiles::saveTarget (projects.getChildFile ("Chapter 12")) == projects.getChildFile ("Chapter 12.marlproj")
               && projectfiles::saveTarget (projects.getChildFile ("Chapter 1.5")) == projects.getChildFile ("Chapter 1.5.marlproj")
               && projectfiles::saveTarget (projects.getChildFile ("Chapter 12.marlproj")) == projects.getChildFile ("Chapter 12.marlproj")
               && projectfiles::saveTarget (project.getChildFile ("Chapter 7.marlproj")) == project,
           "the name gets .marlproj, \"1.5\" is not taken for an extension, and saving from inside a project saves "
           "that project, never one inside it");

    check (projectfiles::resolvePick (project) == project
               && projectfiles::resolvePick (project.getChildFile ("chapter.json")) == project
               && projectfiles::resolvePick (project.getChildFile ("take1.wav")) == project
               && projectfiles::resolvePick (desktop) == juce::File(),
           "Open Project File takes the folder, its chapter.json or anything inside it; a folder that is not a project "
           "is refused");

    {
        const auto working10 = projects.getChildFile ("Session 2026-11-10 10-00-00.marlproj");
        projectfiles::rememberProject (working10, project);
        check (projectfiles::rememberedProject (working10) == project, "a session remembers the project it is working on");

        projectfiles::rememberProject (working10, {});
        check (projectfiles::rememberedProject (working10) == juce::File(), "and forgets it when a new chapter replaces it");
        working10.deleteRecursively();
    }

    // The close question's answers in both platforms' button orders: each button runs its
    // own action, and any other answer (a box dismissed without a button) is Cancel.
    {
        struct Order { const char* name; int save, stay, discard, other; };
        static const Order orders[] = { { "Mac order", 0, 1, 2, 1 }, { "Windows order", 0, 2, 1, 2 } };
        int saves = 0, stays = 0, discards = 0;
        const auto countAnswer = [] (int& counter) { return std::function<void()> ([&counter] { ++counter; }); };

        for (const auto& order : orders)
        {
            for (const auto answer : { -1, 0, 1, 2, 3 })
            {
                saves = stays = discards = 0;
                std::array<std::function<void()>, 3> actions;
                actions[(size_t) order.save] = countAnswer (saves);
                actions[(size_t) order.stay] = countAnswer (stays);
                actions[(size_t) order.discard] = countAnswer (discards);
                answerThreeWay (answer, false, actions, order.other);

                // The rule itself: buttons 0 to 2 are their own positions, anything else the fallback.
                const auto used = answer >= 0 && answer <= 2 ? answer : order.other;
                const auto ranRight = used == order.save ? saves : used == order.stay ? stays : discards;

                if (saves + stays + discards != 1 || ranRight != 1)
                    check (false, juce::String (order.name) + ": button " + juce::String (answer) + " did the wrong thing");
            }

            check (true, juce::String (order.name) + ": each button does its own thing, and anything else is Cancel");
        }
    }

    root.deleteRecursively();

    // The window's and the application's own source, read as text.
    const auto window = readSource ("MainComponent.cpp");
    const auto application = readSource ("Main.cpp");

    if (window.isEmpty() || application.isEmpty())
    {
        sourceNotHere();
        return;
    }

    // A definition runs from its marker to the first closing brace at the start of a line.
    const auto definition = [&window] (const juce::String& marker)
    {
        const auto start = window.indexOf (marker);

        if (start < 0)
            return juce::String();

        const auto end = window.indexOf (start + 10, "\n}\n");
        return window.substring (start, end < 0 ? window.length() : end);
    };

    const auto between = [] (const juce::String& text, const juce::String& from, const juce::String& to)
    {
        const auto start = text.indexOf (from);

        if (start < 0)
            return juce::String();

        const auto end = text.indexOf (start, to);
        return end < 0 ? juce::String() : text.substring (start, end);
    };

    const auto ask = definition ("bool MainComponent::askBeforeQuitting");
    const auto chooseProject = definition ("void MainComponent::chooseAndOpenProject");
    const auto destructor = definition ("MainComponent::~MainComponent()");
    const auto interested = definition ("bool MainComponent::isInterestedInFileDrag");
    const auto dropped = definition ("void MainComponent::filesDropped");
    const auto fileMenu = between (window, "case 0:   // File", "case 1:   // Edit");
    const auto closeButton = between (application, "void closeButtonPressed()", "private:");
    const auto quitRequest = between (application, "void systemRequestedQuit() override", "        quit();\n    }");

    check (ask.contains ("{ \"Save\", \"Cancel\", \"Close without saving\" }") && ask.contains ("{ save, stay, discard }, 1")
               && ask.contains ("{ \"Save\", \"Close without saving\", \"Cancel\" }")
               && ask.contains ("{ save, discard, stay }, 2") && ask.contains ("deleted"),
           "(read from source) the close question is Save / Close without saving / Cancel, in each platform's order, and "
           "says what Close deletes");
    check (! window.contains ("only Save writes first"), "(read from source) the wrong comment beside the old question is gone");
    check (quitRequest.contains ("if (main->askBeforeQuitting ([] { juce::JUCEApplication::quit(); }))\n"
                                 "                    return;")
               && closeButton.contains ("systemRequestedQuit();") && ! closeButton.contains ("askBeforeQuitting"),
           "(read from source) the close button, File > Quit and the Mac's Quit all ask it");
    check (destructor.contains ("if (leaving == Leaving::keep)") && destructor.contains ("autosave (true);")
               && destructor.contains ("projectfiles::discardSession"),
           "(read from source) only a close with nothing to lose puts the session away as before; Save and Close without "
           "saving discard it");

    const auto openProjectAt = fileMenu.indexOf ("Open Project File");
    const auto openAudioAt = fileMenu.indexOf ("Open Audio File");
    const auto flatCopyAt = fileMenu.indexOf ("Save a flat copy");
    check (openProjectAt >= 0 && openAudioAt > openProjectAt && flatCopyAt > openAudioAt
               && ! fileMenu.contains ("(\"Open\\xe2\\x80\\xa6\")")
               && fileMenu.contains ("add (fileOpenProject, juce::String::fromUTF8 (\"Open Project File\\xe2\\x80\\xa6\"), ready);")
               && fileMenu.contains ("add (fileOpen, juce::String::fromUTF8 (\"Open Audio File\\xe2\\x80\\xa6\"), ready);"),
           "(read from source) the File menu starts Open Project File..., Open Audio File..., both greyed exactly as Open was");
    check (chooseProject.contains ("juce::FileBrowserComponent::canSelectFiles")
               && chooseProject.contains ("juce::FileBrowserComponent::canSelectDirectories")
               && chooseProject.contains ("std::make_unique<ProjectChooser> (\"Open a project\", projectsFolder(), \"*.marlproj\""),
           "(read from source) \"Open a project\" can choose files as well as folders -- a .marlproj is one item "
           "there, as a package is on the Mac");

    // Opening: what the pick means, then the checks, then the question when audio would go.
    const auto openFolder = definition ("void MainComponent::openProjectFolder");
    check (appearInOrder (openFolder, { "if (inWorking (pick))", "projectfiles::resolvePick (pick)", "\"That is not a project\"",
                                        "if (inWorking (folder))", "projectfiles::heldElsewhere (folder, holder)",
                                        "if (! anyTrackHasAudio())", "askTwoWay (", "\"Open it\", \"Cancel\"" })
               && openFolder.contains ("f.getFullPathName().equalsIgnoreCase (workingFolder.getFullPathName())")
               && openFolder.contains ("\" is not a Marl project. A project is a folder ending .marlproj, made by Save \"")
               && openFolder.contains ("\"Open \" + folder.getFileNameWithoutExtension() + \"?\"")
               && openFolder.contains ("\"It replaces the session open here, every track of it. Anything here since your "
                                       "last Save is discarded.\""),
           "(read from source) Open refuses what is no project, the window's own working folder and another window's "
           "project, and asks \"Open <name>?\" before it replaces a session that holds audio");
    check (chooseProject.contains ("self->openProjectFolder (picked);") && dropped.contains ("openProjectFolder (folder);"),
           "(read from source) the chooser and a dropped folder both go through that one path");
    check (interested.contains ("projectfiles::isProjectFolder") && dropped.contains ("openProjectFolder"),
           "(read from source) a project folder dropped on the window opens as the project");
}

// 31
void SelfTest::saveProjectFileInPlace()
{
    heading ("Save Project File, the Save button, and saving again in place");

    const auto folder = makeTempFolder ("lk-resave");
    const auto project = folder.getChildFile ("Chapter 3.marlproj");
    project.createDirectory();
    project.getChildFile ("chapter.json").replaceWithText ("{}");
    const auto plain = folder.getChildFile ("Some folder");
    plain.createDirectory();

    check (projectfiles::resaveTarget (project) == project,
           "a project saved or opened before is saved again in place, without the window");
    check (projectfiles::resaveTarget ({}) == juce::File() && projectfiles::resaveTarget (plain) == juce::File(),
           "never saved: the save window asks, as for any first Save");

    project.deleteRecursively();
    check (projectfiles::resaveTarget (project) == juce::File(),
           "and if the project has been moved or deleted since, it asks again rather than writing somewhere that is "
           "not there");

    folder.deleteRecursively();

    const auto source = readSource ("MainComponent.cpp");

    if (source.isEmpty())
    {
        sourceNotHere();
        return;
    }

    const auto fileStart = source.indexOf ("case 0:   // File");
    const auto fileEnd = source.indexOf ("case 1:   // Edit");
    const auto fileMenu = fileEnd < 0 || fileEnd < fileStart ? juce::String()
                                                             : source.substring (juce::jmax (0, fileStart), fileEnd);

    // A function runs from its marker to the first closing brace at the start of a line.
    const auto definition = [&source] (const juce::String& marker)
    {
        const auto start = source.indexOf (marker);

        if (start < 0)
            return juce::String();

        const auto end = source.indexOf (start + 10, "\n}\n");
        return source.substring (start, end < 0 ? source.length() : end);
    };

    const auto save = definition ("void MainComponent::saveProjectFile");
    const auto write = definition ("void MainComponent::writeProjectTo");

    const auto openAt = fileMenu.indexOf ("Open Audio File");
    const auto saveAt = fileMenu.indexOf ("Save Project File");
    const auto flatAt = fileMenu.indexOf ("Save a flat copy");
    check (fileMenu.contains ("add (fileSaveProjectFile, juce::String::fromUTF8 (\"Save Project File\\xe2\\x80\\xa6\"), ready);")
               && openAt >= 0 && saveAt > openAt && flatAt > saveAt
               && source.contains ("case fileSaveProjectFile: saveProjectFile ({}); break;"),
           "(read from source) File > Save Project File... sits after the two Opens, greyed exactly as they are, and "
           "does the close question's Save");

    int flatCalls = 0;

    for (auto at = source.indexOf ("saveProject();"); at >= 0; at = source.indexOf (at + 1, "saveProject();"))
        ++flatCalls;

    check (source.contains ("saveButton.onClick       = [this] { saveProjectFile ({}); };")
               && source.contains ("saveButton.setTooltip      (\"Save this session as a project file\");")
               && flatCalls == 1 && source.contains ("case fileSaveProject:     saveProject(); break;"),
           "(read from source) the Save button saves the project too, and says so; the flat copy is on the File menu only");

    const auto resaveAt = save.indexOf ("projectfiles::resaveTarget (projectFolder)");
    const auto chooserAt = save.indexOf ("std::make_unique<ProjectChooser> (\"Save the project\", start, \"*.marlproj\"");
    check (resaveAt >= 0 && chooserAt > resaveAt && save.contains ("writeProjectTo (again, done);")
               && save.contains ("writeProjectTo (projectfiles::saveTarget (answer), done);")
               && write.contains ("projectfiles::write ("),
           "(read from source) a project saved before is written again straight away; the window is only for the first "
           "time; both write the same way");
    check (save.contains ("juce::FileBrowserComponent::saveMode") && save.contains ("juce::FileBrowserComponent::canSelectFiles")
               && save.contains ("juce::FileBrowserComponent::warnAboutOverwriting"),
           "(read from source) the save window is \"Save the project\", for *.marlproj, and warns before overwriting");

    // The write: named first, then a "Saving" job on the pool whose completion alone
    // touches the window again.
    check (appearInOrder (write, { "openName == \"Untitled chapter\" ? project.getFileNameWithoutExtension() : openName",
                                   "sessionVar (session, name)", "jobName = \"Saving\";", "pool.addJob (",
                                   "projectfiles::write (json, project, working, previous, copied, error, progress, alsoFrom)",
                                   "juce::MessageManager::callAsync (" }),
           "(read from source) the first save of an untitled session writes the folder's name as the title, and the "
           "copying runs as the job \"Saving\" on the pool");
    const auto completion = write.substring (juce::jmax (0, write.indexOf ("juce::MessageManager::callAsync (")));
    const auto successAt = completion.indexOf ("if (written)");
    const auto failureAt = completion.indexOf ("\"Could not save the project\", error");
    check (completion.contains ("if (self == nullptr)\n                return;") && completion.contains ("self->jobName.clear();")
               && successAt >= 0 && failureAt > successAt
               && completion.substring (successAt, failureAt).contains ("self->copiedTakes = copied;")
               && completion.substring (successAt, failureAt).contains ("self->openName = name;"),
           "(read from source) the completion does nothing for a window that is gone, and only a success changes the "
           "project, the copied takes and the title");

    // One project, one window: the lock file in the project folder.
    {
        const auto locks = makeTempFolder ("lk-lock");
        const auto chapter = locks.getChildFile ("Chapter 4.marlproj");
        chapter.createDirectory();
        const auto lock = chapter.getChildFile (projectfiles::lockFileName);
        projectfiles::LockHolder holder;

        check (projectfiles::lockProject (chapter, holder) && lock.existsAsFile()
                   && projectfiles::readLock (chapter, holder) && projectfiles::isOurs (holder)
                   && holder.process == (int) ::getpid()
                   && holder.host == juce::SystemStats::getComputerName(),
               "a project opened here is marked in its folder with this process and host");
        check (projectfiles::lockProject (chapter, holder) && ! projectfiles::heldElsewhere (chapter, holder),
               "and the window that holds it may take it again");

        const auto plant = [&lock, &chapter] (int process, const juce::String& host, const juce::File& folder)
        {
            lock.replaceWithText ("{ \"process\": " + juce::String (process) + ", \"host\": \"" + host
                                  + "\", \"user\": \"someone\", \"folder\": " + juce::JSON::toString (folder.getFullPathName()) + " }");
            juce::ignoreUnused (chapter);
        };

        struct Case { const char* what; int process; bool otherHost; bool otherFolder; bool held; };
        const Case cases[] =
        {
            { "a live window of this host",                 (int) ::getppid(), false, false, true },
            { "a window whose process has gone",            0x7ffffff0,        false, false, false },
            { "a window on another host (nothing tells)",   0x7ffffff0,        true,  false, true },
            { "a lock copied along with the folder",        (int) ::getppid(), false, true,  false },
        };

        for (const auto& c : cases)
        {
            plant (c.process, c.otherHost ? juce::String ("elsewhere.example") : juce::SystemStats::getComputerName(),
                   c.otherFolder ? locks.getChildFile ("Old place.marlproj") : chapter);
            projectfiles::LockHolder found;
            const auto held = projectfiles::heldElsewhere (chapter, found);
            const auto taken = projectfiles::lockProject (chapter, found);
            projectfiles::LockHolder after;
            const auto nowOurs = projectfiles::readLock (chapter, after) && projectfiles::isOurs (after);

            check (held == c.held && taken == ! c.held && nowOurs == ! c.held
                       && (! c.held || found.describe().contains (juce::String (c.process))),
                   juce::String (c.what) + (c.held ? ": refused, and the holder named" : ": taken over"));
        }

        // The same folder reached through a link is the same project, still held.
        const auto link = locks.getChildFile ("Linked.marlproj");

        if (chapter.createSymbolicLink (link, true))
        {
            plant ((int) ::getppid(), juce::SystemStats::getComputerName(), link);
            projectfiles::LockHolder found;
            check (projectfiles::heldElsewhere (chapter, found) && ! projectfiles::lockProject (chapter, found),
                   "a live window that opened the folder through a link still holds it");
            link.deleteFile();
        }

        lock.replaceWithText ("{ cut sh");
        check (projectfiles::lockProject (chapter, holder) && projectfiles::readLock (chapter, holder)
                   && projectfiles::isOurs (holder),
               "a damaged lock is taken over");

        plant ((int) ::getppid(), juce::SystemStats::getComputerName(), chapter);
        projectfiles::unlockProject (chapter);
        check (lock.existsAsFile(), "closing a window never removes another window's lock");
        lock.deleteFile();
        projectfiles::lockProject (chapter, holder);
        projectfiles::unlockProject (chapter);
        check (! lock.exists() && chapter.findChildFiles (juce::File::findFiles, false).isEmpty(),
               "and removes its own, leaving nothing behind");

        locks.deleteRecursively();
    }

    const auto hold = definition ("void MainComponent::holdProject");
    const auto destructor = definition ("MainComponent::~MainComponent()");
    check (write.contains ("projectfiles::heldElsewhere (project, holder)") && write.contains ("self->holdProject (project);")
               && hold.contains ("projectfiles::lockProject (project, holder)") && hold.contains ("projectfiles::unlockProject (previous);")
               && destructor.contains ("projectfiles::unlockProject (projectFolder);"),
           "(read from source) a save never writes into another window's project, takes the lock on success, and the "
           "window lets its project go when it closes");
}

// 37
void SelfTest::aTakeFromOutsideTheFolder()
{
    heading ("a take that is not in the session folder");

    const auto library = makeTempFolder ("lk-library");
    const auto projectFolder = makeTempFolder ("lk-project");
    auto formats = std::make_unique<juce::AudioFormatManager>();
    formats->registerBasicFormats();

    const auto original = library.getChildFile ("door slam.wav");
    check (writeLevelWav (original, 4000, 0.4f, 44100.0), "an effect in a library folder");

    std::unique_ptr<juce::AudioFormatReader> reader (formats->createReaderFor (original));
    check (reader != nullptr, "that reads");

    if (reader != nullptr)
    {
        juce::String error, title;

        {
            Chapter chapter;
            chapter.setSampleRate (44100.0);
            chapter.channels = 1;
            auto peaks = std::make_unique<Peaks>();
            peaks->buildFrom (*reader);
            const auto take = chapter.addTake (original, std::move (reader), std::move (peaks));
            chapter.placeAt (10000, take, 0, 4000);

            const auto saved = saveChapter (chapter, projectFolder, "A production", error);
            check (saved, "and a project that uses it: " + error);
        }

        {
            Chapter chapter;
            error.clear();
            const auto opened = loadChapter (chapter, projectFolder, title, error);
            check (opened, "the project opens even though the take is somewhere else entirely: " + error);
            check (chapter.length() == 14000,
                   "with the clip at the position it was placed: " + juce::String (chapter.length()) + " frames");
        }

        check (writeLevelWav (projectFolder.getChildFile ("door slam.wav"), 9000, 0.2f, 44100.0),
               "a copy of it beside the project");

        {
            Chapter chapter;
            error.clear();
            const auto opened = loadChapter (chapter, projectFolder, title, error);
            check (opened, "which also opens: " + error);

            juce::AudioBuffer<float> buffer (1, 64);
            buffer.clear();
            chapter.read (buffer, 64, 10500);
            const auto v = buffer.getSample (0, 0);
            check (std::abs (v - 0.2f) < 0.0001f,
                   "and it is the copy that is used, not the library original -- a session that holds its own media "
                   "must not reach back out to where the audio came from: read " + general (v));
        }
    }

    library.deleteRecursively();
    projectFolder.deleteRecursively();
}

// 38
void SelfTest::silenceIsPartOfTheWork()
{
    heading ("silence is part of the work");

    const auto folder = makeTempFolder ("lk-silence");
    const auto takeFile = folder.getChildFile ("take.wav");

    if (! writeLevelWav (takeFile, 6000, 0.3f, 44100.0))
    {
        check (false, "the test could not write a take");
        folder.deleteRecursively();
        return;
    }

    auto formats = std::make_unique<juce::AudioFormatManager>();
    formats->registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats->createReaderFor (takeFile));

    if (reader == nullptr)
    {
        check (false, "the test could not read its own take back");
        folder.deleteRecursively();
        return;
    }

    {
        auto peaks = std::make_unique<Peaks>();
        peaks->buildFrom (*reader);

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        const auto take = chapter.addTake (takeFile, std::move (reader), std::move (peaks));
        chapter.replaceRange (0, 0, take, 0, 6000, false);
        chapter.replaceRange (2000, 3000, -1, 0, 1000, false);

        const auto before = Chapter::textOf (chapter.snapshot());
        check (chapter.length() == 6000, "silencing a stretch leaves the length alone: " + juce::String (chapter.length()));

        juce::String error, title;
        check (saveChapter (chapter, folder, "A reading", error), "a chapter with a silenced patch writes: " + error);

        Chapter second;
        error.clear();
        check (loadChapter (second, folder, title, error), "and reads back: " + error);
        check (second.length() == 6000,
               "and comes back the length it was, rather than short by the gap: " + juce::String (second.length()));

        const auto after = Chapter::textOf (second.snapshot());
        check (after == before, "segment for segment, silence included: " + after + ", was " + before);

        juce::AudioBuffer<float> buffer (1, 200);
        buffer.clear();
        second.read (buffer, 200, 2500);
        const auto p = buffer.getMagnitude (0, 0, 200);
        check (p == 0.0f, "and reads as silence: " + general (p));
    }

    folder.deleteRecursively();
}

// 39
void SelfTest::sessionRoundTrip()
{
    heading ("a session you can keep");

    const auto folder = makeTempFolder ("lk-session");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto layClip = [&formats] (const juce::File& where, Session& s, int lane, int frames, float level,
                               const juce::String& name)
    {
        const auto file = where.getChildFile (name + ".wav");

        if (! writeLevelWav (file, frames, level, 44100.0))
            return;

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return;

        auto peaks = std::make_unique<Peaks>();
        peaks->buildFrom (*reader);
        auto& chapter = s.track (lane).chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
        chapter.replaceRange (0, 0, take, 0, frames, false);
    };

    auto s = sessionAt (44100.0, 1);
    while (s->addTrack() >= 0) {}

    const char* names[] = { "Narration", "Bed", "Door", "Second voice" };
    const int kinds[] = { Voice, Music, SFX, Foley };
    const float gains[] = { 0.8f, 0.35f, 1.0f, 1.0f };

    for (int i = 0; i < 4; ++i)
    {
        s->track (i).name = names[i];
        s->track (i).kind = kinds[i];
        s->track (i).gain = gains[i];
    }

    s->track (0).placement = Spot;
    s->track (1).playsWhileRecording = true;
    s->track (2).mute = true;

    layClip (folder, *s, 0, 9000, 0.25f, "narration");
    layClip (folder, *s, 1, 4000, 0.1f, "bed");
    layClip (folder, *s, 3, 2000, 0.4f, "second");
    s->track (2).chapter.setSampleRate (44100.0);
    layClip (folder, *s, 2, 1500, 0.5f, "door");
    s->track (2).chapter.placeAt (20000, 0, 0, 1500);

    s->toggleSolo (1);
    s->setSelectedForMastering (3);
    s->setRecordTrack (3);
    s->focused = juce::jlimit (0, s->trackCount() - 1, 2);
    s->immersion = true;

    juce::String error, title;
    check (saveSession (*s, folder, "The Hollow Man", error), "a four-track session writes: " + error);

    Session r;
    error.clear();
    check (loadSession (r, folder, title, error), "and reads back: " + error);
    check (title == "The Hollow Man", "with its title: " + title);
    check (r.trackCount() == 4, "and all four lanes: " + juce::String (r.trackCount()));

    bool sameNames = true, sameKinds = true, sameGains = true, sameFlags = true, sameLengths = true;
    juce::String note;

    for (int i = 0; i < std::min (r.trackCount(), 4); ++i)
    {
        const auto& a = s->track (i);
        const auto& b = r.track (i);
        const auto lane = juce::String (i + 1);

        if (a.name != b.name)
        {
            sameNames = false;

            if (note.isEmpty())
                note = "track " + lane + " name: " + b.name;
        }

        if (a.kind != b.kind)
        {
            sameKinds = false;

            if (note.isEmpty())
                note = "track " + lane + " kind";
        }

        if (std::abs (a.gain - b.gain) > 0.00001f)
            sameGains = false;

        if (a.mute != b.mute || a.playsWhileRecording != b.playsWhileRecording || a.placement != b.placement)
        {
            sameFlags = false;

            if (note.isEmpty())
                note = "track " + lane + " flags";
        }

        if (a.chapter.length() != b.chapter.length())
        {
            sameLengths = false;

            if (note.isEmpty())
                note = "track " + lane + " length: " + juce::String (b.chapter.length()) + ", was "
                     + juce::String (a.chapter.length());
        }
    }

    check (sameNames, "every lane keeps its name. " + note);
    check (sameKinds, "and what it is for -- which decides whether it ripples, whether it records and whether it can be "
                      "mastered. " + note);
    check (sameGains, "and its level");
    check (sameFlags, "and its mute, its immersion flag and its ripple-or-spot setting. " + note);
    check (sameLengths, "and its audio, at the length it was. " + note);

    check (r.trackCount() > 0 && r.track (0).placement == Spot,
           "the Voice lane comes back on SPOT, which is a choice about how the next take lands and would be silently "
           "wrong if it reset to ripple");
    check (r.soloTrack == 1, "the solo is on the lane it was on: " + juce::String (r.soloTrack));
    check (r.masteringTrack == 3, "and the LK, so Master still means the lane you chose: " + juce::String (r.masteringTrack));
    check (r.focused == 2 && r.recordTrack == 3, "the record target and the focus come back too");
    check (r.immersion, "and Immersion Mode");

    juce::int64 lastClip = -1;

    if (r.trackCount() > 2)
    {
        juce::int64 pos = 0;

        for (auto& seg : r.track (2).chapter.snapshot())
        {
            if (seg.take >= 0)
                lastClip = pos;

            pos += seg.len;
        }
    }

    check (lastClip == 20000,
           "a sound effect dropped at twenty thousand samples is still at twenty thousand samples -- the silence in "
           "front of it is the only thing holding it there: " + juce::String (lastClip));

    {
        juce::AudioBuffer<float> x (1, 256), y (1, 256);
        x.clear();
        y.clear();
        s->track (0).chapter.read (x, 256, 1000);

        if (r.trackCount() > 0)
            r.track (0).chapter.read (y, 256, 1000);

        float worst = 0.0f;

        for (int i = 0; i < 256; ++i)
            worst = std::max (worst, std::abs (x.getSample (0, i) - y.getSample (0, i)));

        check (worst == 0.0f,
               "and the audio reads back sample for sample, not merely at the right length: worst difference "
                   + juce::String ((double) worst));
    }

    {
        const auto old = makeTempFolder ("lk-oldsession");
        Session o;
        o.track (0).chapter.setSampleRate (44100.0);
        layClip (old, o, 0, 7000, 0.3f, "old");

        error.clear();
        check (saveChapter (o.track (0).chapter, old, "An old chapter", error), "an old single-chapter project writes");

        Session p;
        juce::String oldTitle;
        error.clear();
        check (loadSession (p, old, oldTitle, error), "and the session reader opens it rather than refusing: " + error);
        check (p.trackCount() == 1 && p.track (0).chapter.length() == 7000,
               "into one lane, with its audio -- a project made before Zor could hold more than one track still opens");
        check (oldTitle == "An old chapter", "and its title: " + oldTitle);
        old.deleteRecursively();
    }

    {
        Chapter c;
        juce::String chapterTitle;
        error.clear();
        check (loadChapter (c, folder, chapterTitle, error),
               "a reader that knows nothing of tracks still finds a chapter in the new file: " + error);
        check (c.length() == s->track (3).chapter.length(),
               "and it is the lane marked for mastering -- the performance, not whichever one happened to be first: "
                   + juce::String (c.length()));
    }

    folder.deleteRecursively();
}

// 45
void SelfTest::whereRenderedAudioGoes()
{
    heading ("where rendered audio goes, and what it is called");

    const auto masters = intermediatesFolder ("masters");
    const auto effects = intermediatesFolder ("effects");
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const auto documents = projectfiles::documentsFolder();

    check (masters.isAChildOf (appData), "intermediates live in the application-data folder: " + masters.getFullPathName());
    check (! masters.isAChildOf (documents), "and not in Documents, where somebody looking for their work looks");
    check (masters.isDirectory(), "the folder is made rather than assumed");
    check (! effects.getFullPathName().equalsIgnoreCase (masters.getFullPathName()) && ! effects.isAChildOf (documents),
           "effects and masters are separate folders, and both are out of Documents -- the audit found the second one, "
           "which the note did not name");

    const auto names = makeTempFolder ("lk-names");

    Chapter naming;
    naming.setSampleRate (44100.0);
    check (naming.projectId.load() == 0, "a fresh chapter has no project id until it needs one");

    const auto firstRender = nextIntermediate (naming, names);
    const auto id = naming.projectId.load();
    check (id != 0, "rendering assigns one: " + juce::String (id));
    check (firstRender.getFileName() == juce::String (id) + "-0001.wav",
           "and the file is named after the project, with a number: " + firstRender.getFileName());

    for (auto* word : { "master", "pickup", "roomtone", "crossfade", "fadein", "effects", "untitled" })
        check (! firstRender.getFileName().containsIgnoreCase (word),
               "a search for \"" + juce::String (word) + "\" does not find it");

    juce::String error, title;
    check (saveChapter (naming, names, "Chapter One", error), "the project saves: " + error);

    {
        Chapter reopened;
        error.clear();
        check (loadChapter (reopened, names, title, error), "and opens: " + error);
        check (reopened.projectId.load() == id,
               "with the same id, so renaming a chapter does not rename its files: " + juce::String (reopened.projectId.load()));
        check (reopened.renderSeq.load() == naming.renderSeq.load(),
               "and the same sequence, so reopening does not start numbering again");
    }

    {
        Chapter other;
        other.setSampleRate (44100.0);
        nextIntermediate (other, names);
        check (other.projectId.load() != id, "a different project gets a different id: " + juce::String (other.projectId.load()));
    }

    {
        firstRender.replaceWithText ("x", false, false, "\r\n");
        Chapter duplicate;
        duplicate.setSampleRate (44100.0);
        duplicate.projectId = id;
        duplicate.renderSeq = 0;
        const auto handed = nextIntermediate (duplicate, names);
        check (! handed.getFullPathName().equalsIgnoreCase (firstRender.getFullPathName()),
               "and a duplicated project file, with the same id and the counter back at the start, is handed a free name "
               "rather than overwriting: " + handed.getFileName());
    }

    {
        const auto roundTrip = makeTempFolder ("lk-roundtrip");
        const auto renders = makeTempFolder ("lk-renders");

        juce::AudioBuffer<float> tone (1, 132300);
        juce::Random random (11);

        for (int i = 0; i < 132300; ++i)
            tone.setSample (0, i, (float) std::sin (1130.9724 * i / 44100.0) * 0.2f
                                      + (float) ((random.nextDouble() - 0.5) * 0.002));

        const auto take = writeBuffer (roundTrip, "take1", tone, 44100.0);

        Chapter mastering;
        mastering.setSampleRate (44100.0);
        mastering.channels = 1;
        layTake (mastering, take, 132300);

        AcxResult measured;
        error.clear();
        check (masterChapter (mastering, renders, MasterSettings(), measured, error, {}),
               "a chapter masters into the renders folder: " + error);

        const auto wavs = renders.findChildFiles (juce::File::findFiles, false, "*.wav");
        check (wavs.size() == 1 && wavs[0].getFileName().startsWith (juce::String (mastering.projectId.load())),
               "and the file it wrote is named after the project: " + (wavs.isEmpty() ? juce::String ("none")
                                                                                       : wavs[0].getFileName()));

        error.clear();
        check (saveChapter (mastering, roundTrip, "Chapter One", error), "the project saves: " + error);

        Chapter reopened;
        error.clear();
        check (loadChapter (reopened, roundTrip, title, error),
               "and reopens, finding audio that is in neither folder it looks in first: " + error);
        check (reopened.length() == mastering.length(),
               "whole: " + juce::String (reopened.length()) + " against " + juce::String (mastering.length()));

        juce::AudioBuffer<float> a (1, 1024), b (1, 1024);
        a.clear();
        b.clear();
        mastering.read (a, 1024, 44100);
        reopened.read (b, 1024, 44100);
        float difference = 0.0f;

        for (int i = 0; i < 1024; ++i)
            difference = std::max (difference, std::abs (a.getSample (0, i) - b.getSample (0, i)));

        check (difference == 0.0f, "and sample for sample the same audio: " + juce::String (difference));

        const auto exported = roundTrip.getChildFile ("export.wav");
        AcxResult exportResult;
        error.clear();
        check (exportChapter (reopened, exported, ExportSettings(), exportResult, error, {}), "and it exports: " + error);
        check (exported.getSize() > 44100, "to a file with audio in it: " + juce::String (exported.getSize()) + " bytes");

        roundTrip.deleteRecursively();
        renders.deleteRecursively();
    }

    {
        const auto oldFolder = makeTempFolder ("lk-oldid");
        oldFolder.getChildFile ("chapter.json")
            .replaceWithText ("{ \"title\": \"An old chapter\", \"rate\": 44100.0, \"channels\": 1, \"takes\": [], \"segments\": [] }",
                              false, false, "\r\n");

        Chapter old;
        error.clear();
        check (loadChapter (old, oldFolder, title, error), "a project written before any of this opens: " + error);
        check (old.projectId.load() == 0, "with no id");

        const auto render = nextIntermediate (old, oldFolder);
        check (old.projectId.load() != 0 && render.getFileName().startsWith (juce::String (old.projectId.load())),
               "and gets one the first time it renders something: " + render.getFileName());
        oldFolder.deleteRecursively();
    }

    names.deleteRecursively();
}

} // namespace lk
