// The self-check's section "saved projects, the close question and the two Opens".

#include "SelfTest.h"

#include "Controls.h"
#include "Peaks.h"
#include "ProjectFiles.h"
#include "ProjectLock.h"

#include <array>
#include <cmath>
#include <functional>
#include <memory>

#include <unistd.h>

// 30
void lk::SelfTest::projectFiles()
{
    heading ("saved projects, the close question and the two Opens");

    // The files of this test live under this one temporary folder. projects plays the program's
    // own Project files folder; desktop and elsewhere are places outside it and come into being
    // only when something is written there.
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

        // On success the writer owns the stream and deletes it, so the pointer is let go here and
        // not before. Had createWriterFor failed, the unique_ptr would still have freed the
        // stream.
        stream.release();
        juce::AudioBuffer<float> audio (1, samples);

        // Takes that could be mistaken for each other are given different lengths and amplitudes,
        // so a mix-up shows in the rendered audio. The wav is completed when the writer is
        // destroyed at the end of the lambda.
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
        // The peaks have to be built while the reader is still held here, because the next line
        // moves it into the chapter.
        peaks->buildFrom (*reader);
        return chapter.addTake (file, std::move (reader), std::move (peaks));
    };

    auto renderWhole = [] (const Chapter& chapter)
    {
        // An empty chapter gives a buffer of one silent sample instead of none.
        juce::AudioBuffer<float> audio (1, (int) std::max<juce::int64> (chapter.length(), 1));
        audio.clear();
        chapter.read (audio, (int) chapter.length(), 0);
        return audio;
    };

    auto sameAudio = [] (const juce::AudioBuffer<float>& x, const juce::AudioBuffer<float>& y)
    {
        // The lengths are compared first, so memcmp cannot read past the shorter buffer. It
        // compares bits, with no tolerance, and only the first channel, which is the only one
        // renderWhole makes.
        return x.getNumSamples() == y.getNumSamples()
                && std::memcmp (x.getReadPointer (0), y.getReadPointer (0), sizeof (float) * (size_t) x.getNumSamples()) == 0;
    };

    auto segmentsText = [] (const Chapter& chapter)
    {
        // The edit list goes through text and back before it is compared, so a chapter still in
        // memory and one loaded from disk are both written out from parsed values.
        const auto reparsed = juce::JSON::parse (juce::JSON::toString (chapter.toVar ("x")));
        return juce::JSON::toString (reparsed["segments"], true);
    };

    auto samePath = [] (const juce::File& x, const juce::File& y)
    {
        // Two paths that differ only in upper and lower case count as the same file.
        return x.getFullPathName().equalsIgnoreCase (y.getFullPathName());
    };

    auto takeFile = [] (const Session& s, int track, int take)
    {
        // A track or take past the end of its list gives an empty File, so a load that fell short
        // makes a check fail instead of reading out of bounds.
        if (track >= s.trackCount() || take >= (int) s.track (track).chapter.takes.size())
            return juce::File();

        return s.track (track).chapter.takes[(size_t) take]->file;
    };

    auto topWavCount = [] (const juce::File& folder)
    {
        // This counts the folder's own files, not those in folders inside it.
        return folder.getNumberOfChildFiles (juce::File::findFiles, "*.wav");
    };

    auto bytesOf = [] (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return data;
    };

    // working is the running session's folder, and project is where Save puts its copy. outside
    // has the same file name as the session's first take but other audio, so a lookup by name
    // alone would show up as the wrong sound.
    const auto working = projects.getChildFile ("Session 2026-11-10 06-00-00.marlproj");
    const auto project = projects.getChildFile ("Chapter 7.marlproj");
    const auto outside = desktop.getChildFile ("take1.wav");

    toneFile (working.getChildFile ("take1.wav"), 6000, 0.2f);
    toneFile (working.getChildFile ("take2.wav"), 4000, 0.4f);
    toneFile (outside, 5000, 0.6f);

    Session session;
    setEveryLane (session, 48000.0, 1);
    session.addTrack();
    // Called again so that the track just added gets the same rate and channel count as the first.
    setEveryLane (session, 48000.0, 1);

    {
        auto& second = session.track (1).chapter;
        toneFile (working.getChildFile ("door.wav"), 2500, 0.7f);
        const auto door = takeFromFile (second, working.getChildFile ("door.wav"));
        second.replaceRange (0, 0, door, 0, 2500, false);
    }

    // Rendered before anything is saved, as the reference for what the second track must sound
    // like after loading.
    const auto secondReference = renderWhole (session.track (1).chapter);

    // This reference is used down to the edits after the second Save. No track is added to the
    // session once it has been taken.
    auto& first = session.track (0).chapter;
    const auto t0 = takeFromFile (first, working.getChildFile ("take1.wav"));
    const auto t1 = takeFromFile (first, working.getChildFile ("take2.wav"));
    const auto t2 = takeFromFile (first, outside);
    // The lane becomes 6000 samples of the first take, then 3000 of the second beginning at its
    // sample 1000, then 5000 of the desktop file: 14000 in all. The last call puts no take over
    // 2000 to 2500, which is the cut. Loading has to bring back both the partial take and the cut.
    first.replaceRange (0, 0, t0, 0, 6000, false);
    first.replaceRange (6000, 6000, t1, 1000, 3000, false);
    first.replaceRange (9000, 9000, t2, 0, 5000, false);
    first.replaceRange (2000, 2500, -1, 0, 0, false);

    // Audio and edit list are both kept, because equal audio alone could come from a different
    // list of segments.
    const auto firstReference = renderWhole (first);
    const auto editReference = segmentsText (first);

    // This map is shared by both saves into the same project, while the save to another place
    // further down starts with a fresh one.
    std::map<juce::String, juce::String> copied;
    juce::String error, title;

    // 1-2: the autosave and what crash recovery reads from it.
    check (saveSession (session, working, "Chapter 7", error), "the session's autosave still writes: " + error);

    {
        Session back;
        // The string is reused from step to step and added to the messages, so it is cleared first
        // to keep an old text out of a later line.
        error.clear();
        const auto read = loadSession (back, working, title, error);
        // Both files are called take1.wav, so the third take is checked by path and by sound: the
        // session's own file is 6000 samples at amplitude 0.2, the desktop's 5000 at 0.6.
        check (read && back.track (0).chapter.takes.size() == 3 && takeFile (back, 0, 2) == outside
                   && sameAudio (renderWhole (back.track (0).chapter), firstReference),
               "crash recovery reads back the desktop's take1.wav, not the session's own take1.wav beside it "
               "(the loader looks beside the project first)");
    }

    // 3-5: the first Save.
    error.clear();
    // The empty fourth argument is the place of the project the session was opened from. Nothing
    // has been opened yet; the save to another place below passes one.
    const auto saved = projectfiles::write (sessionVar (session, "Chapter 7"), project, working, {}, copied, error,
                                            nullptr, {});
    check (saved && project.isDirectory() && project.getChildFile ("chapter.json").existsAsFile()
               && project.getChildFile ("take1.wav").existsAsFile() && project.getChildFile ("take2.wav").existsAsFile()
               && project.getChildFile ("door.wav").existsAsFile()
               && ! project.getChildFile ("elsewhere 1 take1.wav").exists(),
           "Save writes the project: chapter.json and copies of the session's takes, both tracks', under their own "
           "names: " + error);
    // The three are take1.wav, take2.wav and door.wav. A copy of the desktop file would show as a
    // fourth wav or as a folder named after its place.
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
        // Takes 0 and 1 must resolve inside the project and take 2 outside it, so their order has
        // to survive as well as their number.
        check (read && title == "Chapter 7" && opened.track (0).chapter.takes.size() == 3
                   && samePath (takeFile (opened, 0, 0), project.getChildFile ("take1.wav"))
                   && samePath (takeFile (opened, 0, 1), project.getChildFile ("take2.wav"))
                   && samePath (takeFile (opened, 0, 2), outside),
               "Open Project File's loader brings the title and all three takes back, the copies from inside the "
               "project: " + error);
        check (read && sameAudio (renderWhole (opened.track (0).chapter), firstReference)
                   && segmentsText (opened.track (0).chapter) == editReference,
               "and the edit list exactly: the part of take 2, the cut -- the same audio sample for sample");
        // The track count and the test for an empty list stand before the calls that index into
        // the second track, and && stops there when the load fell short.
        check (read && opened.trackCount() == 2 && ! opened.track (1).chapter.takes.empty()
                   && samePath (takeFile (opened, 1, 0), project.getChildFile ("door.wav"))
                   && sameAudio (renderWhole (opened.track (1).chapter), secondReference),
               "and the second track with it: its clip, from the project's own copy");
    }

    // 9: a second Save into the same project copies only the new take.
    const auto projectTake1 = project.getChildFile ("take1.wav");
    // Taken before the second Save, to be compared with the time the file has after it.
    const auto take1Time = projectTake1.existsAsFile() ? projectTake1.getLastModificationTime().toMilliseconds()
                                                       : (juce::int64) 0;
    toneFile (working.getChildFile ("take3.wav"), 3000, 0.3f);
    const auto t3 = takeFromFile (first, working.getChildFile ("take3.wav"));
    first.replaceRange (first.length(), first.length(), t3, 0, 3000, false);
    // More than a second passes, so a take1.wav written anew would show a later time even where
    // times are kept in whole seconds.
    juce::Thread::sleep (1100);

    error.clear();
    const auto savedAgain = projectfiles::write (sessionVar (session, "Chapter 7"), project, working, {}, copied,
                                                 error, nullptr, {});
    check (savedAgain && project.getChildFile ("take3.wav").existsAsFile()
               && projectTake1.getLastModificationTime().toMilliseconds() == take1Time,
           "Save again: the new take is copied in, the ones already there are not copied a second time: " + error);

    // These three describe the project right after its last Save: the bytes of chapter.json, the
    // number of files at any depth, and the length. The discard further down has to leave them as
    // they are.
    const auto keptBytes = bytesOf (project.getChildFile ("chapter.json"));
    const auto keptFiles = project.findChildFiles (juce::File::findFiles, true).size();
    const auto keptLength = first.length();

    // Work after that Save, autosaved but never saved to the project.
    toneFile (working.getChildFile ("take4.wav"), 2000, 0.5f);
    const auto t4 = takeFromFile (first, working.getChildFile ("take4.wav"));
    // These two edits change the length by 2000 - 800 = 1200 samples, so a project that had picked
    // them up would not open at keptLength.
    first.replaceRange (0, 0, t4, 0, 2000, false);
    first.replaceRange (100, 900, -1, 0, 0, false);
    error.clear();
    // The autosave goes to the working folder and not to the project, which the byte comparison
    // further down confirms.
    saveSession (session, working, "Chapter 7", error);

    // 10-12: a crash here, then Close without saving, as the next launches see them.
    {
        // This plays the folder that the next launch would use for itself. It is only a path: the
        // test creates no folder there.
        const auto thisLaunch = projects.getChildFile ("this launch");
        check (projectfiles::findRecoverable (projects, thisLaunch) == working,
               "a crash at this point: the session is offered back, as it always was");

        juce::Array<juce::File> every;

        // The take files of all tracks are listed, the desktop's take1.wav and the second track's
        // door.wav among them, and handed to discardSession along with the folders.
        for (int t = 0; t < session.trackCount(); ++t)
            for (auto& take : session.track (t).chapter.takes)
                every.add (take->file);

        // After this the files behind session's own takes are gone, so nothing below may render
        // session or first. The later parts load the saved project afresh instead.
        check (projectfiles::discardSession (working, projects, project, every) && ! working.exists(),
               "Close without saving: the session folder is gone -- takes, edits and autosave");
        // The saved project still lies in Project files at this point, so an empty answer also
        // shows that a folder with the closed marker is passed over.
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

        // The new session folder is empty, so the takes can only come from the opened project,
        // which is passed to write as the fourth argument.
        const auto working2 = projects.getChildFile ("Session 2026-11-10 07-00-00.marlproj");
        working2.createDirectory();
        const auto copy = elsewhere.getChildFile ("Chapter 7 copy.marlproj");
        std::map<juce::String, juce::String> fresh;
        error.clear();
        const auto wrote = projectfiles::write (sessionVar (opened, openedTitle), copy, working2, project, fresh, error,
                                                nullptr, {});
        // The four wavs are take1, take2, take3 and door. take4 came after the last Save, and the
        // desktop file is still only pointed at.
        check (wrote && topWavCount (copy) == 4 && bytesOf (project.getChildFile ("chapter.json")) == before,
               "Save to another place copies the opened project's takes into the new one, and does not touch the "
               "original: " + error);

        Session reopened;
        juce::String copyTitle, copyError;
        const auto read = loadSession (reopened, copy, copyTitle, copyError);
        auto standsAlone = read && reopened.trackCount() == 2;

        // Only the first take of each track is looked at, since the first track's third one
        // rightly stays on the desktop. The loop ends at the first track that fails.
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
        // The target already holds a take2.wav of 1234 samples, while the session's file of the
        // same name has 4000, so neither can pass for the other.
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
        // The write must succeed and leave the other file's bytes alone. ok then carries on
        // through the load, and each && keeps the next test from running on something that failed.
        ok = ok && bytesOf (crowded.getChildFile ("take2.wav")) == theirs;

        Session opened;
        juce::String t, e;
        ok = ok && loadSession (opened, crowded, t, e) && ! opened.track (0).chapter.takes.empty()
                && ! samePath (takeFile (opened, 0, 0), crowded.getChildFile ("take2.wav"))
                && sameAudio (renderWhole (opened.track (0).chapter), reference);
        check (ok, "Save into a folder where a different take2.wav is already: that file is left alone, ours goes in "
                   "under another name, and the right one opens");

        // Two targets are tried, the working folder itself and a folder inside it. Either would go
        // when the session is discarded.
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
        // discardSession reports false here, yet it must still have left the closed marker. The
        // two empty arguments mean no saved project and no list of takes.
        check (! projectfiles::discardSession (working9, projects, {}, {})
                   && working9.getChildFile ("My final chapter.wav").existsAsFile()
                   && working9.getChildFile ("closed").existsAsFile(),
               "a session folder with a file the program did not make in it is not deleted -- that file stays -- only "
               "marked closed, so it is not offered back");

        // This folder lies under elsewhere, so it must be kept for its place, although a take1.wav
        // is all it holds. The second call names the project both as the folder to discard and as
        // the one that was saved.
        const auto mine = elsewhere.getChildFile ("Mine.marlproj");
        toneFile (mine.getChildFile ("take1.wav"), 500, 0.1f);
        check (! projectfiles::discardSession (mine, projects, {}, {}) && mine.exists()
                   && ! projectfiles::discardSession (project, projects, project, {}) && project.exists(),
               "nothing outside Project files is discarded, nor the saved project itself");
    }

    // The offered name carries no .marlproj; saveTarget is what adds it, as the checks below show.
    check (projectfiles::saveDefault ("Untitled chapter", {}, projects) == projects.getChildFile ("Untitled chapter")
               && projectfiles::saveDefault ("Chapter 12", {}, projects) == projects.getChildFile ("Chapter 12"),
           "the save window starts in Project files with the chapter's title as the name");

    {
        // The title says Chapter 12 but the open project is Chapter 7, which tells the two
        // possible sources of the name apart. Passing the offered name on through saveTarget has
        // to lead back to the same folder.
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

    // The four cases are a plain name, a name with a dot in it, one that already ends in
    // .marlproj, and one inside an existing project. The last has to climb back to that project
    // instead of nesting a second one.
    check (projectfiles::saveTarget (projects.getChildFile ("Chapter 12")) == projects.getChildFile ("Chapter 12.marlproj")
               && projectfiles::saveTarget (projects.getChildFile ("Chapter 1.5")) == projects.getChildFile ("Chapter 1.5.marlproj")
               && projectfiles::saveTarget (projects.getChildFile ("Chapter 12.marlproj")) == projects.getChildFile ("Chapter 12.marlproj")
               && projectfiles::saveTarget (project.getChildFile ("Chapter 7.marlproj")) == project,
           "the name gets .marlproj, \"1.5\" is not taken for an extension, and saving from inside a project saves "
           "that project, never one inside it");

    // desktop exists by now, because take1.wav was written there, so the empty answer is about
    // what the folder holds and not about a missing folder.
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

        // Passing an empty File clears what was remembered, and reading it back then gives an
        // empty File too.
        projectfiles::rememberProject (working10, {});
        check (projectfiles::rememberedProject (working10) == juce::File(), "and forgets it when a new chapter replaces it");
        working10.deleteRecursively();
    }

    // The close question's answers in both platforms' button orders: each button runs its
    // own action, and any other answer (a box dismissed without a button) is Cancel.
    {
        // save, stay and discard are button positions, and other is the position used for an
        // answer that is no button. In both rows other equals stay, which is what turns a
        // dismissed box into Cancel.
        struct Order { const char* name; int save, stay, discard, other; };
        static const Order orders[] = { { "Mac order", 0, 1, 2, 1 }, { "Windows order", 0, 2, 1, 2 } };
        int saves = 0, stays = 0, discards = 0;
        // Each action holds a reference to its counter, so the counters are declared outside the
        // loops and outlive the actions.
        const auto countAnswer = [] (int& counter) { return std::function<void()> ([&counter] { ++counter; }); };

        for (const auto& order : orders)
        {
            // -1 and 3 lie just outside the three buttons, one on either side.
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
                // With the Windows order, answer 1 is discard, so discards must be 1. Answer 3
                // falls back to position 2, which is stay.
                const auto ranRight = used == order.save ? saves : used == order.stay ? stays : discards;

                // The sum catches a second action that ran alongside the right one, which ranRight
                // alone would miss.
                if (saves + stays + discards != 1 || ranRight != 1)
                    check (false, juce::String (order.name) + ": button " + juce::String (answer) + " did the wrong thing");
            }

            check (true, juce::String (order.name) + ": each button does its own thing, and anything else is Cancel");
        }
    }

    // The folder is removed before the source is read, because the part below returns early when
    // the source is not there.
    root.deleteRecursively();

    // The window's and the application's own source, read as text.
    const auto window = readSource ("MainComponent.cpp");
    const auto application = readSource ("Main.cpp");

    // Both texts are needed: with either one empty, the rest of the section is skipped and
    // reported as such.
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

        // The search for the brace begins a little past the start of the marker. If no closing
        // brace is found, the cut runs to the end of the text.
        const auto end = window.indexOf (start + 10, "\n}\n");
        return window.substring (start, end < 0 ? window.length() : end);
    };

    const auto between = [] (const juce::String& text, const juce::String& from, const juce::String& to)
    {
        const auto start = text.indexOf (from);

        if (start < 0)
            return juce::String();

        // Unlike definition, this gives an empty string when the end marker is missing, so a
        // search for text that must be in the cut then fails.
        const auto end = text.indexOf (start, to);
        return end < 0 ? juce::String() : text.substring (start, end);
    };

    const auto ask = definition ("bool MainComponent::askBeforeQuitting");
    const auto chooseProject = definition ("void MainComponent::chooseAndOpenProject");
    const auto destructor = definition ("MainComponent::~MainComponent()");
    const auto interested = definition ("bool MainComponent::isInterestedInFileDrag");
    const auto dropped = definition ("void MainComponent::filesDropped");
    // The markers are matched letter by letter, comment and spacing included, so reformatting one
    // of these case labels empties the cut.
    const auto fileMenu = between (window, "case 0:   // File", "case 1:   // Edit");
    const auto closeButton = between (application, "void closeButtonPressed()", "private:");
    const auto quitRequest = between (application, "void systemRequestedQuit() override", "        quit();\n    }");

    // The number after each list is the fallback position: 1 and 2 are where Cancel stands in the
    // two orders, the same as in the table above.
    check (ask.contains ("{ \"Save\", \"Cancel\", \"Close without saving\" }") && ask.contains ("{ save, stay, discard }, 1")
               && ask.contains ("{ \"Save\", \"Close without saving\", \"Cancel\" }")
               && ask.contains ("{ save, discard, stay }, 2") && ask.contains ("deleted"),
           "(read from source) the close question is Save / Close without saving / Cancel, in each platform's order, and "
           "says what Close deletes");
    check (! window.contains ("only Save writes first"), "(read from source) the wrong comment beside the old question is gone");
    // The matched text includes a line break and its indentation. The close button has to pass the
    // request on and not ask by itself, so that the question is put in one place.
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
    // The first position must be found and each later one must be greater, so a missing item, at
    // -1, fails as well. The doubled backslashes match the escapes as they are spelled in the
    // source, not the character they produce.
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
    // inWorking is applied to the pick and again to the folder resolved from it. The question
    // comes after the refusals, so nobody is asked about a project that is then turned down.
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
    // Both ways in must call the same function, so that its refusals and its question hold for a
    // dropped folder as well.
    check (chooseProject.contains ("self->openProjectFolder (picked);") && dropped.contains ("openProjectFolder (folder);"),
           "(read from source) the chooser and a dropped folder both go through that one path");
    check (interested.contains ("projectfiles::isProjectFolder") && dropped.contains ("openProjectFolder"),
           "(read from source) a project folder dropped on the window opens as the project");
}

