/*
 * Turns an UpdateStatus into its display text by indexing a fixed table with the status's integer
 * value.
 */
#include "updatemanager/src/UpdateStatus.h"

namespace Kestrova::UpdateManager
{

// Each entry's position must equal its enumerator's value: kDownloadError (5) reads entry 5,
// "download error".
const char* const kUpdateStatusStrings[kUpdateStatusCount] = {
    "unknown",
    "up-to-date",
    "update needed",
    "download in progress",
    "download paused",
    "download error",
    "installer available",
    "installer start",
    "install in progress",
    "install complete",
    "latest update doesn't support this OS",
    "error"};

std::string ToString(UpdateStatus status)
{
    // Compared as unsigned so that negative values fall outside the table too.
    const auto index = static_cast<unsigned int>(status);
    if (index >= static_cast<unsigned int>(kUpdateStatusCount))
    {
        return "<error state unknown>";
    }
    return kUpdateStatusStrings[index];
}

} // namespace Kestrova::UpdateManager
