/*
 * Keeps twenty text rings in one heap block, with a scratch ring at its end. A worker started by
 * StartWorkingThread copies each claimed ring's unread bytes to standard output on every pass.
 * Writers claim a ring, append to it and release it, while the worker only reads positions. A stop
 * request still gets one final drain.
 */
#include "basictools/logger/CLogBuffers.h"

#include "basictools/sharedobject.h"

#include <chrono>
#include <cstring>
#include <iostream>

namespace
{
constexpr auto kPassInterval = std::chrono::milliseconds(200);
// The scratch area starts after the twenty rings at 20 × 10000 = 200000, which is the extra
// kRingSize in kStorageSize.
constexpr std::int64_t kScratchOffset = CLogBuffers::kSlotCount * CLogBuffers::kRingSize;
} // namespace

CLogBuffers::CLogBuffers()
    : mModulePath(Kestrova::GetDyLibFullPath()), mStorage(new char[kStorageSize]())
{
}

CLogBuffers::~CLogBuffers()
{
    StopWorkingThread();
}

void CLogBuffers::StartWorkingThread()
{
    if (mWorker.valid())
    {
        return;
    }
    std::cout << "LOG - START THREAD " << mModulePath << std::endl;
    std::lock_guard<std::mutex> lock(mMutex);
    mStopRequested = false;
    mWorker = std::async(std::launch::async, [this] { Work(); });
}

void CLogBuffers::StopWorkingThread()
{
    if (!mWorker.valid())
    {
        return;
    }
    std::cout << "LOG - STOP THREAD asked " << mModulePath << std::endl;
    {
        // The stop flag is set under the sleep mutex so the worker cannot test it and then miss
        // the notification. get() then waits for the final drain while mMutex is held.
        std::lock_guard<std::mutex> lock(mMutex);
        {
            std::lock_guard<std::mutex> sleepLock(mSleepMutex);
            mStopRequested = true;
        }
        mSleepSignal.notify_all();
        mWorker.get();
    }
    std::cout << "LOG FLUSH DONE " << mModulePath << std::endl;
}

void CLogBuffers::Work()
{
    while (true)
    {
        // The flag is read before draining, so the pass that sees a stop still empties every ring
        // before returning.
        const bool stop = mStopRequested.load();
        DrainPass();
        if (stop)
        {
            return;
        }
        SleepBetweenPasses();
    }
}

void CLogBuffers::SleepBetweenPasses()
{
    std::unique_lock<std::mutex> lock(mSleepMutex);
    mSleepSignal.wait_for(lock, kPassInterval, [this] { return mStopRequested.load(); });
}

void CLogBuffers::DrainPass()
{
    for (int index = 0; index < kSlotCount; ++index)
    {
        DrainSlot(index);
    }
}

void CLogBuffers::DrainSlot(int index)
{
    Slot& slot = mSlots[index];
    if (!slot.inUse.load(std::memory_order_acquire))
    {
        return;
    }
    const std::int64_t write = slot.writePosition.load(std::memory_order_acquire);
    const std::int64_t read = slot.readPosition.load();
    // A negative difference means the writer wrapped past the end of the ring.
    const auto difference = static_cast<std::int32_t>(write - read);
    if (difference == 0)
    {
        return;
    }
    char* const ring = mStorage.get() + index * kRingSize;
    char* const scratch = mStorage.get() + kScratchOffset;
    std::memset(scratch, 0, kRingSize);
    std::int64_t copied = 0;
    if (difference > 0)
    {
        copied = write - read;
        std::memcpy(scratch, ring + read, copied);
    }
    else
    {
        // Wrapped example: with read at 9990 and write at 20, the 10 tail bytes are copied, then
        // 20 from the start, 30 in all.
        const std::int64_t tail = kRingSize - read;
        std::memcpy(scratch, ring + read, tail);
        std::memcpy(scratch + tail, ring, write);
        copied = tail + write;
    }
    // The read position catches up to the write position loaded above; bytes appended since then
    // wait for the next pass.
    slot.readPosition.exchange(write);
    // A full ring leaves no room for the terminator; the copy length bounds
    // the output anyway.
    if (copied < kRingSize)
    {
        scratch[copied] = '\0';
    }
    std::cout.write(scratch, copied);
    std::cout.flush();
}

int CLogBuffers::ClaimSlot()
{
    for (int index = 0; index < kSlotCount; ++index)
    {
        bool expected = false;
        // The compare-exchange lets claimers race without a lock, and each ring goes to exactly
        // one of them.
        if (mSlots[index].inUse.compare_exchange_strong(expected, true))
        {
            return index;
        }
    }
    return -1;
}

void CLogBuffers::Append(int slot, const char* data, std::size_t length)
{
    if (slot < 0 || slot >= kSlotCount)
    {
        return;
    }
    char* const ring = mStorage.get() + slot * kRingSize;
    std::int64_t write = mSlots[slot].writePosition.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < length; ++i)
    {
        ring[write] = data[i];
        // Example: from write position 9998, three bytes go to 9998, 9999 and 0, and the position
        // ends at 1.
        write = (write + 1) % kRingSize;
    }
    // This release store pairs with the worker's acquire load, so the written bytes are visible
    // before the new position.
    mSlots[slot].writePosition.store(write, std::memory_order_release);
}

void CLogBuffers::ReleaseSlot(int slot)
{
    if (slot >= 0 && slot < kSlotCount)
    {
        mSlots[slot].inUse.store(false, std::memory_order_release);
    }
}
