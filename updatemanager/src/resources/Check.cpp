/*
 * Measures a downloaded file. ComputeSize reads its length through boost::filesystem and reports
 * any error as 0. ComputeChecksum streams the file in 8192-byte chunks through an MD5
 * DigestOutputStream and hex-encodes the digest, turning any exception into an empty string.
 */
#include "updatemanager/src/resources/Check.h"

#include <Poco/Crypto/DigestEngine.h>
#include <Poco/DigestStream.h>
#include <boost/filesystem/operations.hpp>

#include <array>
#include <cstdio>
#include <exception>
#include <memory>

namespace Kestrova::UpdateManager::Check
{

namespace
{

constexpr std::size_t kChunkSize = 8192;

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Feeds the whole file through the digest stream; a file that cannot be
// opened contributes no bytes.
void DigestFile(const boost::filesystem::path& path, Poco::DigestOutputStream& digest)
{
    // A file that exists but cannot be opened still gets the hex digest of zero bytes, not an
    // empty string.
    const FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file)
    {
        return;
    }
    std::array<char, kChunkSize> buffer;
    for (;;)
    {
        const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (read > 0)
        {
            digest.write(buffer.data(), static_cast<std::streamsize>(read));
        }
        // A short read means end of file or a read error, and a failed digest stream also ends the
        // loop. For example, a 20000-byte file reads 8192, then 8192, then 3616 bytes and stops.
        if (read < buffer.size() || !digest)
        {
            break;
        }
    }
}

} // namespace

std::int64_t ComputeSize(boost::filesystem::path path)
{
    boost::system::error_code error;
    const auto size = boost::filesystem::file_size(path, error);
    // file_size fails on a directory as well, so directories also come out as 0.
    return error ? 0 : static_cast<std::int64_t>(size);
}

std::string ComputeChecksum(boost::filesystem::path path)
{
    try
    {
        boost::system::error_code error;
        if (!boost::filesystem::exists(path, error) || error)
        {
            return {};
        }
        // OpenSSL's MD5 behind POCO's digest interface: measurably faster than
        // Poco::MD5Engine on large installers.
        Poco::Crypto::DigestEngine engine("MD5");
        Poco::DigestOutputStream digest(engine);
        DigestFile(path, digest);
        digest.flush();
        return Poco::DigestEngine::digestToHex(engine.digest());
    }
    catch (const std::exception&)
    {
        return {};
    }
}

} // namespace Kestrova::UpdateManager::Check
