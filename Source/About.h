// The About page: name, strapline and version, what the program does, that it
// uses no network, the notice for the MP3 encoder library (its licence, where it
// is loaded from, how to replace it, where its source is) and for the other
// components, and the no-warranty line. One scrolling page of blocks with two
// clickable links.
//
// Message thread only.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "KeptWindowImage.h"

#include <memory>
#include <vector>

namespace lk
{

class About : public juce::Component
{
public:
    struct Block
    {
        enum class Kind
        {
            productName,
            strapline,
            heading,
            body,
            mono,
            hyperlink,
            smallPrint
        };

        Kind kind = Kind::body;
        juce::String text;
        juce::String link; // the address a hyperlink block opens; empty otherwise
    };

    /** The page the viewport scrolls: 540 px wide. Draws the text blocks; the link
        components, its children, draw themselves. */
    class Page : public juce::Component
    {
    public:
        Page (const std::vector<Block>& blocks, const std::vector<std::unique_ptr<juce::Component>>& links);
        ~Page() override = default;

        void paint (juce::Graphics&) override;

        static juce::Font fontFor (Block::Kind kind);
        static juce::Colour colourFor (Block::Kind kind);
        static int spaceAbove (Block::Kind kind);
        static int spaceAfter (Block::Kind kind);

        /** Each block's height in px, filled by the About's rebuild. */
        std::vector<int> heights;

        /** Each text block laid out once by the rebuild (empty for a hyperlink block). */
        std::vector<juce::TextLayout> layouts;

    private:
        const std::vector<Block>* blocks;
        const std::vector<std::unique_ptr<juce::Component>>* links;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Page)
    };

    /** Builds the page; 556 x 620. */
    About();
    ~About() override;

    /** Rebuilds blocks, links and page from scratch. */
    void rebuild();

    /** Appends the page's blocks, and a link component for each hyperlink block. */
    void build();

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Where the system's loader finds the MP3 encoder library, as the page names it. */
    static juce::String lameLocation();

    std::vector<Block> blocks;
    std::vector<std::unique_ptr<juce::Component>> links;
    juce::Viewport viewport;
    std::unique_ptr<Page> pageComponent;

private:
    /** Places the link components and sizes the page from its blocks. */
    void layOut();

    // The image of the window it shows in, kept while the reader rests: see
    // KeptWindowImage.h.
    KeptWindowImage keptImage { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (About)
};

} // namespace lk
