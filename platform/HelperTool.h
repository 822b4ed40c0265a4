#pragma once

#include "platform/IHelperTool.h"

#include <memory>
#include <mutex>

namespace Kestrova::Platform
{

// Which IHelperTool the process uses: the platform's own unless a test put
// another in its place. Reached through CSingleton<HelperTool>.
class HelperTool
{
public:
    HelperTool() = default;
    virtual ~HelperTool() = default;
    HelperTool(const HelperTool&) = delete;
    HelperTool& operator=(const HelperTool&) = delete;

    std::shared_ptr<IHelperTool> Get();
    // Null brings back the platform's own.
    void Set(std::shared_ptr<IHelperTool> tool);

    // The platform's own implementation; defined beside it.
    static std::shared_ptr<IHelperTool> CreatePlatformTool();

private:
    std::mutex mMutex;
    std::shared_ptr<IHelperTool> mTool;
};

} // namespace Kestrova::Platform
