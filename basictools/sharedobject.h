#pragma once

#include "basictools/stlutils.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace Kestrova
{

// Full path of the executable image holding the calling code. Defined here,
// file-local, so that every image that includes it asks about itself.
static inline std::string GetDyLibFullPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&GetDyLibFullPath), &info) == 0 ||
        info.dli_fname == nullptr)
    {
        std::fputs("dladdr failed\n", stderr);
        return std::string();
    }
    return stlutils::replace_all(info.dli_fname, "/./", "/");
}

} // namespace Kestrova
