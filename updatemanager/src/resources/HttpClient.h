#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace Poco
{
class URI;
namespace Net
{
class HTTPClientSession;
}
} // namespace Poco

namespace Kestrova::UpdateManager
{

// Outcome of one request; the numeric values are compared elsewhere.
enum class HttpResult : int
{
    None = 0,
    Complete = 1,
    Failed = 3,
    Incomplete = 4,
    ConnectionError = 5
};

// The URL with any user-info ("user:password@") taken out, for log lines.
// Works on the text as written, so also on URLs that do not parse.
std::string UrlWithoutUserInfo(const std::string& url);

// One HTTP GET at a time over a persistent session, optionally resumed from a
// byte offset, with the body handed out in chunks of at most 8192 bytes.
// Driven by one thread; progress, position and lengths may be read from any.
class HttpClient
{
public:
    static constexpr std::size_t kChunkSize = 8192;

    HttpClient();
    virtual ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpClient& StartingAt(std::int64_t offset);
    // Sends the GET and reads the response header; never throws.
    HttpClient& Setup(const std::string& url);

    bool HasSetupSucceeded() const { return mSetupSucceeded; }
    bool HasBytesToRead();
    long Read(std::ostream& output);

    double GetProgress() const { return mProgress; }
    long GetPosition() const { return static_cast<long>(mPosition.load()); }
    // Start offset + content length; -1 while the length of the resource is unknown.
    long GetTotalLenght() const;
    HttpResult GetResult() const { return mResult; }
    // Status code of the last response; 0 when none was received.
    int GetStatus() const { return mStatus; }

    // "https://" URLs are verified against the certificates of this PEM file
    // instead of the system's trusted ones. An empty path restores the system's.
    void SetTrustedCertificates(const std::string& pemFile);

private:
    void PointSessionAt(const Poco::URI& uri);
    // Logs the failed exchange and closes the connection.
    void ConnectionFailed(const std::string& url, const std::string& reason);
    void ProcessStatus(int status, const std::string& contentRange);
    void UpdateProgress();
    void FinishBrokenTransfer();

    std::unique_ptr<Poco::Net::HTTPClientSession> mSession;
    std::istream* mResponseStream = nullptr;
    std::array<char, kChunkSize> mBuffer{};
    std::int64_t mBytesRead = 0;
    std::atomic<double> mProgress{0.0};
    std::atomic<std::int64_t> mPosition{0};
    HttpResult mResult = HttpResult::None;
    bool mSetupSucceeded = false;
    int mStatus = 0;
    std::atomic<std::int64_t> mContentLength{0};
    std::atomic<std::int64_t> mStartOffset{0};

    bool mSecureSession = false;
    std::string mTrustedCertificates;
};

} // namespace Kestrova::UpdateManager
