/*
 * Opens an installer by running xdg-open, or the program given, through ProcessRunner and
 * returning its wait status.
 */
#include "platform/linux/XdgOpener.h"

#include "platform/ProcessRunner.h"

#include <utility>

namespace Kestrova::Platform
{

std::shared_ptr<const IInstallerOpener> IInstallerOpener::Create()
{
    return std::make_shared<XdgOpener>();
}

XdgOpener::XdgOpener(std::string program) : mProgram(std::move(program)) {}

int XdgOpener::Open(const std::string& path) const
{
    // PathOperand keeps a path beginning with "-" from being read as an option.
    return ProcessRunner::Run(mProgram, {ProcessRunner::PathOperand(path)});
}

} // namespace Kestrova::Platform
