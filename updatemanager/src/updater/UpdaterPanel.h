#pragma once

#include <functional>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kestrova::Updater
{

// Content of the updater window: a one-line message above a progress bar, and
// the "Launch Installer" and "Quit" buttons that take the bar's place once a
// silent install has failed.
class UpdaterPanel : public juce::Component, public juce::Button::Listener
{
public:
    using Callback = std::function<void()>;

    // Largest height of the progress bar in pixels.
    static constexpr int sProgressBarHeight = 30;

    UpdaterPanel(const juce::String& name, Callback launchCallback, Callback quitCallback);
    ~UpdaterPanel() override;

    void SetMessage(const std::string& message);
    // Values outside 0 to 1 mean that no progress figure is known.
    void SetProgress(double progress);
    void ShowManualInstall(bool show);

    void resized() override;
    void buttonClicked(juce::Button* button) override;

private:
    // The progress bar reads this field on its own refresh.
    double mProgress = 0.0;
    juce::Label mMessageLabel;
    juce::ProgressBar mProgressBar;
    juce::TextButton mLaunchButton;
    juce::TextButton mQuitButton;
    Callback mLaunchCallback;
    Callback mQuitCallback;

    JUCE_DECLARE_NON_COPYABLE(UpdaterPanel)
};

} // namespace Kestrova::Updater
