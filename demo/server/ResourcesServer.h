#pragma once

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/support/TestHttpServer.h"

namespace Kestrova::Demo
{

// What the server offers: the latest version of one product and its
// installer image.
struct ServedProduct
{
    std::string sku;
    std::string name = "Demo Product";
    std::string version = "2.0";
    boost::filesystem::path image;
    // When positive, every transfer of the image stops halfway for this long,
    // so that a demo shows the download under way.
    std::chrono::milliseconds halfwayPause{0};
};

// A resources server on 127.0.0.1 with an ephemeral port that answers the
// product's latest-version request and serves the image, with range
// requests, at the URL the answer names.
class ResourcesServer
{
public:
    // False, with the reason in error, when the product cannot be served.
    static bool IsServable(const ServedProduct& product, std::string& error);

    explicit ResourcesServer(const ServedProduct& product);
    ~ResourcesServer();
    ResourcesServer(const ResourcesServer&) = delete;
    ResourcesServer& operator=(const ResourcesServer&) = delete;

    std::uint16_t Port() const { return mServer.Port(); }
    void Stop();

    // The path the updater asks for the product's latest version.
    static std::string DescriptionPath(const std::string& sku);
    // The answer: envelope and product entry. The OS range admits the
    // running system.
    static std::string DescriptionJson(const ServedProduct& product, const std::string& imageUrl,
                                       std::uint64_t size, const std::string& checksum);

private:
    void ReleaseHeldTransfers(std::chrono::milliseconds pause);

    Test::TestHttpServer mServer;
    std::atomic<bool> mStopping{false};
    std::thread mReleaser;
};

} // namespace Kestrova::Demo
