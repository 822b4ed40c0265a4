#include "updatemanager/src/resources/InstallThread.h"

#include "basictools/logger/CLog.h"
#include "updatemanager/src/resources/Installer.h"

#include <chrono>
#include <system_error>

namespace Kestrova::UpdateManager
{

namespace
{

const char* const kCategory = "install";
constexpr std::chrono::milliseconds kIdlePoll{500};

} // namespace

InstallThread::InstallThread()
{
    // Started here rather than in the initialiser list: the queues must exist
    // before the thread looks at them.
    Start();
}

InstallThread::~InstallThread()
{
    ExitAndJoin();
}

void InstallThread::ScheduleInstall(Installer* installer)
{
    if (installer == nullptr)
    {
        return;
    }
    pending.push(installer);
    if (thread.joinable())
    {
        return;
    }
    // Stopped by ExitAndJoin: a record queued now would otherwise never run.
    try
    {
        Start();
    }
    catch (const std::system_error& error)
    {
        CSingleton<CLog>::getInstance()->buildLog(
            kCategory, ELogLevel::error, "Failed to restart install thread: ", error.what());
    }
}

bool InstallThread::HasOutputCommand() const
{
    return completed.read_available() > 0;
}

Installer* InstallThread::PopOutputCommand()
{
    Installer* installer = nullptr;
    completed.pop(installer);
    return installer;
}

void InstallThread::ExitAndJoin()
{
    exitRequested.exchange(true);
    if (thread.joinable())
    {
        thread.join();
    }
}

void InstallThread::Start()
{
    exitRequested.store(false);
    thread = std::thread(&InstallThread::Loop, this);
}

void InstallThread::Loop()
{
    CSingleton<CLog>::getInstance()->buildLog(kCategory, ELogLevel::info, "Start install thread");
    if (exitRequested)
    {
        return;
    }
    for (;;)
    {
        Installer* installer = nullptr;
        // A run whose record could not be handed back would be lost to the
        // manager, so nothing starts while the way back is full.
        if (completed.write_available() == 0 || !pending.pop(installer))
        {
            std::this_thread::sleep_for(kIdlePoll);
            if (exitRequested)
            {
                return;
            }
            continue;
        }
        if (installer != nullptr)
        {
            installer->Run();
            completed.push(installer);
        }
    }
}

} // namespace Kestrova::UpdateManager
