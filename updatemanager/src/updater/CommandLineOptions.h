#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace Kestrova::Updater
{

// What the updater's command line asks for: the product's SKU, the resources
// server and the command line that starts the product again afterwards.
class CommandLineOptions
{
public:
    // Scans the process arguments that follow the executable's name.
    static CommandLineOptions Scan(const std::vector<std::string>& parameters);
    static void WriteUsage(std::ostream& out);

    // False when the SKU is missing or empty: the updater cannot run.
    bool IsUsable() const { return !mExpectingSku && !mProductSku.empty(); }

    const std::string& GetProductSku() const { return mProductSku; }
    // Empty when no server was given.
    const std::string& GetServer() const { return mServer; }
    // Exactly the arguments that followed "--": the product's executable path,
    // then its arguments.
    const std::vector<std::string>& GetRelaunchArguments() const { return mRelaunchArguments; }

private:
    std::string mProductSku;
    std::string mServer;
    std::vector<std::string> mRelaunchArguments;
    // Set when "--product-sku" was the last parameter.
    bool mExpectingSku = false;
};

} // namespace Kestrova::Updater
