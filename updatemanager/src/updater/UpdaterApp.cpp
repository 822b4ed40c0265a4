#include "updatemanager/src/updater/UpdaterApp.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <unistd.h>

#include "basictools/CSingleton.h"
#include "basictools/logger/CLog.h"
#include "updatemanager/src/updater/CommandLineOptions.h"

namespace Kestrova
{
namespace
{

// JUCE's application factory; JUCE owns and deletes the object.
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new Updater::JUCEUpdaterApplication();
}

} // namespace

namespace Updater
{

JUCEUpdaterApplication::JUCEUpdaterApplication() = default;

JUCEUpdaterApplication::~JUCEUpdaterApplication() = default;

const juce::String JUCEUpdaterApplication::getApplicationName()
{
    return "Updater";
}

const juce::String JUCEUpdaterApplication::getApplicationVersion()
{
    return "1.2.2.240";
}

bool JUCEUpdaterApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void JUCEUpdaterApplication::initialise(const juce::String& /*commandLine*/)
{
    const CommandLineOptions options = CommandLineOptions::Scan(sCommandLineParameters);
    if (!options.IsUsable())
    {
        CommandLineOptions::WriteUsage(std::cout);
        std::exit(1);
    }
    sRelaunchCommandLine = options.GetRelaunchArguments();
    // JUCE cannot place a window without a display and would crash trying.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::cerr << "No display available: the updater needs a graphical session." << std::endl;
        std::exit(1);
    }

    mLookAndFeel = std::make_unique<UpdaterLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel(mLookAndFeel.get());
    mWindow = std::make_unique<UpdaterWindow>(options.GetProductSku(), options.GetServer());
    mWindow->Init();
}

void JUCEUpdaterApplication::shutdown()
{
    if (mWindow)
    {
        sShouldRelaunch = mWindow->ShouldRelaunch();
        mWindow.reset();
    }
    juce::Desktop::getInstance().setDefaultLookAndFeel(nullptr);
}

void JUCEUpdaterApplication::anotherInstanceStarted(const juce::String& /*commandLine*/) {}

int JUCEUpdaterApplication::Main(int argc, char* argv[])
{
    if (argc > 1)
    {
        sCommandLineParameters.assign(argv + 1, argv + argc);
    }
    // JUCE sees only the program name: its own argument conversion corrupts
    // memory on malformed UTF-8, and the arguments are scanned above as
    // given.
    const char* juceArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : "updater", nullptr};
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    juce::JUCEApplicationBase::main(1, juceArgv);

    if (sShouldRelaunch && !sRelaunchCommandLine.empty())
    {
        RelaunchProduct(sRelaunchCommandLine);
    }
    CSingleton<CLog>::destroyInstance();
    return 0;
}

void JUCEUpdaterApplication::RelaunchProduct(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
    {
        // execv does not modify its arguments; the cast only meets its
        // signature.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // Output still buffered would be lost with the process image.
    std::cout.flush();
    std::fflush(nullptr);
    if (!arguments.empty())
    {
        ::execv(arguments.front().c_str(), argv.data());
    }
    std::exit(1);
}

} // namespace Updater
} // namespace Kestrova
