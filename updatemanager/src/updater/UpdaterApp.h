#pragma once

#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "updatemanager/src/updater/UpdaterWindow.h"
#include "updatemanager/src/updater/lookandfeel/UpdaterLookAndFeel.h"

namespace Kestrova::Updater
{

// The updater's GUI application: reads the command line, installs the look
// and feel, creates the window that drives the update, and after the message
// loop either relaunches the product or ends normally.
class JUCEUpdaterApplication : public juce::JUCEApplication
{
public:
    JUCEUpdaterApplication();
    ~JUCEUpdaterApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;

    // Process entry. Returns 0, or ends the process through exit(1) or by
    // replacing it with the product.
    static int Main(int argc, char* argv[]);

    // Replaces the process with the product: the first argument is the path
    // of its executable and also its argv[0]. Ends with exit(1) when the
    // product cannot be started.
    [[noreturn]] static void RelaunchProduct(const std::vector<std::string>& arguments);

private:
    // The process arguments after the executable's name, byte for byte.
    static inline std::vector<std::string> sCommandLineParameters;
    static inline bool sShouldRelaunch = false;
    static inline std::vector<std::string> sRelaunchCommandLine;

    // Destroyed in reverse order: the look and feel goes after the window,
    // which shutdown has already destroyed.
    std::unique_ptr<UpdaterWindow> mWindow;
    std::unique_ptr<UpdaterLookAndFeel> mLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE(JUCEUpdaterApplication)
};

} // namespace Kestrova::Updater
