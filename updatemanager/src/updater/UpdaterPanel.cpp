/*
 * Lays out the updater's panel: a centred label, a progress bar bound to mProgress, and two
 * buttons that start hidden. The buttons replace the bar when ShowManualInstall(true) is called.
 * Clicks reach buttonClicked, which runs the callback the owner supplied for that button, if one
 * was given.
 */
#include "updatemanager/src/updater/UpdaterPanel.h"

#include <algorithm>
#include <utility>

namespace Kestrova::Updater
{

UpdaterPanel::UpdaterPanel(const juce::String& name, Callback launchCallback, Callback quitCallback)
    : juce::Component(name), mMessageLabel("message", {}), mProgressBar(mProgress),
      mLaunchButton("Launch Installer"), mQuitButton("Quit"),
      mLaunchCallback(std::move(launchCallback)), mQuitCallback(std::move(quitCallback))
{
    mMessageLabel.setJustificationType(juce::Justification::centred);
    mLaunchButton.addListener(this);
    mQuitButton.addListener(this);
    addAndMakeVisible(mMessageLabel);
    addAndMakeVisible(mProgressBar);
    addChildComponent(mLaunchButton);
    addChildComponent(mQuitButton);
}

UpdaterPanel::~UpdaterPanel()
{
    mLaunchButton.removeListener(this);
    mQuitButton.removeListener(this);
}

void UpdaterPanel::SetMessage(const std::string& message)
{
    // The length is passed so the whole byte string is decoded as UTF-8. The label sends its
    // change notification asynchronously.
    mMessageLabel.setText(juce::String::fromUTF8(message.data(), static_cast<int>(message.size())),
                          juce::sendNotificationAsync);
}

void UpdaterPanel::SetProgress(double progress)
{
    mProgress = progress;
}

void UpdaterPanel::ShowManualInstall(bool show)
{
    mProgressBar.setVisible(!show);
    mLaunchButton.setVisible(show);
    mQuitButton.setVisible(show);
}

void UpdaterPanel::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    // For a 300 by 100 panel, the label fills the top 50 pixels. The bar is min(50, 30) = 30 high
    // and 280 wide, at (10, 45). Both 110 by 24 buttons sit at y = 51, at x = 20 and x = 170, and
    // end on the three-quarter line y = 75.
    const int barHeight = std::min(height / 2, sProgressBarHeight);
    const int threeQuarters = (3 * height) / 4;
    constexpr int buttonWidth = 110;
    constexpr int buttonHeight = 24;

    mMessageLabel.setBounds(0, 0, width, height / 2);
    mProgressBar.setBounds(10, threeQuarters - barHeight, width - 20, barHeight);
    mLaunchButton.setBounds(width / 4 - buttonWidth / 2, threeQuarters - buttonHeight, buttonWidth,
                            buttonHeight);
    mQuitButton.setBounds((3 * width) / 4 - buttonWidth / 2, threeQuarters - buttonHeight,
                          buttonWidth, buttonHeight);
}

void UpdaterPanel::buttonClicked(juce::Button* button)
{
    if (button == &mLaunchButton && mLaunchCallback)
    {
        mLaunchCallback();
    }
    else if (button == &mQuitButton && mQuitCallback)
    {
        mQuitCallback();
    }
}

} // namespace Kestrova::Updater
