#pragma once

#include "updatemanager/src/resources/Active.h"
#include "updatemanager/src/resources/HttpClient.h"
#include "updatemanager/src/resources/SharedQueue.h"

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

namespace Kestrova::UpdateManager
{

// Downloads one product's installer on the product's own thread, resuming
// where the file on disk ends, and verifies its size and MD5 digest. The
// owner polls state and progress; it reads checksum once state is Completed.
class DownloaderBackgrounder
{
public:
    // One download request.
    struct Data
    {
        std::string url;
        std::string file;
        // Expected MD5 digest in lowercase hexadecimal; empty when unknown.
        std::string checksum;
        // From the product description: the first progress value and the start line only.
        std::int64_t expectedSize = 0;
        std::int64_t startingPosition = 0;
    };

    enum DownloadState : int
    {
        Idle = 0,
        Downloading = 1,
        Paused = 2,
        Completed = 4,
        Error = 5
    };

    static const std::string kDefaultScheme;

    explicit DownloaderBackgrounder(const std::string& name);
    // Stops a running transfer, then ends the download thread.
    ~DownloaderBackgrounder();
    DownloaderBackgrounder(const DownloaderBackgrounder&) = delete;
    DownloaderBackgrounder& operator=(const DownloaderBackgrounder&) = delete;

    // Queues the download; returns at once.
    void StartDownload(Data data);
    // Asks a running transfer to stop; with wait, returns once it has ended.
    void StopDownload(bool wait);
    bool HasStopped() const;

private:
    std::unique_ptr<ActiveDownloader> active;
    SharedQueue<int> stopQueue;

public:
    std::atomic<double> progress{0.0};
    std::atomic<DownloadState> state{Idle};

private:
    HttpClient client;
    std::int64_t position = 0;
    std::int64_t totalLength = 0;

public:
    // Digest computed by the last verification; empty when none was expected.
    std::string checksum;

private:
    std::mutex downloadMutex;
    // Set by the destructor: a transfer still queued or running ends at once.
    std::atomic<bool> shuttingDown{false};

    static std::string CreatePath(const std::shared_ptr<Data>& data);
    void HttpDownload(const std::shared_ptr<Data>& data);
    void FtpDownload(const std::shared_ptr<Data>& data);
    DownloadState CheckDownload(const std::shared_ptr<Data>& data,
                                const boost::filesystem::path& file);
    void Transfer(const std::shared_ptr<Data>& data);
    // Sends the request from the start position; on failure sets Paused or Error.
    bool Request(const std::shared_ptr<Data>& data, const std::string& url);
    // The transfer loop: chunk after chunk into output until done or stopped.
    void ReadBody(std::ostream& output);
    bool StopRequested();
    // Logs the error line and sets Error.
    void LogError(const std::shared_ptr<Data>& data, const std::string& reason);
};

} // namespace Kestrova::UpdateManager
