// Cost of one ProcessState pass over 1000 registered products, idle and
// while every product downloads. The updater runs a pass every 50 ms; the
// target is under 100 µs per pass.

#include "updatemanager/src/UpdateManager.h"
#include "updatemanager/src/resources/ProductResources.h"

#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

#include <Poco/Net/ServerSocket.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace
{

using Kestrova::Test::HttpRoute;
using Kestrova::Test::TempDir;
using Kestrova::Test::TestHttpServer;
using Kestrova::UpdateManager::ProductKey;
using Kestrova::UpdateManager::ProductResources;
using Manager = Kestrova::UpdateManager::UpdateManager;

constexpr int kProducts = 1000;

std::string Sku(int index)
{
    char text[16];
    std::snprintf(text, sizeof text, "P%04d", index);
    return text;
}

// 1000 products at "update needed". Their installers lie behind a socket
// that listens but never accepts: a launched download connects and then
// waits for an answer (up to the client's 10 s time-out), so its worker
// stays Downloading while the passes are measured.
class Registry
{
public:
    Registry() : hole(Poco::Net::SocketAddress("127.0.0.1", 0), 2 * kProducts)
    {
        const std::string holeHost = "http://127.0.0.1:" + std::to_string(hole.address().port());
        for (int i = 0; i < kProducts; ++i)
        {
            const std::string sku = Sku(i);
            server.Route(ProductResources::CreatePath(sku, "soft", "mac", "latest"),
                         HttpRoute::Json(R"({"total": 1, "resources": [{"product_sku": ")" + sku +
                                         R"(", "name": "Product", "permalink": ")" + holeHost +
                                         "/files/" + sku +
                                         R"(.dmg", "version": "2.0", )"
                                         R"("resources_site_link": "http://example.com", )"
                                         R"("size": "1000000", "checksum": "00"}]})"));
        }
        manager = std::make_unique<Manager>("", server.HostPort(), Manager::kNativePlatform);
        manager->SetDownloadDirectory((temp.Path() / "Downloads").string());
        for (int i = 0; i < kProducts; ++i)
        {
            manager->AddProduct(Sku(i), "soft", "0.0");
        }
    }

    ~Registry()
    {
        // Closing the socket fails every waiting transfer at once.
        hole.close();
        manager.reset();
    }

    // Launches every download once and waits until every worker is
    // transferring.
    bool StartDownloads()
    {
        if (started)
        {
            return true;
        }
        started = true;
        for (int i = 0; i < kProducts; ++i)
        {
            manager->LaunchDownload(ProductKey(Sku(i), "soft"), false);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (int i = 0; i < kProducts; ++i)
        {
            while (!manager->IsDownloading(ProductKey(Sku(i), "soft")))
            {
                if (std::chrono::steady_clock::now() > deadline)
                {
                    return false;
                }
                std::this_thread::yield();
            }
        }
        return true;
    }

    TempDir temp;
    TestHttpServer server;
    Poco::Net::ServerSocket hole;
    std::unique_ptr<Manager> manager;
    bool started = false;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Registry registry;

    benchmark::RegisterBenchmark("ProcessState/idle/1000",
                                 [&](benchmark::State& state)
                                 {
                                     for (auto _ : state)
                                     {
                                         registry.manager->ProcessState();
                                     }
                                 })
        ->Unit(benchmark::kMicrosecond);

    benchmark::RegisterBenchmark("ProcessState/downloading/1000",
                                 [&](benchmark::State& state)
                                 {
                                     if (!registry.StartDownloads())
                                     {
                                         state.SkipWithError("the downloads did not start");
                                         return;
                                     }
                                     for (auto _ : state)
                                     {
                                         registry.manager->ProcessState();
                                     }
                                 })
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(1.0);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
