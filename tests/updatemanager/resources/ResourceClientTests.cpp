/*
 * Tests the resource download path. HttpResourceClient::Get fetches a URL from a local
 * TestHttpServer, fills the tree only when a complete body parses as JSON, and records an
 * HttpResult for every call. ProductResources checks the "total" and "resources" envelope of a
 * tree and exposes the first resource. Show dumps a tree in an indented text form. Log output is
 * captured and parsed, so each case can assert on its category, level and message.
 */
#include "updatemanager/src/resources/HttpResourceClient.h"
#include "updatemanager/src/resources/ProductResources.h"

#include "tests/support/StdoutCapture.h"
#include "tests/support/TestHttpServer.h"
#include "tests/updatemanager/resources/LogMessages.h"

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <sstream>

using namespace Kestrova::UpdateManager;
using namespace Kestrova::Test;
using boost::property_tree::ptree;

namespace
{

ptree ParseJson(const std::string& json)
{
    std::istringstream stream(json);
    ptree tree;
    boost::property_tree::read_json(stream, tree);
    return tree;
}

// A marker tree that shows whether Get replaced the caller's tree or left it alone.
ptree Untouched()
{
    ptree tree;
    tree.put("keep", "me");
    return tree;
}

} // namespace

TEST(ProductResources, CreatePath)
{
    // The arguments are passed as sku, type, platform, version, but the path puts the type before
    // the sku.
    EXPECT_EQ("/api/resources/soft/ABC/mac/latest",
              ProductResources::CreatePath("ABC", "soft", "mac", "latest"));
}

TEST(HttpResourceClient, GetsTheResourcesOfAProduct)
{
    TestHttpServer server;
    server.Route(ProductResources::CreatePath("ABC", "soft", "mac", "latest"),
                 HttpRoute::Json(R"({"total": 1, "resources": [{"version": "2.1"}]})"));
    HttpResourceClient client;
    ptree tree = Untouched();
    // The URL is host:port plus path with no scheme. Success replaces the whole tree, so "keep" is
    // gone afterwards.
    ASSERT_TRUE(client.Get(
        server.HostPort() + ProductResources::CreatePath("ABC", "soft", "mac", "latest"), tree));
    EXPECT_EQ(HttpResult::Complete, client.GetResult());
    EXPECT_EQ("1", tree.get<std::string>("total"));
    EXPECT_FALSE(tree.get_optional<std::string>("keep"));
    EXPECT_EQ("/api/resources/soft/ABC/mac/latest", server.Requests().at(0).target);
}

TEST(HttpResourceClient, FailuresLeaveTheTreeAlone)
{
    TestHttpServer server;
    server.Route("/missing", HttpRoute::Status(404, "{}"));
    server.Route("/error", HttpRoute::Status(500, "{}"));
    auto cut = HttpRoute::Json(R"({"total": 1, "resources": [{"version": "2.1"}]})");
    // With dropAfter set, this route's transfer ends early, and Get reports that as Incomplete.
    cut.dropAfter = 10;
    server.Route("/cut", cut);
    server.Route("/text", HttpRoute::Bytes("not json"));
    server.Route("/empty", HttpRoute::Bytes(""));
    // Nothing listens on this port, so the call ends in ConnectionError.
    const auto unreachable = "127.0.0.1:" + std::to_string(TestHttpServer::UnusedPort()) + "/x";
    struct Case
    {
        std::string url;
        HttpResult result;
        bool jsonError;
    };
    // A 404 or 500 gives None with no web error. A cut transfer gives Incomplete. A complete body
    // that is not JSON, or is empty, gives Complete but still returns false and logs one web
    // error. In every case the tree stays equal to Untouched.
    const Case cases[] = {
        {unreachable, HttpResult::ConnectionError, false},
        {server.Url("/missing"), HttpResult::None, false},
        {server.Url("/error"), HttpResult::None, false},
        {server.Url("/cut"), HttpResult::Incomplete, false},
        {server.Url("/text"), HttpResult::Complete, true},
        {server.Url("/empty"), HttpResult::Complete, true},
    };
    HttpResourceClient client;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        ptree tree = Untouched();
        StdoutCapture capture;
        EXPECT_FALSE(client.Get(c.url, tree));
        EXPECT_EQ(c.result, client.GetResult());
        EXPECT_EQ(Untouched(), tree);
        const auto errors = LogMessages(capture.Text(), "web", "error");
        if (c.jsonError)
        {
            ASSERT_EQ(1u, errors.size());
            EXPECT_EQ(0u, errors[0].find("Invalid json format Response: ")) << errors[0];
            // The error must start with the prefix and carry more text after it.
            EXPECT_LT(std::string("Invalid json format Response: ").size(), errors[0].size());
        }
        else if (c.result != HttpResult::ConnectionError)
        {
            EXPECT_TRUE(errors.empty());
        }
    }
}

TEST(HttpResourceClient, ReportsProgressAfterEachRead)
{
    TestHttpServer server;
    const std::string json =
        R"({"total": 1, "resources": [{"notes": ")" + std::string(20000, 'n') + R"("}]})";
    server.Route("/big", HttpRoute::Json(json));
    HttpResourceClient client;
    ptree tree;
    std::vector<double> reported;
    // The callback receives the fraction read so far after each read. A body of just over 20000
    // bytes read in 8192-byte steps takes three reads, so the first value is 8192 divided by the
    // body size and the last is 1.0.
    ASSERT_TRUE(client.Get(server.Url("/big"), tree, [&](double p) { reported.push_back(p); }));
    ASSERT_EQ(3u, reported.size());
    EXPECT_DOUBLE_EQ(8192.0 / json.size(), reported[0]);
    EXPECT_DOUBLE_EQ(1.0, reported.back());
}

TEST(ProductResources, Envelope)
{
    struct Case
    {
        std::string json;
        bool valid;
        std::string category;
        std::string level;
        std::string message;
    };
    // "total" may be a number or a numeric string, "resources" may be an array or an object, and
    // extra members are ignored. An empty resources list is a warning whatever total says, and the
    // check for it comes before the count check. A count mismatch reports both numbers. A missing
    // member or a non-integer total, including 1.0, reports the tree's exception text.
    const Case cases[] = {
        {R"({"total": 2, "resources": [{"v": "first"}, {"v": "second"}]})", true, "", "", ""},
        {R"({"total": "2", "resources": [{"v": "first"}, {"v": "second"}]})", true, "", "", ""},
        {R"({"total": 1, "resources": {"a": {"v": "first"}}, "extra": 5})", true, "", "", ""},
        {R"({"total": 1, "resources": [{"v": "first"}, {"v": "second"}]})", false, "update_manager",
         "error", "Invalid resources: got 2 while total indicates 1"},
        {R"({"total": -1, "resources": [{"v": "first"}]})", false, "update_manager", "error",
         "Invalid resources: got 1 while total indicates -1"},
        {R"({"total": 0, "resources": []})", false, "update_manager", "warning",
         "Resource is empty"},
        {R"({"total": 3, "resources": []})", false, "update_manager", "warning",
         "Resource is empty"},
        {R"({"resources": [{"v": "first"}]})", false, "update_manager", "error",
         "Error in resource parsing: No such node (total)"},
        {R"({"total": 1})", false, "update_manager", "error",
         "Error in resource parsing: No such node (resources)"},
        {R"({"total": "1.5", "resources": [{"v": "first"}]})", false, "update_manager", "error",
         "Error in resource parsing: conversion of data to type \"i\" failed"},
        {R"({"total": 1.0, "resources": [{"v": "first"}]})", false, "update_manager", "error",
         "Error in resource parsing: conversion of data to type \"i\" failed"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.json);
        StdoutCapture capture;
        // Validation and its logging happen during construction, so the capture must surround the
        // constructor.
        const ProductResources resources(ParseJson(c.json));
        EXPECT_EQ(c.valid, resources.IsValidResources());
        const auto lines = ParseLogRecords(capture.Text());
        if (c.valid)
        {
            EXPECT_EQ("first", resources.GetProductProperties().get<std::string>("v"));
            EXPECT_TRUE(lines.empty());
        }
        else
        {
            // An invalid envelope leaves the product properties empty.
            EXPECT_TRUE(resources.GetProductProperties().empty());
            ASSERT_EQ(1u, lines.size());
            EXPECT_EQ(c.category, lines[0].category);
            EXPECT_EQ(c.level, lines[0].level);
            EXPECT_EQ(c.message, lines[0].message);
        }
    }
}

TEST(ProductResources, ShowDumpsThePropertiesTree)
{
    const ProductResources resources(ParseJson(
        R"({"total": 1, "resources": [{"version": "2.1", "os": {"min": "10.14", "max": ""}}]})"));
    ASSERT_TRUE(resources.IsValidResources());
    StdoutCapture capture;
    resources.Show();
    // Each node prints as its indent, "+", key, " : ", value and " {", followed by its children
    // one space deeper and a closing brace at its own indent. The root prints with an empty key.
    EXPECT_EQ("+ :  {\n"
              " +version : 2.1 {\n"
              " }\n"
              " +os :  {\n"
              "  +min : 10.14 {\n"
              "  }\n"
              "  +max :  {\n"
              "  }\n"
              " }\n"
              "}\n",
              capture.Text());

    ptree node;
    node.put_value("own");
    node.put("leaf", "x");
    StdoutCapture nested;
    // A name and a depth of 2 start the dump two spaces in, with the given name as the key.
    resources.Show("name", node, 2);
    EXPECT_EQ("  +name : own {\n   +leaf : x {\n   }\n  }\n", nested.Text());
}
