#pragma once

#include "platform/IDiskImageTool.h"
#include "platform/IInstallerOpener.h"
#include "platform/IUnmountTool.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <mutex>

namespace Kestrova::Platform
{

// The tools an install uses, reached through CSingleton<InstallTools>. Each
// starts as the platform's own; tests replace them with stand-ins.
class InstallTools
{
public:
    InstallTools();
    virtual ~InstallTools() = default;
    InstallTools(const InstallTools&) = delete;
    InstallTools& operator=(const InstallTools&) = delete;

    std::shared_ptr<const IDiskImageTool> DiskImageTool() const;
    std::shared_ptr<const IUnmountTool> UnmountTool() const;
    std::shared_ptr<const IInstallerOpener> Opener() const;
    boost::filesystem::path MountBase() const;

    void SetDiskImageTool(std::shared_ptr<const IDiskImageTool> tool);
    void SetUnmountTool(std::shared_ptr<const IUnmountTool> tool);
    void SetOpener(std::shared_ptr<const IInstallerOpener> opener);
    void SetMountBase(const boost::filesystem::path& base);

    // Back to the platform's own tools and mount base.
    void Reset();

private:
    // Readers on the install thread may meet a setter on another thread.
    mutable std::mutex mMutex;
    std::shared_ptr<const IDiskImageTool> mDiskImageTool;
    std::shared_ptr<const IUnmountTool> mUnmountTool;
    std::shared_ptr<const IInstallerOpener> mOpener;
    boost::filesystem::path mMountBase;
};

} // namespace Kestrova::Platform
