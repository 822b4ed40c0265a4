#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace Kestrova::UpdateManager
{

// Thread-safe first-in, first-out queue. The mutex is held only inside these
// operations, never while a consumer works on an element it took.
template <typename T> class SharedQueue
{
public:
    void Push(T item)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mItems.push_back(std::move(item));
        mCondition.notify_one();
    }

    // Blocks until an element is there, then moves the oldest one out.
    void WaitAndPop(T& item)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mCondition.wait(lock, [this] { return !mItems.empty(); });
        item = std::move(mItems.front());
        mItems.pop_front();
    }

    bool IsEmpty() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mItems.empty();
    }

    // Discards the oldest element; does nothing on an empty queue.
    void PopFront()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mItems.empty())
        {
            mItems.pop_front();
        }
    }

private:
    std::deque<T> mItems;
    mutable std::mutex mMutex;
    std::condition_variable mCondition;
};

} // namespace Kestrova::UpdateManager
