#pragma once

#include "basictools/CSingleton.h"
#include "basictools/logger/CLog.h"

#include "tests/support/TempDir.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>

namespace Kestrova::Fuzz
{

// Where each input is written; removed when the fuzzer exits normally.
inline const Test::TempDir& WorkDir()
{
    static const Test::TempDir dir;
    return dir;
}

// Log lines would only slow the fuzzer down; the engine is created first so
// that its own start-up line does not undo the redirection.
inline void SilenceLog()
{
    CSingleton<CLog>::getInstance();
    static std::ofstream devNull("/dev/null");
    std::cout.rdbuf(devNull.rdbuf());
}

inline void WriteInput(const boost::filesystem::path& path, const std::uint8_t* data,
                       std::size_t size)
{
    boost::filesystem::create_directories(path.parent_path());
    std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

} // namespace Kestrova::Fuzz
