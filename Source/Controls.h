// The shared controls (knob, stage module, segmented chooser, gear and help
// buttons) and the two- and three-way questions with the one rule that turns a
// message box's answer into the button that was pressed.
//
// Threads: message thread only. Mouse events, painting, the help button's pulse
// timer, the questions and their answers all run there.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "Theme.h"

#include <array>
#include <functional>
#include <vector>

namespace lk
{

//==============================================================================
// Questions

/** True where the platform's box reports its own codes instead of the clicked button's
    index: JUCE's Linux alert window answers the first of two buttons with 1 and the
    second with 0, and the three of three with 1, 2 and 0; Esc and the window's close
    button answer 0, which is the last button. */
#if JUCE_LINUX
constexpr bool twoWayResultRemapped = true;
#else
constexpr bool twoWayResultRemapped = false;
#endif

/** The one mapping from a box's raw answer to the button pressed (0 the first), for a
    box of numButtons buttons; -1 when the answer names no button. */
int pressedButton (int raw, int numButtons, bool remapped) noexcept;

/** The button a two-button box's result names: 0 the first, 1 the second. An answer that
    names no button reads as the second, the cautious one. */
int twoWayButton (int result, bool remapped) noexcept;

/** Runs the action of the button the result names; an empty action does nothing. */
void answerTwoWay (int result, bool remapped, const std::function<void()>& onFirst,
                   const std::function<void()>& onSecond);

/** The action a three-way question runs for a pressed button (-1: none pressed): the
    button itself when it is 0..2, else the fallback. Above 2 means nothing runs. */
int threeWayChoice (int button, int fallback) noexcept;

/** Runs the action of the button the result names, or the fallback's. */
void answerThreeWay (int result, bool remapped, const std::array<std::function<void()>, 3>& actions, int fallback);

/** Puts a two-answer question without blocking; the action of the pressed button runs
    later on the message thread, and a dismissed box runs onSecond. */
void askTwoWay (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                const juce::String& first, const juce::String& second,
                std::function<void()> onFirst, std::function<void()> onSecond);

/** Puts a three-answer question without blocking; action k belongs to button k and the
    fallback names the action any other answer runs. */
void askThreeWay (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                  const std::array<juce::String, 3>& buttons, std::array<std::function<void()>, 3> actions,
                  int fallback);

//==============================================================================
/** A rotary value control, continuous or stepped. Dragging up raises the value (the whole
    range in 120 px, 500 px with shift), the wheel moves it, a double-click restores the
    default. Only the user's gestures call onChange. */
class Knob : public juce::Component,
             public juce::SettableTooltipClient,
             public juce::Timer
{
public:
    Knob (juce::String name, double min, double max, double defaultValue, juce::String suffix, int decimals);
    Knob (juce::String name, juce::StringArray choices, int index);
    ~Knob() override = default;

    /** The owner's setter: clamps, repaints, never calls onChange. */
    void setValue (double v);

    /** What the value reads as under the dial. */
    juce::String valueText() const;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override {}

    std::function<void()> onChange;
    juce::String name;
    juce::String suffix;
    juce::StringArray choices;
    double min = 0.0, max = 1.0;
    double value = 0.0;
    double defaultValue = 0.0;
    int decimals = 0;
    double dragStartValue = 0.0;
    int dragStartY = 0;

private:
    void changedByUser();

    FittedLabel label;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

//==============================================================================
/** A stage box: a header with an on/off lamp and the title, over a row of knobs that
    its panel owns. A click in the header toggles it. */
class Module : public juce::Component
{
public:
    Module (juce::String title, bool on);
    ~Module() override = default;

    /** Appends a knob (owned by the panel) to the row and makes it a child. */
    void add (Knob* knob);

    /** The owner's setter: never calls onToggle. */
    void setOn (bool shouldBeOn);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int headerHeight = 25;

    std::function<void()> onToggle;
    juce::String title;
    bool on = true;
    std::vector<Knob*> knobs;

private:
    void dimKnobs();

    FittedLabel label;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Module)
};

//==============================================================================
/** A segmented chooser under a small title; a click on another segment selects it. */
class Segmented : public juce::Component,
                  public juce::SettableTooltipClient
{
public:
    /** The last argument has no effect: the title is always drawn. */
    Segmented (juce::String title, juce::StringArray options, int selected, bool);
    ~Segmented() override = default;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void()> onChange;
    juce::String title;
    juce::StringArray options;
    int selected = 0;
    bool showTitle = true;

private:
    FittedLabel label;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Segmented)
};

//==============================================================================
/** The settings button: a gear over the look's button background. */
class GearButton : public juce::TextButton
{
public:
    GearButton();
    ~GearButton() override = default;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GearButton)
};

//==============================================================================
/** The manual button, which can pulse three times to draw the eye once. */
class HelpButton : public juce::TextButton,
                   public juce::Timer
{
public:
    HelpButton();
    ~HelpButton() override;

    /** Starts the pulse unless one has ever run. */
    void startPulse();

    bool isPulsing() const noexcept   { return isTimerRunning(); }

    void clicked() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    void timerCallback() override;

    /** pulseCount once the pulse is over for good. */
    static constexpr int finishedCount = 132;

    int pulseCount = -1;
    float pulseLevel = 0.0f;

private:
    void finishPulse();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpButton)
};

} // namespace lk
