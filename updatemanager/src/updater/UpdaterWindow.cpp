/*
 * Runs one product's update in a small window that stays on top. Init registers the product with
 * an update manager and starts its download and a 50 ms timer. After that, notify receives product
 * changes as a listener, while timerCallback drives the manager and polls the product's status.
 * Both paths move the panel through the downloading, installing and failed states. A failed
 * automatic install offers a manual one; other failures set mQuitRequested, which quits on the
 * next tick, and a finished install quits at once.
 */
#include "updatemanager/src/updater/UpdaterWindow.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "updatemanager/src/updater/ServerHosts.h"

namespace Kestrova::Updater
{

namespace
{

using namespace Kestrova::UpdateManager;

constexpr int kPanelWidth = 300;
constexpr int kPanelHeight = 100;
constexpr int kTimerPeriodMs = 50;
// A paused download is restarted this many times in a row, then given up.
constexpr std::int32_t kMaxPausedRetries = 5;
// Gives a dropped connection a moment before the transfer is tried again.
constexpr std::chrono::milliseconds kPausedRetryDelay{200};

const char* const kDownloading = "Downloading latest version...";
const char* const kInstalling = "Install in progress...";
const char* const kUpdateFailed = "Update failed.";
const char* const kInstallFailed = "Install failed.";

} // namespace

UpdaterWindow::SecondaryWindow::SecondaryWindow(const juce::String& title)
    : juce::DocumentWindow(title, juce::Colours::white, juce::DocumentWindow::allButtons)
{
}

void UpdaterWindow::SecondaryWindow::closeButtonPressed()
{
    setVisible(false);
}

// An empty server selects kProdServer. The panel's buttons call back into this window: one starts
// a manual install and the other quits like the title-bar button.
UpdaterWindow::UpdaterWindow(const std::string& productSku, const std::string& server)
    : juce::DocumentWindow("Auto Update", juce::Colours::lightgrey,
                           juce::DocumentWindow::closeButton, true),
      mPanel(
          "main", [this] { LaunchManualInstall(); }, [this] { closeButtonPressed(); }),
      mLogWindow("Log window"), mManager("", server.empty() ? std::string(kProdServer) : server,
                                         UpdateManager::UpdateManager::kNativePlatform),
      mProductKey(productSku, ProductType::kSoft)
{
}

UpdaterWindow::~UpdaterWindow()
{
    // The timer is stopped and the listener removed first, so no callback reaches a window that is
    // being torn down.
    stopTimer();
    mManager.RemoveListener(this);
    // The panel is a field, not owned by the window's content holder.
    clearContentComponent();
}

void UpdaterWindow::Init()
{
    mPanel.setBounds(0, 0, kPanelWidth, kPanelHeight);
    mPausedRetries = 0;
    // The product is registered first so GetProduct can find it. An out_of_range from these calls,
    // an unusable status or a refused download each end the process with code 1 before any window
    // is shown.
    mManager.AddProduct(mProductKey, "0.0");
    mManager.AddListener(this);
    try
    {
        const UpdateStatus status = mManager.GetProduct(mProductKey).installer.GetStatus();
        if (status == kUnknown || status == kOsNotSupported || status == kError)
        {
            std::exit(1);
        }
        if (!mManager.LaunchDownload(mProductKey, true))
        {
            std::exit(1);
        }
    }
    catch (const std::out_of_range&)
    {
        std::exit(1);
    }
    mPanel.SetMessage(kDownloading);

    setUsingNativeTitleBar(true);
    centreWithSize(mPanel.getWidth(), mPanel.getHeight());
    setVisible(true);
    // The window shows the panel without owning it, and the second argument fits the window to the
    // panel's size.
    setContentNonOwned(&mPanel, true);
    toFront(true);
    setAlwaysOnTop(true);
    // From here on, timerCallback runs every 50 ms on the message thread.
    startTimer(kTimerPeriodMs);
}

void UpdaterWindow::Terminate()
{
    stopTimer();
    mManager.RemoveListener(this);
}

void UpdaterWindow::closeButtonPressed()
{
    juce::JUCEApplicationBase::quit();
}

// The event's own key is not read: whatever changed, the window looks at its
// own product again.
void UpdaterWindow::notify(const ProductChangedEvent& /*event*/)
{
    try
    {
        const ProductModel& product = mManager.GetProduct(mProductKey);
        const UpdateStatus status = product.installer.GetStatus();
        switch (status)
        {
        case kUpdateNeeded:
        case kDownloadInProgress:
            // Download progress means the transfer is moving again, so the run of paused retries
            // starts over.
            mPausedRetries = 0;
            mPanel.SetMessage(kDownloading);
            mPanel.SetProgress(product.downloader->progress);
            break;
        case kDownloadPaused:
            OnDownloadPaused();
            break;
        case kDownloadError:
        case kError:
            OnFailure();
            break;
        case kInstallerAvailable:
            OnInstallerAvailable();
            break;
        case kInstallInProgress:
            mPanel.SetMessage(kInstalling);
            ShowInstallProgress();
            break;
        case kInstallComplete:
            OnInstallComplete();
            break;
        default:
            std::cout << "Update status not handled: " << static_cast<int>(status);
            break;
        }
    }
    catch (const std::out_of_range&)
    {
        OnProductMissing();
    }
}

void UpdaterWindow::timerCallback()
{
    mManager.ProcessState();
    mManager.ProcessCompletedInstallers();
    try
    {
        const ProductModel& product = mManager.GetProduct(mProductKey);
        switch (product.installer.GetStatus())
        {
        case kDownloadInProgress:
            mPanel.SetProgress(product.downloader->progress);
            break;
        case kDownloadError:
        case kError:
            // Before the installer is launched, an error just quits. After it is launched, the
            // window stays open and shows the manual install buttons.
            if (mInstallLaunched)
            {
                mPanel.SetMessage(kInstallFailed);
                mPanel.ShowManualInstall(true);
            }
            else
            {
                mQuitRequested = true;
            }
            break;
        case kInstallInProgress:
            ShowInstallProgress();
            break;
        default:
            break;
        }
    }
    catch (const std::out_of_range&)
    {
        OnProductMissing();
    }
    // Quitting happens at the end of the tick, so flags set here or in notify all quit through
    // this one place.
    if (mQuitRequested)
    {
        closeButtonPressed();
    }
}

void UpdaterWindow::LaunchManualInstall()
{
    mManager.Update(mProductKey);
    if (mManager.LaunchInstall(mProductKey, false))
    {
        // The installer's own windows must be able to come to the front.
        setAlwaysOnTop(false);
    }
}

void UpdaterWindow::OnDownloadPaused()
{
    // The post-increment counts this attempt. Pauses seen at counts 0 to 4 restart the download,
    // which makes five retries, and the sixth pause in a row gives up.
    if (mPausedRetries++ >= kMaxPausedRetries)
    {
        mPanel.SetProgress(0.0);
        mPanel.SetMessage(kUpdateFailed);
        mQuitRequested = true;
        return;
    }
    mManager.LaunchDownload(mProductKey, false);
    // This blocks the thread running notify for 200 ms.
    std::this_thread::sleep_for(kPausedRetryDelay);
}

void UpdaterWindow::OnFailure()
{
    mPanel.SetProgress(0.0);
    if (mInstallLaunched)
    {
        mPanel.SetMessage(kInstallFailed);
        mPanel.ShowManualInstall(true);
        return;
    }
    mPanel.SetMessage(kUpdateFailed);
    mQuitRequested = true;
}

void UpdaterWindow::OnInstallerAvailable()
{
    // Repeated installer-available events launch the install only once.
    if (mInstallLaunched)
    {
        return;
    }
    mInstallLaunched = true;
    mManager.LaunchInstall(mProductKey, true);
    mPanel.SetMessage(kInstalling);
    // A negative value tells the bar that no figure is known until ShowInstallProgress reports
    // one.
    mPanel.SetProgress(-1.0);
}

void UpdaterWindow::OnInstallComplete()
{
    mManager.CancelDownload(mProductKey);
    mRelaunch = true;
    mQuitRequested = true;
    closeButtonPressed();
}

void UpdaterWindow::OnProductMissing()
{
    std::cout << "Error: Product " << mProductKey.first << " not found";
    mPanel.SetMessage(kUpdateFailed);
    mQuitRequested = true;
}

void UpdaterWindow::ShowInstallProgress()
{
    // GetProduct may throw out_of_range; both callers run this inside their try blocks. A negative
    // progress leaves the last value shown.
    const double progress = mManager.GetProduct(mProductKey).installer.GetProgress();
    if (progress >= 0.0)
    {
        mPanel.SetProgress(progress);
    }
}

} // namespace Kestrova::Updater
