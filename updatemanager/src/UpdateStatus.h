#pragma once

#include <string>
#include <utility>

namespace Kestrova::UpdateManager
{

// Names a product: (SKU, product type), ordered by SKU, then type.
using ProductKey = std::pair<std::string, std::string>;

struct ProductType
{
    static inline const std::string kSoft{"soft"};
    static inline const std::string kFirmware{"firmware"};
    static inline const std::string kManual{"manual"};
};

// The per-product status. The underlying type is fixed so that any integer,
// even one outside the enumerators, is a valid value for ToString.
enum UpdateStatus : int
{
    kUnknown = 0,
    kUpToDate = 1,
    kUpdateNeeded = 2,
    kDownloadInProgress = 3,
    kDownloadPaused = 4,
    kDownloadError = 5,
    kInstallerAvailable = 6,
    kInstallerStart = 7,
    kInstallInProgress = 8,
    kInstallComplete = 9,
    kOsNotSupported = 10,
    kError = 11
};

constexpr int kUpdateStatusCount = 12;
extern const char* const kUpdateStatusStrings[kUpdateStatusCount];

// The status text; "<error state unknown>" for any value outside the table.
std::string ToString(UpdateStatus status);

} // namespace Kestrova::UpdateManager
