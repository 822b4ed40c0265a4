#pragma once

#include <atomic>
#include <memory>
#include <mutex>

// One lazily created, process-wide instance of T. The fast path is a single
// acquire load; creation and destruction are serialised by the mutex so a
// thread that sees the instance also sees it fully constructed.
template <typename T> class CSingleton
{
public:
    static T* getInstance()
    {
        T* instance = m_pSingleton.load(std::memory_order_acquire);
        if (instance != nullptr)
        {
            return instance;
        }
        std::lock_guard<std::mutex> lock(mMutex);
        instance = m_pSingleton.load(std::memory_order_relaxed);
        if (instance == nullptr)
        {
            auto created = std::make_unique<T>();
            instance = created.release();
            m_pSingleton.store(instance, std::memory_order_release);
        }
        return instance;
    }

    static void destroyInstance()
    {
        getInstance();
        std::lock_guard<std::mutex> lock(mMutex);
        std::unique_ptr<T> doomed(m_pSingleton.exchange(nullptr, std::memory_order_acq_rel));
        doomed.reset();
    }

private:
    // Deletes whatever instance is left when the process exits.
    struct Owner
    {
        ~Owner() { delete m_pSingleton.exchange(nullptr); }
    };

    static inline std::atomic<T*> m_pSingleton{nullptr};
    static inline std::mutex mMutex;
    static inline Owner sOwner;
};
