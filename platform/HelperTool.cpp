/*
 * Holds the process's IHelperTool under a mutex. Get creates the platform tool lazily on first use
 * or after Set(null), and Set replaces it.
 */
#include "platform/HelperTool.h"

namespace Kestrova::Platform
{

std::shared_ptr<IHelperTool> HelperTool::Get()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mTool)
    {
        mTool = CreatePlatformTool();
    }
    return mTool;
}

void HelperTool::Set(std::shared_ptr<IHelperTool> tool)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mTool = std::move(tool);
}

} // namespace Kestrova::Platform
