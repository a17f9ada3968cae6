// Painting the mastering strip's controls: eight modules with their ten knobs and
// the Listening chooser, laid out as the strip lays them across 1280 x 168, painted
// 200 times into an image. The figure is the median time of one paint.

#include "Bench.h"

#include "Controls.h"
#include "Theme.h"

#include <algorithm>
#include <memory>

namespace
{

/** The strip's controls in the strip's arrangement: modules weighted across the width
    under a header line, the chooser at the right. */
class StripLike : public juce::Component
{
public:
    StripLike()
    {
        // A spec with steps makes a stepped knob, and its min, max, suffix and decimals are then
        // not read, which is why such rows hold 0, 0.
        struct KnobSpec { const char* name; double min, max, value; const char* suffix; int decimals; juce::StringArray steps; };
        struct ModuleSpec { const char* title; bool on; float weight; std::vector<KnobSpec> knobs; };

        // The weights add up to 9.4 and the rows hold ten knobs; the text printed at the end
        // states 8 modules and 10 knobs as fixed words, so a change here has to be carried over
        // there.
        const std::vector<ModuleSpec> chain {
            { "Roll-off", false, 0.9f, { { "Frequency", 0, 0, 1, "", 0, { "60 Hz", "80 Hz" } } } },
            { "De-click", true, 1.0f, { { "Sensitivity", 1, 10, 6, "", 1, {} } } },
            { "De-noise", true, 1.0f, { { "Reduction", 0, 24, 12, " dB", 1, {} } } },
            { "Compressor", true, 1.0f, { { "Amount", 0, 0, 1, "", 0, { "Gentle", "Light", "Medium", "Heavy" } } } },
            { "De-esser", false, 1.5f, { { "Frequency", 3000, 10000, 6000, " Hz", 0, {} }, { "Amount", 0, 12, 6, " dB", 1, {} } } },
            { "Gate", true, 2.0f, { { "Gate level", -80, 0, -20, " dB", 1, {} }, { "Reduction", 0, 60, 10, " dB", 1, {} } } },
            { "Volume", true, 1.0f, { { "Target RMS level", -30, -12, -20.5, " dB", 1, {} } } },
            { "Limiter", true, 1.0f, { { "Ceiling", -12, 0, -3.5, " dB", 1, {} } } },
        };

        for (const auto& m : chain)
        {
            modules.push_back (std::make_unique<lk::Module> (m.title, m.on));
            weights.push_back (m.weight);
            addAndMakeVisible (*modules.back());

            for (const auto& k : m.knobs)
            {
                if (k.steps.isEmpty())
                    knobs.push_back (std::make_unique<lk::Knob> (k.name, k.min, k.max, k.value, k.suffix, k.decimals));
                else
                    knobs.push_back (std::make_unique<lk::Knob> (k.name, k.steps, 1));

                knobs.back()->setValue (k.value);
                // The module is handed a plain pointer while the knobs list keeps ownership. The
                // flat list also lets the benchmark below reach each knob without going through
                // its module.
                modules.back()->add (knobs.back().get());
            }
        }

        addAndMakeVisible (listening);
        // Setting the size calls resized() at once, and that reads the modules and their weights,
        // so it has to come after both lists are filled.
        setSize (1280, 168);
    }

    void paint (juce::Graphics& g) override
    {
        lk::drawPanel (g, getLocalBounds().toFloat(), 0.0f);
        header.draw (g, { 14, 4, 200, 20 }, "Larkspur chain", lk::pal().dim, 10.5f, juce::Justification::centredLeft);
    }

    void resized() override
    {
        // At 1280 x 168 this leaves 1260 x 132 from (10, 28). The chooser takes 190 off the right,
        // centred at a height of 46, and a gap of 10 leaves 1060 for the modules.
        auto area = getLocalBounds().reduced (10, 0).withTrimmedTop (28).withTrimmedBottom (8);
        listening.setBounds (area.removeFromRight (190).withSizeKeepingCentre (190, 46));
        area.removeFromRight (10);

        float total = 0.0f;
        for (auto w : weights)
            total += w;

        const auto width = (float) area.getWidth();
        auto x = (float) area.getX();

        for (size_t i = 0; i < modules.size(); ++i)
        {
            // A module's share follows its weight: Roll-off gets 1060 * 0.9 / 9.4 = 101.5, so it
            // sits at x 13 and is 95 wide, with 3 pixels free on either side. x itself stays
            // unrounded, so rounding errors do not pile up towards the right.
            const auto w = width * weights[i] / total;
            modules[i]->setBounds (juce::roundToInt (x) + 3, area.getY(), juce::roundToInt (w) - 6, area.getHeight());
            x += w;
        }
    }

    std::vector<std::unique_ptr<lk::Module>> modules;
    std::vector<std::unique_ptr<lk::Knob>> knobs;
    std::vector<float> weights;
    lk::Segmented listening { "Listening", { "Chain", "Raw", "Esses" }, 0, true };
    lk::FittedLabel header;
};

// Takes its list by value because it sorts it. With an even count it returns the upper of the two
// middle values, entry 100 of 200, and with an empty list 0.
double medianOf (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

const lk::bench::Register stripPaint ("stripPaint", [] (const juce::File&)
{
    StripLike strip;
    juce::Image image (juce::Image::ARGB, strip.getWidth(), strip.getHeight(), true);
    std::vector<double> paints, fits;

    for (int i = 0; i < 200; ++i)
    {
        // The graphics context is made before the clock starts, so only the painting is timed.
        juce::Graphics g (image);
        const auto t0 = lk::bench::now();
        // Paints the strip and its child components straight into the image, so no window is
        // needed.
        strip.paintEntireComponent (g, false);
        paints.push_back (lk::bench::now() - t0);
    }

    // What the trap would cost: fitting every label of the strip anew on each paint.
    for (int i = 0; i < 200; ++i)
    {
        const auto t0 = lk::bench::now();

        // The fitted results are dropped, as only the time counts: each round fits ten knob names
        // and eight module titles.
        for (auto& k : strip.knobs)
            lk::fitLabel (k->name, k->getWidth(), 9.5f);

        for (auto& m : strip.modules)
            lk::fitLabel (m->title, m->getWidth() - 27, 10.0f);

        fits.push_back (lk::bench::now() - t0);
    }

    // The median keeps a slow first paint or a burst of other load from moving the figure, as a
    // mean would let it.
    const auto perPaint = medianOf (paints);
    std::printf ("%-32s median %.3f ms a paint of 8 modules, 10 knobs and the chooser at 1280 x 168 (200 paints); "
                 "fitting every label anew would add %.3f ms a paint\n",
                 "stripPaint (controls only)", perPaint * 1000.0, medianOf (fits) * 1000.0);
});

} // namespace
