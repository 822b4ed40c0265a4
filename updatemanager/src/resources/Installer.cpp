#include "updatemanager/src/resources/Installer.h"

#include "basictools/logger/CLog.h"
#include "updatemanager/src/resources/Check.h"
#include "updatemanager/src/resources/ProductDescription.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <exception>
#include <fstream>
#include <sstream>

namespace Kestrova::UpdateManager
{

namespace fs = boost::filesystem;

const std::string Installer::kConfirmExtension = ".confirm";

namespace
{

const char* const kCategory = "update_manager";

template <typename... Values> void Log(ELogLevel level, const Values&... values)
{
    CSingleton<CLog>::getInstance()->buildLog(kCategory, level, values...);
}

// The "size" recorded in a confirmation file; 0 when the file cannot be read
// or holds no usable size.
std::int64_t ReadConfirmedSize(const std::string& confirmFile)
{
    boost::property_tree::ptree tree;
    try
    {
        boost::property_tree::read_json(confirmFile, tree);
    }
    catch (const std::exception& error)
    {
        Log(ELogLevel::error, "Error reading confirm file ", confirmFile, "(", error.what(), ")");
    }
    return tree.get_optional<std::int64_t>("size").value_or(0);
}

void RemoveConfirmFile(const std::string& confirmFile)
{
    try
    {
        fs::remove(confirmFile);
    }
    catch (const std::exception& error)
    {
        Log(ELogLevel::error, "Failed to remove ", confirmFile, "(", error.what(), ")");
    }
}

// Writes the text beside the target and renames it into place, so that a
// failed write never leaves a partial file under the target's name. Returns
// an empty reason on success.
std::string WriteWholeFile(const fs::path& target, const std::string& text)
{
    const fs::path temporary = target.string() + ".%%%%%%%%";
    const fs::path staging = fs::unique_path(temporary);
    {
        std::ofstream out(staging.string(), std::ios::binary | std::ios::trunc);
        if (!out)
        {
            return "cannot open file";
        }
        out << text;
        out.close();
        if (out.fail())
        {
            boost::system::error_code ignored;
            fs::remove(staging, ignored);
            return "write error";
        }
    }
    boost::system::error_code error;
    fs::rename(staging, target, error);
    if (error)
    {
        boost::system::error_code ignored;
        fs::remove(staging, ignored);
        return error.message();
    }
    return {};
}

// A confirmation left from an earlier download must not vouch for the new
// one. A directory under that name is not ours to delete.
void DiscardStaleConfirmation(const fs::path& confirmFile)
{
    boost::system::error_code error;
    if (!fs::is_directory(fs::symlink_status(confirmFile, error)))
    {
        fs::remove(confirmFile, error);
    }
}

} // namespace

Installer::Installer() = default;

Installer::Installer(const std::string& url, const fs::path& file, UpdateStatus status)
    : Installer(url, file, status, std::string(), std::string())
{
}

Installer::Installer(const std::string& url, const fs::path& file, UpdateStatus status,
                     const std::string& installedVersion, const std::string& latestVersion)
{
    Init(url, file, status, installedVersion, latestVersion);
}

Installer::Installer(const Installer& other)
    : initialized(other.initialized), downloadUrl(other.downloadUrl), file(other.file),
      startingPosition(other.startingPosition), status(other.status.load()), silent(other.silent),
      progress(other.progress.load())
{
}

Installer& Installer::operator=(const Installer& other)
{
    initialized = other.initialized;
    downloadUrl = other.downloadUrl;
    file = other.file;
    startingPosition = other.startingPosition;
    status = other.status.load();
    silent = other.silent;
    progress = other.progress.load();
    return *this;
}

void Installer::Init(const std::string& url, const fs::path& newFile, UpdateStatus newStatus,
                     const std::string& installedVersion, const std::string& latestVersion)
{
    downloadUrl = url;
    file = newFile;
    status = newStatus;
    startingPosition = 0;
    ComputeStatus(installedVersion, latestVersion);
    initialized = true;
}

void Installer::ComputeStatus(const std::string& installedVersion, const std::string& latestVersion)
{
    startingPosition = 0;
    if (status == kDownloadInProgress)
    {
        return;
    }
    const std::uint64_t latest = ProductDescription::StringVersionToInt(latestVersion);
    if (latest == 0)
    {
        status = kUnknown;
        return;
    }
    if (ProductDescription::StringVersionToInt(installedVersion) >= latest)
    {
        status = kUpToDate;
        return;
    }

    const std::string confirmFile = GetConfirmFile();
    bool fileExists = false;
    bool confirmExists = false;
    try
    {
        fileExists = fs::exists(file);
        confirmExists = fs::exists(confirmFile);
    }
    catch (const std::exception& error)
    {
        Log(ELogLevel::warning, "Failed to check file existence. (", error.what(), ")");
        confirmExists = false;
    }

    if (!fileExists)
    {
        status = kUpdateNeeded;
        return;
    }
    if (confirmExists)
    {
        const std::int64_t size = Check::ComputeSize(file);
        if (size != 0 && size == ReadConfirmedSize(confirmFile))
        {
            status = kInstallerAvailable;
            return;
        }
        RemoveConfirmFile(confirmFile);
    }
    startingPosition = Check::ComputeSize(file);
    status = kDownloadPaused;
}

bool Installer::ConfirmDownload(const std::string& checksum)
{
    const std::int64_t size = Check::ComputeSize(file);
    boost::property_tree::ptree tree;
    tree.put("size", std::to_string(size));
    tree.put("checksum", checksum.empty() ? Check::ComputeChecksum(file) : checksum);

    const fs::path confirmFile = GetConfirmFile();
    std::string reason;
    try
    {
        std::ostringstream text;
        boost::property_tree::write_json(text, tree, true);
        reason = WriteWholeFile(confirmFile, text.str());
    }
    catch (const std::exception& error)
    {
        reason = error.what();
    }
    if (reason.empty())
    {
        return true;
    }
    DiscardStaleConfirmation(confirmFile);
    Log(ELogLevel::error, "Failed to write confirm file ", confirmFile.string(), "(", reason, ")");
    return false;
}

void Installer::SetURLAndFile(const std::string& url, const fs::path& newFile)
{
    downloadUrl = url;
    file = newFile;
}

void Installer::SetStatus(UpdateStatus newStatus)
{
    status = newStatus;
}

void Installer::SetSilent(bool isSilent)
{
    silent = isSilent;
}

std::string Installer::GetDownloadURL() const
{
    return downloadUrl;
}

std::string Installer::GetFile() const
{
    return file.string();
}

std::string Installer::GetConfirmFile() const
{
    return file.string() + kConfirmExtension;
}

std::int64_t Installer::GetStartingPosition() const
{
    return startingPosition;
}

UpdateStatus Installer::GetStatus() const
{
    return status;
}

double Installer::GetProgress() const
{
    return progress;
}

bool Installer::IsSilent() const
{
    return silent;
}

bool Installer::IsInitialized() const
{
    return initialized;
}

} // namespace Kestrova::UpdateManager
