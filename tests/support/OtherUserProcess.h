#pragma once

#include <sys/types.h>

#include <functional>

namespace Kestrova::Test
{

// Runs a function in a forked child under the user and group "nobody", for
// tests of peers that are not allowed. Only root can switch users. The child
// shares a multithreaded parent's memory image, so the function must keep to
// async-signal-safe calls (plain system calls); its result is the child's exit
// code.
class OtherUserProcess
{
public:
    static constexpr uid_t kNobody = 65534;

    static bool CanSwitchUser();

    explicit OtherUserProcess(const std::function<int()>& body);
    // Kills the child if it is still running.
    ~OtherUserProcess();
    OtherUserProcess(const OtherUserProcess&) = delete;
    OtherUserProcess& operator=(const OtherUserProcess&) = delete;

    pid_t Pid() const { return mPid; }
    // The child's exit code, or -1 when it did not exit normally.
    int Wait();

private:
    pid_t mPid = -1;
};

} // namespace Kestrova::Test
