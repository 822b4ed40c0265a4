#pragma once

#include "updatemanager/src/resources/SharedQueue.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace Kestrova::UpdateManager
{

// An active object: one worker thread that runs the tasks it is sent, one at
// a time and in the order they were sent.
class ActiveDownloader
{
    // Keeps the constructor for createActive while std::make_unique can still reach it.
    struct CreationKey
    {
        explicit CreationKey() = default;
    };

public:
    using Task = std::function<void()>;

    static std::unique_ptr<ActiveDownloader> createActive(const std::string& name);

    ActiveDownloader(CreationKey, const std::string& name);
    // Runs every task already sent, then joins the worker thread.
    virtual ~ActiveDownloader();
    ActiveDownloader(const ActiveDownloader&) = delete;
    ActiveDownloader& operator=(const ActiveDownloader&) = delete;
    ActiveDownloader(ActiveDownloader&&) = delete;
    ActiveDownloader& operator=(ActiveDownloader&&) = delete;

    // Queues a task for the worker; returns at once.
    void Send(Task task);

private:
    void Run();
    void DoDone();

    std::string name;
    SharedQueue<Task> queue;
    std::thread thread;
    // Touched only on the worker thread.
    bool done = false;
};

} // namespace Kestrova::UpdateManager
