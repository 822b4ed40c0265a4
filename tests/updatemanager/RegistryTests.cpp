// Registry, aliases and refresh of the update manager against a real server.

#include "tests/updatemanager/ManagerFixture.h"

#include "tests/support/StdoutCapture.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <stdexcept>

using namespace Kestrova::Test;
using namespace Kestrova::UpdateManager;
namespace fs = boost::filesystem;
using Manager = Kestrova::UpdateManager::UpdateManager;

namespace
{

// Accepts connections and closes them without a word, counting them: to its
// clients the resources server cannot be reached.
class SilentServer
{
public:
    // Binding to port 0 lets the system pick a free port. The second argument is the listen
    // backlog of 16 pending connections.
    SilentServer() : mSocket(Poco::Net::SocketAddress("127.0.0.1", 0), 16)
    {
        // The accept loop starts on its own thread at construction. It runs until the destructor
        // sets mStop and joins.
        mThread = std::thread([this] { Run(); });
    }
    ~SilentServer()
    {
        // Run checks the flag at least once per 20 ms poll, so the join does not wait on a
        // blocking accept.
        mStop = true;
        mThread.join();
    }

    std::string HostPort() const { return "127.0.0.1:" + std::to_string(mSocket.address().port()); }
    int Connections() const { return mConnections; }

private:
    void Run()
    {
        while (!mStop)
        {
            // Timespan(0, 20000) is 0 seconds plus 20000 microseconds, which is 20 ms. Polling
            // with that timeout, rather than calling accept directly, keeps the loop able to see
            // mStop.
            if (mSocket.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ))
            {
                Poco::Net::StreamSocket connection = mSocket.acceptConnection();
                // The connection is counted before it is closed, so Connections reports every
                // attempt, even though the client never gets a byte.
                ++mConnections;
                connection.close();
            }
        }
    }

    Poco::Net::ServerSocket mSocket;
    std::atomic<bool> mStop{false};
    std::atomic<int> mConnections{0};
    std::thread mThread;
};

// Writes json to definition.json inside folder and returns the path that the manager's constructor
// takes.
std::string WriteDefinition(const fs::path& folder, const std::string& json)
{
    const fs::path file = folder / "definition.json";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(file.string()) << json;
    return file.string();
}

// A scanner entry whose only rule looks for a bundle that does not exist.
std::string ScannerEntry(const std::string& sku)
{
    // The rule points at a bundle that does not exist, so scanning this entry finds no installed
    // copy.
    return R"({"name": ")" + sku + R"(", "sku": ")" + sku +
           R"(", "rules": [{"file": "/nonexistent/)" + sku + R"(.app"}]})";
}

} // namespace

TEST_F(ManagerTest, AddingAProductAtVersionZeroMakesItUpdateNeeded)
{
    const ProductAnswer answer = ServeProduct("ABC", "App_1.2.dmg", Payload(1000));
    Manager& m = MakeManager();

    StdoutCapture capture;
    m.AddProduct("ABC", "soft", "0.0");

    // Debug dumps stay quiet while the category's threshold is warning.
    EXPECT_TRUE(ManagerLines(capture.Text()).empty());
    // Adding one product sends exactly one request, and its target is the soft, mac, latest path
    // that ResourcesPath builds.
    const auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("/api/resources/soft/ABC/mac/latest", requests[0].target);
    const ProductDescription& description = Product().description;
    EXPECT_EQ("0.0", description.localVersion);
    EXPECT_EQ("Synth", description.name);
    EXPECT_EQ("1.2.0", description.version);
    EXPECT_EQ(answer.permalink, description.permalink);
    EXPECT_EQ(1000u, description.size);
    EXPECT_EQ(answer.checksum, description.checksum);
    // A local version of 0.0 against the served 1.2.0 gives update needed.
    EXPECT_EQ(kUpdateNeeded, Status());
    // The installer's file is the download directory joined with the last segment of the
    // permalink.
    EXPECT_EQ(DownloadFile("App_1.2.dmg").string(), Product().installer.GetFile());
    // The product's change event comes before the list event.
    EXPECT_EQ((std::vector<std::string>{"changed ABC/soft", "list"}), recorder.events);
}

TEST_F(ManagerTest, LatestVersionOutsideTheOsRangeIsNotSupported)
{
    ProductAnswer answer = ServeProduct("ABC", "App_1.2.dmg", Payload(10));
    // Serving again on the same path replaces the answer, so the product now reports a platform
    // maximum of 1.0 and is marked as not supported.
    answer.maxOs = "1.0";
    Serve(ResourcesPath("ABC"), HttpRoute::Json(ResourcesJson(answer)));
    Manager& m = MakeManager();

    m.AddProduct("ABC", "soft", "0.0");
    EXPECT_EQ(kOsNotSupported, Status());

    recorder.Clear();
    // A state pass keeps the status and announces nothing.
    m.ProcessState();
    EXPECT_EQ(kOsNotSupported, Status());
    EXPECT_TRUE(recorder.events.empty());

    // Launching does not look at the range; callers that respect it check first.
    EXPECT_TRUE(m.LaunchDownload({"ABC", "soft"}, false));
    // Launching takes the product straight to download in progress, and the download still
    // completes.
    EXPECT_EQ(kDownloadInProgress, Status());
    ASSERT_TRUE(PassUntilDownloadEnds());
    EXPECT_EQ(kInstallerAvailable, Status());
}

TEST_F(ManagerTest, UnreachableServerLeavesTheProductUnknown)
{
    // Nothing listens on this port, so every connection attempt fails.
    const std::string unused = "127.0.0.1:" + std::to_string(TestHttpServer::UnusedPort());
    Manager m("", unused, Manager::kNativePlatform);
    StdoutCapture capture;

    m.AddProduct("ABC", "soft", "0.0");

    EXPECT_EQ((std::vector<std::string>{"error  Could not connect to resources server."}),
              ManagerLines(capture.Text()));
    const ProductModel& product = m.GetProduct("ABC", "soft");
    // The local version given to AddProduct is kept, while the server fields stay empty and the
    // status stays unknown.
    EXPECT_EQ("0.0", product.description.localVersion);
    EXPECT_EQ("", product.description.version);
    EXPECT_EQ("", product.description.permalink);
    EXPECT_EQ(kUnknown, product.installer.GetStatus());
}

TEST_F(ManagerTest, UnreachableServerIsAskedOncePerRefresh)
{
    SilentServer silent;
    const std::string definition =
        WriteDefinition(temp.Path(), R"({"scanner": [)" + ScannerEntry("A") + "," +
                                         ScannerEntry("B") + "," + ScannerEntry("C") + "]}");
    Manager m(definition, silent.HostPort(), Manager::kNativePlatform);
    recorder.Attach(m);

    // One refresh of three scanned products opens a single connection. After the first failure,
    // the other products are not asked in that refresh.
    m.Update();
    EXPECT_EQ(1, silent.Connections());
    ASSERT_EQ(3u, m.GetProducts().size());
    for (const auto& [key, product] : m.GetProducts())
    {
        // Each rule points at a missing bundle, so every product reads not_installed.
        EXPECT_EQ("not_installed", product.description.localVersion) << key.first;
        EXPECT_EQ(kUnknown, product.installer.GetStatus()) << key.first;
    }
    // Each product announces a change in scanner order, then the list is announced once.
    EXPECT_EQ(
        (std::vector<std::string>{"changed A/soft", "changed B/soft", "changed C/soft", "list"}),
        recorder.events);

    // The next refresh tries again.
    m.Update();
    // The counter grows by one, so each refresh tries the server again once.
    EXPECT_EQ(2, silent.Connections());
}

TEST_F(ManagerTest, OfflineModeAsksNothingAndKeepsServerFields)
{
    ServeProduct("ABC", "App_1.2.dmg", Payload(10));
    Manager& m = MakeManager();
    m.AddProduct("ABC", "soft", "0.0");
    // The online add makes the one request that the offline adds below must not add to.
    ASSERT_EQ(1u, server.RequestCount());

    m.SetOnlineMode(false);
    m.AddProduct("ABC", "soft", "1.2.0");
    m.AddProduct("DEF", "soft", "1.0");

    // Offline, neither add reaches the server. ABC keeps version 1.2.0 from the earlier answer,
    // and its new local version 1.2.0 makes it up to date. DEF has no server data and stays
    // unknown.
    EXPECT_EQ(1u, server.RequestCount());
    EXPECT_EQ("1.2.0", Product().description.localVersion);
    EXPECT_EQ("1.2.0", Product().description.version);
    EXPECT_EQ(kUpToDate, Status());
    EXPECT_EQ(kUnknown, Status("DEF"));

    m.SetOnlineMode(true);
    // Once back online, a single-product update asks the server again.
    m.Update("ABC", "soft");
    EXPECT_EQ(2u, server.RequestCount());
}

TEST_F(ManagerTest, FailedRequestsKeepTheLastDescription)
{
    ServeProduct("ABC", "App_1.2.dmg", Payload(10));
    Manager& m = MakeManager();
    m.AddProduct("ABC", "soft", "0.0");

    struct Case
    {
        HttpRoute route;
        std::string line;
    };
    // Three ways a refresh fails: a server error status, a resource list that disagrees with its
    // total, and a resource with no description fields. Each case logs its own level and message.
    const std::vector<Case> cases = {
        {HttpRoute::Status(500),
         "error  Could not get product information for ABC: invalid response (no response or "
         "invalid json format"},
        {HttpRoute::Json(R"({"total": 2, "resources": [{}]})"),
         "warning  Could not get product information for ABC: invalid resource data"},
        {HttpRoute::Json(R"({"total": 1, "resources": [{"product_sku": "ABC"}]})"),
         "warning  Could not get product information for ABC: invalid description data"},
    };
    for (const Case& c : cases)
    {
        // Replacing the route means the next add receives this case's answer.
        Serve(ResourcesPath("ABC"), c.route);
        StdoutCapture capture;
        m.AddProduct("ABC", "soft", "1.0");
        const auto lines = ManagerLines(capture.Text());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(c.line, lines.back());
        // The local version follows the add, but version 1.2.0, and so update needed, still comes
        // from the earlier good answer.
        EXPECT_EQ("1.0", Product().description.localVersion);
        EXPECT_EQ("1.2.0", Product().description.version);
        EXPECT_EQ(kUpdateNeeded, Status());
    }
}

TEST_F(ManagerTest, AnEmptyRegistryStillAnnouncesTheList)
{
    Manager& m = MakeManager();
    recorder.Clear();
    StdoutCapture capture;
    // With no products and no definition file, a refresh still announces the list and sends no
    // request.
    m.Update();
    EXPECT_EQ((std::vector<std::string>{"list"}), recorder.events);
    // No definition file: nothing is said about one.
    EXPECT_TRUE(ManagerLines(capture.Text()).empty());
    EXPECT_EQ(0u, server.RequestCount());
}

TEST_F(ManagerTest, UnregisteredProductsAreOutOfRange)
{
    Manager& m = MakeManager();
    try
    {
        m.GetProduct("ABC", "soft");
        FAIL() << "no exception";
    }
    catch (const std::out_of_range& error)
    {
        // This is the standard library's map::at message, so an unknown key surfaces as the map's
        // own out_of_range exception.
        EXPECT_STREQ("map::at:  key not found", error.what());
    }
}

TEST_F(ManagerTest, UpdateOfAnUnregisteredKeyRegistersOnlySoftProducts)
{
    ServeProduct("X", "X.dmg", Payload(10));
    Manager& m = MakeManager();

    // An unknown key of a type other than soft is neither registered nor requested.
    m.Update("X", "firmware");
    EXPECT_TRUE(m.GetProducts().empty());
    EXPECT_EQ(0u, server.RequestCount());

    m.Update("X", "soft");
    ASSERT_EQ(1u, m.GetProducts().size());
    // A product registered through a refresh gets local version not_installed, because there was
    // no scan that found it.
    EXPECT_EQ("not_installed", Product("X").description.localVersion);
    EXPECT_EQ(kUpdateNeeded, Status("X"));
}

TEST_F(ManagerTest, AliasTableRules)
{
    ServeProduct("ABC", "App_1.2.dmg", Payload(10));
    const std::string definition = WriteDefinition(temp.Path(), R"({
        "scanner": [)" + ScannerEntry("ABC") + R"(],
        "aliases": [
            {"alias": "ABC", "sku": "ABC"},
            {"alias": "OLD", "alias_type": "firmware", "sku": "GONE"},
            {"sku": "ABC"},
            {"alias": "LOST"},
            {},
            {"alias": "SYN", "sku": "ABC"},
            {"alias": "FW", "alias_type": "firmware", "sku": "ABC", "sku_type": "soft"}
        ]})");
    Manager& m = MakeManager(definition);
    StdoutCapture capture;

    // The five logged lines belong to entries one to five, counted from 1. A missing alias_type or
    // sku_type reads as soft, as (ABC,soft) and (GONE,soft) show. Only SYN and FW take effect.
    ASSERT_NO_THROW(m.Update());

    EXPECT_EQ((std::vector<std::string>{
                  "error Can't add alias (ABC,soft) : product already exists.",
                  "error Can't add alias (OLD,firmware) : destination (GONE,soft) doesn't exist.",
                  "warning Skipping alias definition 3: \"alias\" is missing",
                  "warning Skipping alias definition 4: \"sku\" is missing",
                  "warning Skipping alias definition 5: \"alias\" and \"sku\" are missing",
              }),
              ManagerLines(capture.Text()));
    const ProductKey abc("ABC", "soft");
    EXPECT_EQ(abc, m.GetAliasDest(ProductKey("SYN", "soft")));
    EXPECT_EQ(abc, m.GetAliasDest(ProductKey("FW", "firmware")));
    const ProductKey other("OLD", "firmware");
    // For a key with no alias entry, the same reference that was passed in comes back, not a copy.
    EXPECT_EQ(&other, &m.GetAliasDest(other));
    // The destination's description lists every alias that points to it.
    EXPECT_EQ((std::set<ProductKey>{{"FW", "firmware"}, {"SYN", "soft"}}),
              Product().description.aliases);
    // Looking up through an alias returns the destination's own model object.
    EXPECT_EQ(&Product(), &m.GetProduct("SYN", "soft"));
    // OLD was rejected, so it neither resolves nor exists as a product.
    EXPECT_THROW(m.GetProduct("OLD", "firmware"), std::out_of_range);
    EXPECT_EQ(1u, m.GetProducts().size());

    // A refresh through the alias replaces the description and empties its
    // alias set; the table still resolves.
    server.ClearRequests();
    m.Update("SYN", "soft");
    ASSERT_EQ(1u, server.RequestCount());
    // The request goes to ABC's path, not SYN's, so the alias is resolved before the server is
    // asked.
    EXPECT_EQ("/api/resources/soft/ABC/mac/latest", server.Requests()[0].target);
    EXPECT_TRUE(Product().description.aliases.empty());
    EXPECT_EQ(&Product(), &m.GetProduct("SYN", "soft"));
    EXPECT_EQ(1u, m.GetProducts().size());
}

TEST_F(ManagerTest, AliasesAreAddedDirectly)
{
    ServeProduct("ABC", "App_1.2.dmg", Payload(10));
    Manager& m = MakeManager();
    m.AddProduct("ABC", "soft", "0.0");

    // X is free and ABC is registered, so the alias is accepted.
    EXPECT_TRUE(m.AddProductAlias({"X", "soft"}, {"ABC", "soft"}));
    // ABC is already a product, so it cannot also be an alias.
    EXPECT_FALSE(m.AddProductAlias({"ABC", "soft"}, {"ABC", "soft"}));
    // The destination ABC/firmware is not registered, so the alias is refused and Y stays unknown.
    EXPECT_FALSE(m.AddProductAlias({"Y", "soft"}, {"ABC", "firmware"}));
    EXPECT_EQ(&Product(), &m.GetProduct("X", "soft"));
    EXPECT_THROW(m.GetProduct("Y", "soft"), std::out_of_range);

    // Adding a product under a key never resolves aliases.
    ServeProduct("X", "X.dmg", Payload(10));
    m.AddProduct("X", "soft", "0.0");
    // X becomes a second product beside ABC instead of refreshing ABC through the alias.
    EXPECT_EQ(2u, m.GetProducts().size());
}

TEST_F(ManagerTest, UnreadableAliasDefinitions)
{
    struct Case
    {
        std::string content; // empty: no file at all
        std::string line;
    };
    const fs::path file = temp.Path() / "aliases.json";
    // The three cases: a missing file gives a warning naming the path, broken JSON gives an error
    // with the parser's position, and valid JSON without aliases gives no output.
    const std::vector<Case> cases = {
        {"", "warning Could not find alias definition file: " + file.string()},
        {"{ not json", "error  Caught exception while parsing json file " + file.string() + ": " +
                           file.string() + "(1): expected key string"},
        {R"({"scanner": []})", ""},
    };
    Manager& m = MakeManager();
    for (const Case& c : cases)
    {
        // The file is removed before every case, so the missing-file case really has no file and
        // the others write fresh content.
        fs::remove(file);
        if (!c.content.empty())
        {
            std::ofstream(file.string()) << c.content;
        }
        StdoutCapture capture;
        m.ParseAliases(file.string());
        const auto lines = ManagerLines(capture.Text());
        if (c.line.empty())
        {
            EXPECT_TRUE(lines.empty());
        }
        else
        {
            EXPECT_EQ(std::vector<std::string>{c.line}, lines);
        }
    }
}

TEST(UpdateManagerConstruction, DownloadDirectoryFollowsHome)
{
    // The current HOME is saved so that it can be put back for later tests.
    const char* saved = std::getenv("HOME");
    const std::string home = saved == nullptr ? "" : saved;

    ::setenv("HOME", "/Users/ann", 1);
    {
        Manager m("", "example.com", Manager::kNativePlatform);
        // The download directory is HOME/Downloads, read when the manager is constructed.
        EXPECT_EQ(fs::path("/Users/ann/Downloads/x.dmg"), m.GetOutputFileFromUrl("x.dmg"));
    }
    ::unsetenv("HOME");
    {
        Manager m("", "example.com", Manager::kNativePlatform);
        // Without HOME, a literal ~ is used and is not expanded.
        EXPECT_EQ(fs::path("~/Downloads/x.dmg"), m.GetOutputFileFromUrl("x.dmg"));
    }
    // Only a HOME that was set before is restored. One that was unset stays unset.
    if (saved != nullptr)
    {
        ::setenv("HOME", home.c_str(), 1);
    }
}

TEST_F(ManagerTest, DownloadFileIsNamedAfterTheUrlsLastSegment)
{
    Manager& m = MakeManager();
    ASSERT_TRUE(m.SetDownloadDirectory("/D"));
    // Everything after the last slash is kept as the file name, query string included.
    EXPECT_EQ(fs::path("/D/App_1.2.dmg?x=1"),
              m.GetOutputFileFromUrl("http://host/a/App_1.2.dmg?x=1"));
    // A bare name is joined to the directory as it is.
    EXPECT_EQ(fs::path("/D/App.dmg"), m.GetOutputFileFromUrl("App.dmg"));
    // A trailing slash on the directory gives the same joined path.
    ASSERT_TRUE(m.SetDownloadDirectory("/D/"));
    EXPECT_EQ(fs::path("/D/App.dmg"), m.GetOutputFileFromUrl("http://host/App.dmg"));
}

TEST_F(ManagerTest, SettingTheSameDownloadDirectoryDoesNothing)
{
    ServeProduct("ABC", "App_1.2.dmg", Payload(10));
    Manager& m = MakeManager();
    m.AddProduct("ABC", "soft", "0.0");
    recorder.Clear();

    // Setting the directory already in use returns true and announces nothing.
    EXPECT_TRUE(m.SetDownloadDirectory(Downloads()));
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(ManagerTest, ChangingTheDownloadDirectoryKeepsAPausedFile)
{
    ServeProduct("ABC", "App_1.2.dmg", Payload(100));
    ServeProduct("DEF", "Def_2.0.dmg", Payload(100));
    Manager& m = MakeManager();
    // The seven bytes of "partial" make ABC start paused, with a resume position of 7.
    std::ofstream(DownloadFile("App_1.2.dmg").string()) << "partial";
    m.AddProduct("ABC", "soft", "0.0");
    m.AddProduct("DEF", "soft", "0.0");
    ASSERT_EQ(kDownloadPaused, Status("ABC"));
    ASSERT_EQ(kUpdateNeeded, Status("DEF"));
    recorder.Clear();

    const fs::path elsewhere = temp.Path() / "Elsewhere";
    // The move keeps ABC's paused file and offset where they are, points DEF's target into the new
    // folder, and announces only the list.
    EXPECT_TRUE(m.SetDownloadDirectory(elsewhere.string()));

    EXPECT_EQ(DownloadFile("App_1.2.dmg").string(), Product("ABC").installer.GetFile());
    EXPECT_EQ(kDownloadPaused, Status("ABC"));
    EXPECT_EQ(7, Product("ABC").installer.GetStartingPosition());
    EXPECT_EQ((elsewhere / "Def_2.0.dmg").string(), Product("DEF").installer.GetFile());
    EXPECT_EQ((std::vector<std::string>{"list"}), recorder.events);
    EXPECT_TRUE(fs::exists(DownloadFile("App_1.2.dmg")));
}

TEST_F(ManagerTest, ChangingTheDownloadDirectoryIsRefusedWhileDownloading)
{
    ServeProduct("ABC", "App_1.2.dmg", Payload(1 << 20));
    HttpRoute held = HttpRoute::Bytes(Payload(1 << 20));
    // The held answer stops after 64 KiB, which keeps the download in progress.
    held.holdAfter = 64 * 1024;
    Serve("/files/App_1.2.dmg", held);
    Manager& m = MakeManager();
    m.AddProduct("ABC", "soft", "0.0");
    ASSERT_TRUE(m.LaunchDownload({"ABC", "soft"}, false));
    // The test waits until one answer is held, so the download is known to be running.
    ASSERT_TRUE(server.WaitUntilHeld(1));
    recorder.Clear();

    // The change is refused while a download runs, and the file path and events stay as they were.
    EXPECT_FALSE(m.SetDownloadDirectory((temp.Path() / "Elsewhere").string()));
    EXPECT_EQ(DownloadFile("App_1.2.dmg").string(), Product().installer.GetFile());
    EXPECT_TRUE(recorder.events.empty());

    // Once released, the download finishes and the installer becomes available.
    server.ReleaseHeld();
    ASSERT_TRUE(PassUntilDownloadEnds());
    EXPECT_EQ(kInstallerAvailable, Status());
}
