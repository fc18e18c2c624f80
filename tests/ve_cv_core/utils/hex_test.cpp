/*
 * Checks two hex codecs that differ in letter case and in how they treat a negative length:
 * velmor::opencv returns an empty string, velmor throws std::length_error.
 */
#include "ve_cv_core/utils/hex.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Hex, LowerCaseCodecs)
{
    const char bytes[] = { 0x00, static_cast<char>(0xAB), static_cast<char>(0xFF) };
    EXPECT_EQ(velmor::opencv::bytes2hexstring(bytes, 3), "00abff");
    EXPECT_EQ(velmor::opencv::bytes2hexstring(bytes, 0), "");
    EXPECT_EQ(velmor::opencv::bytes2hexstring(bytes, -4), "");
    // Any non-digit counts as 0; a last odd character is ignored.
    EXPECT_EQ(velmor::opencv::hexstring2bytes("0aFz7"), (std::vector<uint8_t> { 0x0A, 0xF0 }));
    EXPECT_TRUE(velmor::opencv::hexstring2bytes("").empty());
    EXPECT_TRUE(velmor::opencv::hexstring2bytes("a").empty());
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    // All 256 byte values go through both directions, so a char above 0x7F that was sign-extended
    // would show up.
    const auto back = velmor::opencv::hexstring2bytes(velmor::opencv::bytes2hexstring(all.data(), 256));
    ASSERT_EQ(back.size(), 256u);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(back[i], i);
}

TEST(Hex, UpperCaseCodec)
{
    const char bytes[] = { 0x00, static_cast<char>(0xAB), 0x7F };
    EXPECT_EQ(velmor::bytes2hexstring(bytes, 3), "00AB7F");
    EXPECT_EQ(velmor::bytes2hexstring(bytes, 0), "");
    EXPECT_THROW(velmor::bytes2hexstring(bytes, -1), std::length_error);
    // The length 2 is passed because the literal starts with a zero byte, which would otherwise
    // end the string at once.
    EXPECT_EQ(velmor::bytes2hexstring(std::string("\0\x01", 2)), "0001");
    EXPECT_EQ(velmor::bytes2hexstring(std::string()), "");
}

} // namespace
