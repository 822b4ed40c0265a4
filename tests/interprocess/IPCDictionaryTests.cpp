/*
 * Tests IPCDictionary's byte encoding and the length-prefixed frames that UnixSocket sends across
 * a connected socket pair. The Length helper writes a 32-bit value as four big-endian bytes. The
 * malformed-encoding cases use it to build counts, name lengths and value lengths by hand, and the
 * frame tests use it as the frame prefix.
 */
#include "interprocess/src/linux/IPCDictionary.h"
#include "interprocess/src/linux/UnixSocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace
{

using Kestrova::IPC::FrameKind;
using Kestrova::IPC::FrameStatus;
using Kestrova::IPC::IPCDictionary;
using Kestrova::IPC::UnixSocket;

std::string Length(std::uint32_t value)
{
    // Each cast keeps the low 8 bits of its shifted value, so Length(5) gives the bytes 00 00 00
    // 05.
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

TEST(IPCDictionary, EveryByteSurvivesTheRoundTrip)
{
    // All 256 byte values, including zero, must come back unchanged.
    std::string binary;
    for (int byte = 0; byte < 256; ++byte)
    {
        binary.push_back(static_cast<char>(byte));
    }
    IPCDictionary original;
    original.SetString("source", "updater");
    original.SetData("message", binary);
    // An empty data value must survive as present and empty, not as missing.
    original.SetData("empty", "");

    IPCDictionary decoded;
    ASSERT_TRUE(IPCDictionary::Decode(original.Encode(), decoded));
    EXPECT_EQ(decoded.Size(), 3u);
    EXPECT_EQ(decoded.GetString("source"), "updater");
    EXPECT_EQ(decoded.GetData("message"), binary);
    EXPECT_EQ(decoded.GetData("empty"), "");
    // A value is only found under its own type.
    EXPECT_FALSE(decoded.GetData("source"));
    EXPECT_FALSE(decoded.GetString("message"));
    EXPECT_FALSE(decoded.GetData("absent"));
}

TEST(IPCDictionary, MalformedEncodingsAreRejected)
{
    // One encoded entry, as these cases build it: a type byte "s", the name length, the name, the
    // value length, and the value. A whole encoding is a count followed by that many entries.
    const std::string entry = std::string("s") + Length(1) + "a" + Length(1) + "b";
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"short count", std::string(3, '\0')},
        {"count above entries", Length(2) + entry},
        {"trailing bytes", Length(1) + entry + "x"},
        {"value longer than input", Length(1) + "s" + Length(1) + "a" + Length(100) + "b"},
        {"huge name length", Length(1) + "s" + Length(0xFFFFFFFF)},
        {"unknown type", Length(1) + "x" + Length(1) + "a" + Length(1) + "b"},
        {"empty name", Length(1) + "s" + Length(0) + Length(1) + "b"},
        {"duplicate name", Length(2) + entry + entry},
    };
    for (const auto& c : cases)
    {
        IPCDictionary decoded;
        // Seeding "kept" checks that a failed Decode leaves the target dictionary as it was.
        decoded.SetString("kept", "yes");
        EXPECT_FALSE(IPCDictionary::Decode(c.bytes, decoded)) << c.what;
        EXPECT_EQ(decoded.GetString("kept"), "yes") << c.what;
    }
}

class FramePair : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int fds[2];
        // The two descriptors are connected to each other, so whatever mLeft writes, mRight reads.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        mLeft = UnixSocket(fds[0]);
        mRight = UnixSocket(fds[1]);
    }

    UnixSocket mLeft;
    UnixSocket mRight;
};

TEST_F(FramePair, FrameCarriesKindAndDictionary)
{
    IPCDictionary message;
    message.SetData("message", std::string("run\0x", 5));
    ASSERT_EQ(mLeft.WriteFrame(FrameKind::request, message), FrameStatus::ok);
    FrameKind kind = FrameKind::message;
    IPCDictionary received;
    ASSERT_EQ(mRight.ReadFrame(kind, received), FrameStatus::ok);
    EXPECT_EQ(kind, FrameKind::request);
    EXPECT_EQ(received.GetData("message"), std::string("run\0x", 5));
}

TEST_F(FramePair, FramesOverOneMebibyteAreRefusedBothWays)
{
    IPCDictionary big;
    // The data alone already fills kMaxFrameSize, and the encoding overhead pushes the frame past
    // it, so the write is refused with oversized.
    big.SetData("message", std::string(UnixSocket::kMaxFrameSize, 'x'));
    EXPECT_EQ(mLeft.WriteFrame(FrameKind::request, big), FrameStatus::oversized);

    // Only a length prefix one above the limit is sent, and the reader refuses it from the prefix
    // alone, without a body.
    ASSERT_EQ(mLeft.WriteAll(Length(UnixSocket::kMaxFrameSize + 1)), FrameStatus::ok);
    FrameKind kind = FrameKind::message;
    IPCDictionary received;
    EXPECT_EQ(mRight.ReadFrame(kind, received), FrameStatus::oversized);
}

TEST_F(FramePair, GarbageAndTruncatedFrames)
{
    FrameKind kind = FrameKind::message;
    IPCDictionary received;
    ASSERT_EQ(mLeft.WriteAll(Length(5) + "junk!"), FrameStatus::ok);
    // A complete frame whose 5-byte body does not decode gives malformed. A zero-length frame is
    // malformed as well.
    EXPECT_EQ(mRight.ReadFrame(kind, received), FrameStatus::malformed);
    ASSERT_EQ(mLeft.WriteAll(Length(0)), FrameStatus::ok);
    EXPECT_EQ(mRight.ReadFrame(kind, received), FrameStatus::malformed);
    ASSERT_EQ(mLeft.WriteAll(Length(100) + "short"), FrameStatus::ok);
    mLeft.Close();
    // The prefix promises 100 bytes, but only 5 arrive before close, and this is reported as
    // closed rather than malformed.
    EXPECT_EQ(mRight.ReadFrame(kind, received), FrameStatus::closed);
}

} // namespace
