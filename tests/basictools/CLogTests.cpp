/*
 * Tests the log engine reached through CSingleton<CLog>, and the CLogBuffers it writes through, by
 * capturing standard output. The fixture destroys the engine before and after each test, so every
 * test starts with fresh thresholds and a fresh origin for the elapsed column. Most tests call
 * Log() once before the capture starts, so the start banner stays out of the captured text. The
 * buffer tests drive CLogBuffers directly.
 */
#include "basictools/logger/CLog.h"
#include "tests/support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>

using Kestrova::Test::StdoutCapture;

namespace
{

// Each test gets an engine of its own so that thresholds and the elapsed
// origin start fresh.
class CLogTest : public ::testing::Test
{
protected:
    void SetUp() override { CSingleton<CLog>::destroyInstance(); }
    void TearDown() override { CSingleton<CLog>::destroyInstance(); }

    static CLog* Log() { return CSingleton<CLog>::getInstance(); }

    static std::string ThreadHandle()
    {
        std::ostringstream out;
        // pthread_self printed as a pointer gives the 0x-hex form the regex expects in the thread
        // column.
        out << reinterpret_cast<const void*>(pthread_self());
        return out.str();
    }
};

TEST_F(CLogTest, LineHasFixedWidthColumns)
{
    Log();
    StdoutCapture capture;
    // The arguments are streamed one after another with no separator: "Value ", 42, ' ', "x" and
    // 7u give "Value 42 x7". The category is padded to 15 characters and the level to six.
    Log()->buildLog("update_manager", ELogLevel::error, "Value ", 42, ' ', std::string("x"), 7u);

    const std::regex layout(
        R"(\[LOG\] (\d+) *\| (0x[0-9a-f]+) \| update_manager  \| error  \| Value 42 x7
)");
    std::smatch match;
    const std::string text = capture.Text();
    ASSERT_TRUE(std::regex_match(text, match, layout)) << text;
    // Worked example: an elapsed value of 12 is written as "12" plus four spaces after the six
    // characters of "[LOG] ", so the first separator starts at 12. A value longer than six digits
    // pushes it to 6 plus that length.
    EXPECT_EQ(match[2].str(), ThreadHandle());
    // The elapsed column is six wide, values left-aligned.
    EXPECT_EQ(text.find(" | "), std::max<std::size_t>(6 + 6, 6 + match[1].length()));
}

TEST_F(CLogTest, WarningAndLongCategoriesAreWrittenWhole)
{
    Log();
    StdoutCapture capture;
    // "warning" is seven characters, one more than the level column, and the category is longer
    // than fifteen. The test expects neither to be cut.
    Log()->buildLog("a_category_longer_than_fifteen", ELogLevel::warning, "m");
    const std::string expectedTail = " | a_category_longer_than_fifteen | warning | m\n";
    const std::string text = capture.Text();
    ASSERT_GE(text.size(), expectedTail.size());
    EXPECT_EQ(text.substr(text.size() - expectedTail.size()), expectedTail);
}

TEST_F(CLogTest, ElapsedCountsFromEngineConstruction)
{
    const auto before = std::chrono::system_clock::now();
    Log();
    StdoutCapture capture;
    Log()->buildLog("web", ELogLevel::error, "x");
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now() - before)
                           .count();
    const std::string text = capture.Text();
    // "[LOG] " takes the first six characters, so the next six are the elapsed column. stol stops
    // at the padding spaces.
    const long elapsed = std::stol(text.substr(6, 6));
    EXPECT_LE(elapsed, bound);
}

TEST_F(CLogTest, QuietLevelsAreDroppedAndRegisterTheCategory)
{
    Log();
    StdoutCapture capture;
    for (auto level : {ELogLevel::debug, ELogLevel::info, ELogLevel::notice})
    {
        Log()->buildLog("fresh_category", level, "dropped");
    }
    EXPECT_EQ(capture.Text(), "");
    // The dropped lines still register the category, which then answers with the default
    // threshold: notice off, warning on.
    EXPECT_FALSE(Log()->isLogEnabled("fresh_category", ELogLevel::notice));
    EXPECT_TRUE(Log()->isLogEnabled("fresh_category", ELogLevel::warning));
    // A category never logged answers the same way: assert on, info off.
    EXPECT_TRUE(Log()->isLogEnabled("another_category", ELogLevel::assert));
    EXPECT_FALSE(Log()->isLogEnabled("another_category", ELogLevel::info));

    Log()->buildLog("third_category", ELogLevel::warning, "kept");
    EXPECT_NE(capture.Text().find("| warning | kept\n"), std::string::npos);
}

TEST_F(CLogTest, PathsAreQuoted)
{
    std::ostringstream stream;
    concat(stream, "file ", boost::filesystem::path("/tmp/a b/c\"d"), " end");
    // The expected text quotes the path and puts an ampersand before the quote inside it, which is
    // how boost::filesystem::path streams itself.
    EXPECT_EQ(stream.str(), "file \"/tmp/a b/c&\"d\" end");
}

TEST_F(CLogTest, StartAndStopBannersAreWrittenOnce)
{
    std::string text;
    {
        StdoutCapture capture;
        // Creating and destroying the engine inside the capture records both the start banner and
        // everything written during destruction.
        Log();
        CSingleton<CLog>::destroyInstance();
        text = capture.Text();
    }
    auto count = [&text](const std::string& needle)
    {
        std::size_t found = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        {
            ++found;
        }
        return found;
    };
    // rfind with position 0 equal to 0 means the text starts with the initialization banner.
    EXPECT_EQ(text.rfind("#### Log engine initialization.\nLOG - START THREAD ", 0), 0u) << text;
    EXPECT_EQ(count("LOG - STOP THREAD asked "), 1u);
    EXPECT_EQ(count("LOG FLUSH DONE "), 1u);
    // 29 is the length of the destruction line, which must be the last thing written.
    EXPECT_EQ(text.substr(text.size() - 29), "#### Log engine destruction.\n");
}

TEST(CLogBuffersTest, DrainCopiesAWrappedRingInOrder)
{
    std::string first(9000, 'a');
    std::string second;
    for (int i = 0; i < 2000; ++i)
    {
        second.push_back(static_cast<char>('0' + i % 10));
    }

    StdoutCapture capture;
    CLogBuffers buffers;
    // ClaimSlot returns a slot index, or -1 when none is free.
    const int slot = buffers.ClaimSlot();
    ASSERT_GE(slot, 0);

    // Stopping drains whatever is pending, so each stop is a deterministic
    // pass boundary.
    buffers.StartWorkingThread();
    buffers.Append(slot, first.data(), first.size());
    buffers.StopWorkingThread();
    buffers.StartWorkingThread();
    buffers.Append(slot, second.data(), second.size());
    buffers.StopWorkingThread();

    const std::string text = capture.Text();
    // Each block must appear whole and directly followed by a flush banner. The 2000-character
    // second block repeats its digits, so pieces out of order would show.
    EXPECT_NE(text.find(first + "LOG FLUSH DONE"), std::string::npos);
    EXPECT_NE(text.find(second + "LOG FLUSH DONE"), std::string::npos);
}

TEST(CLogBuffersTest, IdleWorkerWritesNothingButItsBanners)
{
    StdoutCapture capture;
    {
        CLogBuffers buffers;
        buffers.StartWorkingThread();
        // A second start while the worker runs must add no second START banner.
        buffers.StartWorkingThread();
        buffers.StopWorkingThread();
    }
    const std::string text = capture.Text();
    // 19 is the length of "LOG - START THREAD ". The rest of that first line is taken as it is and
    // must reappear in the stop and flush banners, with nothing else written.
    const std::string path = text.substr(19, text.find('\n') - 19);
    EXPECT_EQ(text, "LOG - START THREAD " + path + "\nLOG - STOP THREAD asked " + path +
                        "\nLOG FLUSH DONE " + path + "\n");
}

TEST(CLogBuffersTest, SlotsRunOut)
{
    CLogBuffers buffers;
    for (int i = 0; i < CLogBuffers::kSlotCount; ++i)
    {
        // Slots are handed out lowest first, starting at 0.
        EXPECT_EQ(buffers.ClaimSlot(), i);
    }
    EXPECT_EQ(buffers.ClaimSlot(), -1);
    buffers.ReleaseSlot(3);
    // A released slot is the next one claimed.
    EXPECT_EQ(buffers.ClaimSlot(), 3);
}

} // namespace
