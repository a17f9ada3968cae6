// The program's own short manual, "How Marl works": one scrolling page of
// blocks (the logo lockup, headings, paragraphs and one boxed note) shown in a
// window of its own. The keys its text names are the user's current keys, read
// from the keyboard map when the manual is opened.
//
// Message thread only.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "KeptWindowImage.h"
#include "Keymap.h"

#include <memory>
#include <vector>

namespace lk
{

class Manual : public juce::Component
{
public:
    /** One block of the page. */
    struct Block
    {
        enum Kind
        {
            lockup = 0,
            heading = 1,
            body = 2,
            noteBox = 3
        };

        int kind = body;
        juce::String text; // empty for the lockup
    };

    /** The page the viewport scrolls: 560 px wide, as tall as its blocks. */
    class Page : public juce::Component
    {
    public:
        explicit Page (const std::vector<Block>& blocks);
        ~Page() override = default;

        void paint (juce::Graphics&) override;

        /** Each block's height in px, fixed when the page is made. */
        std::vector<int> heights;

        /** Each text block laid out once, when the page is made (empty for the lockup). */
        std::vector<juce::TextLayout> layouts;

    private:
        const std::vector<Block>* blocks;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Page)
    };

    /** Builds the blocks over the keys and lays out the page; 576 x 640. The keymap is
        read only here: a key changed later shows in the next manual opened. */
    explicit Manual (const Keymap& keys);
    ~Manual() override;

    /** Opens a new manual over the keys in a window of its own and returns at once.
        Each call opens another window; the window owns its manual. */
    static void show (const Keymap& keys);

    /** Appends the page's blocks, naming the keymap's current keys. */
    void build();

    void paint (juce::Graphics&) override;
    void resized() override;

    // Layout of the kinds.
    static juce::Font fontFor (int kind);
    static int leftOf (int kind);
    static int widthOf (int kind);
    static int spaceAbove (int kind);
    static int spaceAfter (int kind);

    /** A text block laid out: word-wrapped at the kind's width in its font and colour. */
    static juce::TextLayout layOut (const Block& block);

    /** The lockup block's height. */
    static int lockupHeight();

    /** An action's key as the manual names it, "(unassigned)" when it has none. */
    juce::String keyName (Action action) const;

    const Keymap& keymap;
    std::vector<Block> blocks;
    juce::Viewport viewport;
    std::unique_ptr<Page> pageComponent;

private:
    // Its own window's image, kept while the reader rests: see KeptWindowImage.h.
    KeptWindowImage keptImage { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Manual)
};

} // namespace lk
