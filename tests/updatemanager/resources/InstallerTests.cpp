/*
 * Checks the Installer record on its own, without the worker. It covers how constructors and Init
 * set fields, and how ComputeStatus derives a status from the installed and latest version
 * strings, the download file and its ".confirm" sibling. Each test writes these files by hand in a
 * fresh TempDir, then asserts the status, the starting position and whether the confirmation
 * survived. ConfirmDownload is checked for the exact JSON it writes and for failures that must
 * leave no file behind. Log output is captured from stdout and parsed into category, level and
 * message, so error paths are asserted exactly.
 */
#include "basictools/logger/CLog.h"
#include "tests/support/LogLines.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"
#include "updatemanager/src/resources/Installer.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace
{

namespace fs = boost::filesystem;
using namespace Kestrova::UpdateManager;
using Kestrova::Test::LogRecord;
using Kestrova::Test::ParseLogRecords;
using Kestrova::Test::StdoutCapture;
using Kestrova::Test::TempDir;

// Stored and read back only; nothing is fetched from it.
const char* const kUrl = "http://example.test/files/Setup.dmg";
// The checksum expected when ConfirmDownload gets an empty checksum for a file containing exactly
// "abc".
const char* const kAbcDigest = "900150983cd24fb0d6963f7d28e17f72";

void WriteFile(const fs::path& path, const std::string& content)
{
    // Binary mode keeps the size on disk equal to the string length, which the size checks depend
    // on.
    std::ofstream out(path.string(), std::ios::binary);
    out << content;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    // Reads the whole file as bytes for exact comparison with the expected confirmation text.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class InstallerTest : public ::testing::Test
{
protected:
    // Makes sure the logger singleton exists before any test captures stdout.
    void SetUp() override { CSingleton<CLog>::getInstance(); }

    fs::path File() const { return mDir.Path() / "Setup.dmg"; }
    // Appends ".confirm" to the full name, e.g. .../Setup.dmg gives .../Setup.dmg.confirm.
    fs::path ConfirmFile() const { return File().string() + ".confirm"; }

    TempDir mDir;
};

TEST_F(InstallerTest, DefaultRecord)
{
    const Installer installer;
    EXPECT_FALSE(installer.IsInitialized());
    EXPECT_EQ(installer.GetDownloadURL(), "");
    EXPECT_EQ(installer.GetFile(), "");
    EXPECT_EQ(installer.GetStartingPosition(), 0);
    // An uninitialised record reports kError, and its progress is -1.0.
    EXPECT_EQ(installer.GetStatus(), kError);
    EXPECT_FALSE(installer.IsSilent());
    EXPECT_EQ(installer.GetProgress(), -1.0);
}

TEST_F(InstallerTest, ThreeArgumentRecordIsUnknown)
{
    // The status passed in does not survive: with no versions given, the record is kUnknown.
    const Installer installer(kUrl, File(), kUpdateNeeded);
    EXPECT_TRUE(installer.IsInitialized());
    EXPECT_EQ(installer.GetDownloadURL(), kUrl);
    EXPECT_EQ(installer.GetFile(), File().string());
    EXPECT_EQ(installer.GetStatus(), kUnknown);
}

TEST_F(InstallerTest, InitKeepsSilentAndProgress)
{
    Installer installer;
    installer.SetSilent(true);
    // Init keeps the silent flag set before it. With 1.0 installed, 1.2 latest and no file on
    // disk, the status is kUpdateNeeded.
    installer.Init(kUrl, File(), kUnknown, "1.0", "1.2");
    EXPECT_TRUE(installer.IsInitialized());
    EXPECT_TRUE(installer.IsSilent());
    EXPECT_EQ(installer.GetStatus(), kUpdateNeeded);
}

TEST_F(InstallerTest, ConfirmFileIsAppendedToTheWholePath)
{
    const Installer installer(kUrl, "/d/X.dmg", kUnknown);
    // ".confirm" is appended after the extension rather than replacing it.
    EXPECT_EQ(installer.GetConfirmFile(), "/d/X.dmg.confirm");
}

TEST_F(InstallerTest, CopyTakesEveryField)
{
    Installer original(kUrl, File(), kUnknown);
    // Ten bytes on disk and no confirmation make ComputeStatus choose kDownloadPaused at position
    // 10. The copy and the assignment must both carry that over, along with the silent flag.
    WriteFile(File(), std::string(10, 'x'));
    original.ComputeStatus("1.0", "2.0");
    original.SetSilent(true);
    Installer copy(original);
    Installer assigned;
    assigned = original;
    for (const Installer* installer : {&copy, &assigned})
    {
        EXPECT_TRUE(installer->IsInitialized());
        EXPECT_EQ(installer->GetDownloadURL(), kUrl);
        EXPECT_EQ(installer->GetFile(), File().string());
        EXPECT_EQ(installer->GetStartingPosition(), 10);
        EXPECT_EQ(installer->GetStatus(), kDownloadPaused);
        EXPECT_TRUE(installer->IsSilent());
    }
}

TEST_F(InstallerTest, SetURLAndFileChangesNothingElse)
{
    Installer installer(kUrl, File(), kUnknown, "1.0", "1.2");
    installer.SetURLAndFile("http://other/B.dmg", "/elsewhere/B.dmg");
    EXPECT_EQ(installer.GetDownloadURL(), "http://other/B.dmg");
    EXPECT_EQ(installer.GetFile(), "/elsewhere/B.dmg");
    // The status computed from the versions stays as it was after the URL and file change.
    EXPECT_EQ(installer.GetStatus(), kUpdateNeeded);
}

TEST_F(InstallerTest, VersionsDecideBeforeTheDisk)
{
    struct Case
    {
        const char* installed;
        const char* latest;
        UpdateStatus expected;
    };
    // Versions decide first. Older installed means kUpdateNeeded; equal or newer means kUpToDate;
    // an empty or unreadable latest means kUnknown; an empty installed version counts as needing
    // the update. No file exists, so the position stays 0.
    const Case cases[] = {
        {"1.0.0.0", "1.2.0.0", kUpdateNeeded},
        {"0.0", "1.2", kUpdateNeeded},
        {"1.2.0.0", "1.2.0.0", kUpToDate},
        {"1.3", "1.2", kUpToDate},
        {"1.0", "", kUnknown},
        {"1.0", "abc", kUnknown},
        {"", "1.0", kUpdateNeeded},
    };
    for (const auto& c : cases)
    {
        const Installer installer(kUrl, File(), kError, c.installed, c.latest);
        EXPECT_EQ(installer.GetStatus(), c.expected) << c.installed << " / " << c.latest;
        EXPECT_EQ(installer.GetStartingPosition(), 0);
    }
}

TEST_F(InstallerTest, UnreadableLatestIsUnknownWhateverIsOnDisk)
{
    // A download and a matching-looking confirmation are on disk, yet an empty latest version
    // still gives kUnknown and leaves the confirmation in place.
    WriteFile(File(), "abc");
    WriteFile(ConfirmFile(), "{\"size\": \"3\"}");
    const Installer installer(kUrl, File(), kError, "1.0", "");
    EXPECT_EQ(installer.GetStatus(), kUnknown);
    EXPECT_TRUE(fs::exists(ConfirmFile()));
}

TEST_F(InstallerTest, PartialDownloadIsPausedAtItsSize)
{
    // 5000 bytes and no confirmation: the download counts as partial and resumes from byte 5000.
    WriteFile(File(), std::string(5000, 'x'));
    const Installer installer(kUrl, File(), kError, "1.0", "1.2");
    EXPECT_EQ(installer.GetStatus(), kDownloadPaused);
    EXPECT_EQ(installer.GetStartingPosition(), 5000);
}

TEST_F(InstallerTest, MatchingConfirmationMakesTheInstallerAvailable)
{
    // The size may be a string, a bare number or a string with surrounding spaces, and extra keys
    // such as checksum are allowed. Each matches the 5000-byte file, giving kInstallerAvailable at
    // position 0 and keeping the confirmation.
    const char* const confirmations[] = {
        "{\n    \"size\": \"5000\",\n    \"checksum\": \"x\"\n}\n",
        "{\"size\": 5000}",
        "{\"size\": \" 5000 \"}",
    };
    for (const char* confirmation : confirmations)
    {
        WriteFile(File(), std::string(5000, 'x'));
        WriteFile(ConfirmFile(), confirmation);
        const Installer installer(kUrl, File(), kError, "1.0", "1.2");
        EXPECT_EQ(installer.GetStatus(), kInstallerAvailable) << confirmation;
        EXPECT_EQ(installer.GetStartingPosition(), 0);
        EXPECT_TRUE(fs::exists(ConfirmFile()));
    }
}

TEST_F(InstallerTest, ConfirmationThatDoesNotMatchIsDeleted)
{
    struct Case
    {
        std::string download;
        const char* confirmation;
        bool logsReadError;
    };
    // None of these match: a wrong size, no size, a non-numeric or decimal size, a nested object,
    // unparseable text or an empty file. An empty download is never confirmed, even by a recorded
    // size of 0. Each confirmation is deleted and the download resumes from its current length;
    // only the two unparseable ones log a read error.
    const Case cases[] = {
        {std::string(5000, 'x'), "{\"size\": \"4999\", \"checksum\": \"x\"}", false},
        {std::string(5000, 'x'), "{\"checksum\": \"x\"}", false},
        {std::string(5000, 'x'), "{\"size\": \"five\"}", false},
        {std::string(5000, 'x'), "{\"size\": \"5000.0\"}", false},
        {std::string(5000, 'x'), "{\"size\": {\"value\": \"5000\"}}", false},
        {std::string(5000, 'x'), "not json", true},
        {std::string(5000, 'x'), "", true},
        {"", "{\"size\": \"0\"}", false},
    };
    for (const auto& c : cases)
    {
        WriteFile(File(), c.download);
        WriteFile(ConfirmFile(), c.confirmation);
        // std::optional delays construction until stdout is being captured, so the constructor's
        // log lines are caught.
        std::optional<Installer> installer;
        StdoutCapture capture;
        installer.emplace(kUrl, File(), kError, "1.0", "1.2");
        const auto records = ParseLogRecords(capture.Text());

        EXPECT_EQ(installer->GetStatus(), kDownloadPaused) << c.confirmation;
        EXPECT_EQ(installer->GetStartingPosition(), static_cast<std::int64_t>(c.download.size()));
        EXPECT_FALSE(fs::exists(ConfirmFile())) << c.confirmation;
        if (c.logsReadError)
        {
            ASSERT_EQ(records.size(), 1u) << c.confirmation;
            EXPECT_EQ(records[0].category, "update_manager");
            EXPECT_EQ(records[0].level, "error");
            // The message ends with the parser's reason in parentheses, so only the prefix and the
            // closing bracket are checked.
            const std::string prefix = "Error reading confirm file " + ConfirmFile().string() + "(";
            EXPECT_EQ(records[0].message.rfind(prefix, 0), 0u) << records[0].message;
            EXPECT_EQ(records[0].message.back(), ')');
        }
        else
        {
            EXPECT_TRUE(records.empty()) << capture.Text();
        }
    }
}

TEST_F(InstallerTest, DownloadInProgressIsLeftAloneButForTheStartingPosition)
{
    WriteFile(File(), std::string(5000, 'x'));
    Installer installer(kUrl, File(), kError, "1.0", "1.2");
    ASSERT_EQ(installer.GetStartingPosition(), 5000);
    // With kDownloadInProgress set, ComputeStatus keeps that status even though latest is empty,
    // but still resets the starting position to 0.
    installer.SetStatus(kDownloadInProgress);
    installer.ComputeStatus("1.0", "");
    EXPECT_EQ(installer.GetStatus(), kDownloadInProgress);
    EXPECT_EQ(installer.GetStartingPosition(), 0);
}

TEST_F(InstallerTest, DirectoryAsDownloadPathNeverConfirms)
{
    // A URL ending in "/" names the download directory itself.
    const fs::path directory = mDir.Path() / "downloads" / "";
    fs::create_directories(directory);
    // ".../downloads/" plus ".confirm" gives ".../downloads/.confirm" inside the directory. That
    // file must be removed, and the status stays kDownloadPaused at 0.
    WriteFile(directory.string() + ".confirm", "{\"size\": \"0\"}");
    const Installer installer(kUrl, directory, kError, "1.0", "1.2");
    EXPECT_EQ(installer.GetStatus(), kDownloadPaused);
    EXPECT_EQ(installer.GetStartingPosition(), 0);
    EXPECT_FALSE(fs::exists(directory.string() + ".confirm"));
}

TEST_F(InstallerTest, UntestableDownloadFileCountsAsAbsent)
{
    // A name longer than the file system allows makes the existence test fail.
    const fs::path file = mDir.Path() / std::string(300, 'n');
    std::optional<Installer> installer;
    StdoutCapture capture;
    // The failed existence check is logged once as a warning and the file is treated as absent, so
    // the versions alone give kUpdateNeeded.
    installer.emplace(kUrl, file, kError, "1.0", "1.2");
    const auto records = ParseLogRecords(capture.Text());

    EXPECT_EQ(installer->GetStatus(), kUpdateNeeded);
    ASSERT_EQ(records.size(), 1u) << capture.Text();
    EXPECT_EQ(records[0].category, "update_manager");
    EXPECT_EQ(records[0].level, "warning");
    EXPECT_EQ(records[0].message.rfind("Failed to check file existence. (", 0), 0u);
    EXPECT_EQ(records[0].message.back(), ')');
}

TEST_F(InstallerTest, UntestableConfirmFileCountsAsAbsent)
{
    // The download's name fits; with ".confirm" appended it no longer does.
    const fs::path file = mDir.Path() / std::string(250, 'n');
    // The 70 bytes are on disk, but the 258-character confirm name fails its check. That failure
    // is logged as a warning, and the download resumes from byte 70.
    WriteFile(file, std::string(70, 'x'));
    std::optional<Installer> installer;
    StdoutCapture capture;
    installer.emplace(kUrl, file, kError, "1.0", "1.2");
    const auto records = ParseLogRecords(capture.Text());

    EXPECT_EQ(installer->GetStatus(), kDownloadPaused);
    EXPECT_EQ(installer->GetStartingPosition(), 70);
    ASSERT_EQ(records.size(), 1u) << capture.Text();
    EXPECT_EQ(records[0].level, "warning");
    EXPECT_EQ(records[0].message.rfind("Failed to check file existence. (", 0), 0u);
}

TEST_F(InstallerTest, ConfirmationThatCannotBeRemovedIsLoggedAndIgnored)
{
    WriteFile(File(), std::string(5000, 'x'));
    // A non-empty directory at the confirm path can be neither read nor removed. Both failures are
    // logged in that order, and the download still resumes at 5000.
    fs::create_directories(ConfirmFile() / "inside");
    std::optional<Installer> installer;
    StdoutCapture capture;
    installer.emplace(kUrl, File(), kError, "1.0", "1.2");
    const auto records = ParseLogRecords(capture.Text());

    EXPECT_EQ(installer->GetStatus(), kDownloadPaused);
    EXPECT_EQ(installer->GetStartingPosition(), 5000);
    ASSERT_EQ(records.size(), 2u) << capture.Text();
    EXPECT_EQ(records[0].message.rfind("Error reading confirm file " + ConfirmFile().string(), 0),
              0u);
    EXPECT_EQ(records[1].level, "error");
    EXPECT_EQ(records[1].message.rfind("Failed to remove " + ConfirmFile().string() + "(", 0), 0u)
        << records[1].message;
    EXPECT_EQ(records[1].message.back(), ')');
}

TEST_F(InstallerTest, ConfirmDownloadWritesTheFourLineForm)
{
    WriteFile(File(), "abc");
    Installer installer(kUrl, File(), kError, "1.0", "1.2");
    ASSERT_EQ(installer.GetStatus(), kDownloadPaused);

    // An empty checksum makes ConfirmDownload compute one from the file and write the fixed
    // four-space-indented layout. Recomputing afterwards finds the size match and reports
    // kInstallerAvailable.
    ASSERT_TRUE(installer.ConfirmDownload(""));
    EXPECT_EQ(ReadFile(ConfirmFile()),
              std::string("{\n    \"size\": \"3\",\n    \"checksum\": \"") + kAbcDigest +
                  "\"\n}\n");

    installer.ComputeStatus("1.0", "1.2");
    EXPECT_EQ(installer.GetStatus(), kInstallerAvailable);
}

TEST_F(InstallerTest, ConfirmDownloadKeepsAGivenChecksumAndReplacesAnEarlierFile)
{
    WriteFile(File(), std::string(1234, 'x'));
    // The longer earlier content must be replaced whole, with no leftover tail after the new JSON.
    WriteFile(ConfirmFile(), "an earlier, much longer confirmation file that must vanish entirely");
    Installer installer(kUrl, File(), kUnknown);
    ASSERT_TRUE(installer.ConfirmDownload("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(
        ReadFile(ConfirmFile()),
        "{\n    \"size\": \"1234\",\n    \"checksum\": \"0123456789abcdef0123456789abcdef\"\n}\n");
    // Only the confirmation file is left beside the download.
    EXPECT_EQ(std::distance(fs::directory_iterator(mDir.Path()), fs::directory_iterator()), 2);
}

TEST_F(InstallerTest, DownloadBeyondTwoGibibytesConfirms)
{
    WriteFile(File(), "");
    // 2^31 + 5 = 2147483653 bytes, just past the signed 32-bit range. The full value must survive
    // in both the starting position and the written confirmation.
    const std::int64_t size = (std::int64_t{1} << 31) + 5;
    fs::resize_file(File(), static_cast<std::uintmax_t>(size));
    Installer installer(kUrl, File(), kError, "1.0", "1.2");
    ASSERT_EQ(installer.GetStartingPosition(), size);

    ASSERT_TRUE(installer.ConfirmDownload("0123456789abcdef0123456789abcdef"));
    EXPECT_NE(ReadFile(ConfirmFile()).find("\"size\": \"2147483653\","), std::string::npos);
    installer.ComputeStatus("1.0", "1.2");
    EXPECT_EQ(installer.GetStatus(), kInstallerAvailable);
    EXPECT_EQ(installer.GetStartingPosition(), 0);
}

TEST_F(InstallerTest, FailedConfirmationWriteIsReportedAndLeavesNoFile)
{
    struct Case
    {
        const char* name;
        fs::path file;
        bool confirmIsDirectory;
    };
    // One download lives in a folder that doesn't exist; the other has a directory occupying its
    // confirm path. Either way, the write fails.
    const Case cases[] = {
        {"missing folder", mDir.Path() / "missing" / "Setup.dmg", false},
        {"directory in the way", File(), true},
    };
    for (const auto& c : cases)
    {
        if (c.confirmIsDirectory)
        {
            WriteFile(c.file, "abc");
            fs::create_directories(c.file.string() + ".confirm/inside");
        }
        Installer installer(kUrl, c.file, kUnknown);
        bool written = true;
        StdoutCapture capture;
        // Failure must come back as false with one error log, not as an exception.
        EXPECT_NO_THROW(written = installer.ConfirmDownload(""));
        const auto records = ParseLogRecords(capture.Text());

        EXPECT_FALSE(written) << c.name;
        ASSERT_EQ(records.size(), 1u) << capture.Text();
        EXPECT_EQ(records[0].category, "update_manager");
        EXPECT_EQ(records[0].level, "error");
        EXPECT_EQ(records[0].message.rfind(
                      "Failed to write confirm file " + installer.GetConfirmFile() + "(", 0),
                  0u)
            << records[0].message;
        EXPECT_FALSE(fs::is_regular_file(installer.GetConfirmFile())) << c.name;

        // Nothing half-written is left in the download's folder either.
        if (fs::exists(c.file.parent_path()))
        {
            for (const auto& entry : fs::directory_iterator(c.file.parent_path()))
            {
                EXPECT_TRUE(entry.path() == c.file ||
                            entry.path().string() == installer.GetConfirmFile())
                    << entry.path();
            }
        }
        // Without a valid confirmation, the record must not become kInstallerAvailable.
        installer.ComputeStatus("1.0", "1.2");
        EXPECT_NE(installer.GetStatus(), kInstallerAvailable) << c.name;
    }
}

TEST_F(InstallerTest, StatusMayBeWrittenByAnotherThreadWhileCopiesAreMade)
{
    Installer installer(kUrl, File(), kUnknown);
    installer.SetStatus(kInstallInProgress);
    // One thread flips the status 2000 times between two values while this one copies the record.
    // Every copy must show one of those two values.
    std::thread installThread(
        [&installer]
        {
            for (int round = 0; round < 2000; ++round)
            {
                installer.SetStatus(round % 2 == 0 ? kInstallInProgress : kInstallComplete);
            }
        });
    for (int round = 0; round < 2000; ++round)
    {
        const Installer copy(installer);
        const UpdateStatus seen = copy.GetStatus();
        EXPECT_TRUE(seen == kInstallInProgress || seen == kInstallComplete) << seen;
        EXPECT_EQ(installer.GetProgress(), -1.0);
    }
    installThread.join();
    // The last round, 1999, is odd, so the final status is kInstallComplete.
    EXPECT_EQ(installer.GetStatus(), kInstallComplete);
}

} // namespace
