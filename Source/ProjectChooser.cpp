#include "ProjectChooser.h"

namespace lk
{

bool isPackageFolder (const juce::File& folder)
{
    return folder.getFileName().endsWithIgnoreCase (".marlproj") && folder.isDirectory();
}

//==============================================================================
/** Lists every folder (so the user can find a project anywhere) and the files the
    pattern names; any folder may be chosen, as on the Mac. */
class ProjectChooser::Filter : public juce::FileFilter
{
public:
    explicit Filter (const juce::String& pattern)
        : juce::FileFilter ("Marl projects"), files (pattern, "*", "Marl projects")
    {
    }

    bool isFileSuitable (const juce::File& file) const override      { return files.isFileSuitable (file); }
    bool isDirectorySuitable (const juce::File&) const override      { return true; }

private:
    juce::WildcardFileFilter files;
};

//==============================================================================
PackageBrowser::PackageBrowser (int flags, const juce::File& start, const juce::FileFilter* filter)
    : juce::FileBrowserComponent (flags, start, filter, nullptr)
{
}

bool PackageBrowser::namesPackage() const
{
    return isSaveMode() && isPackageFolder (getSelectedFile (0));
}

void PackageBrowser::fileDoubleClicked (const juce::File& file)
{
    // A package is never browsed into: it is the item the user picked.
    if (isPackageFolder (file))
    {
        setFileName (file.getFileName());

        if (onPackagePicked != nullptr)
            onPackagePicked();

        return;
    }

    juce::FileBrowserComponent::fileDoubleClicked (file);
}

void PackageBrowser::selectionChanged()
{
    juce::FileBrowserComponent::selectionChanged();

    // A save window chooses no folders, but a package is a document there: selecting
    // one names it as the target, as choosing an existing file would.
    const auto highlighted = getHighlightedFile();

    if (isSaveMode() && isPackageFolder (highlighted) && highlighted.getParentDirectory() == getRoot())
        setFileName (highlighted.getFileName());
}

//==============================================================================
namespace
{
    /** The window's own OK button: the text button that carries the browser's verb. */
    juce::Button* okButtonOf (juce::Component& parent, const juce::String& verb)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == verb)
                return button;

            if (auto* found = okButtonOf (*child, verb))
                return found;
        }

        return nullptr;
    }
}

//==============================================================================
/** Hears every change of the browser's selection or typed name. */
class ProjectChooser::ChangeFollower : public juce::FileBrowserListener
{
public:
    std::function<void()> onChange;

    void selectionChanged() override                                  { if (onChange != nullptr) onChange(); }
    void fileClicked (const juce::File&, const juce::MouseEvent&) override {}
    void fileDoubleClicked (const juce::File&) override               {}
    void browserRootChanged (const juce::File&) override              {}
};

//==============================================================================
ProjectChooser::ProjectChooser (const juce::String& title, const juce::File& start, const juce::String& pattern, int flags)
    : filter (std::make_unique<Filter> (pattern)),
      browserComponent (std::make_unique<PackageBrowser> (flags, start, filter.get())),
      follower (std::make_unique<ChangeFollower>())
{
    // Added before the box: a browser tells its listeners last-added first, so this one
    // hears each change after the box has greyed or lit its button for it.
    browserComponent->addListener (follower.get());

    box = std::make_unique<juce::FileChooserDialogBox> (title, juce::String(), *browserComponent,
                                                        (flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0,
                                                        browserComponent->findColour (juce::AlertWindow::backgroundColourId),
                                                        nullptr);

    juce::Component::SafePointer<juce::FileChooserDialogBox> safe (box.get());
    const auto verb = browserComponent->getActionVerb();
    auto* browser = browserComponent.get();

    // A save window's package is one item to save over, as a file is: its button is lit
    // for it, and it closes without JUCE's question about files; whoever saves asks.
    if (juce::Component::SafePointer<juce::Button> ok (okButtonOf (*box, verb)); ok != nullptr)
    {
        follower->onChange = [ok, browser]
        {
            if (ok != nullptr && browser->namesPackage())
                ok->setEnabled (true);
        };

        follower->onChange();

        ok->onClick = [safe, browser, framework = ok->onClick]
        {
            if (browser->namesPackage())
            {
                if (safe != nullptr)
                    safe->exitModalState (1);
            }
            else if (framework != nullptr)
            {
                framework();
            }
        };
    }

    browserComponent->onPackagePicked = [safe, verb]
    {
        // As a double-clicked file does in JUCE's own window: its OK button.
        if (safe != nullptr)
            if (auto* ok = okButtonOf (*safe, verb))
                ok->triggerClick();
    };
}

ProjectChooser::~ProjectChooser()
{
    // The box goes before the browser it shows; its modal callback then finds it gone.
    box.reset();
    browserComponent->removeListener (follower.get());
}

void ProjectChooser::launchAsync (std::function<void (const juce::File&)> done)
{
    box->centreWithDefaultSize (nullptr);

    juce::Component::SafePointer<juce::FileChooserDialogBox> safe (box.get());
    auto* shown = browserComponent.get();

    box->enterModalState (true, juce::ModalCallbackFunction::create ([safe, shown, done] (int result)
    {
        if (safe == nullptr)
            return;

        const auto chosen = result != 0 && (shown->getNumSelectedFiles() > 0 || shown->namesPackage()) ? shown->getSelectedFile (0)
                                                                                                      : juce::File();
        safe->setVisible (false);

        if (done != nullptr)
            done (chosen);
    }), false);
}

} // namespace lk
