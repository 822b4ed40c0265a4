/*
 * Checks HttpClient against TestHttpServer, a local server that records each request's target,
 * method, headers and peer. It can be set to drop, stall, ignore ranges, require basic credentials
 * or answer with a given status. Every download goes through Fetch, which follows the calling
 * order the client expects: Setup, GetTotalLenght, Read while bytes remain, then GetResult. Error
 * output is captured from stdout and filtered to the "web" error messages so exact texts can be
 * compared. The HTTPS cases issue server identities from a test certificate authority in a
 * temporary folder and trust only that authority's certificate file.
 */
#include "updatemanager/src/resources/HttpClient.h"

#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHttpServer.h"
#include "tests/updatemanager/resources/LogMessages.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Kestrova::UpdateManager;
using namespace Kestrova::Test;

namespace
{

// Lowercase letters where byte i is letter (7i + i/26) mod 26: i=0 gives 'a', i=1 gives 'h', and
// i=26 gives (182+1) mod 26 = 1, 'b'. Unlike a plain a-z cycle, a body shifted by 26 bytes
// therefore does not match.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    }
    return bytes;
}

// Defaults stand when a step is skipped: setup stays false if Setup fails, and body stays empty
// unless the overload that owns the stream fills it.
struct Fetched
{
    bool setup = false;
    HttpResult result = HttpResult::None;
    std::string body;
    long total = 0;
};

// The whole calling sequence: Setup, then Read while bytes remain.
Fetched Fetch(HttpClient& client, const std::string& url, std::ostream& output)
{
    // The total is read straight after Setup, before any body is read, so it shows what the
    // response headers gave; Read runs only after a successful Setup, but the result is read
    // either way.
    Fetched fetched;
    fetched.setup = client.Setup(url).HasSetupSucceeded();
    fetched.total = client.GetTotalLenght();
    if (fetched.setup)
    {
        while (client.HasBytesToRead())
        {
            client.Read(output);
        }
    }
    fetched.result = client.GetResult();
    return fetched;
}

// Collects into a fresh stream; the overload that takes a stream is used where one stream must
// gather two downloads, as in the resume test.
Fetched Fetch(HttpClient& client, const std::string& url)
{
    std::ostringstream output;
    auto fetched = Fetch(client, url, output);
    fetched.body = output.str();
    return fetched;
}

// The same client serves every fetch within a test, which the session-reuse, abandoned-body and
// resume tests depend on.
class HttpClientTest : public ::testing::Test
{
protected:
    TestHttpServer server;
    HttpClient client;
};

} // namespace

// Four spellings of the same URL: no scheme, and the scheme in upper, lower and mixed case. Each
// must reach the server once, four requests in all, and return the body.
TEST_F(HttpClientTest, SchemeIsAddedOnlyWhenMissing)
{
    server.Route("/file", HttpRoute::Bytes("payload"));
    for (const std::string& url :
         {server.HostPort() + "/file", "HTTP://" + server.HostPort() + "/file",
          "http://" + server.HostPort() + "/file",
          "Http:/" + std::string("/") + server.HostPort() + "/file"})
    {
        SCOPED_TRACE(url);
        const auto fetched = Fetch(client, url);
        EXPECT_TRUE(fetched.setup);
        EXPECT_EQ(HttpResult::Complete, fetched.result);
        EXPECT_EQ("payload", fetched.body);
    }
    EXPECT_EQ(4u, server.RequestCount());
}

// The logged message quotes the URL as given, with no scheme added, followed by the socket error
// text.
TEST_F(HttpClientTest, HostWithPortConnectsToThatPort)
{
    // Nothing listens on the port, so the attempt and its port show in the error.
    const auto port = std::to_string(TestHttpServer::UnusedPort());
    StdoutCapture capture;
    const auto fetched = Fetch(client, "127.0.0.1:" + port + "/api");
    EXPECT_EQ(HttpResult::ConnectionError, fetched.result);
    EXPECT_EQ(std::vector<std::string>{"Error connecting to 127.0.0.1:" + port +
                                       "/api: Connection refused"},
              LogMessages(capture.Text(), "web", "error"));
}

// A bare host and port is requested as "/", and the query string reaches the server unchanged.
TEST_F(HttpClientTest, TargetIsSlashWithoutPathAndKeepsTheQuery)
{
    server.Route("/", HttpRoute::Bytes("root"));
    server.Route("/api/x", HttpRoute::Bytes("x"));
    EXPECT_EQ("root", Fetch(client, server.HostPort()).body);
    EXPECT_EQ("x", Fetch(client, server.HostPort() + "/api/x?a=1&b=two").body);
    const auto requests = server.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("/", requests[0].target);
    EXPECT_EQ("/api/x?a=1&b=two", requests[1].target);
    EXPECT_EQ("GET", requests[1].method);
}

// The ranged request gets bytes 1000 to 2999, while the total still reports 3000, the whole
// resource, not the 2000 bytes received.
TEST_F(HttpClientTest, RangeHeaderOnlyForAPositiveOffset)
{
    const auto bytes = Pattern(3000);
    server.Route("/file", HttpRoute::Bytes(bytes));
    const auto whole = Fetch(client, server.Url("/file"));
    EXPECT_EQ(bytes, whole.body);
    EXPECT_EQ(3000, whole.total);

    client.StartingAt(1000);
    const auto rest = Fetch(client, server.Url("/file"));
    EXPECT_EQ(HttpResult::Complete, rest.result);
    EXPECT_EQ(bytes.substr(1000), rest.body);
    EXPECT_EQ(3000, rest.total);

    const auto requests = server.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_FALSE(requests[0].HasHeader("Range"));
    EXPECT_EQ("bytes=1000-", requests[1].Header("Range"));
}

// Peers are the client's side of each connection. The first two requests share one. The same port
// under the name localhost opens a new one, and going back to the first URL opens yet another, so
// only the most recent host and port is kept.
TEST_F(HttpClientTest, SessionIsReusedForTheSameHostAndPortOnly)
{
    server.Route("/a", HttpRoute::Bytes("a"));
    Fetch(client, server.Url("/a"));
    Fetch(client, server.Url("/a?again"));
    Fetch(client, "localhost:" + std::to_string(server.Port()) + "/a");
    Fetch(client, server.Url("/a"));
    const auto requests = server.Requests();
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ(requests[0].peer, requests[1].peer);
    EXPECT_NE(requests[1].peer, requests[2].peer);
    EXPECT_NE(requests[2].peer, requests[3].peer);
    EXPECT_NE(requests[0].peer, requests[3].peer);
}

// Only 8192 of 100000 bytes are read before a new Setup, and the next request must still complete
// with its own body.
TEST_F(HttpClientTest, AbandonedBodyDoesNotSpoilTheNextRequest)
{
    const auto big = Pattern(100000);
    server.Route("/big", HttpRoute::Bytes(big));
    server.Route("/small", HttpRoute::Bytes("small"));
    std::ostringstream partial;
    ASSERT_TRUE(client.Setup(server.Url("/big")).HasSetupSucceeded());
    ASSERT_TRUE(client.HasBytesToRead());
    EXPECT_EQ(8192, client.Read(partial));

    const auto next = Fetch(client, server.Url("/small"));
    EXPECT_EQ(HttpResult::Complete, next.result);
    EXPECT_EQ("small", next.body);
}

TEST_F(HttpClientTest, RangeNotSatisfiable)
{
    struct Case
    {
        std::string contentRange;
        std::int64_t start;
        bool setup;
        HttpResult result;
        long total;
        std::string error;
    };
    const Case cases[] = {
        {"bytes */1000", 1000, true, HttpResult::Complete, 1000, ""},
        {"bytes */1000", 400, false, HttpResult::None, 1000, ""},
        {"bytes */abc", 400, false, HttpResult::Failed, -1,
         "Bad response header: Content-Range: bytes */abc"},
        {"bytes */", 400, false, HttpResult::Failed, -1,
         "Bad response header: Content-Range: bytes */"},
        {"bytes 0-1", 400, false, HttpResult::None, -1, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.contentRange + " at " + std::to_string(c.start));
        server.Route("/r", HttpRoute::RangeNotSatisfiable(c.contentRange));
        StdoutCapture capture;
        std::ostringstream output;
        client.StartingAt(c.start);
        const auto setup = client.Setup(server.Url("/r")).HasSetupSucceeded();
        EXPECT_EQ(c.setup, setup);
        if (setup)
        {
            EXPECT_FALSE(client.HasBytesToRead());
        }
        EXPECT_EQ(c.result, client.GetResult());
        if (c.total >= 0)
        {
            EXPECT_EQ(c.total, client.GetTotalLenght());
        }
        EXPECT_EQ(c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error},
                  LogMessages(capture.Text(), "web", "error"));
    }
}

// With a real body, an offset of 1000 on a 1000-byte resource is also complete, with an empty body
// and a total of 1000.
TEST_F(HttpClientTest, RangeAtTheEndOfARealResourceIsComplete)
{
    server.Route("/file", HttpRoute::Bytes(Pattern(1000)));
    client.StartingAt(1000);
    const auto fetched = Fetch(client, server.Url("/file"));
    EXPECT_TRUE(fetched.setup);
    EXPECT_EQ(HttpResult::Complete, fetched.result);
    EXPECT_EQ("", fetched.body);
    EXPECT_EQ(1000, fetched.total);
}

// A 416 without a Content-Range header is treated as a connection error with exactly one logged
// message.
TEST_F(HttpClientTest, RangeNotSatisfiableWithoutContentRangeIsAConnectionError)
{
    server.Route("/r", HttpRoute::Status(416));
    client.StartingAt(10);
    StdoutCapture capture;
    EXPECT_EQ(HttpResult::ConnectionError, Fetch(client, server.Url("/r")).result);
    EXPECT_EQ(1u, LogMessages(capture.Text(), "web", "error").size());
}

// Without Content-Length the body is read until the server closes it; the total is -1 and progress
// reports 0.0.
TEST_F(HttpClientTest, BodyWithoutContentLengthIsReadToTheEnd)
{
    auto route = HttpRoute::Bytes(Pattern(20000));
    route.sendContentLength = false;
    server.Route("/file", route);
    const auto fetched = Fetch(client, server.Url("/file"));
    EXPECT_TRUE(fetched.setup);
    EXPECT_EQ(HttpResult::Complete, fetched.result);
    EXPECT_EQ(Pattern(20000), fetched.body);
    EXPECT_EQ(-1, fetched.total);
    EXPECT_EQ(0.0, client.GetProgress());
}

// The server ignores the Range header and sends all 3000 bytes with status 200. The client keeps
// them and reports a total of 4000, which is the offset 1000 plus the content length 3000.
TEST_F(HttpClientTest, WholeBodyAnswerToARangedRequestIsAccepted)
{
    auto route = HttpRoute::Bytes(Pattern(3000));
    route.honourRange = false;
    server.Route("/file", route);
    client.StartingAt(1000);
    const auto fetched = Fetch(client, server.Url("/file"));
    EXPECT_TRUE(fetched.setup);
    EXPECT_EQ(200, client.GetStatus());
    EXPECT_EQ(HttpResult::Complete, fetched.result);
    EXPECT_EQ(Pattern(3000), fetched.body);
    EXPECT_EQ(4000, fetched.total);
}

// The server sends 300 of 1000 bytes and closes: the result is Incomplete, the position is 300 and
// progress is 300/1000 = 0.3. Resuming at 300 into the same stream yields the full 1000 bytes,
// position 1000, progress 1.0 and a Range header of "bytes=300-".
TEST_F(HttpClientTest, DroppedConnectionIsIncompleteAndResumes)
{
    const auto bytes = Pattern(1000);
    auto route = HttpRoute::Bytes(bytes);
    route.dropAfter = 300;
    server.Route("/drop", route);
    server.Route("/file", HttpRoute::Bytes(bytes));

    std::ostringstream output;
    const auto first = Fetch(client, server.Url("/drop"), output);
    EXPECT_TRUE(first.setup);
    EXPECT_EQ(HttpResult::Incomplete, first.result);
    EXPECT_EQ(bytes.substr(0, 300), output.str());
    EXPECT_EQ(300, client.GetPosition());
    EXPECT_DOUBLE_EQ(0.3, client.GetProgress());

    client.StartingAt(300);
    const auto rest = Fetch(client, server.Url("/file"), output);
    EXPECT_EQ(HttpResult::Complete, rest.result);
    EXPECT_EQ(bytes, output.str());
    EXPECT_EQ(1000, client.GetPosition());
    EXPECT_EQ(1000, client.GetTotalLenght());
    EXPECT_DOUBLE_EQ(1.0, client.GetProgress());
    EXPECT_EQ("bytes=300-", server.Requests().back().Header("Range"));
}

// Each Read returns at most 8192 bytes, so 20000 = 8192 + 8192 + 3616.
TEST_F(HttpClientTest, ReadsInChunksOf8192Bytes)
{
    server.Route("/file", HttpRoute::Bytes(Pattern(20000)));
    std::ostringstream output;
    ASSERT_TRUE(client.Setup(server.Url("/file")).HasSetupSucceeded());
    std::vector<long> counts;
    while (client.HasBytesToRead())
    {
        counts.push_back(client.Read(output));
    }
    EXPECT_EQ((std::vector<long>{8192, 8192, 3616}), counts);
    EXPECT_EQ(HttpResult::Complete, client.GetResult());
}

// Statuses 200, 201, 202 and 302 pass Setup and deliver the body. Statuses 204, 301, 404 and 500
// fail Setup with result None and nothing read. The 204 route sends no body.
TEST_F(HttpClientTest, AcceptedAndRefusedStatuses)
{
    const std::pair<int, bool> cases[] = {{200, true},  {201, true},  {202, true},  {302, true},
                                          {204, false}, {301, false}, {404, false}, {500, false}};
    for (const auto& [status, accepted] : cases)
    {
        SCOPED_TRACE(status);
        server.Route("/s", HttpRoute::Status(status, status == 204 ? "" : "body"));
        const auto fetched = Fetch(client, server.Url("/s"));
        EXPECT_EQ(accepted, fetched.setup);
        EXPECT_EQ(accepted ? HttpResult::Complete : HttpResult::None, fetched.result);
        EXPECT_EQ(accepted ? "body" : "", fetched.body);
    }
}

// The 302 body is delivered as the content and only one request reaches the server, so Location is
// not followed.
TEST_F(HttpClientTest, RedirectIsNotFollowed)
{
    auto route = HttpRoute::Status(302, "moved");
    route.headers.emplace_back("Location", server.Url("/elsewhere"));
    server.Route("/old", route);
    const auto fetched = Fetch(client, server.Url("/old"));
    EXPECT_EQ(HttpResult::Complete, fetched.result);
    EXPECT_EQ("moved", fetched.body);
    EXPECT_EQ(1u, server.RequestCount());
}

// Without credentials the protected route gives result None. The password contains a colon, yet
// the Authorization header must still match the expected Basic value exactly. The last fetch
// targets a closed port so an error is logged; its URL appears without the user part, and the
// password appears nowhere in the captured output.
TEST_F(HttpClientTest, BasicCredentialsAreSentAndThePasswordNeverLogged)
{
    auto route = HttpRoute::Bytes("secret data");
    route.user = "alice";
    route.password = "s3cr3t:pw";
    server.Route("/private", route);
    StdoutCapture capture;
    EXPECT_EQ(HttpResult::None, Fetch(client, server.Url("/private")).result);
    const auto fetched = Fetch(client, "alice:s3cr3t:pw@" + server.HostPort() + "/private");
    EXPECT_EQ(HttpResult::Complete, fetched.result);
    EXPECT_EQ("secret data", fetched.body);
    EXPECT_EQ("Basic YWxpY2U6czNjcjN0OnB3", server.Requests().back().Header("Authorization"));

    const auto port = std::to_string(TestHttpServer::UnusedPort());
    Fetch(client, "http://alice:s3cr3t:pw@127.0.0.1:" + port + "/private");
    EXPECT_EQ(std::vector<std::string>{"Error connecting to http://127.0.0.1:" + port +
                                       "/private: Connection refused"},
              LogMessages(capture.Text(), "web", "error"));
    EXPECT_EQ(std::string::npos, capture.Text().find("s3cr3t"));
}

// A non-numeric port is a URI syntax error reported as a connection error; as in the credentials
// test, the logged URL leaves out the user and password.
TEST_F(HttpClientTest, BadUrlIsAConnectionError)
{
    StdoutCapture capture;
    EXPECT_EQ(HttpResult::ConnectionError, Fetch(client, "http://bob:pw@host:port/x").result);
    EXPECT_EQ(
        std::vector<std::string>{"Error connecting to http://host:port/x: Bad URI syntax: bad "
                                 "or invalid port number: port"},
        LogMessages(capture.Text(), "web", "error"));
}

// The server accepts the request but never responds, so the client gives up and logs "Timeout".
TEST_F(HttpClientTest, ServerThatNeverAnswersTimesOut)
{
    auto route = HttpRoute::Bytes("late");
    route.neverAnswer = true;
    server.Route("/slow", route);
    StdoutCapture capture;
    EXPECT_EQ(HttpResult::ConnectionError, Fetch(client, server.Url("/slow")).result);
    EXPECT_EQ(std::vector<std::string>{"Error connecting to " + server.Url("/slow") + ": Timeout"},
              LogMessages(capture.Text(), "web", "error"));
}

// folder is declared before authority because authority's initializer uses folder.Path(), and
// members are built in declaration order.
class HttpsClientTest : public ::testing::Test
{
protected:
    TempDir folder;
    TestCertificateAuthority authority{folder.Path(), "trusted"};
};

// The client trusts the test authority's certificate file, and the identity is issued for
// localhost, so the URL names localhost rather than an address.
TEST_F(HttpsClientTest, SecureUrlIsFetchedOverTls)
{
    TestHttpServer secure(authority.IssueServerIdentity("localhost"));
    secure.Route("/file", HttpRoute::Bytes("over tls"));
    HttpClient client;
    client.SetTrustedCertificates(authority.CertificateFile().string());
    const auto url = "https://localhost:" + std::to_string(secure.Port()) + "/file";
    const auto fetched = Fetch(client, url);
    EXPECT_EQ(HttpResult::Complete, fetched.result);
    EXPECT_EQ("over tls", fetched.body);
    // Same host and port: the TLS connection is kept.
    EXPECT_EQ("over tls", Fetch(client, url).body);
    const auto requests = secure.Requests();
    ASSERT_EQ(2u, requests.size());
    // Equal peers show the TLS connection was reused for the second fetch.
    EXPECT_EQ(requests[0].peer, requests[1].peer);

    // Plain HTTP on the same client still works afterwards.
    TestHttpServer plain;
    plain.Route("/file", HttpRoute::Bytes("plain"));
    EXPECT_EQ("plain", Fetch(client, plain.HostPort() + "/file").body);
}

// Verification fails in two ways here: a certificate from an authority the client does not trust,
// and one from the trusted authority but for another host name. Either way no request reaches the
// server, and one error is logged that starts with the URL and contains the reason.
TEST_F(HttpsClientTest, CertificatesThatDoNotVerifyAreRefused)
{
    TestCertificateAuthority stranger(folder.Path(), "stranger");
    struct Case
    {
        std::string name;
        TlsIdentity identity;
        std::string reason;
    };
    const Case cases[] = {
        {"unknown authority", stranger.IssueServerIdentity("localhost"),
         "certificate verify failed"},
        {"other host name", authority.IssueServerIdentity("elsewhere.invalid"),
         "Unacceptable certificate from localhost"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestHttpServer secure(c.identity);
        secure.Route("/file", HttpRoute::Bytes("must not arrive"));
        HttpClient client;
        client.SetTrustedCertificates(authority.CertificateFile().string());
        StdoutCapture capture;
        const auto fetched =
            Fetch(client, "https://localhost:" + std::to_string(secure.Port()) + "/file");
        EXPECT_EQ(HttpResult::ConnectionError, fetched.result);
        EXPECT_EQ("", fetched.body);
        EXPECT_EQ(0u, secure.RequestCount());
        const auto errors = LogMessages(capture.Text(), "web", "error");
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(0u, errors[0].find("Error connecting to https://localhost:"));
        EXPECT_NE(std::string::npos, errors[0].find(c.reason)) << errors[0];
    }
}

// Without SetTrustedCertificates the client does not accept the test authority, so no request is
// ever served.
TEST_F(HttpsClientTest, SystemTrustDoesNotCoverTheTestAuthority)
{
    TestHttpServer secure(authority.IssueServerIdentity("localhost"));
    secure.Route("/file", HttpRoute::Bytes("must not arrive"));
    HttpClient client;
    StdoutCapture capture;
    EXPECT_EQ(HttpResult::ConnectionError,
              Fetch(client, "https://localhost:" + std::to_string(secure.Port()) + "/file").result);
    EXPECT_EQ(0u, secure.RequestCount());
}
