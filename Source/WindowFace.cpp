/*
 * Compares two snapshots of the window's face field by field and gathers the rectangles of the
 * parts that differ.
 */
#include "WindowFace.h"

namespace lk
{

// A field added to the struct needs a comparison here and an area in changedAreas, or its changes
// go unnoticed.
bool WindowFace::operator== (const WindowFace& other) const
{
    return clock == other.clock && transport == other.transport && speed == other.speed && lamp == other.lamp
        && hovering == other.hovering && title == other.title && device == other.device && footer == other.footer;
}

juce::RectangleList<int> changedAreas (const WindowFace& before, const WindowFace& now, const FaceAreas& areas)
{
    juce::RectangleList<int> dirty;

    if (before.device != now.device)
        dirty.add (areas.header);

    // A transport change marks this area and the buttons' below.
    if (before.clock != now.clock || before.transport != now.transport || before.speed != now.speed)
        dirty.add (areas.clock);

    if (before.transport != now.transport)
        dirty.add (areas.transportButtons);

    if (before.lamp != now.lamp)
        dirty.add (areas.lamp);

    if (before.title != now.title || before.hovering != now.hovering)
        dirty.add (areas.title);

    if (before.footer != now.footer)
        dirty.add (areas.footer);

    return dirty;
}

} // namespace lk
