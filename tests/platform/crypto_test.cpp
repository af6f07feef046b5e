/*
 * Checks HMAC_SHA_256 and Crc32 against fixed expected values. Digest wraps one-shot use:
 * Constructor with the key, Update with the message, then Final. Hex prints a digest as lowercase
 * hex for comparison. A parameterised suite runs seven keyed cases. The other tests check that
 * piecewise Update, re-keying and a second Final agree with one-shot digests, and that Crc32 can
 * be continued from an earlier result.
 */
#include "platform/base/crypto.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

using platform::Crc32;
using platform::HMAC_SHA_256;

namespace {

std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // Each byte becomes two lowercase digits, high half first, so 0xAB gives "ab". The cast to
        // unsigned char keeps bytes above 127 from indexing with a negative value.
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

std::string Digest(const std::string &key, const std::string &message)
{
    HMAC_SHA_256 mac;
    mac.Constructor(key);
    mac.Update(message);
    return mac.Final();
}

// Bytes from..to inclusive, so Counting(0x01, 0x19) gives 25 bytes with values 1 through 25.
std::string Counting(int from, int to)
{
    std::string out;
    for (int b = from; b <= to; ++b)
        out += char(b);
    return out;
}

struct Rfc4231Case
{
    const char *name;
    std::string key;
    std::string data;
    const char *expected; // hex; case 5 gives only the first 128 bits
};

// Lets gtest print a failing case by its name instead of the raw bytes of its key and data.
void PrintTo(const Rfc4231Case &c, std::ostream *os) { *os << c.name; }

class HmacRfc4231 : public ::testing::TestWithParam<Rfc4231Case>
{
};

TEST_P(HmacRfc4231, Final_KnownKeyAndData_GivesTheRfcDigest)
{
    const Rfc4231Case &c = GetParam();
    const std::string digest = Digest(c.key, c.data);
    ASSERT_EQ(digest.size(), 32u);
    const std::string expected = c.expected;
    // Only as many hex digits as are expected get compared, so case 5's 32 digits check the first
    // 16 bytes of the full 32-byte digest.
    EXPECT_EQ(Hex(digest).substr(0, expected.size()), expected);
}

// Each instance is named after its case's name, so the names must stay unique and be valid
// test-name identifiers.
INSTANTIATE_TEST_SUITE_P(Crypto, HmacRfc4231,
    ::testing::Values(Rfc4231Case { "Case1", std::string(20, '\x0b'), "Hi There",
                          "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
        Rfc4231Case { "Case2", "Jefe", "what do ya want for nothing?",
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
        Rfc4231Case { "Case3", std::string(20, '\xaa'), std::string(50, '\xdd'),
            "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe" },
        Rfc4231Case { "Case4", Counting(0x01, 0x19), std::string(50, '\xcd'),
            "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b" },
        Rfc4231Case { "Case5", std::string(20, '\x0c'), "Test With Truncation",
            "a3b6167473100ee06e0c796c2955552b" },
        Rfc4231Case { "Case6", std::string(131, '\xaa'),
            "Test Using Larger Than Block-Size Key - Hash Key First",
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
        Rfc4231Case { "Case7", std::string(131, '\xaa'),
            "This is a test using a larger than block-size key and a larger than block-size "
            "data. The key needs to be hashed before being used by the HMAC algorithm.",
            "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2" }),
    [](const ::testing::TestParamInfo<Rfc4231Case> &info) { return info.param.name; });

TEST(HmacSha256, Update_InPieces_EqualsOneUpdateOverTheWhole)
{
    std::string message;
    for (int i = 0; i < 300000; ++i)
        message += char(i * 7 + i / 251);
    const std::string whole = Digest("name.txt", message);

    HMAC_SHA_256 mac;
    mac.Constructor("name.txt");
    // Pieces grow as 1, 4, 13, 40, 121 and so on, each three times the last plus one. They
    // therefore end both inside and across 64-byte blocks, and the last piece is cut down to what
    // remains.
    for (std::size_t at = 0, piece = 1; at < message.size(); at += piece, piece = piece * 3 + 1)
        mac.Update(message.data() + at, std::min(piece, message.size() - at));
    EXPECT_EQ(mac.Final(), whole);
}

TEST(HmacSha256, Constructor_AfterAMessage_StartsAFreshOneUnderTheNewKey)
{
    HMAC_SHA_256 mac;
    mac.Constructor("first");
    mac.Update("left over");
    // The second Constructor drops both the first key and the unfinished "left over" message, so
    // the digest equals the one made under "Jefe" alone.
    mac.Constructor("Jefe");
    mac.Update("what do ya want for nothing?");
    EXPECT_EQ(Hex(mac.Final()), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(HmacSha256, Final_Twice_SecondIsTheEmptyMessageUnderTheSameKey)
{
    HMAC_SHA_256 mac;
    mac.Constructor("key");
    mac.Update("data");
    EXPECT_EQ(mac.Final(), Digest("key", "data"));
    // After Final, the object starts a new, empty message under the same key.
    EXPECT_EQ(mac.Final(), Digest("key", ""));
}

TEST(HmacSha256, Final_EmptyKeyAndMessage_GivesTheKnownDigest)
{
    EXPECT_EQ(
        Hex(Digest("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(HmacSha256, Final_BytesAbove127_AreDigestedAsTheyAre)
{
    // Two messages that a lossy conversion to ASCII would make equal.
    EXPECT_NE(Digest("k", "caf\xc3\xa9"), Digest("k", "caf\xc3\xa8"));
    EXPECT_NE(Digest("\xff", "x"), Digest("\xfe", "x"));
}

TEST(Crc32, KnownTexts_GiveTheStandardValues)
{
    // The standard CRC-32 check value for "123456789". Empty input leaves the start value 0, and a
    // single zero byte still changes the result.
    EXPECT_EQ(Crc32("123456789", 0), 0xCBF43926u);
    EXPECT_EQ(Crc32("", 0), 0u);
    EXPECT_EQ(Crc32(std::string("\0", 1), 0), 0xD202EF8Du);
}

TEST(Crc32, ContinuedFromAPart_EqualsTheWhole)
{
    // The second argument carries an earlier result, so "6789" continued from "12345" equals the
    // whole text; empty input returns the carried value unchanged.
    EXPECT_EQ(Crc32("6789", Crc32("12345", 0)), 0xCBF43926u);
    EXPECT_EQ(Crc32("", 0xCBF43926u), 0xCBF43926u);
}

} // namespace
