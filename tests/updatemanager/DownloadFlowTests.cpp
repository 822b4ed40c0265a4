// Downloads driven by the update manager's state processing: real download
// threads against the in-process server.

#include "tests/updatemanager/ManagerFixture.h"

#include "tests/support/StdoutCapture.h"

#include <boost/property_tree/json_parser.hpp>

using namespace Kestrova::Test;
using namespace Kestrova::UpdateManager;
namespace fs = boost::filesystem;
using Manager = Kestrova::UpdateManager::UpdateManager;

namespace
{

const ProductKey kAbc("ABC", "soft");
const std::string kFile = "App_1.2.dmg";

class DownloadFlowTest : public ManagerTest
{
protected:
    // Registers ABC with version "0.0" against an installer of size bytes.
    Manager& Start(std::size_t size = 300 * 1000)
    {
        // bytes keeps the served installer for byte-by-byte comparison, and answer keeps the
        // checksum the confirmation must repeat.
        bytes = Payload(size);
        answer = ServeProduct("ABC", kFile, bytes);
        Manager& m = MakeManager();
        m.AddProduct(kAbc, "0.0");
        // Clearing here keeps events caused by AddProduct out of each test's expectations.
        recorder.Clear();
        return m;
    }

    fs::path File() const { return DownloadFile(kFile); }
    // The confirmation sits next to the installer with ".confirm" appended to its name.
    fs::path ConfirmFile() const { return DownloadFile(kFile + ".confirm"); }

    std::string bytes;
    ProductAnswer answer;
};

} // namespace

TEST_F(DownloadFlowTest, ACompletedDownloadMakesTheInstallerAvailable)
{
    Manager& m = Start();
    ASSERT_TRUE(m.LaunchDownload(kAbc, false));
    // The status changes at launch, before any state pass has run.
    EXPECT_EQ(kDownloadInProgress, Status());

    ASSERT_TRUE(PassUntilDownloadEnds());

    EXPECT_EQ(kInstallerAvailable, Status());
    EXPECT_EQ(bytes, ReadFile(File()));
    // Compared as exact text: the size is a JSON string and the checksum comes from the product
    // answer, in the property tree writer's four-space layout.
    EXPECT_EQ("{\n    \"size\": \"" + std::to_string(bytes.size()) + "\",\n    \"checksum\": \"" +
                  answer.checksum + "\"\n}\n",
              ReadFile(ConfirmFile()));
    // Exactly one completion event reporting 100, then one status change; progress reports are
    // checked separately below.
    EXPECT_EQ((std::vector<std::string>{"done ABC/soft 100", "changed ABC/soft"}), recorder.events);
    ASSERT_FALSE(recorder.progress.empty());
    // Every report before the last is unfinished and lies within 0..1, while the final one reports
    // 100 on a different scale.
    for (std::size_t i = 0; i + 1 < recorder.progress.size(); ++i)
    {
        EXPECT_FALSE(recorder.progress[i].done);
        EXPECT_GE(recorder.progress[i].progress, 0.0);
        EXPECT_LE(recorder.progress[i].progress, 1.0);
    }
    EXPECT_TRUE(recorder.progress.back().done);
    EXPECT_EQ(100.0, recorder.progress.back().progress);

    // Later passes keep it available and announce nothing.
    recorder.Clear();
    m.ProcessState();
    EXPECT_EQ(kInstallerAvailable, Status());
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(DownloadFlowTest, APausedDownloadResumesWhereTheFileEnds)
{
    Manager& m = Start();
    HttpRoute dropped = HttpRoute::Bytes(bytes);
    // The server closes after 100000 of the 300000 bytes, which the manager must treat as a pause
    // rather than an error.
    dropped.dropAfter = 100 * 1000;
    Serve("/files/" + kFile, dropped);

    ASSERT_TRUE(m.LaunchDownload(kAbc, false));
    ASSERT_TRUE(PassUntilDownloadEnds());
    ASSERT_EQ(kDownloadPaused, Status());
    const auto partial = static_cast<std::int64_t>(fs::file_size(File()));
    ASSERT_GT(partial, 0);
    ASSERT_LT(partial, static_cast<std::int64_t>(bytes.size()));
    // A paused download stays paused on a pass; nothing resumes it without a launch.
    m.ProcessState();
    EXPECT_EQ(kDownloadPaused, Status());

    Serve("/files/" + kFile, HttpRoute::Bytes(bytes));
    // Clearing first means the single request counted is the resume.
    server.ClearRequests();
    ASSERT_TRUE(m.LaunchDownload(kAbc, false));
    ASSERT_TRUE(PassUntilDownloadEnds());

    EXPECT_EQ(kInstallerAvailable, Status());
    const auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    // The resume asks for everything from the partial file's end on, e.g. "bytes=100000-" when
    // 100000 bytes had arrived.
    EXPECT_EQ("bytes=" + std::to_string(partial) + "-", requests[0].Header("Range"));
    // The complete file equals the original, so the 206 part was appended after the bytes already
    // on disk.
    EXPECT_EQ(bytes, ReadFile(File()));
}

TEST_F(DownloadFlowTest, CancellingARunningDownloadTakesTwoPasses)
{
    // 1 MiB keeps the transfer running when it reaches the 64 KiB hold point.
    Manager& m = Start(1 << 20);
    HttpRoute held = HttpRoute::Bytes(bytes);
    held.holdAfter = 64 * 1024;
    Serve("/files/" + kFile, held);
    ASSERT_TRUE(m.LaunchDownload(kAbc, false));
    // Waiting for the hold guarantees the download thread is mid-transfer when stop and cancel
    // arrive.
    ASSERT_TRUE(server.WaitUntilHeld(1));
    EXPECT_TRUE(m.IsDownloading(kAbc));

    // The stop is queued while the transfer waits at the server, so it takes
    // effect on the first chunk after the release.
    ASSERT_TRUE(m.StopDownload(kAbc, false));
    // Releasing after the stop lets the thread reach its next chunk, see the queued stop and end,
    // so CancelDownload finds it stopping.
    server.ReleaseHeld();
    ASSERT_TRUE(m.CancelDownload(kAbc));

    EXPECT_FALSE(m.IsDownloading(kAbc));
    // Cancelling removes the partial file at once, yet the status only moves on later passes:
    // paused on the first, update needed on the second, each announced.
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_EQ(kDownloadInProgress, Status());
    m.ProcessState();
    EXPECT_EQ(kDownloadPaused, Status());
    m.ProcessState();
    EXPECT_EQ(kUpdateNeeded, Status());
    EXPECT_EQ((std::vector<std::string>{"changed ABC/soft", "changed ABC/soft"}), recorder.events);
}

TEST_F(DownloadFlowTest, LaunchingNeedsALaunchableStatusUnlessForced)
{
    Manager& m = Start();
    ASSERT_TRUE(m.LaunchDownload(kAbc, false));
    ASSERT_TRUE(PassUntilDownloadEnds());
    ASSERT_EQ(kInstallerAvailable, Status());

    {
        StdoutCapture capture;
        // Installer available is not a launchable status without force; the message is checked
        // exactly, double space included.
        EXPECT_FALSE(m.LaunchDownload(kAbc, false));
        EXPECT_EQ((std::vector<std::string>{"warning  Attempt to launch download for Synth "
                                            "(soft/ABC) but status is installer available"}),
                  ManagerLines(capture.Text()));
    }
    EXPECT_EQ(kInstallerAvailable, Status());

    // Forced: the earlier download and its confirmation go, and the transfer
    // starts from the first byte.
    server.ClearRequests();
    ASSERT_TRUE(m.LaunchDownload(kAbc, true));
    // A forced launch deletes the confirmation at once, before any pass.
    EXPECT_FALSE(fs::exists(ConfirmFile()));
    ASSERT_TRUE(PassUntilDownloadEnds());
    EXPECT_EQ(kInstallerAvailable, Status());
    ASSERT_EQ(1u, server.RequestCount());
    // No Range header: the existing complete file was not resumed from.
    EXPECT_FALSE(server.Requests()[0].HasHeader("Range"));
    EXPECT_EQ(bytes, ReadFile(File()));
}

TEST_F(DownloadFlowTest, UpToDateProductsAreNotDownloaded)
{
    bytes = Payload(10);
    ServeProduct("ABC", kFile, bytes);
    Manager& m = MakeManager();
    m.AddProduct(kAbc, "1.2.0");
    // With installed version 1.2.0 the product counts as up to date.
    ASSERT_EQ(kUpToDate, Status());

    StdoutCapture capture;
    // The overload taking product name and type strings applies the same status check.
    EXPECT_FALSE(m.LaunchDownload("ABC", "soft", false));
    EXPECT_EQ((std::vector<std::string>{"warning  Attempt to launch download for Synth "
                                        "(soft/ABC) but status is up-to-date"}),
              ManagerLines(capture.Text()));
}

TEST_F(DownloadFlowTest, AFailedDownloadStartsAgainFromTheFirstByte)
{
    Manager& m = Start();
    std::string corrupt = bytes;
    // Flipping one middle byte keeps the size but breaks the checksum, so the failure only shows
    // after the full transfer.
    corrupt[corrupt.size() / 2] ^= 0x5a;
    Serve("/files/" + kFile, HttpRoute::Bytes(corrupt));

    ASSERT_TRUE(m.LaunchDownload(kAbc, false));
    ASSERT_TRUE(PassUntilDownloadEnds());
    ASSERT_EQ(kDownloadError, Status());
    // The rejected file stays on disk after the error.
    ASSERT_TRUE(fs::exists(File()));

    Serve("/files/" + kFile, HttpRoute::Bytes(bytes));
    server.ClearRequests();
    ASSERT_TRUE(m.LaunchDownload(kAbc, false));
    ASSERT_TRUE(PassUntilDownloadEnds());

    EXPECT_EQ(kInstallerAvailable, Status());
    ASSERT_EQ(1u, server.RequestCount());
    // The relaunch does not resume from the rejected file: it asks for the whole body.
    EXPECT_FALSE(server.Requests()[0].HasHeader("Range"));
    EXPECT_EQ(bytes, ReadFile(File()));
}

TEST_F(DownloadFlowTest, AConfirmationThatCannotBeWrittenIsADownloadError)
{
    Manager& m = Start();
    // A non-empty directory where the confirmation file belongs.
    fs::create_directories(ConfirmFile() / "keep");

    // The directory blocks the confirmation file, and being non-empty it cannot be removed as a
    // single empty entry.
    ASSERT_TRUE(m.LaunchDownload(kAbc, false));
    StdoutCapture capture;
    ASSERT_TRUE(PassUntilDownloadEnds());

    EXPECT_EQ(kDownloadError, Status());
    const auto lines = ManagerLines(capture.Text());
    ASSERT_EQ(2u, lines.size());
    // rfind(..., 0) == 0 is a starts-with test, since the rest of the line comes from the system's
    // error text.
    EXPECT_EQ(0u, lines[0].rfind("error Failed to write confirm file " + ConfirmFile().string(), 0))
        << lines[0];
    EXPECT_EQ("error  Could not confirm the download of Synth (soft/ABC)", lines[1]);
    EXPECT_EQ((std::vector<std::string>{"changed ABC/soft"}), recorder.events);
    // The manager leaves the blocking directory and its contents in place.
    EXPECT_TRUE(fs::is_directory(ConfirmFile() / "keep"));

    // The manager goes on: the next pass leaves the error alone.
    m.ProcessState();
    EXPECT_EQ(kDownloadError, Status());
}

TEST_F(DownloadFlowTest, AUrlWithoutAFileNameIsNeverDownloaded)
{
    // Each tail gives a URL whose last segment is empty, "." or "..", none of them a file name.
    for (const std::string tail : {"", ".", ".."})
    {
        SCOPED_TRACE("tail '" + tail + "'");
        ProductAnswer bad;
        bad.permalink = server.Url("/files/" + tail);
        bad.size = 10;
        bad.checksum = Md5(Payload(10));
        Serve(ResourcesPath("ABC"), HttpRoute::Json(ResourcesJson(bad)));
        // A route exists for the bare path, so a request would succeed; the test shows none is
        // sent.
        Serve("/files/", HttpRoute::Bytes(Payload(10)));
        Manager& m = MakeManager();
        m.AddProduct(kAbc, "0.0");
        // A file of the user's in the download directory shows that no launch or cancel deletes
        // anything there.
        const std::string marker = (temp.Path() / "Downloads" / "mine.txt").string();
        std::ofstream(marker) << "user file";
        const UpdateStatus before = Status();
        server.ClearRequests();

        // Forcing does not skip the file-name check.
        for (const bool force : {false, true})
        {
            StdoutCapture capture;
            EXPECT_FALSE(m.LaunchDownload(kAbc, force));
            EXPECT_EQ(std::vector<std::string>{"error  Can't launch download for Synth (soft/ABC): "
                                               "its URL '" +
                                               bad.permalink + "' names no file"},
                      ManagerLines(capture.Text()));
            EXPECT_EQ(before, Status());
        }
        // Cancelling a product with no running download still returns true.
        EXPECT_TRUE(m.CancelDownload(kAbc));
        m.ProcessState();

        EXPECT_EQ(0u, server.RequestCount());
        EXPECT_TRUE(fs::is_directory(Downloads()));
        EXPECT_EQ("user file", ReadFile(marker));
        EXPECT_TRUE(fs::is_directory(temp.Path()));
        // Dropping the manager and the directory gives the next tail a fresh manager and an empty
        // download directory.
        manager.reset();
        fs::remove_all(Downloads());
    }
}

TEST_F(DownloadFlowTest, TheDownloadDirectoryIsCreatedOneLevelDeep)
{
    Manager& m = Start(1000);
    const fs::path fresh = temp.Path() / "Fresh";
    // The directory need not exist yet; the launch creates it.
    ASSERT_TRUE(m.SetDownloadDirectory(fresh.string()));
    ASSERT_TRUE(m.LaunchDownload(kAbc, false));
    ASSERT_TRUE(PassUntilDownloadEnds());
    EXPECT_EQ(kInstallerAvailable, Status());
    EXPECT_EQ(bytes, ReadFile(fresh / kFile));
}

TEST_F(DownloadFlowTest, ADownloadDirectoryThatCannotBeCreatedIsReported)
{
    Manager& m = Start(1000);
    // A dangling link does not count as existing, yet blocks the creation.
    const fs::path child = temp.Path() / "Child";
    // The link's target is missing, so exists() is false for Child while creating a directory
    // there still fails.
    fs::create_symlink(temp.Path() / "missing" / "deeper", child);
    ASSERT_TRUE(m.SetDownloadDirectory(child.string()));

    StdoutCapture capture;
    EXPECT_FALSE(m.LaunchDownload(kAbc, false));
    const auto lines = ManagerLines(capture.Text());
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u,
              lines[0].rfind("error Can't create download dir '\"" + child.string() + "\"': ", 0))
        << lines[0];
    // A directory that cannot be created leaves the status unchanged and starts no download
    // thread.
    EXPECT_EQ(kUpdateNeeded, Status());
    EXPECT_FALSE(m.IsDownloading(kAbc));
}

TEST_F(DownloadFlowTest, OperationsOnUnregisteredProducts)
{
    Manager& m = Start(10);
    StdoutCapture capture;
    EXPECT_FALSE(m.LaunchDownload({"NOPE", "soft"}, false));
    // StopDownload and CancelDownload on an unknown product both log the "stopping download" line,
    // hence it appears twice.
    EXPECT_FALSE(m.StopDownload({"NOPE", "soft"}, true));
    EXPECT_FALSE(m.CancelDownload({"NOPE", "soft"}));
    EXPECT_FALSE(m.LaunchInstall({"NOPE", "soft"}, true));
    EXPECT_FALSE(m.IsDownloading({"NOPE", "soft"}));
    // Stopping a registered product with nothing running returns true and logs nothing.
    EXPECT_TRUE(m.StopDownload(kAbc, true));
    // Installing without an available installer logs a warning and returns false.
    EXPECT_FALSE(m.LaunchInstall(kAbc, true));
    EXPECT_EQ((std::vector<std::string>{
                  "error Could not find product info for NOPE while launching download",
                  "error Could not find product info for NOPE while stopping download",
                  "error Could not find product info for NOPE while stopping download",
                  "warning Could not find product info for NOPE while launching install",
                  "warning Attempt to launch installer for Synth (ABC) but installer is not "
                  "available.",
              }),
              ManagerLines(capture.Text()));
    EXPECT_EQ(kUpdateNeeded, Status());
}
