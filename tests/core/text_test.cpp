/*
 * Checks the text and digest helpers in memory, against fixed values, by round trips and against
 * slower reference results. Trimming is compared with a plain walk over random strings, and the
 * streaming digests with the one-shot functions on the same prefix.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/digest.hpp"
#include "core/text.hpp"

using namespace qlr;

TEST(Text, TrimUnicodeSpaces) {
    EXPECT_EQ(trim_unicode("\u3000\u00a0 a b \t\u2003"), "a b");
    EXPECT_EQ(trim_unicode("  "), "");
    EXPECT_EQ(trim_unicode("\xe2\x80\x8b" "x"), "\xe2\x80\x8b" "x");  // zero-width space is not white space
}

// Trimming by a walk over every code point from the start, as a reference for the short cut
// at a plain ASCII end.
std::string_view walk_trim(std::string_view s) {
    // next_code_point moves j past one code point; start follows only if that was a space, so it
    // ends on the first character to keep.
    size_t start = 0;
    while (start < s.size()) {
        size_t j = start;
        if (!is_unicode_space(next_code_point(s, j))) break;
        start = j;
    }
    // last_keep moves only past characters that are not spaces, so inner spaces stay and trailing
    // ones fall off. A string of spaces gives an empty view.
    size_t end = start, last_keep = start;
    while (end < s.size()) {
        size_t j = end;
        bool space = is_unicode_space(next_code_point(s, j));
        end = j;
        if (!space) last_keep = end;
    }
    return s.substr(start, last_keep - start);
}

TEST(Text, TrimUnicodeMatchesAWalkOverEveryCodePoint) {
    // Whole characters are mixed with broken bytes that can join up: "\xe3\x80" followed by "\x80"
    // becomes the ideographic space.
    const std::string pieces[] = {" ", "\t", "\n", "a", "/", "\xe3\x80\x80", "\xc2\xa0", "\xc2\x85", "\xe2\x80\x83",
                                  "\xea\xb0\x80", "\xe3", "\xe3\x80", "\xc2", "\x80", "\xff", "\xf0\x9f\x8e\xb5"};
    // The fixed seed gives the same strings on every run, so a failing round can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        for (int n = static_cast<int>(rng() % 7); n > 0; --n) s += pieces[rng() % std::size(pieces)];
        ASSERT_EQ(trim_unicode(s), walk_trim(s)) << round;
    }
    std::string big = "  /" + std::string(1 << 20, 'a') + " \t";
    // Two spaces in front and a space and a tab behind make the four bytes removed; the slash
    // stays.
    EXPECT_EQ(trim_unicode(big).size(), big.size() - 4);
}

TEST(Text, PercentEncoding) {
    EXPECT_EQ(percent_encode("a b/가~-_."), "a%20b%2F%EA%B0%80~-_.");
    // Broken escapes stay as they are, and "+" turns into a space only when the second argument
    // asks for it.
    EXPECT_EQ(percent_decode("a%20b%2F%EA%B0%80+%zz%4"), "a b/가+%zz%4");
    EXPECT_EQ(percent_decode("a+b", true), "a b");
}

TEST(Digest, KnownValuesAndRoundTrips) {
    EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(to_hex(hmac_sha256("key", "The quick brown fox jumps over the lazy dog")),
              "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
    // Lengths 0 to 6 cover each padding case of base64 twice or more.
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

// The digest so far leaves the stream going: every cut (within a block, at its edges, across
// several) reads like the one-shot digest of that prefix, and the end like the whole.
TEST(Digest, AStreamTellsTheDigestSoFarAndGoesOn) {
    std::string text;
    for (int i = 0; text.size() < 1000; ++i) text += std::to_string(i * 7919) + ",";
    Sha256Stream s256;
    Sha512Stream s512;
    size_t fed = 0;
    // The cuts lie around the 64-byte block of SHA-256 and the 128-byte block of SHA-512.
    for (size_t cut : std::initializer_list<size_t>{0, 1, 63, 64, 65, 127, 128, 700}) {
        // Feeds only the new bytes: going from cut 65 to 127 adds 62.
        s256.update(std::string_view(text).substr(fed, cut - fed));
        s512.update(std::string_view(text).substr(fed, cut - fed));
        fed = cut;
        EXPECT_EQ(s256.so_far(), sha256(text.substr(0, cut))) << cut;
        EXPECT_EQ(s512.so_far(), sha512(text.substr(0, cut))) << cut;
    }
    s256.update(std::string_view(text).substr(fed));
    s512.update(std::string_view(text).substr(fed));
    EXPECT_EQ(s256.finish(), sha256(text));
    EXPECT_EQ(s512.finish(), sha512(text));
}
