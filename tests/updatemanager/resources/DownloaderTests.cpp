#include "updatemanager/src/resources/Downloader.h"

#include "basictools/logger/CLog.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/updatemanager/resources/LogMessages.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

using namespace Kestrova::UpdateManager;
using namespace Kestrova::Test;
namespace fs = boost::filesystem;

namespace
{

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    }
    return bytes;
}

std::string Md5(const std::string& bytes)
{
    Poco::MD5Engine engine;
    engine.update(bytes);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
    file << bytes;
}

using State = DownloaderBackgrounder::DownloadState;

class DownloaderTest : public ::testing::Test
{
protected:
    // The log engine prints its banner when created; created here, before any
    // download thread, that never lands in a capture another thread is reading.
    CLog* const log = CSingleton<CLog>::getInstance();
    const std::string bytes = Pattern(50000);
    TempDir folder;
    const fs::path file = folder.Path() / "Product.dmg";
    TestHttpServer server;
    std::unique_ptr<DownloaderBackgrounder> worker =
        std::make_unique<DownloaderBackgrounder>("soft/ABC");

    void SetUp() override { server.Route("/Product.dmg", HttpRoute::Bytes(bytes)); }

    DownloaderBackgrounder::Data Request(std::int64_t start = 0)
    {
        return {server.Url("/Product.dmg"), file.string(), Md5(bytes),
                static_cast<std::int64_t>(bytes.size()), start};
    }

    // The worker publishes nothing but its state, so the test polls it, as
    // its owner does.
    State WaitForEnd()
    {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!worker->HasStopped() && std::chrono::steady_clock::now() < bound)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return worker->state;
    }

    State Download(const DownloaderBackgrounder::Data& data)
    {
        worker->StartDownload(data);
        return WaitForEnd();
    }
};

} // namespace

TEST_F(DownloaderTest, DownloadsAndVerifies)
{
    StdoutCapture capture;
    EXPECT_EQ(State::Completed, Download(Request()));
    EXPECT_EQ(bytes, ReadFile(file));
    EXPECT_EQ(Md5(bytes), worker->checksum);
    EXPECT_DOUBLE_EQ(1.0, worker->progress);
    EXPECT_TRUE(worker->HasStopped());
    EXPECT_FALSE(server.Requests().at(0).HasHeader("Range"));
    EXPECT_TRUE(ParseLogRecords(capture.Text()).empty()) << capture.Text();
}

TEST_F(DownloaderTest, SchemeIsAddedOnlyWhenMissing)
{
    for (const auto& url :
         {server.HostPort() + "/Product.dmg", "HTTP://" + server.HostPort() + "/Product.dmg",
          "hTtP://" + server.HostPort() + "/Product.dmg"})
    {
        SCOPED_TRACE(url);
        fs::remove(file);
        auto data = Request();
        data.url = url;
        EXPECT_EQ(State::Completed, Download(data));
        EXPECT_EQ(bytes, ReadFile(file));
    }
}

TEST_F(DownloaderTest, FtpIsNotSupported)
{
    auto data = Request();
    data.url = "FTP://example.com/Product.dmg";
    StdoutCapture capture;
    EXPECT_EQ(State::Error, Download(data));
    EXPECT_EQ(std::vector<std::string>{"Error while downloading FTP://example.com/Product.dmg to " +
                                       file.string() + " : FTP is not supported"},
              LogMessages(capture.Text(), "download", "error"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(0u, server.RequestCount());
}

TEST_F(DownloaderTest, ResumesOnlyWhenTheFileHasTheExpectedLength)
{
    struct Case
    {
        std::size_t onDisk;
        std::string range;
    };
    for (const Case& c : {Case{1000, "bytes=1000-"}, Case{900, ""}, Case{1100, ""}})
    {
        SCOPED_TRACE(c.onDisk);
        server.ClearRequests();
        WriteFile(file, bytes.substr(0, c.onDisk));
        EXPECT_EQ(State::Completed, Download(Request(1000)));
        EXPECT_EQ(bytes, ReadFile(file));
        EXPECT_EQ(c.range, server.Requests().at(0).Header("Range"));
    }
}

TEST_F(DownloaderTest, FirstProgressValue)
{
    auto held = HttpRoute::Bytes(bytes);
    held.holdBeforeAnswer = true;
    server.Route("/held.dmg", held);
    struct Case
    {
        std::int64_t expectedSize;
        std::int64_t start;
        double progress;
    };
    const Case cases[] = {{0, 0, 0.0}, {100, 250, 1.0}, {1000, 250, 0.25}, {-5, 250, 0.0}};
    std::size_t holds = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.expectedSize) + " " + std::to_string(c.start));
        WriteFile(file, bytes.substr(0, static_cast<std::size_t>(c.start)));
        worker->progress = 0.5;
        auto data = Request(c.start);
        data.url = server.Url("/held.dmg");
        data.expectedSize = c.expectedSize;
        worker->StartDownload(data);
        // The request reaches the server after the first value was set.
        ASSERT_TRUE(server.WaitUntilHeld(++holds));
        EXPECT_DOUBLE_EQ(c.progress, worker->progress);
        server.ReleaseHeld();
        EXPECT_EQ(State::Completed, WaitForEnd());
        EXPECT_EQ(bytes, ReadFile(file));
    }
}

TEST_F(DownloaderTest, StopMidTransferPausesWithinOneChunkAndKeepsThePart)
{
    const std::string big = Pattern(1000000);
    auto held = HttpRoute::Bytes(big);
    held.holdAfter = 16384;
    server.Route("/big.dmg", held);
    server.Route("/Product.dmg", HttpRoute::Bytes(big));
    auto data = Request();
    data.url = server.Url("/big.dmg");
    data.checksum = Md5(big);
    worker->StartDownload(data);
    ASSERT_TRUE(server.WaitUntilHeld(1));
    EXPECT_EQ(State::Downloading, worker->state);
    EXPECT_FALSE(worker->HasStopped());

    worker->StopDownload(false);
    server.ReleaseHeld();
    worker->StopDownload(true);
    EXPECT_EQ(State::Paused, worker->state);
    const auto part = ReadFile(file);
    EXPECT_LE(part.size(), 16384u + 8192u);
    EXPECT_EQ(0u, part.size() % 8192);
    EXPECT_EQ(big.substr(0, part.size()), part);
    EXPECT_DOUBLE_EQ(static_cast<double>(part.size()) / big.size(), worker->progress);

    // The next download resumes from the part's length.
    data.url = server.Url("/Product.dmg");
    data.startingPosition = static_cast<std::int64_t>(part.size());
    EXPECT_EQ(State::Completed, Download(data));
    EXPECT_EQ(big, ReadFile(file));
    EXPECT_EQ("bytes=" + std::to_string(part.size()) + "-",
              server.Requests().back().Header("Range"));
}

TEST_F(DownloaderTest, StopWithoutATransferChangesNothing)
{
    worker->StopDownload(true);
    worker->StopDownload(false);
    EXPECT_EQ(State::Idle, worker->state);
    EXPECT_FALSE(worker->HasStopped());
    EXPECT_EQ(State::Completed, Download(Request()));
    EXPECT_EQ(bytes, ReadFile(file));
}

TEST_F(DownloaderTest, InterruptionsPauseAndFailuresAreErrors)
{
    auto dropped = HttpRoute::Bytes(bytes);
    dropped.dropAfter = 300;
    server.Route("/dropped.dmg", dropped);
    server.Route("/badrange.dmg", HttpRoute::RangeNotSatisfiable("bytes */many"));
    server.Route("/missing.dmg", HttpRoute::Status(404));
    server.Route("/broken.dmg", HttpRoute::Status(500));
    const auto unreachable =
        "127.0.0.1:" + std::to_string(TestHttpServer::UnusedPort()) + "/Product.dmg";
    struct Case
    {
        std::string url;
        std::int64_t start;
        State state;
        std::size_t onDisk;
        std::string webError;
    };
    const Case cases[] = {
        {server.Url("/dropped.dmg"), 0, State::Paused, 300, ""},
        {unreachable, 0, State::Paused, 0,
         "Error connecting to http://" + unreachable + ": Connection refused"},
        {server.Url("/badrange.dmg"), 100, State::Error, 100,
         "Bad response header: Content-Range: bytes */many"},
        {server.Url("/missing.dmg"), 0, State::Error, 0, ""},
        {server.Url("/broken.dmg"), 0, State::Error, 0, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        WriteFile(file, bytes.substr(0, static_cast<std::size_t>(c.start)));
        auto data = Request(c.start);
        data.url = c.url;
        StdoutCapture capture;
        EXPECT_EQ(c.state, Download(data));
        EXPECT_EQ(bytes.substr(0, c.onDisk), ReadFile(file));
        EXPECT_EQ(c.webError.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>{c.webError},
                  LogMessages(capture.Text(), "web", "error"));
        EXPECT_TRUE(LogMessages(capture.Text(), "download", "error").empty());
    }
}

TEST_F(DownloaderTest, Verification)
{
    const auto noLength = [&](std::string body)
    {
        auto route = HttpRoute::Bytes(std::move(body));
        route.sendContentLength = false;
        return route;
    };
    server.Route("/nolength.dmg", noLength(bytes));
    server.Route("/nolength16k.dmg", noLength(Pattern(16384)));
    const std::string path = file.string();
    struct Case
    {
        std::string name;
        std::string url;
        std::string expected;
        std::string content;
        State state;
        std::string checksum;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"wrong checksum",
         "/Product.dmg",
         Md5("other"),
         bytes,
         State::Error,
         Md5(bytes),
         {"Bad checksum for " + path},
         {}},
        {"checksum in capitals",
         "/Product.dmg",
         boost::algorithm::to_upper_copy(Md5(bytes)),
         bytes,
         State::Error,
         Md5(bytes),
         {"Bad checksum for " + path},
         {}},
        {"no checksum",
         "/Product.dmg",
         "",
         bytes,
         State::Completed,
         "",
         {},
         {"No expected checksum for " + path + ". Can't verify download."}},
        {"unknown total",
         "/nolength.dmg",
         Md5(bytes),
         bytes,
         State::Completed,
         Md5(bytes),
         {"Invalid expected size for " + path + " (-1)"},
         {}},
        {"unknown total ending on a chunk",
         "/nolength16k.dmg",
         Md5(Pattern(16384)),
         Pattern(16384),
         State::Completed,
         Md5(Pattern(16384)),
         {"Invalid expected size for " + path + " (-1)"},
         {}},
        {"unknown total, bad checksum",
         "/nolength.dmg",
         Md5("other"),
         bytes,
         State::Error,
         Md5(bytes),
         {"Invalid expected size for " + path + " (-1)", "Bad checksum for " + path},
         {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        worker->checksum = "stale";
        auto data = Request();
        data.url = server.Url(c.url);
        data.checksum = c.expected;
        StdoutCapture capture;
        EXPECT_EQ(c.state, Download(data));
        EXPECT_EQ(c.content, ReadFile(file));
        EXPECT_EQ(c.checksum, worker->checksum);
        EXPECT_EQ(c.errors, LogMessages(capture.Text(), "download", "error"));
        EXPECT_EQ(c.warnings, LogMessages(capture.Text(), "download", "warning"));
    }
}

TEST_F(DownloaderTest, FileThatCannotBeWrittenFailsTheSizeCheck)
{
    auto data = Request();
    data.file = (folder.Path() / "missing-folder" / "Product.dmg").string();
    StdoutCapture capture;
    EXPECT_EQ(State::Error, Download(data));
    const std::vector<std::string> expected{"The size of " + data.file +
                                                " is 0 while 50000 is expected",
                                            "Bad checksum for " + data.file};
    EXPECT_EQ(expected, LogMessages(capture.Text(), "download", "error"));
    EXPECT_EQ(1u, server.RequestCount());
}

TEST_F(DownloaderTest, InvalidUrlIsAnError)
{
    auto data = Request();
    data.url = "http://host:port/Product.dmg";
    StdoutCapture capture;
    EXPECT_EQ(State::Error, Download(data));
    const auto errors = LogMessages(capture.Text(), "download", "error");
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("Error while downloading http://host:port/Product.dmg to " + file.string() +
                  " : Bad URI syntax: bad or invalid port number: port",
              errors[0]);
}

TEST_F(DownloaderTest, WholeFileAnswerToAResumeStartsTheFileOver)
{
    auto whole = HttpRoute::Bytes(bytes);
    whole.honourRange = false;
    server.Route("/Product.dmg", whole);
    WriteFile(file, bytes.substr(0, 1000));
    for (const auto& checksum : {Md5(bytes), std::string()})
    {
        SCOPED_TRACE(checksum);
        WriteFile(file, bytes.substr(0, 1000));
        auto data = Request(1000);
        data.checksum = checksum;
        EXPECT_EQ(State::Completed, Download(data));
        EXPECT_EQ(bytes, ReadFile(file));
    }
}

TEST_F(DownloaderTest, PasswordOfTheUrlIsNotLogged)
{
    auto data = Request();
    data.url = "http://user:hunter2@127.0.0.1:" + std::to_string(TestHttpServer::UnusedPort()) +
               "/Product.dmg";
    data.file = (folder.Path() / "no" / "such" / "folder").string();
    StdoutCapture capture;
    EXPECT_EQ(State::Paused, Download(data));
    data.url = "FTP://user:hunter2@example.com/x";
    EXPECT_EQ(State::Error, Download(data));
    EXPECT_EQ(std::string::npos, capture.Text().find("hunter2")) << capture.Text();
    EXPECT_EQ(1u, LogMessages(capture.Text(), "download", "error").size());
}

TEST_F(DownloaderTest, DestructionEndsARunningTransfer)
{
    const std::string big = Pattern(20 * 1000 * 1000);
    auto held = HttpRoute::Bytes(big);
    held.holdAfter = 8192;
    server.Route("/big.dmg", held);
    auto data = Request();
    data.url = server.Url("/big.dmg");
    worker->StartDownload(data);
    worker->StartDownload(data);
    ASSERT_TRUE(server.WaitUntilHeld(1));
    auto destroyed = std::async(std::launch::async, [&] { worker.reset(); });
    server.ReleaseHeld();
    destroyed.get();
    EXPECT_LT(fs::file_size(file), big.size());
}
