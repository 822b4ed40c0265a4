#pragma once

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Poco
{
class ThreadPool;
namespace Net
{
class HTTPServer;
class HTTPServerRequest;
class HTTPServerResponse;
} // namespace Net
} // namespace Poco

namespace Kestrova::Test
{

// What the server answers on one path. A 200 route serves its body (or file)
// with real single-range support ("Range: bytes=N-" and "bytes=N-M"): 206 with
// "Content-Range: bytes N-M/size", or 416 with "Content-Range: bytes */size"
// when N lies at or past the end. Any other status is sent as it is, with the
// body and the extra headers, and no range handling.
struct HttpRoute
{
    int status = 200;
    std::string body;
    // When set, the file's bytes are served instead of body, read in chunks.
    boost::filesystem::path file;
    std::string contentType = "application/octet-stream";
    // Extra response headers, e.g. {"Location", ...} or {"Content-Range", ...}.
    std::vector<std::pair<std::string, std::string>> headers;

    // Fault injections.
    // False: ignore "Range" and answer 200 with the whole body.
    bool honourRange = true;
    // False: no Content-Length; the body ends when the server closes the connection.
    bool sendContentLength = true;
    // When >= 0: close the connection after this many body bytes.
    std::int64_t dropAfter = -1;
    // When >= 0: after this many body bytes, wait for the next ReleaseHeld() (bounded).
    std::int64_t holdAfter = -1;
    // Wait for the next ReleaseHeld() (bounded) before sending anything.
    bool holdBeforeAnswer = false;
    // Wait this long before answering (cut short by Stop()).
    std::chrono::milliseconds delay{0};
    // Read the request, then answer nothing until the server stops (bounded).
    bool neverAnswer = false;
    // When user is not empty, only these Basic credentials get the body; others get 401.
    std::string user;
    std::string password;

    static HttpRoute Bytes(std::string bytes);
    static HttpRoute File(const boost::filesystem::path& path);
    static HttpRoute Json(std::string json);
    // Any status with an optional body, e.g. 302, 404 or 500.
    static HttpRoute Status(int status, std::string body = {});
    // 416 with the given "Content-Range" value.
    static HttpRoute RangeNotSatisfiable(const std::string& contentRange);
};

// One request as the server received it.
struct RecordedRequest
{
    std::string method;
    // Path and query as sent on the request line.
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    // Client address and port; equal peers mean one reused connection.
    std::string peer;

    bool HasHeader(const std::string& name) const;
    // The first value of the header (names compare without regard to case), or "".
    std::string Header(const std::string& name) const;
};

// Certificate and key (PEM files) for serving HTTPS.
struct TlsIdentity
{
    boost::filesystem::path certificateFile;
    boost::filesystem::path privateKeyFile;
};

// An HTTP(S) server for tests, running in-process on 127.0.0.1 with an
// ephemeral port from construction until Stop() or destruction. Routes are
// matched on the request's path without its query; unknown paths get 404.
// Free of any test framework, so small tool programs can use it too.
class TestHttpServer
{
public:
    // Upper bound of every wait a route can ask for (hold, delay, never answer).
    static constexpr std::chrono::seconds kMaxWait{120};

    TestHttpServer();
    explicit TestHttpServer(const TlsIdentity& identity);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // A port on 127.0.0.1 that nothing listened on a moment ago: connecting
    // to it is refused.
    static std::uint16_t UnusedPort();

    // Ends open connections and held answers, and waits for every handler.
    void Stop();

    std::uint16_t Port() const { return mPort; }
    // "127.0.0.1:port", the form of the server constants (no scheme).
    std::string HostPort() const;
    // Scheme, host and port followed by target, e.g. Url("/a?b=1").
    std::string Url(const std::string& target) const;

    void Route(const std::string& path, HttpRoute route);

    std::vector<RecordedRequest> Requests() const;
    std::size_t RequestCount() const;
    void ClearRequests();

    // Number of answers that have reached their hold point so far.
    std::size_t HeldCount() const;
    // Waits until at least count answers have reached their hold point.
    bool WaitUntilHeld(std::size_t count, std::chrono::milliseconds bound = kMaxWait);
    // Lets every answer held at this moment go on; answers that reach their
    // hold point later wait for the next call. Wait with WaitUntilHeld first.
    void ReleaseHeld();

    // Request handling; called on the server's threads.
    void Handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

private:
    void Start(bool secure, const TlsIdentity& identity);
    bool FindRoute(const std::string& path, HttpRoute& route) const;
    void Record(const Poco::Net::HTTPServerRequest& request);
    // Waits until the predicate holds, the bound passes or the server stops.
    template <typename Predicate> void WaitFor(std::chrono::milliseconds bound, Predicate ready);
    // Counts the answer as held and waits for the next ReleaseHeld() or Stop().
    void Hold();
    void SendBody(const HttpRoute& route, Poco::Net::HTTPServerResponse& response,
                  std::int64_t offset, std::int64_t length);

    bool mSecure = false;
    std::uint16_t mPort = 0;
    std::unique_ptr<Poco::ThreadPool> mPool;
    std::unique_ptr<Poco::Net::HTTPServer> mServer;

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::map<std::string, HttpRoute> mRoutes;
    std::vector<RecordedRequest> mRequests;
    std::size_t mHeld = 0;
    std::size_t mReleases = 0;
    bool mStopping = false;
};

} // namespace Kestrova::Test
