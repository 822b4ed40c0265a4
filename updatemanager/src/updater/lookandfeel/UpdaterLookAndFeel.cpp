/*
 * Draws the updater's progress bar as a flat fill proportional to the progress, clamped to 0..1,
 * with any text centred in a colour that contrasts with the background.
 */
#include "updatemanager/src/updater/lookandfeel/UpdaterLookAndFeel.h"

namespace Kestrova::Updater
{

UpdaterLookAndFeel::UpdaterLookAndFeel()
{
    setColour(juce::ProgressBar::foregroundColourId, juce::Colours::lightblue);
}

UpdaterLookAndFeel::~UpdaterLookAndFeel() = default;

void UpdaterLookAndFeel::drawProgressBar(juce::Graphics& graphics, juce::ProgressBar& bar,
                                         int width, int height, double progress,
                                         const juce::String& textToShow)
{
    const juce::Colour background = bar.findColour(juce::ProgressBar::backgroundColourId);
    const juce::Colour foreground = bar.findColour(juce::ProgressBar::foregroundColourId);

    graphics.fillAll(background);

    // Unknown progress (negative or NaN) shows an empty bar instead of the
    // base class's animation.
    if (progress > 1.0)
    {
        progress = 1.0;
    }
    else if (!(progress > 0.0))
    {
        progress = 0.0;
    }
    graphics.setColour(foreground);
    // A 200-pixel bar at 0.25 fills 50 pixels; the cast truncates, so 0.999 fills 199.
    graphics.fillRect(0, 0, static_cast<int>(width * progress), height);

    if (textToShow.isNotEmpty())
    {
        graphics.setColour(juce::Colour::contrasting(background, foreground));
        // The font is 60% of the bar's height, so a 20-pixel bar gets 12-point text.
        graphics.setFont(static_cast<float>(height) * 0.6f);
        graphics.drawText(textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}

} // namespace Kestrova::Updater
