#pragma once

namespace Kestrova::IPC
{

// Prefix of a service name; the service is this prefix followed by the
// server name (com.Kestrova.UpdaterHelper).
constexpr const char* kMacDomainName = "com.Kestrova.";
// The named-pipe counterpart, kept so the names stay the same everywhere.
constexpr const char* kWinDomainName = "\\\\.\\pipe\\Kestrova.";

// Request field: the sending client's name, a string.
constexpr const char* kPropertySource = "source";
// Request and reply field: the message text as data, so any byte survives.
constexpr const char* kPropertyMessage = "message";

} // namespace Kestrova::IPC
