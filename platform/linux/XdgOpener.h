#pragma once

#include "platform/IInstallerOpener.h"

#include <string>

namespace Kestrova::Platform
{

// Opens an installer with xdg-open (or the program given) and waits for it.
class XdgOpener : public IInstallerOpener
{
public:
    explicit XdgOpener(std::string program = "xdg-open");

    int Open(const std::string& path) const override;

private:
    std::string mProgram;
};

} // namespace Kestrova::Platform
