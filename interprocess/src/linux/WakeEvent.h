#pragma once

namespace Kestrova::IPC
{

// A file descriptor that becomes readable once Signal is called and stays
// so, letting a thread blocked in poll() be told to give up.
class WakeEvent
{
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    void Signal();
    bool IsSignalled() const;
    int Fd() const { return mFd; }

private:
    int mFd;
};

} // namespace Kestrova::IPC
