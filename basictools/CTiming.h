#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace Kestrova
{

// Scoped timer: logs "name : duration unit" (category "timing", notice) when
// it goes out of scope.
class CTiming
{
public:
    CTiming(const std::string& name, bool milliseconds);
    virtual ~CTiming();
    CTiming(const CTiming&) = delete;
    CTiming& operator=(const CTiming&) = delete;

    virtual std::int64_t GetDuration();
    virtual std::string GetUnit() const;

private:
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

    std::string mName;
    bool mMilliseconds;
    TimePoint mStart;
    TimePoint mEnd{};
};

} // namespace Kestrova
