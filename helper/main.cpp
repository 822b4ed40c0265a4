#include "helper/HelperLog.h"
#include "helper/HelperOptions.h"
#include "helper/HelperServer.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <exception>

// UpdaterHelper runs package installers with administrator rights for the
// updater. It listens on its endpoint until SIGTERM, SIGINT or SIGHUP.
int main(int argc, char** argv)
{
    using Kestrova::Helper::HelperLog;
    Kestrova::Helper::HelperOptions options;
    std::string error;
    if (!options.Parse(argc, argv, error))
    {
        HelperLog::Write(error);
        HelperLog::Write(Kestrova::Helper::HelperOptions::kUsage);
        return 2;
    }
    // Whoever started us may close our standard error; a log line must not
    // end the helper.
    signal(SIGPIPE, SIG_IGN);
    // Stop signals are taken from a descriptor, so the accept loop can watch
    // them; blocked here, before any thread starts, they stay blocked in all.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0)
    {
        HelperLog::Write("cannot watch stop signals");
        return 1;
    }
    try
    {
        Kestrova::Helper::HelperServer server(options);
        const int code = server.Run(stopFd);
        close(stopFd);
        return code;
    }
    catch (const std::exception& exception)
    {
        HelperLog::Write(std::string("stopped by an error: ") + exception.what());
        return 1;
    }
}
