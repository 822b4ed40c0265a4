/*
 * Builds the configuration paths at construction: a fixed program-data folder without trailing
 * separators, and a product name taken from the running image's file name. Each step is logged.
 */
#include "basictools/resources.h"

#include "basictools/logger/CLog.h"
#include "basictools/sharedobject.h"

namespace Kestrova
{

Resources::Resources() : mProgramDataPath("/Library/")
{
    CLog* log = CSingleton<CLog>::getInstance();
    log->buildLog("description", ELogLevel::info, "[CONF] ProgramData Path : ", mProgramDataPath);
    const auto lastKept = mProgramDataPath.find_last_not_of("/\\");
    // "/Library/" becomes "/Library", and a path made only of separators becomes empty.
    mProgramDataPath.erase(lastKept == std::string::npos ? 0 : lastKept + 1);

    const std::string executablePath = GetDyLibFullPath();
    log->buildLog("description", ELogLevel::notice,
                  "[CONF] GetDyLibFullPath filename:", executablePath);
    if (!executablePath.empty())
    {
        mProductName = ProductNameFromPath(executablePath);
        log->buildLog("description", ELogLevel::notice, "[CONF] productname:", mProductName);
    }
    else
    {
        log->buildLog("description", ELogLevel::notice,
                      "[CONF] DyLibFullPath not found - Path : ", executablePath);
    }
}

std::string Resources::ProductNameFromPath(const std::string& executablePath)
{
    const auto slash = executablePath.rfind('/');
    const std::string fileName =
        slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    const auto dot = fileName.rfind('.');
    // "/opt/tool/app.bin" gives "app". Only the last dot counts, so "a.b.c" gives "a.b" and
    // ".hidden" gives the empty text.
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

} // namespace Kestrova
