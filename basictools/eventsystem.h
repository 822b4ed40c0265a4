#pragma once

#include <set>

namespace Kestrova
{

// Receives events of type T from the EventSource<T> it registered with.
template <typename T> class IEventListener
{
public:
    virtual ~IEventListener() = default;
    virtual void notify(const T& event) = 0;
};

// Publishes events of type T synchronously to its listeners, which it does not
// own. Delivery follows ascending listener addresses, so the order does not
// depend on the order of registration.
template <typename T> class EventSource
{
public:
    virtual ~EventSource() = default;

    // Registering the same listener twice has no further effect.
    void AddListener(IEventListener<T>* listener) { mListeners.insert(listener); }

    void RemoveListener(IEventListener<T>* listener) { mListeners.erase(listener); }

    // Listeners must not add or remove listeners of this source from notify.
    void NotifyListeners(const T& event)
    {
        for (IEventListener<T>* listener : mListeners)
        {
            if (listener != nullptr)
            {
                listener->notify(event);
            }
        }
    }

private:
    std::set<IEventListener<T>*> mListeners;
};

} // namespace Kestrova
