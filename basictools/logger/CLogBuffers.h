#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

// Deferred log rings drained to standard output by a worker thread every
// 200 ms. Nothing in the updater writes to them today; the small writer API
// exists so that a deferred writer can be added without touching the drain.
class CLogBuffers
{
public:
    static constexpr int kSlotCount = 20;
    static constexpr std::int64_t kRingSize = 10000;
    static constexpr std::size_t kStorageSize = kSlotCount * kRingSize + kRingSize;

    CLogBuffers();
    ~CLogBuffers();
    CLogBuffers(const CLogBuffers&) = delete;
    CLogBuffers& operator=(const CLogBuffers&) = delete;

    void StartWorkingThread();
    void StopWorkingThread();

    // Deferred writer: claims a free ring (-1 when all are taken), appends
    // bytes modulo the ring size and publishes the new write position.
    int ClaimSlot();
    void Append(int slot, const char* data, std::size_t length);
    void ReleaseSlot(int slot);

private:
    struct Slot
    {
        std::atomic<bool> inUse{false};
        std::atomic<std::int64_t> readPosition{0};
        std::atomic<std::int64_t> writePosition{0};
    };

    void Work();
    void DrainPass();
    void DrainSlot(int index);
    void SleepBetweenPasses();

    std::string mModulePath;
    std::mutex mMutex;
    std::atomic<bool> mStopRequested{true};
    std::future<void> mWorker;
    std::unique_ptr<char[]> mStorage;
    Slot mSlots[kSlotCount];

    // Lets a stop cut the 200 ms pause short; the worker never takes mMutex.
    std::mutex mSleepMutex;
    std::condition_variable mSleepSignal;
};
