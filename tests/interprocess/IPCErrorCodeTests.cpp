/*
 * Pins the text each IPCErrorCodeEnum value maps to, through both the static and the member
 * GetErrorMessage. It checks that a code converts to true exactly when its value is nonzero. It
 * also covers the ok constant, and how an optional detail string is appended to the text while
 * equality compares only the enum value.
 */
#include "interprocess/src/IPCErrorCode.h"

#include <gtest/gtest.h>

namespace
{

using Kestrova::IPC::IPCErrorCode;
using Kestrova::IPC::IPCErrorCodeEnum;

TEST(IPCErrorCode, TextOfEveryValue)
{
    struct Case
    {
        std::int32_t value;
        const char* text;
    };
    // Values 7 and -1 lie outside the named codes and, like 0, map to an empty text.
    const Case cases[] = {
        {0, ""},
        {1, "Unknown error."},
        {2, "Connection to server process failed. "},
        {3, "Timeout while waiting for a reply."},
        {4, "Another operation is in progress."},
        {5, "Tried to receive a reply but not message was sent."},
        {6, "The received message is malformed."},
        {7, ""},
        {-1, ""},
    };
    for (const auto& c : cases)
    {
        const auto value = static_cast<IPCErrorCodeEnum>(c.value);
        EXPECT_EQ(IPCErrorCode::GetErrorMessage(value), c.text) << c.value;
        EXPECT_EQ(IPCErrorCode(value).GetErrorMessage(), c.text) << c.value;
        EXPECT_EQ(static_cast<bool>(IPCErrorCode(value)), c.value != 0) << c.value;
    }
}

TEST(IPCErrorCode, ConnectionFailedEndsWithASpaceAndOkIsEmpty)
{
    const std::string text = IPCErrorCode(IPCErrorCodeEnum::kConnectionFailed).GetErrorMessage();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), ' ');
    EXPECT_EQ(IPCErrorCode::ok.GetErrorMessage(), "");
    EXPECT_EQ(IPCErrorCode::ok.GetValue(), IPCErrorCodeEnum::kNoError);
    EXPECT_FALSE(IPCErrorCode::ok);
}

TEST(IPCErrorCode, DetailsFollowTheTextButDoNotTakePartInEquality)
{
    const IPCErrorCode first(IPCErrorCodeEnum::kTimeout, "after 5 s");
    const IPCErrorCode second(IPCErrorCodeEnum::kTimeout, "elsewhere");
    // The detail is appended directly after the fixed text, with no separator.
    EXPECT_EQ(first.GetErrorMessage(), "Timeout while waiting for a reply.after 5 s");
    EXPECT_TRUE(first == second);
    EXPECT_FALSE(first != second);
    EXPECT_TRUE(first != IPCErrorCode(IPCErrorCodeEnum::kUnknownError, "after 5 s"));
    EXPECT_TRUE(first == IPCErrorCodeEnum::kTimeout);
}

} // namespace
