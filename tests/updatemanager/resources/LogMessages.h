#pragma once

#include "tests/support/LogLines.h"

#include <string>
#include <vector>

namespace Kestrova::Test
{

// The messages of the printed log lines of one category and level, in order.
inline std::vector<std::string> LogMessages(const std::string& output, const std::string& category,
                                            const std::string& level)
{
    std::vector<std::string> messages;
    for (const auto& record : ParseLogRecords(output))
    {
        if (record.category == category && record.level == level)
        {
            messages.push_back(record.message);
        }
    }
    return messages;
}

} // namespace Kestrova::Test
