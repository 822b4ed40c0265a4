/*
 * Holds the log engine's lifecycle and formatting: the constructor fixes the start time and starts
 * the buffer worker, threshold checks share one mutex-guarded map, and getLogMsg builds each
 * output line.
 */
#include "basictools/logger/CLog.h"

#include <pthread.h>

#include <iomanip>

const char* const CLog::DicoLog[] = {"debug", "info",   "notice", "warning",
                                     "error", "except", "assert"};

CLog::CLog()
{
    // Clears any error state on standard output so that the banner and later lines are not
    // dropped.
    std::cout.clear();
    std::cout << "#### Log engine initialization." << std::endl;
    mStartTime =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    mBuffers.StartWorkingThread();
}

CLog::~CLog()
{
    mBuffers.StopWorkingThread();
    std::cout << "#### Log engine destruction." << std::endl;
}

bool CLog::isLogEnabled(const char* category, ELogLevel level)
{
    std::lock_guard<std::mutex> lock(mThresholdsMutex);
    // try_emplace inserts warning only for an unseen category, so with that default, debug, info
    // and notice messages are dropped.
    const auto found = mThresholds.try_emplace(category, ELogLevel::warning).first;
    return level >= found->second;
}

std::string CLog::getLogMsg(const char* category, ELogLevel level,
                            const std::ostringstream& message) const
{
    // Elapsed milliseconds since construction: 2,345,678 µs prints as 2345.
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now() - mStartTime)
                             .count() /
                         1000;
    std::ostringstream line;
    line << std::left << "[LOG] " << std::setw(6) << elapsed << " | " << std::setw(5)
         << reinterpret_cast<const void*>(pthread_self()) << " | " << std::setw(15) << category
         << " | " << std::setw(6) << DicoLog[static_cast<int>(level)] << " | " << message.str()
         << '\n';
    return line.str();
}
