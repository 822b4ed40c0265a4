/*
 * Fetches a URL through the inherited HttpClient into an in-memory buffer and parses it as JSON
 * into the caller's tree. The body is read to its end with a progress report after each chunk, and
 * only a Complete result goes on to parsing. Parsing fills a temporary tree that is swapped in
 * only on success.
 */
#include "updatemanager/src/resources/HttpResourceClient.h"

#include "basictools/logger/CLog.h"

#include <boost/property_tree/json_parser.hpp>

#include <sstream>

namespace Kestrova::UpdateManager
{

bool HttpResourceClient::Get(const std::string& url, boost::property_tree::ptree& tree,
                             const ProgressCallback& progress)
{
    std::stringstream body;
    if (!Setup(url).HasSetupSucceeded())
    {
        return false;
    }
    while (HasBytesToRead())
    {
        // The chunk size returned is not needed; HasBytesToRead decides when the body has ended.
        Read(body);
        if (progress)
        {
            progress(GetProgress());
        }
    }
    // Incomplete, Failed or ConnectionError results reject a partial body before it is parsed.
    if (GetResult() != HttpResult::Complete)
    {
        return false;
    }
    try
    {
        boost::property_tree::ptree parsed;
        boost::property_tree::read_json(body, parsed);
        // Swapping happens only after a full parse, so a parse error leaves the caller's tree as
        // it was.
        tree.swap(parsed);
    }
    catch (const boost::property_tree::ptree_error& e)
    {
        CSingleton<CLog>::getInstance()->buildLog("web", ELogLevel::error,
                                                  "Invalid json format Response: ", e.what());
        return false;
    }
    catch (...)
    {
        CSingleton<CLog>::getInstance()->buildLog("web", ELogLevel::error,
                                                  "Fatal error reading json response.");
        return false;
    }
    return true;
}

} // namespace Kestrova::UpdateManager
