// The bundled resources server: serves one product's latest-version answer
// and its installer image on 127.0.0.1, prints the port it listens on as one
// line, and runs until SIGTERM or SIGINT, or until its standard input, when
// that is a pipe, is closed.
//
//   resources-server --sku SKU --image IMAGE.dmg [--version VERSION] [--name NAME]
//                    [--halfway-pause-ms MS]
//
// With a halfway pause, every transfer of the image stops halfway for that
// long, so that a demo shows the download under way.

#include "demo/server/ResourcesServer.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

namespace
{

using Kestrova::Demo::ResourcesServer;
using Kestrova::Demo::ServedProduct;

int Usage()
{
    std::cerr << "Usage: resources-server --sku SKU --image IMAGE.dmg [--version VERSION] "
                 "[--name NAME] "
                 "[--halfway-pause-ms MS]"
              << std::endl;
    return 2;
}

bool ParseArguments(int argc, char* argv[], ServedProduct& product)
{
    for (int i = 1; i < argc; i += 2)
    {
        if (i + 1 >= argc)
        {
            return false;
        }
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--sku")
        {
            product.sku = value;
        }
        else if (option == "--image")
        {
            product.image = value;
        }
        else if (option == "--version")
        {
            product.version = value;
        }
        else if (option == "--name")
        {
            product.name = value;
        }
        else if (option == "--halfway-pause-ms")
        {
            try
            {
                product.halfwayPause = std::chrono::milliseconds(std::stoul(value));
            }
            catch (const std::exception&)
            {
                return false;
            }
        }
        else
        {
            return false;
        }
    }
    return !product.sku.empty() && !product.image.empty();
}

bool StdinIsPipe()
{
    struct stat info
    {
    };
    return ::fstat(STDIN_FILENO, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

// Turns the end of standard input into a SIGTERM for the waiting main thread.
void WatchStdin()
{
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0)
    {
    }
    ::kill(::getpid(), SIGTERM);
}

} // namespace

int main(int argc, char* argv[])
{
    ServedProduct product;
    if (!ParseArguments(argc, argv, product))
    {
        return Usage();
    }
    std::string error;
    if (!ResourcesServer::IsServable(product, error))
    {
        std::cerr << "resources-server: " << error << std::endl;
        return 1;
    }

    // Blocked before any thread starts, so every thread inherits the mask and
    // only sigwait below receives these signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try
    {
        ResourcesServer server(product);
        std::cout << server.Port() << std::endl;
        if (StdinIsPipe())
        {
            std::thread(WatchStdin).detach();
        }
        int received = 0;
        sigwait(&stopSignals, &received);
        server.Stop();
    }
    catch (const std::exception& exception)
    {
        std::cerr << "resources-server: " << exception.what() << std::endl;
        return 1;
    }
    return 0;
}
