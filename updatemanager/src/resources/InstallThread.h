#pragma once

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <cstddef>
#include <thread>

namespace Kestrova::UpdateManager
{

class Installer;

// The one thread that runs installers, one at a time in the order they were
// scheduled; reached through CSingleton<InstallThread>. The message thread
// hands records in and takes them back through two wait-free queues; the
// records are not owned here. While 32 finished records wait to be collected,
// no further install starts.
class InstallThread
{
public:
    static constexpr std::size_t kQueueCapacity = 32;

    // Starts the thread; std::system_error when it cannot be started.
    InstallThread();
    // Waits for the running install and every pending one.
    virtual ~InstallThread();
    InstallThread(const InstallThread&) = delete;
    InstallThread& operator=(const InstallThread&) = delete;

    // Queues a record; null is ignored and a record beyond the capacity is
    // dropped. Starts the thread again after ExitAndJoin.
    void ScheduleInstall(Installer* installer);
    bool HasOutputCommand() const;
    // The oldest finished record, or null.
    Installer* PopOutputCommand();
    // Lets the thread finish what is pending, then waits for it to end.
    void ExitAndJoin();

private:
    using Queue =
        boost::lockfree::spsc_queue<Installer*, boost::lockfree::capacity<kQueueCapacity>>;

    void Start();
    void Loop();

    std::thread thread;
    std::atomic<bool> exitRequested{false};
    Queue pending;
    Queue completed;
};

} // namespace Kestrova::UpdateManager
