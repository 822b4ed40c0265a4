/*
 * Downloads one installer over HTTP on an ActiveDownloader thread. StartDownload queues
 * HttpDownload, which holds downloadMutex while Transfer decides whether to resume, requests the
 * file, streams it through ReadBody and has CheckDownload verify its size and MD5. The owner polls
 * state, progress and checksum. Stops arrive through stopQueue, and waiting for a stop means
 * taking downloadMutex.
 */
#include "updatemanager/src/resources/Downloader.h"

#include "basictools/logger/CLog.h"
#include "updatemanager/src/resources/Check.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <fstream>
#include <vector>

namespace Kestrova::UpdateManager
{

namespace
{

const char* const kCategory = "download";
// Gathers the 8192-byte chunks into fewer, larger writes.
constexpr std::size_t kWriteBuffer = 1 << 20;

CLog* Log()
{
    return CSingleton<CLog>::getInstance();
}

} // namespace

const std::string DownloaderBackgrounder::kDefaultScheme = "http";

DownloaderBackgrounder::DownloaderBackgrounder(const std::string& name)
    : active(ActiveDownloader::createActive(name))
{
}

DownloaderBackgrounder::~DownloaderBackgrounder()
{
    // Set before stopping, so a transfer still queued sees it and returns Paused without
    // connecting, and a running one ends at its next stop check.
    shuttingDown = true;
    StopDownload(true);
    // Joins the download thread while everything its tasks use still exists.
    active.reset();
}

void DownloaderBackgrounder::StartDownload(Data data)
{
    auto shared = std::make_shared<Data>(std::move(data));
    // Reset before queuing, so a poll made before the task starts does not see the previous
    // download's Completed, Paused or Error.
    state = Idle;
    if (boost::algorithm::istarts_with(shared->url, "ftp"))
    {
        active->Send([this, shared] { FtpDownload(shared); });
        return;
    }
    if (!boost::algorithm::istarts_with(shared->url, "http"))
    {
        shared->url = "http://" + shared->url;
    }
    active->Send([this, shared] { HttpDownload(shared); });
}

void DownloaderBackgrounder::StopDownload(bool wait)
{
    // Only a running transfer is signalled, so a stop sent while Idle is not left waiting in the
    // queue.
    if (state == Downloading)
    {
        stopQueue.Push(1);
    }
    if (wait)
    {
        // Locked and released at once: HttpDownload holds this mutex for the whole transfer, so
        // this blocks until the transfer ends.
        std::lock_guard<std::mutex> transferEnded(downloadMutex);
    }
}

bool DownloaderBackgrounder::HasStopped() const
{
    const DownloadState current = state;
    return current != Idle && current != Downloading;
}

std::string DownloaderBackgrounder::CreatePath(const std::shared_ptr<Data>& data)
{
    Poco::URI uri(data->url);
    if (uri.getScheme().empty())
    {
        uri.setScheme(kDefaultScheme);
    }
    return uri.toString();
}

void DownloaderBackgrounder::HttpDownload(const std::shared_ptr<Data>& data)
{
    std::lock_guard<std::mutex> lock(downloadMutex);
    const boost::filesystem::path file(data->file);
    Log()->buildLog(kCategory, ELogLevel::info, "HttpDownload Start ",
                    UrlWithoutUserInfo(data->url), " -> ", file,
                    " (expected size: ", data->expectedSize, ", checksum: ", data->checksum);
    try
    {
        Transfer(data);
    }
    catch (const Poco::Exception& e)
    {
        LogError(data, e.displayText());
    }
    catch (const std::exception& e)
    {
        LogError(data, e.what());
    }
    catch (...)
    {
        LogError(data, "unknown error");
    }
    // A stop that arrived after the transfer ended must not stop the next one.
    stopQueue.PopFront();
}

void DownloaderBackgrounder::Transfer(const std::shared_ptr<Data>& data)
{
    const std::string url = CreatePath(data);
    const boost::filesystem::path file(data->file);
    // Checked here because the destructor may have started while this task waited in the queue.
    if (shuttingDown)
    {
        state = Paused;
        return;
    }
    state = Downloading;

    // Resume only when the file on disk is exactly as long as expected.
    if (Check::ComputeSize(file) != data->startingPosition)
    {
        // For example, an expected start of 4096 with 1000 bytes on disk deletes the partial file
        // and starts from 0.
        data->startingPosition = 0;
        boost::filesystem::remove(file);
    }
    // Progress starts at the resumed fraction, capped at 1. For example, 25 MB already on disk of
    // 100 MB expected gives 0.25; an expected size below 1 gives 0.
    progress = data->expectedSize >= 1 && data->startingPosition >= 0
                   ? std::min(1.0, static_cast<double>(data->startingPosition) /
                                       static_cast<double>(data->expectedSize))
                   : 0.0;

    {
        std::vector<char> writeBuffer(kWriteBuffer);
        std::ofstream output;
        // Set before open, since filebuf::setbuf's effect is implementation-defined once I/O
        // starts; writeBuffer is declared first so it outlives the stream.
        output.rdbuf()->pubsetbuf(writeBuffer.data(),
                                  static_cast<std::streamsize>(writeBuffer.size()));
        output.open(file.string(), std::ios::binary | std::ios::app);
        if (Request(data, url) && data->startingPosition > 0 && client.GetStatus() == 200)
        {
            // The server ignored the range and sends the whole file: start it over
            // instead of appending it to the part already on disk.
            output.close();
            output.open(file.string(), std::ios::binary | std::ios::trunc);
            data->startingPosition = 0;
            // A second request from 0 into the truncated file. If it fails, Request leaves Paused
            // or Error and the setup check below skips the body.
            Request(data, url);
        }
        if (client.HasSetupSucceeded())
        {
            ReadBody(output);
        }
    }

    Log()->buildLog(kCategory, ELogLevel::info, "Download complete (", file, ")");
    if (state == Downloading)
    {
        state = CheckDownload(data, file);
    }
}

void DownloaderBackgrounder::ReadBody(std::ostream& output)
{
    progress = client.GetProgress();
    while (client.HasBytesToRead())
    {
        if (client.Read(output) == 0)
        {
            // A body of unannounced length ends with an empty read.
            if (client.GetTotalLenght() >= 0 || client.HasBytesToRead() ||
                client.GetResult() != HttpResult::Complete)
            {
                // Paused when the total length is 0 or more, bytes remain, or the result is not
                // Complete. Only an empty read that ends a body of negative length with a Complete
                // result keeps Downloading, so that body goes on to verification.
                state = Paused;
            }
            break;
        }
        progress = client.GetProgress();
        position = client.GetPosition();
        // Checked after every chunk, so a stop takes effect within one read.
        if (StopRequested())
        {
            state = Paused;
            break;
        }
    }
    if (client.GetResult() == HttpResult::Incomplete)
    {
        state = Paused;
    }
    else if (client.GetResult() == HttpResult::Failed)
    {
        state = Error;
    }
}

bool DownloaderBackgrounder::Request(const std::shared_ptr<Data>& data, const std::string& url)
{
    client.StartingAt(data->startingPosition).Setup(url);
    totalLength = client.GetTotalLenght();
    if (client.HasSetupSucceeded())
    {
        return true;
    }
    // An unreachable server is worth another try later; a refused answer is not.
    state = client.GetResult() == HttpResult::ConnectionError ? Paused : Error;
    return false;
}

void DownloaderBackgrounder::LogError(const std::shared_ptr<Data>& data, const std::string& reason)
{
    // The URL may carry credentials; they stay out of the log.
    Log()->buildLog(kCategory, ELogLevel::error, "Error while downloading ",
                    UrlWithoutUserInfo(data->url), " to ", data->file, " : ", reason);
    state = Error;
}

bool DownloaderBackgrounder::StopRequested()
{
    if (stopQueue.IsEmpty())
    {
        return shuttingDown;
    }
    stopQueue.PopFront();
    return true;
}

void DownloaderBackgrounder::FtpDownload(const std::shared_ptr<Data>& data)
{
    std::lock_guard<std::mutex> lock(downloadMutex);
    // Left at Idle, the product would stay "download in progress" for good.
    LogError(data, "FTP is not supported");
    stopQueue.PopFront();
}

DownloaderBackgrounder::DownloadState
DownloaderBackgrounder::CheckDownload(const std::shared_ptr<Data>& data,
                                      const boost::filesystem::path& file)
{
    DownloadState verdict = Completed;
    // A total length below 1 cannot be size-checked, so the verdict stays Completed and only the
    // checksum can still fail it.
    if (totalLength < 1)
    {
        Log()->buildLog(kCategory, ELogLevel::error, "Invalid expected size for ", data->file, " (",
                        totalLength, ")");
    }
    else
    {
        position = Check::ComputeSize(file);
        if (position != totalLength)
        {
            Log()->buildLog(kCategory, ELogLevel::error, "The size of ", data->file, " is ",
                            position, " while ", totalLength, " is expected");
            // For example, 1048000 bytes on disk against 1048576 announced gives Error; the
            // checksum step may still run, but it cannot turn the verdict back to Completed.
            verdict = Error;
        }
    }
    checksum.clear();
    if (data->checksum.empty())
    {
        Log()->buildLog(kCategory, ELogLevel::warning, "No expected checksum for ", data->file,
                        ". Can't verify download.");
        return verdict;
    }
    checksum = Check::ComputeChecksum(file);
    Log()->buildLog(kCategory, ELogLevel::debug, "Checksum : '", checksum, "'. Expected: '",
                    data->checksum, "'");
    if (checksum != data->checksum)
    {
        Log()->buildLog(kCategory, ELogLevel::error, "Bad checksum for ", data->file);
        return Error;
    }
    return verdict;
}

} // namespace Kestrova::UpdateManager
