#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>

namespace Kestrova::UpdateManager::Check
{

// The file's size in bytes; 0 for a missing path, a directory or any file
// system error.
std::int64_t ComputeSize(boost::filesystem::path path);

// The file's MD5 digest as 32 lowercase hexadecimal digits; empty when the
// path does not exist or its existence cannot be tested. Never throws.
std::string ComputeChecksum(boost::filesystem::path path);

} // namespace Kestrova::UpdateManager::Check
