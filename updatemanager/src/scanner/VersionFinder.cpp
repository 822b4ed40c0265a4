/*
 * Defines the two sentinel strings that finders report in place of a version.
 */
#include "updatemanager/src/scanner/VersionFinder.h"

namespace Kestrova::UpdateManager
{

const std::string VersionFinder::kUnknownVersion = "unknown";
const std::string VersionFinder::kNotInstalled = "not_installed";

} // namespace Kestrova::UpdateManager
