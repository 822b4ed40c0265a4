/*
 * Implements Installer, the record of one product download and its installation. Init and
 * ComputeStatus derive the update status from the installed and latest versions, the downloaded
 * file and its ".confirm" companion. ConfirmDownload writes that companion with size and checksum,
 * and StartInstall hands the record to the InstallThread singleton, whose thread calls Run. Run
 * mounts a .dmg at a free mount point and opens the first .pkg inside it, or opens the file
 * directly, then unmounts. Opening is silent through the privileged installer command, or
 * otherwise through the platform opener. Status and progress are atomics.
 */
#include "updatemanager/src/resources/Installer.h"

#include "basictools/logger/CLog.h"
#include "platform/InstallTools.h"
#include "platform/ProcessRunner.h"
#include "updatemanager/src/resources/Check.h"
#include "updatemanager/src/resources/InstallThread.h"
#include "updatemanager/src/resources/PrivilegedExecution.h"
#include "updatemanager/src/resources/ProductDescription.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cctype>
#include <exception>
#include <fstream>
#include <sstream>

namespace Kestrova::UpdateManager
{

namespace fs = boost::filesystem;

// Appended to the whole file name, so "a.dmg" is confirmed by "a.dmg.confirm".
const std::string Installer::kConfirmExtension = ".confirm";

namespace
{

const char* const kCategory = "update_manager";

template <typename... Values> void Log(ELogLevel level, const Values&... values)
{
    CSingleton<CLog>::getInstance()->buildLog(kCategory, level, values...);
}

struct OnDisk
{
    bool download = false;
    bool confirmation = false;
};

// Which of the two files exist. A test that fails is logged and counts as
// absent; the download's failure also leaves the confirmation untested.
OnDisk FindDownload(const fs::path& file, const std::string& confirmFile)
{
    // Both tests share one try, so an exception from the download test skips the confirmation
    // test; the download result then keeps its default of false.
    OnDisk found;
    try
    {
        found.download = fs::exists(file);
        found.confirmation = fs::exists(confirmFile);
    }
    catch (const std::exception& error)
    {
        Log(ELogLevel::warning, "Failed to check file existence. (", error.what(), ")");
        // If only the confirmation test threw, the download result from the first test is kept.
        found.confirmation = false;
    }
    return found;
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
    // After a failed read the tree is empty, and a missing or non-numeric "size" yields nothing.
    // Both give 0, which ComputeStatus never accepts as a match.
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
    // Each "%" becomes a random hex digit, so the staging file sits in the target's directory
    // under a distinct name and the rename below stays within one file system.
    const fs::path staging = fs::unique_path(target.string() + ".%%%%%%%%");
    std::ofstream out(staging.string(), std::ios::binary | std::ios::trunc);
    if (!out)
    {
        return "cannot open file";
    }
    out << text;
    out.close();
    boost::system::error_code ignored;
    // close flushes the buffered text, so a write failure shows on the stream state only after it.
    if (out.fail())
    {
        fs::remove(staging, ignored);
        return "write error";
    }
    boost::system::error_code error;
    // On POSIX the rename replaces an existing target in one step, so readers see either the old
    // file or the complete new one.
    fs::rename(staging, target, error);
    if (error)
    {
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
    // symlink_status does not follow links, so a link under that name is removed itself. Errors
    // from both calls are collected in the error code and ignored.
    if (!fs::is_directory(fs::symlink_status(confirmFile, error)))
    {
        fs::remove(confirmFile, error);
    }
}

const char* const kInstallCategory = "install";
const char* const kPackageExtension = "pkg";
// The file path is appended directly after the trailing space; OpenInstaller checks it first.
const char* const kInstallerCommand = "/usr/sbin/installer -verboseR -target / -pkg ";
// Every character a POSIX shell gives a meaning to.
const std::string kShellCharacters = "\"'`$\\;&|<>()*?[]{}~#!";

// Install steps log under their own category, separate from the status checks above.
template <typename... Values> void LogInstall(ELogLevel level, const Values&... values)
{
    CSingleton<CLog>::getInstance()->buildLog(kInstallCategory, level, values...);
}

Platform::InstallTools& Tools()
{
    return *CSingleton<Platform::InstallTools>::getInstance();
}

// A dangling symbolic link counts, as it would block a mount there.
bool ExistsAsAnything(const fs::path& path)
{
    // symlink_status does not follow the link, so a dangling link still counts as existing. This
    // overload throws on failure, which callers catch.
    return fs::exists(fs::symlink_status(path));
}

// The end of the file name from its last "." on; empty without a ".".
std::string FileNameExtension(const fs::path& path)
{
    // Only the file name is searched, so a dot in a directory name is ignored; "a.dmg" gives
    // ".dmg".
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The command line for the privileged helper is plain text; a path that a
// shell or the helper could read as more than a path is refused.
bool IsPlainPath(const std::string& path)
{
    // Each byte is taken as unsigned char so std::iscntrl gets a valid value. Control characters,
    // including newline and tab, and any character in kShellCharacters reject the path.
    for (const unsigned char c : path)
    {
        if (std::iscntrl(c) != 0 ||
            kShellCharacters.find(static_cast<char>(c)) != std::string::npos)
        {
            return false;
        }
    }
    return true;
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

// Copied field by field because atomic members cannot be copy-constructed; each atomic is read
// once with load.
Installer::Installer(const Installer& other)
    : initialized(other.initialized), downloadUrl(other.downloadUrl), file(other.file),
      startingPosition(other.startingPosition), status(other.status.load()), silent(other.silent),
      progress(other.progress.load())
{
}

// Mirrors the copy constructor; assigning an object to itself only copies each value onto itself.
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
    // ComputeStatus may overwrite the status just set and the starting position; initialized
    // becomes true only afterwards.
    ComputeStatus(installedVersion, latestVersion);
    initialized = true;
}

// Decision order: a download in progress is left alone; a latest version of 0 gives kUnknown;
// installed at or above latest gives kUpToDate. Without the file the result is kUpdateNeeded. A
// confirmation whose size matches the file gives kInstallerAvailable; otherwise the download
// resumes from the file's current size as kDownloadPaused.
void Installer::ComputeStatus(const std::string& installedVersion, const std::string& latestVersion)
{
    startingPosition = 0;
    // The running download keeps its status; only the starting position is reset.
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
    const OnDisk found = FindDownload(file, confirmFile);
    if (!found.download)
    {
        status = kUpdateNeeded;
        return;
    }
    if (found.confirmation)
    {
        const std::int64_t size = Check::ComputeSize(file);
        // Example: a 52000-byte file with a confirmed size of 52000 is ready to install. With
        // 51000 confirmed, the confirmation is removed and the download is paused at 52000. A size
        // of 0 never matches.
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
    // The size is stored as text; ReadConfirmedSize converts it back with
    // get_optional<std::int64_t>.
    tree.put("size", std::to_string(size));
    // An empty checksum argument makes the checksum be computed from the file itself.
    tree.put("checksum", checksum.empty() ? Check::ComputeChecksum(file) : checksum);

    const fs::path confirmFile = GetConfirmFile();
    std::string reason;
    try
    {
        std::ostringstream text;
        // write_json may throw; that lands in the catch below, like a failed write.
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
    // On failure any earlier confirmation is removed so it cannot vouch for this file with an
    // outdated size.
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

void Installer::Run()
{
    LogInstall(ELogLevel::info, "Run ", file.string());
    // Progress is set to -1.0 for the whole run; nothing below changes it.
    progress = -1.0;
    try
    {
        // A missing file sets kUpdateNeeded rather than kError.
        if (!fs::exists(file))
        {
            LogInstall(ELogLevel::error, file, " does not exist");
            status = kUpdateNeeded;
            return;
        }
        std::string installerPath = file.string();
        fs::path mountPoint;
        bool mounted = false;
        // The comparison is case-sensitive, so an image named ".DMG" is opened directly without
        // mounting.
        if (FileNameExtension(file) == ".dmg")
        {
            // A free name at or beside the platform's mount base, so an existing mount is not
            // disturbed.
            mountPoint = FindAvailableVolume(Tools().MountBase());
            mounted = MountVolume(file, mountPoint);
            if (mounted)
            {
                installerPath = FindFileWithExtension(mountPoint, kPackageExtension);
            }
            else
            {
                // installerPath still names the image, so OpenInstaller opens the .dmg itself for
                // the user.
                LogInstall(ELogLevel::info, mountPoint,
                           " has not been mounted. Opening the dmg so that the user can install "
                           "anyway.");
            }
        }
        // An empty path, meaning no .pkg was found in the mounted image, or a path that no longer
        // exists counts as an error.
        if (!installerPath.empty() && fs::exists(installerPath) &&
            OpenInstaller(installerPath, silent))
        {
            status = kInstallComplete;
        }
        else
        {
            LogInstall(ELogLevel::error, "Error during install of ", file.string());
            status = kError;
        }
        // Only a volume mounted by this run is unmounted, and only while its mount point still
        // exists.
        if (mounted && fs::exists(mountPoint))
        {
            UnmountVolume(mountPoint);
        }
    }
    catch (const std::exception& error)
    {
        // Nothing may escape to the install thread.
        LogInstall(ELogLevel::error, "Failed to run installer: ", error.what());
        status = kError;
    }
}

void Installer::StartInstall()
{
    // Passes this without ownership, so the record must stay alive until it comes back through
    // PopOutputCommand.
    CSingleton<InstallThread>::getInstance()->ScheduleInstall(this);
}

void Installer::ExitInstall()
{
    // Affects the shared install thread of every Installer; it waits for the running install and
    // every pending one.
    CSingleton<InstallThread>::getInstance()->ExitAndJoin();
}

bool Installer::OpenInstaller(const std::string& path, bool silent)
{
    LogInstall(ELogLevel::info, "Open", silent ? " silent" : "", " installer ", path);
    if (silent)
    {
        // Silent installs refuse a path that is not plain; the false return makes Run set kError.
        if (!IsPlainPath(path))
        {
            return false;
        }
        // Example: "/tmp/a.pkg" gives "/usr/sbin/installer -verboseR -target / -pkg /tmp/a.pkg".
        return ExecuteWithPriviledges(kInstallerCommand + path);
    }
    // The opener's own status does not matter, the user may simply have
    // closed the installer; but without an opener nothing was installed.
    return Tools().Opener()->Open(path) != Platform::ProcessRunner::kNotStarted;
}

bool Installer::HasExtensionPredicate::operator()(const fs::directory_entry& entry) const
{
    // entry.status() follows links, so a link to a regular file also qualifies; directories never
    // do.
    if (!fs::is_regular_file(entry.status()))
    {
        return false;
    }
    const std::string path = entry.path().string();
    // The text after the last dot must equal the extension exactly, so "x.pkg" matches "pkg" but
    // "x.pkg.bak" and "x.PKG" do not.
    const auto dot = path.rfind('.');
    const bool matches =
        dot != std::string::npos && path.compare(dot + 1, std::string::npos, extension) == 0;
    LogInstall(ELogLevel::debug, path, matches ? " has " : " does not have ", " the extension ",
               extension);
    return matches;
}

fs::path Installer::FindAvailableVolume(const fs::path& base)
{
    fs::path candidate = base;
    // Tries base, then base-1, base-2 and so on until a name that does not exist is found.
    for (unsigned long long counter = 1; ExistsAsAnything(candidate); ++counter)
    {
        candidate = base.string() + "-" + std::to_string(counter);
    }
    return candidate;
}

bool Installer::MountVolume(const fs::path& image, const fs::path& mountPoint)
{
    LogInstall(ELogLevel::info, "Mounting installer.");
    try
    {
        if (!fs::is_regular_file(image))
        {
            LogInstall(ELogLevel::error, image, " is not a valid file and cannot be mounted");
            return false;
        }
        if (ExistsAsAnything(mountPoint))
        {
            LogInstall(ELogLevel::error, "The target directory ", mountPoint, " already exists ");
            return false;
        }
        const auto tool = Tools().DiskImageTool();
        LogInstall(ELogLevel::debug, tool->CommandLine(image, mountPoint));
        const int result = tool->Attach(image, mountPoint);
        LogInstall(ELogLevel::debug, "Returned ", result);
        // A zero result alone is not trusted; the mount point must also exist afterwards.
        if (result != 0 || !fs::exists(mountPoint))
        {
            LogInstall(ELogLevel::error, "Failed to mount ", mountPoint, " (returned ", result,
                       ")");
            return false;
        }
        LogInstall(ELogLevel::debug, mountPoint, " has been succesfully mounted.");
        return true;
    }
    catch (const fs::filesystem_error& error)
    {
        LogInstall(ELogLevel::error, "Failed to mount volume for installer: ", error.what());
        return false;
    }
}

void Installer::UnmountVolume(const fs::path& mountPoint)
{
    try
    {
        if (!ExistsAsAnything(mountPoint))
        {
            LogInstall(ELogLevel::error, "Cannot unmount ", mountPoint,
                       " because the directory does not exist");
            return;
        }
        const int result = Tools().UnmountTool()->Detach(mountPoint);
        // The unmount counts as failed if the mount point is still there after Detach, even when
        // Detach returned 0.
        if (result != 0 || ExistsAsAnything(mountPoint))
        {
            LogInstall(ELogLevel::error, "Could not unmount ", mountPoint, " (returned ", result,
                       ")");
            return;
        }
        LogInstall(ELogLevel::debug, mountPoint, " unmounted succesfully");
    }
    catch (const fs::filesystem_error& error)
    {
        LogInstall(ELogLevel::error, "Failed to unmount", mountPoint, ": ", error.what());
    }
}

std::string Installer::FindFileWithExtension(const fs::path& directory,
                                             const std::string& extension)
{
    try
    {
        if (!fs::exists(directory))
        {
            return std::string();
        }
        const HasExtensionPredicate hasExtension{extension};
        // directory_iterator gives no order, so with several .pkg files any one of them may be
        // returned.
        for (const auto& entry : fs::directory_iterator(directory))
        {
            if (hasExtension(entry))
            {
                return entry.path().string();
            }
        }
    }
    catch (const fs::filesystem_error& error)
    {
        Log(ELogLevel::error, "Error when trying to find file with extension ", extension,
            " in directory ", directory, " : ", error.what());
    }
    return std::string();
}

bool Installer::ExecuteWithPriviledges(const std::string& commandLine)
{
    // The whole command line is passed as one string to PrivilegedExecution::Execute, which
    // returns the result used by OpenInstaller.
    return PrivilegedExecution::Execute(commandLine);
}

} // namespace Kestrova::UpdateManager
