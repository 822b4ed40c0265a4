#pragma once

#include <cstdint>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "basictools/eventsystem.h"
#include "updatemanager/src/UpdateManager.h"
#include "updatemanager/src/UpdateManagerEvent.h"
#include "updatemanager/src/UpdateStatus.h"
#include "updatemanager/src/updater/UpdaterPanel.h"

namespace Kestrova::Updater
{

// The updater's only window and the controller of the whole update: it owns
// the update manager with the one product, starts its download, drives the
// manager from a 50 ms timer, follows the product's changes on the panel,
// starts the silent install and finally quits, asking for the product's
// relaunch when the install completed.
class UpdaterWindow : public juce::DocumentWindow,
                      public IEventListener<UpdateManager::ProductChangedEvent>,
                      public juce::Timer
{
public:
    // A plain document window with all three title-bar buttons whose close
    // button only hides it.
    class SecondaryWindow : public juce::DocumentWindow
    {
    public:
        explicit SecondaryWindow(const juce::String& title);
        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE(SecondaryWindow)
    };

    // An empty server means the production resources server.
    UpdaterWindow(const std::string& productSku, const std::string& server);
    ~UpdaterWindow() override;

    void closeButtonPressed() override;
    // Registers the product, starts its download and shows the window. Ends
    // the process with status 1 when the product cannot be updated.
    virtual void Init();
    virtual void Terminate();
    void notify(const UpdateManager::ProductChangedEvent& event) override;
    void timerCallback() override;
    void LaunchManualInstall();

    // Set only when the install completed: the product is to be started again.
    bool ShouldRelaunch() const { return mRelaunch; }
    bool IsQuitRequested() const { return mQuitRequested; }
    bool IsInstallLaunched() const { return mInstallLaunched; }
    const UpdaterPanel& GetPanel() const { return mPanel; }
    const UpdateManager::UpdateManager& GetManager() const { return mManager; }

private:
    void OnDownloadPaused();
    void OnFailure();
    void OnInstallerAvailable();
    void OnInstallComplete();
    void OnProductMissing();
    void ShowInstallProgress();

    UpdaterPanel mPanel;
    SecondaryWindow mLogWindow;
    UpdateManager::UpdateManager mManager;
    bool mQuitRequested = false;
    UpdateManager::ProductKey mProductKey;
    bool mRelaunch = false;
    bool mInstallLaunched = false;
    std::int32_t mPausedRetries = 0;

    JUCE_DECLARE_NON_COPYABLE(UpdaterWindow)
};

} // namespace Kestrova::Updater
