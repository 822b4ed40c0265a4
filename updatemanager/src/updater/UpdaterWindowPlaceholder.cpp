/*
 * Shows a small always-on-top window telling the user that no update exists yet for the given SKU;
 * the server argument is ignored, and both the close button and the callback handed to the panel
 * quit the application.
 */
#include "updatemanager/src/updater/UpdaterWindowPlaceholder.h"

namespace Kestrova::Updater
{

UpdaterWindowPlaceholder::UpdaterWindowPlaceholder(const std::string& productSku,
                                                   const std::string& /*server*/)
    : juce::DocumentWindow("Auto Update", juce::Colours::lightgrey,
                           juce::DocumentWindow::closeButton, true),
      mPanel("main", {}, [this] { closeButtonPressed(); }), mProductSku(productSku)
{
}

UpdaterWindowPlaceholder::~UpdaterWindowPlaceholder()
{
    // The panel is a member that is set as non-owned content, so it is detached here, before
    // members and then the base window are destroyed, to keep the window from holding a pointer to
    // a destroyed panel.
    clearContentComponent();
}

void UpdaterWindowPlaceholder::Init()
{
    mPanel.setBounds(0, 0, 300, 100);
    mPanel.SetMessage("No update for " + mProductSku + " yet: close to quit.");
    setUsingNativeTitleBar(true);
    centreWithSize(mPanel.getWidth(), mPanel.getHeight());
    setVisible(true);
    // The true argument resizes the window to fit the 300 by 100 panel.
    setContentNonOwned(&mPanel, true);
    toFront(true);
    setAlwaysOnTop(true);
}

void UpdaterWindowPlaceholder::closeButtonPressed()
{
    juce::JUCEApplicationBase::quit();
}

} // namespace Kestrova::Updater
