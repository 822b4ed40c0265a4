// Measures Check::ComputeChecksum against md5sum on the same 1 GiB file and
// prints both throughputs and their ratio. A tool, not a test: the numbers
// depend on the machine and on whatever else it is doing. Besides wall-clock
// throughput it prints throughput per CPU second (ours: this thread's CPU
// time; md5sum: the child's user and system time), which stays comparable
// on a machine shared with other work.

#include "tests/support/TempDir.h"
#include "updatemanager/src/resources/Check.h"

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFileSize = std::uint64_t{1} << 30;
constexpr int kRounds = 5;

// Fills the file with pseudo-random bytes so that nothing is sparse or
// trivially compressible.
void MakeFile(const fs::path& path)
{
    std::ofstream out(path.string(), std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (std::uint64_t written = 0; written < kFileSize; written += block.size() * 8)
    {
        for (auto& word : block)
        {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
    }
}

struct Timing
{
    double wall = 1e300;
    double cpu = 1e300;
};

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& time)
    { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// md5sum's digest of the file, started directly without a shell.
std::string RunMd5sum(const fs::path& path)
{
    Poco::Pipe output;
    Poco::ProcessHandle process =
        Poco::Process::launch("md5sum", {path.string()}, nullptr, &output, nullptr);
    Poco::PipeInputStream stream(output);
    std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    if (process.wait() != 0)
    {
        return {};
    }
    return text.substr(0, text.find(' '));
}

// One timed run; the best of several is kept.
template <typename Work, typename CpuClock>
void MeasureOnce(Work work, CpuClock cpuSeconds, Timing& best, std::string& digest)
{
    const auto start = Clock::now();
    const double cpuStart = cpuSeconds();
    digest = work();
    best.cpu = std::min(best.cpu, cpuSeconds() - cpuStart);
    best.wall = std::min(best.wall, std::chrono::duration<double>(Clock::now() - start).count());
}

double MiBPerSecond(double seconds)
{
    return static_cast<double>(kFileSize) / (1024.0 * 1024.0) / seconds;
}

void Report(const char* name, const Timing& timing, const std::string& digest)
{
    std::cout << name << std::setw(8) << MiBPerSecond(timing.wall) << " MiB/s wall, "
              << std::setw(8) << MiBPerSecond(timing.cpu) << " MiB/s per CPU second  (" << digest
              << ")\n";
}

} // namespace

int main()
{
    Kestrova::Test::TempDir dir;
    const fs::path file = dir.Path() / "installer.dmg";
    std::cout << "Writing 1 GiB test file " << file << " ..." << std::endl;
    MakeFile(file);

    // One untimed pass so that both readers find the file in the page cache.
    Kestrova::UpdateManager::Check::ComputeChecksum(file);

    std::string ours;
    std::string reference;
    Timing oursTiming;
    Timing md5sumTiming;
    // Alternating rounds share out whatever else the machine is doing.
    for (int round = 0; round < kRounds; ++round)
    {
        MeasureOnce([&] { return Kestrova::UpdateManager::Check::ComputeChecksum(file); },
                    ThreadCpuSeconds, oursTiming, ours);
        MeasureOnce([&] { return RunMd5sum(file); }, ChildrenCpuSeconds, md5sumTiming, reference);
    }

    std::cout << std::fixed << std::setprecision(1);
    Report("ComputeChecksum: ", oursTiming, ours);
    Report("md5sum:          ", md5sumTiming, reference);
    std::cout << std::setprecision(3) << "ratio:           " << md5sumTiming.wall / oursTiming.wall
              << " x md5sum wall, " << md5sumTiming.cpu / oursTiming.cpu
              << " x md5sum per CPU second (best of " << kRounds << " rounds each)\n";
    if (ours != reference)
    {
        std::cout << "DIGESTS DIFFER\n";
        return 1;
    }
    return 0;
}
