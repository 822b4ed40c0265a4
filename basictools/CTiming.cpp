/*
 * Measures wall-clock time from construction to destruction with system_clock at microsecond
 * precision, and hands the result to the shared CLog when the timer is destroyed.
 */
#include "basictools/CTiming.h"

#include "basictools/logger/CLog.h"

namespace Kestrova
{

namespace
{
auto NowMicros()
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now());
}
} // namespace

CTiming::CTiming(const std::string& name, bool milliseconds)
    : mName(name), mMilliseconds(milliseconds), mStart(NowMicros())
{
}

CTiming::~CTiming()
{
    const std::int64_t duration = GetDuration();
    CSingleton<CLog>::getInstance()->buildLog("timing", ELogLevel::notice, mName, " : ", duration,
                                              " ", GetUnit());
}

std::int64_t CTiming::GetDuration()
{
    mEnd = NowMicros();
    const std::int64_t micros = (mEnd - mStart).count();
    // Whole microseconds are truncated to milliseconds, so 2,999 µs reports as 2 ms.
    return mMilliseconds ? micros / 1000 : micros;
}

std::string CTiming::GetUnit() const
{
    return mMilliseconds ? "ms" : "micros";
}

} // namespace Kestrova
