#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "core/text.hpp"

using namespace qlr;

TEST(Text, TrimUnicodeSpaces) {
    EXPECT_EQ(trim_unicode("\u3000\u00a0 a b \t\u2003"), "a b");
    EXPECT_EQ(trim_unicode("  "), "");
    EXPECT_EQ(trim_unicode("\xe2\x80\x8b" "x"), "\xe2\x80\x8b" "x");  // zero-width space is not white space
}

TEST(Text, PercentEncoding) {
    EXPECT_EQ(percent_encode("a b/가~-_."), "a%20b%2F%EA%B0%80~-_.");
    EXPECT_EQ(percent_decode("a%20b%2F%EA%B0%80+%zz%4"), "a b/가+%zz%4");
    EXPECT_EQ(percent_decode("a+b", true), "a b");
}

TEST(Digest, KnownValuesAndRoundTrips) {
    EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(to_hex(hmac_sha256("key", "The quick brown fox jumps over the lazy dog")),
              "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
    for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        EXPECT_EQ(base64_decode(base64_encode(s)), s);
    }
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_decode("Zm9v\nYmE="), "fooba");
    EXPECT_FALSE(base64_decode("Zm9v!"));
    std::string big(100000, 'x');
    EXPECT_EQ(gzip_decompress(gzip_compress(big)), big);
    EXPECT_FALSE(gzip_decompress("not gzip"));
}
