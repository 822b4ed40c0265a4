#pragma once

namespace Kestrova::Updater
{

// Hosts of the resources servers, without scheme. They sit under the reserved
// ".example" domain so that nothing real is contacted unless a server is
// given on the command line.
inline constexpr const char* kProdServer = "updates.kestrova.example";
inline constexpr const char* kStagingServer = "staging.updates.kestrova.example";
inline constexpr const char* kDevServer = "dev.updates.kestrova.example:9091";

} // namespace Kestrova::Updater
