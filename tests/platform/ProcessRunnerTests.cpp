/*
 * Tests ProcessRunner::Run against /bin/sh and generated scripts: the raw wait status it returns,
 * arguments passed without shell interpretation, search-path lookup, kNotStarted for programs that
 * cannot run, and that the child inherits no descriptor beyond the standard streams; PathOperand
 * is checked on its own.
 */
#include "platform/ProcessRunner.h"

#include "tests/support/ScriptFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

using Kestrova::Platform::ProcessRunner;
using Kestrova::Test::ReadFile;
using Kestrova::Test::TempDir;
using Kestrova::Test::WriteScript;

TEST(ProcessRunner, ReturnsTheRawWaitStatus)
{
    struct Case
    {
        const char* script;
        int status;
    };
    // The status is as waitpid reports it: an exit code sits in the high byte (exit 3 gives 3 ×
    // 256 = 768), while death by signal 9 leaves just 9.
    const Case cases[] = {
        {"exit 0", 0}, {"exit 1", 256}, {"exit 3", 768}, {"exit 127", 32512}, {"kill -9 $$", 9}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(ProcessRunner::Run("/bin/sh", {"-c", c.script}), c.status) << c.script;
    }
}

TEST(ProcessRunner, PassesEveryArgumentIntact)
{
    TempDir dir;
    const auto out = dir.Path() / "args";
    const auto tool =
        WriteScript(dir.Path() / "record", "printf '[%s]\\n' \"$@\" > '" + out.string() + "'");
    // These hold characters a shell would split, quote, expand or glob, plus an empty one; the
    // script brackets each, so any altered or dropped argument shows in the file.
    const std::vector<std::string> arguments = {"two words", "it's", "\"quoted\"", "$HOME", "`id`",
                                                "a;b|c&d",   "-x",   "",           "*"};
    ASSERT_EQ(ProcessRunner::Run(tool.string(), arguments), 0);

    std::ostringstream expected;
    for (const auto& argument : arguments)
    {
        expected << '[' << argument << "]\n";
    }
    EXPECT_EQ(ReadFile(out), expected.str());
}

TEST(ProcessRunner, FindsAProgramOnTheSearchPath)
{
    EXPECT_EQ(ProcessRunner::Run("sh", {"-c", "exit 2"}), 512);
}

TEST(ProcessRunner, AProgramThatCannotStartIsNotASuccess)
{
    TempDir dir;
    EXPECT_EQ(ProcessRunner::Run((dir.Path() / "missing").string(), {}),
              ProcessRunner::kNotStarted);
    EXPECT_EQ(ProcessRunner::Run("kestrova-no-such-tool", {}), ProcessRunner::kNotStarted);
    // Present but without any execute permission (which stops root too).
    const auto plain = dir.Path() / "plain";
    WriteScript(plain, "exit 0");
    boost::filesystem::permissions(plain, boost::filesystem::owner_read);
    EXPECT_EQ(ProcessRunner::Run(plain.string(), {}), ProcessRunner::kNotStarted);
}

// A daemon left behind by a tool (squashfuse) must not hold our descriptors.
TEST(ProcessRunner, TheChildGetsOnlyTheStandardStreams)
{
    TempDir dir;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Made without close-on-exec by dup2, and the script looks for this same number under
    // /proc/self/fd.
    const int inherited = 57;
    ASSERT_EQ(dup2(fds[1], inherited), inherited);
    close(fds[0]);
    close(fds[1]);

    const auto out = dir.Path() / "fds";
    const int status = ProcessRunner::Run(
        "/bin/sh", {"-c", "if [ -e /proc/self/fd/57 ]; then echo open; else echo closed; fi > '" +
                              out.string() + "'"});
    close(inherited);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(ReadFile(out), "closed\n");
}

TEST(ProcessRunner, PathOperands)
{
    // A relative operand starting with '-' gains "./" so a tool reads it as a path, not an option;
    // absolute paths, inner dashes and the empty string pass unchanged.
    EXPECT_EQ(ProcessRunner::PathOperand("-rf"), "./-rf");
    EXPECT_EQ(ProcessRunner::PathOperand("/tmp/-rf"), "/tmp/-rf");
    EXPECT_EQ(ProcessRunner::PathOperand("a-b"), "a-b");
    EXPECT_EQ(ProcessRunner::PathOperand(""), "");
}

} // namespace
