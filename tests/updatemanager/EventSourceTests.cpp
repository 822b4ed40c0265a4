/*
 * Checks the event source's delivery rules with a recorder that logs, into a shared journal, which
 * listener base was called and with what sku. The order test registers the same four listeners in
 * three different orders and expects delivery sorted by listener address every time. The next test
 * feeds a duplicate, a null pointer and the removal of a listener that was never added. The third
 * sends two event types to one object that listens for both, and the last checks that events are
 * plain copyable values with default fields.
 */
#include "basictools/eventsystem.h"
#include "updatemanager/src/UpdateManagerEvent.h"
#include "updatemanager/src/UpdateStatus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace
{

using Kestrova::EventSource;
using Kestrova::IEventListener;
using namespace Kestrova::UpdateManager;

// Records which listener received which event, in delivery order.
struct Journal
{
    std::vector<const void*> listeners;
    std::vector<std::string> skus;
};

class Recorder : public IEventListener<ProductChangedEvent>,
                 public IEventListener<InstallFinishedEvent>
{
public:
    Journal* journal = nullptr;

    void notify(const ProductChangedEvent& event) override
    {
        // The cast stores the ProductChangedEvent base pointer, which is the same kind of pointer
        // the order test registers and sorts, so the two lists can be compared directly.
        journal->listeners.push_back(static_cast<IEventListener<ProductChangedEvent>*>(this));
        journal->skus.push_back(event.sku);
    }
    void notify(const InstallFinishedEvent& event) override
    {
        journal->skus.push_back(event.sku + (event.success ? ":ok" : ":failed"));
    }
};

TEST(EventSource, DeliversInAscendingAddressOrderWhateverTheRegistrationOrder)
{
    Journal journal;
    std::array<Recorder, 4> recorders;
    std::vector<IEventListener<ProductChangedEvent>*> listeners;
    for (auto& recorder : recorders)
    {
        recorder.journal = &journal;
        listeners.push_back(&recorder);
    }
    // Sorting the raw base pointers gives the expected delivery order. That order comes from where
    // the array elements sit in memory, not from the indices used for registration.
    std::sort(listeners.begin(), listeners.end());
    const std::vector<const void*> ascending(listeners.begin(), listeners.end());

    const std::vector<std::vector<int>> registrationOrders = {
        {3, 1, 0, 2}, {0, 1, 2, 3}, {3, 2, 1, 0}};
    for (const auto& order : registrationOrders)
    {
        EventSource<ProductChangedEvent> source;
        for (int index : order)
        {
            source.AddListener(listeners[static_cast<std::size_t>(index)]);
        }
        // The journal is reset after registration and before each notification, so each
        // registration order is judged only on its own four deliveries.
        journal = {};
        source.NotifyListeners({"ABC", ProductType::kSoft});
        EXPECT_EQ(journal.listeners, ascending);
        EXPECT_EQ(journal.skus, std::vector<std::string>(4, "ABC"));
    }
}

TEST(EventSource, DuplicatesNullAndUnknownRemovalsAreHarmless)
{
    Journal journal;
    Recorder recorder;
    recorder.journal = &journal;
    EventSource<ProductChangedEvent> source;
    // Notifying with no listeners must not fail, and nothing reaches the journal.
    source.NotifyListeners({"nobody", "soft"});

    Recorder stranger;
    source.RemoveListener(&stranger);
    source.AddListener(&recorder);
    // Neither the second add nor the null add may cause an extra delivery: the next notification
    // leaves exactly one ABC entry.
    source.AddListener(&recorder);
    source.AddListener(nullptr);
    source.NotifyListeners({"ABC", "soft"});
    EXPECT_EQ(journal.skus, std::vector<std::string>{"ABC"});

    source.RemoveListener(&recorder);
    source.NotifyListeners({"DEF", "soft"});
    EXPECT_EQ(journal.skus, std::vector<std::string>{"ABC"});
}

TEST(EventSource, OneListenerServesSeveralEventTypes)
{
    Journal journal;
    Recorder recorder;
    recorder.journal = &journal;
    EventSource<ProductChangedEvent> changes;
    EventSource<InstallFinishedEvent> installs;
    changes.AddListener(&recorder);
    installs.AddListener(&recorder);
    // The install event is sent first, so its sku with the ":ok" suffix leads the journal, ahead
    // of DEF.
    installs.NotifyListeners({"ABC", "soft", true});
    changes.NotifyListeners({"DEF", "soft"});
    EXPECT_EQ(journal.skus, (std::vector<std::string>{"ABC:ok", "DEF"}));
}

TEST(Events, AreValueTypesWithTheirFields)
{
    const DownloadProgressEvent progress{"ABC", "soft", 100.0, true};
    const DownloadProgressEvent copy = progress;
    EXPECT_EQ(copy.sku, "ABC");
    EXPECT_EQ(copy.type, "soft");
    EXPECT_EQ(copy.progress, 100.0);
    EXPECT_TRUE(copy.done);
    // When the event is value-initialised, success reads false.
    const InstallFinishedEvent finished{};
    EXPECT_FALSE(finished.success);
    [[maybe_unused]] const ProductListChangedEvent listChanged;
}

} // namespace
