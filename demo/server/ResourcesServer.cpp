/*
 * Serves one product for the demo. The constructor finds the image's size and MD5, builds the
 * latest-version JSON answer that names the image's URL on the same server, and routes both the
 * answer and the image on a Test::TestHttpServer. IsServable is meant to be checked first; it
 * rejects a missing image, and any SKU or image file name with characters other than letters,
 * digits, '.', '-' or '_'. With a halfway pause, each image transfer is held at half the file, and
 * a releaser thread lets held transfers go on after the pause. Stop sets mStopping, joins that
 * thread and then stops the server; the destructor calls Stop.
 */
#include "demo/server/ResourcesServer.h"

#include "platform/IOsVersion.h"

#include <Poco/DigestEngine.h>
#include <Poco/DigestStream.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/MD5Engine.h>
#include <Poco/StreamCopier.h>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <sstream>

namespace Kestrova::Demo
{

namespace
{

namespace fs = boost::filesystem;

// Closing the digest stream flushes its buffered bytes into the engine before digest() is read;
// without it the file's tail could be left out. digestToHex gives lowercase hex.
std::string Md5Of(const fs::path& file)
{
    Poco::MD5Engine engine;
    Poco::DigestOutputStream digest(engine);
    std::ifstream in(file.string(), std::ios::binary);
    Poco::StreamCopier::copyStream(in, digest);
    digest.close();
    return Poco::DigestEngine::digestToHex(engine.digest());
}

// The name becomes the last segment of a URL and the updater's download file
// name, so it is kept to characters that need no escaping anywhere.
bool IsPlainFileName(const std::string& name)
{
    // "." and ".." contain only allowed characters, but as a path or URL segment they name a
    // directory, not a file.
    if (name.empty() || name == "." || name == "..")
    {
        return false;
    }
    for (const char c : name)
    {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!plain)
        {
            return false;
        }
    }
    return true;
}

bool IsPlainSku(const std::string& sku)
{
    return sku != "." && sku != ".." && IsPlainFileName(sku);
}

} // namespace

bool ResourcesServer::IsServable(const ServedProduct& product, std::string& error)
{
    boost::system::error_code code;
    // Passing an error_code makes is_regular_file report a missing or unreadable path as false
    // instead of throwing.
    if (!IsPlainSku(product.sku))
    {
        error = "the SKU must be letters, digits, '.', '-' or '_': " + product.sku;
        return false;
    }
    if (!fs::is_regular_file(product.image, code))
    {
        error = "no such image file: " + product.image.string();
        return false;
    }
    // Only the file name is checked because only it appears in the URL; the folder part may hold
    // any characters.
    if (!IsPlainFileName(product.image.filename().string()))
    {
        error = "the image's file name must be letters, digits, '.', '-' or '_': " +
                product.image.filename().string();
        return false;
    }
    return true;
}

ResourcesServer::ResourcesServer(const ServedProduct& product)
{
    const std::string filePath = "/files/" + product.image.filename().string();
    // mServer.Url is usable here because the member server exists before the body runs. file_size
    // without an error_code throws on failure, and Md5Of reads the whole image once.
    const std::string json = DescriptionJson(product, mServer.Url(filePath),
                                             fs::file_size(product.image), Md5Of(product.image));
    mServer.Route(DescriptionPath(product.sku), Test::HttpRoute::Json(json));
    Test::HttpRoute image = Test::HttpRoute::File(product.image);
    if (product.halfwayPause.count() > 0)
    {
        // Integer division: a 10,000,001-byte image is held after 5,000,000 bytes.
        image.holdAfter = static_cast<std::int64_t>(fs::file_size(product.image) / 2);
        // The thread exists only with a pause, so Stop's joinable check skips the join otherwise;
        // it captures this and must be joined before the members go away, which the destructor's
        // Stop ensures.
        mReleaser =
            std::thread([this, pause = product.halfwayPause] { ReleaseHeldTransfers(pause); });
    }
    mServer.Route(filePath, image);
}

ResourcesServer::~ResourcesServer()
{
    Stop();
}

void ResourcesServer::Stop()
{
    // Set before the join so the releaser sees it within one wait: at most about 1 s in
    // WaitUntilHeld or 50 ms in its sleep.
    mStopping = true;
    if (mReleaser.joinable())
    {
        mReleaser.join();
    }
    mServer.Stop();
}

// Lets each held transfer go on after the pause; checks for the stop at least
// once a second.
void ResourcesServer::ReleaseHeldTransfers(std::chrono::milliseconds pause)
{
    std::size_t released = 0;
    while (!mStopping)
    {
        // Waits for one more held transfer than were released last time; e.g. with released 0 it
        // waits for the first. A timeout loops back to recheck mStopping.
        if (!mServer.WaitUntilHeld(released + 1, std::chrono::seconds(1)))
        {
            continue;
        }
        const auto until = std::chrono::steady_clock::now() + pause;
        while (!mStopping && std::chrono::steady_clock::now() < until)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The count is read before releasing, so if two transfers are held now, the next wait is
        // for a third.
        released = mServer.HeldCount();
        mServer.ReleaseHeld();
    }
}

std::string ResourcesServer::DescriptionPath(const std::string& sku)
{
    return "/api/resources/soft/" + sku + "/mac/latest";
}

std::string ResourcesServer::DescriptionJson(const ServedProduct& product,
                                             const std::string& imageUrl, std::uint64_t size,
                                             const std::string& checksum)
{
    // Minimum is "major.minor" and maximum "major.minor.patch" of the running system, e.g. 14.2.1
    // gives "14.2" and "14.2.1", so the running system lies inside the range.
    const Platform::OsVersionNumbers os = Platform::SystemOsVersion().Numbers();
    const std::string minimum = std::to_string(os.major) + "." + std::to_string(os.minor);
    const std::string maximum = minimum + "." + std::to_string(os.patch);

    Poco::JSON::Object::Ptr entry = new Poco::JSON::Object;
    entry->set("product_sku", product.sku);
    entry->set("name", product.name);
    entry->set("version", product.version);
    entry->set("permalink", imageUrl);
    entry->set("resources_site_link", "http://kestrova.example/products/" + product.sku);
    entry->set("platform_min_version", minimum);
    entry->set("platform_max_version", maximum);
    // Size and checksum are sent as JSON strings, not numbers.
    entry->set("size", std::to_string(size));
    entry->set("checksum", checksum);

    Poco::JSON::Array::Ptr resources = new Poco::JSON::Array;
    resources->add(entry);
    Poco::JSON::Object envelope;
    envelope.set("total", 1);
    envelope.set("resources", resources);
    std::ostringstream out;
    envelope.stringify(out);
    return out.str();
}

} // namespace Kestrova::Demo
