#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kestrova::Updater
{

// The updater's look: JUCE's third-generation look with a light-blue progress
// bar drawn flat and without animation, also when no progress is known.
class UpdaterLookAndFeel : public juce::LookAndFeel_V3
{
public:
    UpdaterLookAndFeel();
    ~UpdaterLookAndFeel() override;

    void drawProgressBar(juce::Graphics& graphics, juce::ProgressBar& bar, int width, int height,
                         double progress, const juce::String& textToShow) override;

private:
    JUCE_DECLARE_NON_COPYABLE(UpdaterLookAndFeel)
};

} // namespace Kestrova::Updater
