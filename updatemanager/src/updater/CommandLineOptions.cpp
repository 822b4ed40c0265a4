/*
 * Turns the updater's arguments into a SKU, a server and a relaunch command line in one
 * left-to-right pass. An option that takes a value consumes the next argument whatever it is, and
 * unknown arguments are skipped.
 */
#include "updatemanager/src/updater/CommandLineOptions.h"

namespace Kestrova::Updater
{

CommandLineOptions CommandLineOptions::Scan(const std::vector<std::string>& parameters)
{
    CommandLineOptions options;
    bool afterSeparator = false;
    bool expectingServer = false;
    // Example: "--product-sku --server x" gives the SKU "--server" and ignores x. A repeated
    // option keeps its last value.
    for (const std::string& parameter : parameters)
    {
        // Relaunch arguments are kept byte for byte: they go to execv, which
        // passes them on without any interpretation.
        if (afterSeparator)
        {
            options.mRelaunchArguments.push_back(parameter);
        }
        else if (options.mExpectingSku)
        {
            options.mProductSku = parameter;
            options.mExpectingSku = false;
        }
        else if (expectingServer)
        {
            options.mServer = parameter;
            expectingServer = false;
        }
        else if (parameter == "--product-sku")
        {
            options.mExpectingSku = true;
        }
        else if (parameter == "--server")
        {
            expectingServer = true;
        }
        else if (parameter == "--")
        {
            // Once this is set, every later argument goes to the relaunch list, another "--"
            // included.
            afterSeparator = true;
        }
    }
    return options;
}

void CommandLineOptions::WriteUsage(std::ostream& out)
{
    out << "Usage: updater --product-sku SKU [-- RELAUNCH_ARG [RELAUNCH_ARG ...]]" << std::endl;
    out << "Example: updater --product-sku myproduct -- \"/Application/Kestrova/My Product.app\" "
           "myarg1 myarg2"
        << std::endl;
}

} // namespace Kestrova::Updater
