/*
 * Runs an active object. createActive starts a worker thread on Run, which waits on the shared
 * queue and runs each popped task in order until DoDone sets the flag. The destructor queues
 * DoDone behind any pending tasks and then joins.
 */
#include "updatemanager/src/resources/Active.h"

#include "basictools/logger/CLog.h"

namespace Kestrova::UpdateManager
{

std::unique_ptr<ActiveDownloader> ActiveDownloader::createActive(const std::string& name)
{
    auto active = std::make_unique<ActiveDownloader>(CreationKey{}, name);
    // If the thread cannot start, std::system_error leaves here and the object
    // goes without a thread to wait for.
    active->thread = std::thread(&ActiveDownloader::Run, active.get());
    return active;
}

ActiveDownloader::ActiveDownloader(CreationKey, const std::string& name) : name(name) {}

ActiveDownloader::~ActiveDownloader()
{
    if (thread.joinable())
    {
        // This goes through the queue, so every earlier task runs first and done is written only
        // on the worker thread.
        Send([this] { DoDone(); });
        thread.join();
    }
}

void ActiveDownloader::Send(Task task)
{
    queue.Push(std::move(task));
}

void ActiveDownloader::Run()
{
    CSingleton<CLog>::getInstance()->buildLog("download", ELogLevel::debug,
                                              "ActiveDownloader Start Thread", name);
    while (!done)
    {
        Task task;
        queue.WaitAndPop(task);
        // An empty task is skipped, since calling it would throw std::bad_function_call.
        if (task)
        {
            task();
        }
    }
    CSingleton<CLog>::getInstance()->buildLog("download", ELogLevel::debug,
                                              "ActiveDownloader Exit Thread", name);
}

void ActiveDownloader::DoDone()
{
    done = true;
}

} // namespace Kestrova::UpdateManager
