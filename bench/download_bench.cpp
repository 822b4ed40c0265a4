// Downloads a large file from a local server through DownloaderBackgrounder
// (transfer plus size and MD5 verification) and compares wall time and peak
// memory with `curl -o` followed by `md5sum` on the same file and server.
//
// Every measured run is a fresh process (this program started again in a
// worker mode, or curl and md5sum) started through /usr/bin/time, whose
// maximum resident size is the process's own (a child that is spawned
// directly inherits its parent's high-water mark on Linux). The server runs
// in a process of its own. Wall time on a shared machine is noisy, so the
// processor time (user + system) of the runs is reported beside it.
//
//   download_bench [--benchmark_* options] [--bench_dir=FOLDER] [--sizes_mib=100,1024]

#include "tests/support/TestHttpServer.h"
#include "updatemanager/src/resources/Downloader.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Declared so the posix_spawn calls can pass this process's environment to every child unchanged.
extern char** environ;

namespace
{

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;
using Kestrova::UpdateManager::DownloaderBackgrounder;

// ---- worker modes -------------------------------------------------------

// --serve FOLDER: serves every file of the folder, prints the port, and runs
// until its standard input closes.
int Serve(const fs::path& folder)
{
    Kestrova::Test::TestHttpServer server;
    // Only the folder's top level is listed, and only regular files get a route.
    for (const auto& entry : fs::directory_iterator(folder))
    {
        if (fs::is_regular_file(entry.path()))
        {
            // Each file is served at "/" plus its name, the path that ServerProcess::Url builds.
            server.Route("/" + entry.path().filename().string(),
                         Kestrova::Test::HttpRoute::File(entry.path()));
        }
    }
    // This line is what ServerProcess's constructor reads with fscanf; endl flushes it so the
    // parent is not left waiting on a buffered number.
    std::cout << server.Port() << std::endl;
    std::string ignored;
    // Discards input until end of file, which comes when ~ServerProcess closes the parent's end of
    // the pipe.
    while (std::getline(std::cin, ignored))
    {
    }
    server.Stop();
    return 0;
}

// --fetch URL FILE MD5 SIZE: one verified download; exit status 0 on Completed.
int Fetch(const std::string& url, const std::string& file, const std::string& md5,
          const std::string& size)
{
    DownloaderBackgrounder worker("bench");
    // std::stoll throws on a size that is not a number; main catches it and exits with 1, which
    // Spawn reports as a failure.
    worker.StartDownload({url, file, md5, std::stoll(size), 0});
    // Polling every millisecond adds on the order of a millisecond to the measured time.
    while (!worker.HasStopped())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Any other final state gives status 1, which makes Spawn throw.
    return worker.state == DownloaderBackgrounder::Completed ? 0 : 1;
}

// ---- measuring child processes ------------------------------------------

struct Run
{
    // Wall time measured by this process around spawn and wait, so it includes /usr/bin/time's own
    // start and exit.
    double seconds = 0;
    // From time's %M: the child's maximum resident size in KiB.
    long peakKiB = 0;
    double cpuSeconds = 0;
};

// Set in main before any Spawn; every run overwrites it, so runs must not overlap.
fs::path gStats;

// Starts the program with the arguments (no shell) under /usr/bin/time,
// optionally with its standard output going to a file, and waits for it.
Run Spawn(const std::vector<std::string>& command, const std::string& output = "/dev/null")
{
    // "%M %U %S" writes peak KiB, user seconds and system seconds on one line, read back below in
    // that order; -o sends them to gStats so they do not mix with the program's standard error.
    std::vector<std::string> arguments{"/usr/bin/time", "-f", "%M %U %S", "-o", gStats.string()};
    arguments.insert(arguments.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (const auto& argument : arguments)
    {
        // posix_spawn takes non-const char pointers; the strings stay alive in arguments for the
        // whole call.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is redirected, truncated on each run; standard error stays on the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = Clock::now();
    pid_t pid = 0;
    // A nonzero return means the spawn itself failed; names such as "curl" are looked up on PATH
    // by time, not here.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
    {
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = Clock::now();
    // time exits with the measured program's status, so a failed download, curl or md5sum shows up
    // here; a death by signal fails too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        throw std::runtime_error(command[0] + " failed");
    }
    Run run;
    run.seconds = std::chrono::duration<double>(end - start).count();
    std::ifstream stats(gStats.string());
    double user = 0;
    double system = 0;
    // If the file cannot be read, the fields keep their zero defaults.
    stats >> run.peakKiB >> user >> system;
    run.cpuSeconds = user + system;
    return run;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path.string());
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// ---- the data set and the server ----------------------------------------

struct Sample
{
    std::string name;
    // Bytes; also the expected size passed to --fetch.
    std::int64_t size = 0;
    // Lowercase hex, the same form md5sum prints, so the two can be compared as text.
    std::string md5;
};

// Fills the file with pseudo-random bytes (incompressible, no pattern a
// cache could exploit) and returns their MD5 digest.
std::string Generate(const fs::path& path, std::int64_t size)
{
    std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
    Poco::MD5Engine md5;
    std::vector<std::uint64_t> block(1 << 17);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    // The block is 131072 words of 8 bytes, 1 MiB; each pass writes a whole block except the last,
    // cut to size - written, so 100 MiB takes exactly 100 passes and size 0 writes nothing.
    for (std::int64_t written = 0; written < size;)
    {
        for (auto& word : block)
        {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        const auto count =
            std::min<std::int64_t>(size - written, static_cast<std::int64_t>(block.size() * 8));
        file.write(reinterpret_cast<const char*>(block.data()), count);
        // The digest is fed the same bytes as the file, so the file never has to be read back;
        // count is at most 1 MiB and fits unsigned.
        md5.update(block.data(), static_cast<unsigned>(count));
        written += count;
    }
    // Stream failure is sticky, so one check after the loop covers every write.
    if (!file)
    {
        throw std::runtime_error("cannot write " + path.string());
    }
    return Poco::DigestEngine::digestToHex(md5.digest());
}

// Runs this program in --serve mode as a child and keeps the write end of its standard input;
// closing that end in the destructor ends Serve's loop.
class ServerProcess
{
public:
    ServerProcess(const std::string& self, const fs::path& folder)
    {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child gets toChild's read end as standard input and fromChild's write end as
        // standard output.
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        // The child must not hold the write end of its own input, or it would never see end of
        // file when the parent closes its copy.
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        std::string serve = "--serve";
        std::string where = folder.string();
        char* argv[] = {const_cast<char*>(self.c_str()), serve.data(), where.data(), nullptr};
        const int spawned = posix_spawn(&mPid, self.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        // With the parent's copy of the write end closed, fscanf sees end of file if the child
        // dies before printing, rather than blocking forever.
        close(fromChild[1]);
        mInput = toChild[1];
        if (spawned != 0)
        {
            throw std::runtime_error("cannot start the server");
        }
        FILE* output = fdopen(fromChild[0], "r");
        // Blocks until the child prints its port or closes its output.
        if (output == nullptr || std::fscanf(output, "%d", &mPort) != 1)
        {
            throw std::runtime_error("the server did not report its port");
        }
        std::fclose(output);
    }
    ~ServerProcess()
    {
        // Gives Serve end of file, then reaps the child so no zombie is left.
        close(mInput);
        int status = 0;
        waitpid(mPid, &status, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::string Url(const std::string& name) const
    {
        return "http://127.0.0.1:" + std::to_string(mPort) + "/" + name;
    }

private:
    pid_t mPid = 0;
    int mInput = -1;
    int mPort = 0;
};

// ---- benchmarks -----------------------------------------------------------

struct Best
{
    // Times start huge so the first run replaces them; the peak instead keeps the largest value
    // seen.
    double seconds = 1e300;
    long peakKiB = 0;
    double cpuSeconds = 1e300;
};
// Keys are "ours/NAME" and "curl/NAME"; Record fills it during the runs and PrintRatios reads it
// afterwards.
std::map<std::string, Best> gBest;

void Record(benchmark::State& state, const std::string& key, const Run& run)
{
    // With UseManualTime, the library reports this child's wall time instead of timing the loop
    // body itself.
    state.SetIterationTime(run.seconds);
    auto& best = gBest[key];
    best.seconds = std::min(best.seconds, run.seconds);
    best.peakKiB = std::max(best.peakKiB, run.peakKiB);
    best.cpuSeconds = std::min(best.cpuSeconds, run.cpuSeconds);
    // peak_MiB shows the largest peak so far, cpu_s only the latest run's figure.
    state.counters["peak_MiB"] = static_cast<double>(best.peakKiB) / 1024.0;
    state.counters["cpu_s"] = run.cpuSeconds;
}

void Register(const std::string& self, const ServerProcess& server, const fs::path& outFolder,
              const Sample& sample)
{
    const auto url = server.Url(sample.name);
    // Copies captured by value, because the lambdas run long after Register returns.
    const auto out = (outFolder / sample.name).string();
    benchmark::RegisterBenchmark(
        ("DownloaderBackgrounder/" + sample.name).c_str(),
        [=](benchmark::State& state)
        {
            for (auto _ : state)
            {
                // Removes the previous run's file so each run starts with nothing at the
                // destination.
                fs::remove(out);
                Record(state, "ours/" + sample.name,
                       Spawn({self, "--fetch", url, out, sample.md5, std::to_string(sample.size)}));
            }
            fs::remove(out);
        })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("CurlThenMd5sum/" + sample.name).c_str(),
        [=](benchmark::State& state)
        {
            const auto sums = out + ".md5";
            for (auto _ : state)
            {
                fs::remove(out);
                // -f makes curl exit nonzero on an HTTP error status, so Spawn throws.
                const auto curl = Spawn({"curl", "-s", "-f", "-o", out, url});
                const auto md5sum = Spawn({"md5sum", out}, sums);
                // rfind(..., 0) == 0 is a prefix test: md5sum prints the digest first on its line.
                if (ReadText(sums).rfind(sample.md5, 0) != 0)
                {
                    state.SkipWithError("md5sum disagrees");
                    break;
                }
                // The two programs run one after the other, so times and CPU add up, while the
                // peak is the larger of the two.
                Record(state, "curl/" + sample.name,
                       {curl.seconds + md5sum.seconds, std::max(curl.peakKiB, md5sum.peakKiB),
                        curl.cpuSeconds + md5sum.cpuSeconds});
            }
            fs::remove(out);
            fs::remove(sums);
        })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void PrintRatios(const std::vector<Sample>& samples)
{
    std::printf("\n%-12s %9s %9s %6s | %9s %9s %6s | %9s %9s %6s\n", "file", "wall ours",
                "curl+md5", "ratio", "cpu ours", "curl+md5", "ratio", "MiB ours", "curl+md5",
                "ratio");
    for (const auto& sample : samples)
    {
        const auto ours = gBest.find("ours/" + sample.name);
        const auto theirs = gBest.find("curl/" + sample.name);
        // A sample is left out when either benchmark recorded nothing, e.g. filtered out or
        // skipped with an error.
        if (ours == gBest.end() || theirs == gBest.end())
        {
            continue;
        }
        const double oursMiB = ours->second.peakKiB / 1024.0;
        const double theirsMiB = theirs->second.peakKiB / 1024.0;
        std::printf("%-12s %9.3f %9.3f %6.2f | %9.3f %9.3f %6.2f | %9.1f %9.1f %6.2f\n",
                    sample.name.c_str(), ours->second.seconds, theirs->second.seconds,
                    ours->second.seconds / theirs->second.seconds, ours->second.cpuSeconds,
                    theirs->second.cpuSeconds, ours->second.cpuSeconds / theirs->second.cpuSeconds,
                    oursMiB, theirsMiB, oursMiB / theirsMiB);
    }
    std::printf("(seconds: best run; MiB: largest peak resident size of a run, for curl+md5\n"
                " the larger of the two programs; the server's work is in neither figure)\n");
}

// Removes every "NAME=value" argument and closes up the rest so benchmark::Initialize never sees
// it; the last occurrence wins. E.g. {prog, --sizes_mib=10, --benchmark_filter=x} leaves argc 2
// and returns "10".
std::string Option(int& argc, char** argv, const std::string& name, const std::string& fallback)
{
    std::string value = fallback;
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument.rfind(name + "=", 0) == 0)
        {
            value = argument.substr(name.size() + 1);
        }
        else
        {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    try
    {
        const std::string mode = argc > 1 ? argv[1] : "";
        // Worker modes are checked first, so a child run does none of the benchmark setup below.
        if (mode == "--serve" && argc == 3)
        {
            return Serve(argv[2]);
        }
        if (mode == "--fetch" && argc == 6)
        {
            return Fetch(argv[2], argv[3], argv[4], argv[5]);
        }

        const fs::path base = Option(argc, argv, "--bench_dir", fs::temp_directory_path().string());
        std::vector<std::int64_t> sizes;
        std::istringstream list(Option(argc, argv, "--sizes_mib", "100,1024"));
        for (std::string item; std::getline(list, item, ',');)
        {
            sizes.push_back(std::stoll(item));
        }
        benchmark::Initialize(&argc, argv);

        // unique_path replaces each % with a random hex digit, giving a fresh folder per run.
        const fs::path root = base / fs::unique_path("kestrova-bench-%%%%-%%%%");
        const fs::path served = root / "served";
        const fs::path fetched = root / "fetched";
        fs::create_directories(served);
        fs::create_directories(fetched);
        gStats = root / "time.txt";
        std::vector<Sample> samples;
        for (const auto mib : sizes)
        {
            // E.g. 100 becomes "100MiB.dmg" of 104857600 bytes.
            Sample sample{std::to_string(mib) + "MiB.dmg", mib * 1024 * 1024, ""};
            std::cerr << "generating " << sample.name << "...\n";
            sample.md5 = Generate(served / sample.name, sample.size);
            samples.push_back(sample);
        }
        // The canonical path of this executable, so the children run the same binary.
        const std::string self = fs::canonical("/proc/self/exe").string();
        {
            ServerProcess server(self, served);
            for (const auto& sample : samples)
            {
                Register(self, server, fetched, sample);
            }
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
        }
        PrintRatios(samples);
        fs::remove_all(root);
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "download_bench: " << e.what() << "\n";
        return 1;
    }
}
