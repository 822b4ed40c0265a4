#pragma once

#include "updatemanager/src/UpdateStatus.h"

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/path.hpp>

#include <atomic>
#include <cstdint>
#include <string>

namespace Kestrova::UpdateManager
{

// One product's installer: where it is downloaded from and to, the product's
// current status, and whether the download on disk is complete and verified.
class Installer
{
public:
    // Appended to the download file's whole path to name its confirmation file.
    static const std::string kConfirmExtension;

    Installer();
    Installer(const std::string& url, const boost::filesystem::path& file, UpdateStatus status);
    Installer(const std::string& url, const boost::filesystem::path& file, UpdateStatus status,
              const std::string& installedVersion, const std::string& latestVersion);
    Installer(const Installer& other);
    Installer& operator=(const Installer& other);
    virtual ~Installer() = default;

    // Fills an existing record; silent and progress keep their values.
    void Init(const std::string& url, const boost::filesystem::path& file, UpdateStatus status,
              const std::string& installedVersion, const std::string& latestVersion);

    // Works the status and resume offset out again from the versions and from
    // the download and confirmation files on disk.
    void ComputeStatus(const std::string& installedVersion, const std::string& latestVersion);

    // Records the download as complete and verified; an empty checksum is
    // computed from the file. False, after an error line, when the
    // confirmation file could not be written; no confirmation file is left.
    bool ConfirmDownload(const std::string& checksum);

    void SetURLAndFile(const std::string& url, const boost::filesystem::path& file);
    void SetStatus(UpdateStatus newStatus);
    void SetSilent(bool isSilent);

    std::string GetDownloadURL() const;
    std::string GetFile() const;
    std::string GetConfirmFile() const;
    std::int64_t GetStartingPosition() const;
    UpdateStatus GetStatus() const;
    double GetProgress() const;
    bool IsSilent() const;
    bool IsInitialized() const;

    // Installs the downloaded file, mounting it first when it is a disk
    // image; runs on the install thread.
    void Run();
    // Hands this record to the install thread; it must stay where it is until
    // taken back from there.
    void StartInstall();
    static void ExitInstall();
    // Silent: has the system installer run the package with administrator
    // rights. Otherwise opens it for the user and waits until that is over.
    static bool OpenInstaller(const std::string& path, bool silent);

    // Answers whether a directory entry is a regular file with the extension
    // (given without the dot).
    struct HasExtensionPredicate
    {
        std::string extension;
        bool operator()(const boost::filesystem::directory_entry& entry) const;
    };

    // The base, or else the first of base-1, base-2, ... that does not exist.
    static boost::filesystem::path FindAvailableVolume(const boost::filesystem::path& base);
    static bool MountVolume(const boost::filesystem::path& image,
                            const boost::filesystem::path& mountPoint);
    static void UnmountVolume(const boost::filesystem::path& mountPoint);
    // The first regular file directly inside directory with the extension;
    // empty when there is none.
    static std::string FindFileWithExtension(const boost::filesystem::path& directory,
                                             const std::string& extension);

    // Runs the command line as administrator through the privileged helper
    // tool; true when the helper ran it and answered "ok".
    static bool ExecuteWithPriviledges(const std::string& commandLine);

private:
    bool initialized = false;
    std::string downloadUrl;
    boost::filesystem::path file;
    std::int64_t startingPosition = 0;
    // Written by the install thread while the message thread reads them.
    std::atomic<UpdateStatus> status{kError};
    bool silent = false;
    std::atomic<double> progress{-1.0};
};

} // namespace Kestrova::UpdateManager
