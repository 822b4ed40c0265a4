/*
 * Forks a child that runs the body as kNobody and exits with its result; Wait reaps it once, and
 * the destructor kills and reaps a child still running.
 */
#include "tests/support/OtherUserProcess.h"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace Kestrova::Test
{

bool OtherUserProcess::CanSwitchUser()
{
    return geteuid() == 0;
}

OtherUserProcess::OtherUserProcess(const std::function<int()>& body)
{
    mPid = fork();
    if (mPid == 0)
    {
        // Groups and gid drop before the uid, which ends root's right to change them; any failure
        // exits 120.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
        {
            _exit(120);
        }
        _exit(body());
    }
}

OtherUserProcess::~OtherUserProcess()
{
    if (mPid > 0)
    {
        kill(mPid, SIGKILL);
        Wait();
    }
}

int OtherUserProcess::Wait()
{
    if (mPid <= 0)
    {
        return -1;
    }
    int status = 0;
    while (waitpid(mPid, &status, 0) < 0 && errno == EINTR)
    {
    }
    mPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace Kestrova::Test
