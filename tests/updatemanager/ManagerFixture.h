#pragma once

// Shared by the update manager's tests: a real manager against the in-process
// HTTP server, a listener that records every event, and the product answers.

#include "updatemanager/src/UpdateManager.h"
#include "updatemanager/src/resources/ProductResources.h"

#include "tests/support/LogLines.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Kestrova::Test
{

using UpdateManager::DownloadProgressEvent;
using UpdateManager::InstallFinishedEvent;
using UpdateManager::ProductChangedEvent;
using UpdateManager::ProductKey;
using UpdateManager::ProductListChangedEvent;

// Records the manager's events as short texts, in the order they came:
// "list", "changed SKU/type", "done SKU/type 100", "finished SKU/type true".
// Progress events that are not done go to progress only.
class EventRecorder : public IEventListener<ProductListChangedEvent>,
                      public IEventListener<ProductChangedEvent>,
                      public IEventListener<DownloadProgressEvent>,
                      public IEventListener<InstallFinishedEvent>
{
public:
    void Attach(UpdateManager::UpdateManager& manager)
    {
        manager.AddListener(static_cast<IEventListener<ProductListChangedEvent>*>(this));
        manager.AddListener(static_cast<IEventListener<ProductChangedEvent>*>(this));
        manager.AddListener(static_cast<IEventListener<DownloadProgressEvent>*>(this));
        manager.AddListener(static_cast<IEventListener<InstallFinishedEvent>*>(this));
    }

    void notify(const ProductListChangedEvent&) override { events.push_back("list"); }
    void notify(const ProductChangedEvent& event) override
    {
        events.push_back("changed " + event.sku + "/" + event.type);
    }
    void notify(const DownloadProgressEvent& event) override
    {
        progress.push_back(event);
        if (event.done)
        {
            std::ostringstream text;
            text << "done " << event.sku << "/" << event.type << " " << event.progress;
            events.push_back(text.str());
        }
    }
    void notify(const InstallFinishedEvent& event) override
    {
        events.push_back("finished " + event.sku + "/" + event.type + " " +
                         (event.success ? "true" : "false"));
    }

    void Clear()
    {
        events.clear();
        progress.clear();
    }

    std::vector<std::string> events;
    std::vector<DownloadProgressEvent> progress;
};

inline std::string Md5(const std::string& bytes)
{
    Poco::MD5Engine engine;
    engine.update(bytes);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

// Bytes that differ from offset to offset, so a misplaced resume shows.
inline std::string Payload(std::size_t size, unsigned seed = 7)
{
    std::string bytes(size, '\0');
    unsigned value = seed;
    for (auto& byte : bytes)
    {
        value = value * 1103515245u + 12345u;
        byte = static_cast<char>(value >> 16);
    }
    return bytes;
}

inline std::string ReadFile(const boost::filesystem::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The update_manager lines among captured output, messages only.
inline std::vector<std::string> ManagerLines(const std::string& captured)
{
    std::vector<std::string> lines;
    for (const auto& record : ParseLogRecords(captured))
    {
        if (record.category == "update_manager")
        {
            lines.push_back(record.level + " " + record.message);
        }
    }
    return lines;
}

struct ProductAnswer
{
    std::string sku = "ABC";
    std::string name = "Synth";
    std::string version = "1.2.0";
    std::string permalink;
    std::uint64_t size = 0;
    std::string checksum;
    std::string maxOs;
};

inline std::string ResourcesJson(const ProductAnswer& answer)
{
    std::string entry =
        R"({"product_sku": ")" + answer.sku + R"(", "name": ")" + answer.name +
        R"(", "permalink": ")" + answer.permalink + R"(", "version": ")" + answer.version +
        R"(", "resources_site_link": "http://example.com/synth", "size": ")" +
        std::to_string(answer.size) + R"(", "checksum": ")" + answer.checksum + R"(")";
    if (!answer.maxOs.empty())
    {
        entry += R"(, "platform_max_version": ")" + answer.maxOs + R"(")";
    }
    return R"({"total": 1, "resources": [)" + entry + "}]}";
}

inline std::string ResourcesPath(const std::string& sku, const std::string& type = "soft")
{
    return UpdateManager::ProductResources::CreatePath(sku, type, "mac", "latest");
}

class ManagerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Held answers go on, so no download keeps the manager waiting; the
        // manager's connections are closed before the server stops.
        server.ReleaseHeld();
        manager.reset();
        server.Stop();
    }

    std::string Downloads() const { return (temp.Path() / "Downloads").string() + "/"; }
    boost::filesystem::path DownloadFile(const std::string& name) const
    {
        return boost::filesystem::path(Downloads()) / name;
    }

    UpdateManager::UpdateManager& MakeManager(const std::string& definitionFile = "")
    {
        manager = std::make_unique<UpdateManager::UpdateManager>(
            definitionFile, server.HostPort(), UpdateManager::UpdateManager::kNativePlatform);
        boost::filesystem::create_directories(Downloads());
        manager->SetDownloadDirectory(Downloads());
        recorder.Attach(*manager);
        return *manager;
    }

    // Every answer closes its connection, so no idle keep-alive connection is
    // left for the server's stop to abort: POCO's own bookkeeping for that
    // case is invisible to the thread sanitizer and reported as a race.
    void Serve(const std::string& path, HttpRoute route)
    {
        route.headers.emplace_back("Connection", "close");
        server.Route(path, std::move(route));
    }

    // Serves the answer for sku and the installer bytes under /files/<name>.
    ProductAnswer ServeProduct(const std::string& sku, const std::string& fileName,
                               const std::string& bytes, const std::string& version = "1.2.0")
    {
        ProductAnswer answer;
        answer.sku = sku;
        answer.version = version;
        answer.permalink = server.Url("/files/" + fileName);
        answer.size = bytes.size();
        answer.checksum = Md5(bytes);
        Serve(ResourcesPath(sku), HttpRoute::Json(ResourcesJson(answer)));
        Serve("/files/" + fileName, HttpRoute::Bytes(bytes));
        return answer;
    }

    const UpdateManager::ProductModel& Product(const std::string& sku = "ABC")
    {
        return manager->GetProduct(sku, "soft");
    }
    UpdateManager::UpdateStatus Status(const std::string& sku = "ABC")
    {
        return Product(sku).installer.GetStatus();
    }

    // Runs passes the way the updater's timer does until done() holds; false
    // when the bound passed first.
    template <typename Pass, typename Done>
    bool PassUntil(Pass pass, Done done, std::chrono::seconds bound = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;)
        {
            pass();
            if (done())
            {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline)
            {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // State passes until the product has left "download in progress".
    bool PassUntilDownloadEnds(const std::string& sku = "ABC")
    {
        return PassUntil([this] { manager->ProcessState(); },
                         [&] { return Status(sku) != UpdateManager::kDownloadInProgress; });
    }

    TempDir temp;
    TestHttpServer server;
    EventRecorder recorder;
    std::unique_ptr<UpdateManager::UpdateManager> manager;
};

} // namespace Kestrova::Test
