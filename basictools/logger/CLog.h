#pragma once

#include "basictools/CSingleton.h"
#include "basictools/logger/CLogBuffers.h"

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

enum class ELogLevel
{
    debug,
    info,
    notice,
    warning,
    error,
    except,
    assert
};

// Writes every value into the stream with its ordinary insertion; a
// boost::filesystem::path comes out in double quotes.
template <typename... Values> void concat(std::ostringstream& stream, const Values&... values)
{
    (stream << ... << values);
}

// The process-wide logging engine, reached through CSingleton<CLog>.
class CLog
{
public:
    static const char* const DicoLog[];

    CLog();
    virtual ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    template <typename... Values>
    void buildLog(const char* category, ELogLevel level, const Values&... values)
    {
        if (!isLogEnabled(category, level))
        {
            return;
        }
        std::ostringstream message;
        concat(message, values...);
        std::cout << getLogMsg(category, level, message);
    }

    // The threshold test; a category seen for the first time is registered
    // with the warning threshold.
    bool isLogEnabled(const char* category, ELogLevel level);

    std::string getLogMsg(const char* category, ELogLevel level,
                          const std::ostringstream& message) const;

    // The deferred rings, for a writer that wants its text drained later.
    CLogBuffers& Buffers() { return mBuffers; }

private:
    CLogBuffers mBuffers;
    std::map<std::string, ELogLevel> mThresholds;
    std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> mStartTime;
    std::mutex mThresholdsMutex;
};
