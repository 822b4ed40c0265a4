/*
 * Keeps the disk image tool, unmount tool, installer opener and mount base that an install uses,
 * all behind one mutex. Each getter returns a copy taken under the lock, so a caller keeps its
 * tool alive even when a setter on another thread replaces it a moment later. The constructor
 * fills every field through Reset. A setter given an empty pointer leaves that field empty until
 * the next set or Reset.
 */
#include "platform/InstallTools.h"

#include "platform/MountBase.h"

#include <utility>

namespace Kestrova::Platform
{

InstallTools::InstallTools()
{
    Reset();
}

std::shared_ptr<const IDiskImageTool> InstallTools::DiskImageTool() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Returning the shared_ptr by value adds a reference, so the tool outlives a later
    // SetDiskImageTool or Reset.
    return mDiskImageTool;
}

std::shared_ptr<const IUnmountTool> InstallTools::UnmountTool() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mUnmountTool;
}

std::shared_ptr<const IInstallerOpener> InstallTools::Opener() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mOpener;
}

boost::filesystem::path InstallTools::MountBase() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mMountBase;
}

void InstallTools::SetDiskImageTool(std::shared_ptr<const IDiskImageTool> tool)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mDiskImageTool = std::move(tool);
}

void InstallTools::SetUnmountTool(std::shared_ptr<const IUnmountTool> tool)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mUnmountTool = std::move(tool);
}

void InstallTools::SetOpener(std::shared_ptr<const IInstallerOpener> opener)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mOpener = std::move(opener);
}

void InstallTools::SetMountBase(const boost::filesystem::path& base)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mMountBase = base;
}

void InstallTools::Reset()
{
    // The defaults are built before the lock is taken, so the lock covers only the four
    // assignments and readers are not held up while the tools are created.
    auto diskImageTool = IDiskImageTool::Create();
    auto unmountTool = IUnmountTool::Create();
    auto opener = IInstallerOpener::Create();
    auto base = MountBase::Default();
    std::lock_guard<std::mutex> lock(mMutex);
    mDiskImageTool = std::move(diskImageTool);
    mUnmountTool = std::move(unmountTool);
    mOpener = std::move(opener);
    mMountBase = std::move(base);
}

} // namespace Kestrova::Platform
