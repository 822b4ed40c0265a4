#include "tests/support/TestHttpServer.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/String.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace Kestrova::Test
{

namespace
{

// The body goes out in 64 KiB pieces, so hold points and the stop check can fall between them.
constexpr std::size_t kWriteChunk = 64 * 1024;
// The same figure caps Poco's handler threads and the pool, so up to 16 requests can be inside
// handlers at once.
constexpr int kThreads = 16;

class Handler : public Poco::Net::HTTPRequestHandler
{
public:
    explicit Handler(TestHttpServer& server) : mServer(server) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override
    {
        mServer.Handle(request, response);
    }

private:
    TestHttpServer& mServer;
};

class HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit HandlerFactory(TestHttpServer& server) : mServer(server) {}
    Poco::Net::HTTPRequestHandler*
    createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        // Poco takes ownership of the handler.
        return new Handler(mServer);
    }

private:
    TestHttpServer& mServer;
};

// The body of one answer: the route's bytes or its file, read from an offset on.
class BodySource
{
public:
    // mBytes refers to the route's body, so the route must outlive this source, as SendBody's
    // route parameter does.
    BodySource(const HttpRoute& route, std::int64_t offset) : mBytes(route.body), mOffset(offset)
    {
        if (!route.file.empty())
        {
            mFile.open(route.file.string(), std::ios::binary);
            // Seeking once here places file reads at the range start; later Reads continue
            // sequentially.
            mFile.seekg(offset);
        }
    }

    bool Read(char* buffer, std::size_t count)
    {
        if (mFile.is_open())
        {
            mFile.read(buffer, static_cast<std::streamsize>(count));
            // A short read returns false, which SendBody treats as the end of the body.
            return static_cast<std::size_t>(mFile.gcount()) == count;
        }
        // For in-memory bodies the caller's length keeps offset plus count within the body.
        std::memcpy(buffer, mBytes.data() + mOffset, count);
        mOffset += static_cast<std::int64_t>(count);
        return true;
    }

private:
    const std::string& mBytes;
    std::int64_t mOffset;
    std::ifstream mFile;
};

std::int64_t BodySize(const HttpRoute& route)
{
    if (route.file.empty())
    {
        return static_cast<std::int64_t>(route.body.size());
    }
    boost::system::error_code error;
    const auto size = boost::filesystem::file_size(route.file, error);
    // A file that cannot be measured counts as empty, so its answer carries no body bytes.
    return error ? 0 : static_cast<std::int64_t>(size);
}

// A single "bytes=N-" or "bytes=N-M" range; false for anything else, which
// is then ignored as HTTP allows.
bool ParseRange(const std::string& value, std::int64_t size, std::int64_t& first,
                std::int64_t& last)
{
    const std::string prefix = "bytes=";
    // A comma means a multi-range request, which is refused so the whole body is served.
    if (value.compare(0, prefix.size(), prefix) != 0 || value.find(',') != std::string::npos)
    {
        return false;
    }
    const auto spec = value.substr(prefix.size());
    const auto dash = spec.find('-');
    // dash == 0 rejects the suffix form "bytes=-500".
    if (dash == std::string::npos || dash == 0)
    {
        return false;
    }
    try
    {
        first = std::stoll(spec.substr(0, dash));
        // Open-ended ranges run to the last byte: size 1000 with "bytes=200-" gives first 200,
        // last 999; digits that stoll cannot parse throw and land in the catch.
        last = dash + 1 < spec.size() ? std::stoll(spec.substr(dash + 1)) : size - 1;
    }
    catch (const std::exception&)
    {
        return false;
    }
    // An end past the data is clamped: "bytes=900-5000" on size 1000 gives last 999.
    last = std::min(last, size - 1);
    // A start at or past the end still returns true so Handle answers 416, e.g. "bytes=1000-" on
    // size 1000; a reversed range such as "bytes=5-3" returns false and the full body is sent.
    return first >= 0 && (first >= size || last >= first);
}

} // namespace

HttpRoute HttpRoute::Bytes(std::string bytes)
{
    HttpRoute route;
    route.body = std::move(bytes);
    return route;
}

HttpRoute HttpRoute::File(const boost::filesystem::path& path)
{
    HttpRoute route;
    route.file = path;
    return route;
}

HttpRoute HttpRoute::Json(std::string json)
{
    HttpRoute route;
    route.body = std::move(json);
    route.contentType = "application/json";
    return route;
}

HttpRoute HttpRoute::Status(int status, std::string body)
{
    HttpRoute route;
    route.status = status;
    route.body = std::move(body);
    route.contentType = "text/plain";
    return route;
}

HttpRoute HttpRoute::RangeNotSatisfiable(const std::string& contentRange)
{
    HttpRoute route = Status(416);
    route.headers.emplace_back("Content-Range", contentRange);
    return route;
}

bool RecordedRequest::HasHeader(const std::string& name) const
{
    // Header names compare without regard to case, as HTTP treats them.
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return Poco::icompare(header.first, name) == 0; });
}

std::string RecordedRequest::Header(const std::string& name) const
{
    for (const auto& header : headers)
    {
        if (Poco::icompare(header.first, name) == 0)
        {
            return header.second;
        }
    }
    return {};
}

TestHttpServer::TestHttpServer()
{
    Start(false, {});
}

TestHttpServer::TestHttpServer(const TlsIdentity& identity)
{
    Start(true, identity);
}

TestHttpServer::~TestHttpServer()
{
    Stop();
}

void TestHttpServer::Start(bool secure, const TlsIdentity& identity)
{
    mSecure = secure;
    // Port 0 lets the system pick a free port; mPort reads back the one actually bound.
    const Poco::Net::SocketAddress address("127.0.0.1", 0);
    Poco::Net::ServerSocket socket;
    if (secure)
    {
        // VERIFY_NONE means clients are not asked for certificates of their own.
        const auto context = Poco::makeAuto<Poco::Net::Context>(
            Poco::Net::Context::TLS_SERVER_USE, identity.privateKeyFile.string(),
            identity.certificateFile.string(), "", Poco::Net::Context::VERIFY_NONE);
        socket = Poco::Net::SecureServerSocket(address, 64, context);
    }
    else
    {
        socket = Poco::Net::ServerSocket(address, 64);
    }
    mPort = socket.address().port();

    auto params = Poco::makeAuto<Poco::Net::HTTPServerParams>();
    params->setMaxThreads(kThreads);
    params->setKeepAlive(true);
    // The server owns its pool, so Stop() can join exactly this server's threads.
    mPool = std::make_unique<Poco::ThreadPool>(2, kThreads);
    // The factory holds a reference to this object, so every handler calls back into it; Stop()
    // joins those threads before the members are torn down.
    mServer = std::make_unique<Poco::Net::HTTPServer>(Poco::makeShared<HandlerFactory>(*this),
                                                      *mPool, socket, params);
    mServer->start();
}

std::uint16_t TestHttpServer::UnusedPort()
{
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 1);
    const auto port = socket.address().port();
    socket.close();
    return port;
}

void TestHttpServer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Stop() runs at most once: the destructor calls it again after any explicit Stop().
        if (mStopping)
        {
            return;
        }
        mStopping = true;
    }
    // Waking every WaitFor first lets held, delayed and never-answering handlers return before
    // stopAll waits on their connections.
    mChanged.notify_all();
    mServer->stopAll(true);
    // joinAll waits for handler threads still running, so none touches this object after Stop()
    // returns; the server is reset before the pool it uses.
    mPool->joinAll();
    mServer.reset();
    mPool.reset();
}

std::string TestHttpServer::HostPort() const
{
    return "127.0.0.1:" + std::to_string(mPort);
}

std::string TestHttpServer::Url(const std::string& target) const
{
    return (mSecure ? "https://" : "http://") + HostPort() + target;
}

void TestHttpServer::Route(const std::string& path, HttpRoute route)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Handlers already running keep the copy FindRoute gave them; only later requests see the new
    // route.
    mRoutes[path] = std::move(route);
}

std::vector<RecordedRequest> TestHttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
}

std::size_t TestHttpServer::RequestCount() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests.size();
}

void TestHttpServer::ClearRequests()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRequests.clear();
}

std::size_t TestHttpServer::HeldCount() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mHeld;
}

bool TestHttpServer::WaitUntilHeld(std::size_t count, std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(mMutex);
    // Returns false when the bound passes first; Stop() does not end this wait early.
    return mChanged.wait_for(lock, bound, [&] { return mHeld >= count; });
}

void TestHttpServer::ReleaseHeld()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // A counter rather than a flag: each holder remembers the value it saw, so with mReleases
        // at 3, two held answers recorded 3 and both go on when it becomes 4, while an answer held
        // afterwards records 4 and waits for 5.
        ++mReleases;
    }
    mChanged.notify_all();
}

template <typename Predicate>
void TestHttpServer::WaitFor(std::chrono::milliseconds bound, Predicate ready)
{
    std::unique_lock<std::mutex> lock(mMutex);
    // The bound is capped at kMaxWait and any wait ends on Stop(); callers are not told which of
    // these ended it.
    mChanged.wait_for(lock, std::min<std::chrono::milliseconds>(bound, kMaxWait),
                      [&] { return mStopping || ready(); });
}

void TestHttpServer::Hold()
{
    std::size_t releases = 0;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // mHeld never decreases, so it counts every hold point reached since construction.
        ++mHeld;
        releases = mReleases;
    }
    mChanged.notify_all();
    WaitFor(kMaxWait, [&] { return mReleases != releases; });
}

bool TestHttpServer::FindRoute(const std::string& path, HttpRoute& route) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mRoutes.find(path);
    if (found == mRoutes.end())
    {
        return false;
    }
    // Copying under the lock lets the handler work without the mutex while a test replaces routes.
    route = found->second;
    return true;
}

void TestHttpServer::Record(const Poco::Net::HTTPServerRequest& request)
{
    RecordedRequest record;
    record.method = request.getMethod();
    record.target = request.getURI();
    for (const auto& header : request)
    {
        // Every header is kept, including repeated names, so Header() returns the first one.
        record.headers.emplace_back(header.first, header.second);
    }
    record.peer = request.clientAddress().toString();
    std::lock_guard<std::mutex> lock(mMutex);
    mRequests.push_back(std::move(record));
}

void TestHttpServer::Handle(Poco::Net::HTTPServerRequest& request,
                            Poco::Net::HTTPServerResponse& response)
{
    try
    {
        // Recording comes first, so requests that get 404, 401 or no answer at all still appear in
        // Requests().
        Record(request);
        HttpRoute route;
        // Poco::URI strips the query, so "/a?b=1" matches the route "/a".
        if (!FindRoute(Poco::URI(request.getURI()).getPath(), route))
        {
            route = HttpRoute::Status(404);
        }
        if (route.neverAnswer)
        {
            // Waits until Stop() or kMaxWait, then returns without sending and asks for the
            // connection to close.
            WaitFor(kMaxWait, [] { return false; });
            response.setKeepAlive(false);
            return;
        }
        if (route.delay.count() > 0)
        {
            WaitFor(route.delay, [] { return false; });
        }
        if (route.holdBeforeAnswer)
        {
            Hold();
        }
        // Credentials are checked after delay and hold, so refused requests still wait those out.
        if (!route.user.empty())
        {
            bool authorised = false;
            if (request.hasCredentials())
            {
                const Poco::Net::HTTPBasicCredentials credentials(request);
                authorised = credentials.getUsername() == route.user &&
                             credentials.getPassword() == route.password;
            }
            if (!authorised)
            {
                // Replacing the whole route drops the protected body, file and extra headers from
                // the 401.
                route = HttpRoute::Status(401);
                route.headers.emplace_back("WWW-Authenticate", "Basic realm=\"test\"");
            }
        }

        response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(route.status));
        response.setContentType(route.contentType);
        for (const auto& header : route.headers)
        {
            response.set(header.first, header.second);
        }
        const std::int64_t size = BodySize(route);
        std::int64_t first = 0;
        std::int64_t length = size;
        std::int64_t last = 0;
        // Only 200 routes with honourRange use Range; routes made by Status or RangeNotSatisfiable
        // go out as they are.
        if (route.status == 200 && route.honourRange && request.has("Range") &&
            ParseRange(request.get("Range"), size, first, last))
        {
            if (first >= size)
            {
                response.setStatus(Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE);
                response.set("Content-Range", "bytes */" + std::to_string(size));
                length = 0;
            }
            else
            {
                // Example: size 1000 with "bytes=200-" gives 206, "bytes 200-999/1000" and length
                // 800.
                response.setStatus(Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT);
                response.set("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                  std::to_string(last) + "/" +
                                                  std::to_string(size));
                length = last - first + 1;
            }
        }
        SendBody(route, response, first, length);
    }
    catch (const std::exception&)
    {
        // The client went away while being answered; nothing to tell anyone.
        response.setKeepAlive(false);
    }
}

void TestHttpServer::SendBody(const HttpRoute& route, Poco::Net::HTTPServerResponse& response,
                              std::int64_t offset, std::int64_t length)
{
    std::int64_t limit = length;
    // dropAfter only applies below the announced length; Content-Length still states the full
    // length, so 300000 announced with dropAfter 100000 sends 100000 bytes and closes.
    if (route.dropAfter >= 0 && route.dropAfter < length)
    {
        limit = route.dropAfter;
        response.setKeepAlive(false);
    }
    if (route.sendContentLength)
    {
        response.setContentLength64(length);
    }
    else
    {
        // With no length and no chunking, closing the connection is the only end-of-body marker.
        response.setChunkedTransferEncoding(false);
        response.setKeepAlive(false);
    }
    std::ostream& out = response.send();

    BodySource source(route, offset);
    std::vector<char> buffer(kWriteChunk);
    bool held = false;
    // Holds once, exactly at holdAfter bytes; flushing first means the client has received those
    // bytes while the answer waits.
    auto holdHere = [&](std::int64_t sent)
    {
        if (held || route.holdAfter < 0 || sent != route.holdAfter)
        {
            return;
        }
        held = true;
        out.flush();
        Hold();
    };
    std::int64_t sent = 0;
    while (sent < limit && out.good())
    {
        holdHere(sent);
        std::int64_t chunk = std::min<std::int64_t>(kWriteChunk, limit - sent);
        // Shortens the chunk to land on holdAfter: with 100000, chunks are 65536 then 34464 before
        // the hold.
        if (!held && route.holdAfter > sent)
        {
            chunk = std::min(chunk, route.holdAfter - sent);
        }
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Checking per chunk lets Stop() cut a large body short instead of waiting for it.
            if (mStopping)
            {
                break;
            }
        }
        if (!source.Read(buffer.data(), static_cast<std::size_t>(chunk)))
        {
            break;
        }
        out.write(buffer.data(), chunk);
        sent += chunk;
    }
    // Covers holdAfter equal to the bytes sent, such as zero or the whole length, where the loop
    // ends before checking.
    holdHere(sent);
    out.flush();
    // Comparing with length rather than limit makes dropped, stopped and short-read bodies all
    // close the connection.
    if (sent < length)
    {
        // A body cut short must not leave the client waiting for its rest.
        response.setKeepAlive(false);
    }
}

} // namespace Kestrova::Test
