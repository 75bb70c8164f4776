/*
 * Checks the text handling around a translation request and the signing of one, using fixed inputs
 * without network or clock. Splitting yields chunks limited in bytes, each with a flag that says
 * whether it continues the line before it; joining reads that flag to choose between a blank and a
 * line break. One test runs both steps in a row to show that they undo each other. The signing
 * tests depend on the calendar conversion, which has its own table at the end.
 */
#include <gtest/gtest.h>

#include "translation/aws_sigv4.hpp"
#include "translation/chunks.hpp"
#include "translation/free.hpp"

using namespace qlr::translation;

namespace {
// Repeats a whole string, which the std::string(n, c) constructor cannot do for a multibyte
// character. "가" takes three bytes in UTF-8, so rep("가", 200) is 600 bytes.
std::string rep(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
// Starts a new line of the source. The first piece of a cut line is also `whole`; only the pieces
// after it are `cont`.
TextChunk whole(std::string t) { return {std::move(t), false}; }
TextChunk cont(std::string t) { return {std::move(t), true}; }
}  // namespace

TEST(SplitIntoChunks, Table) {
    const std::string line200(200, 'x');
    std::string ten;
    // Ten lines of 200 bytes. Seven of them with six newlines make 1406 bytes, and an eighth would
    // make 1607, over 1500, so the remaining three form the second chunk.
    for (int i = 0; i < 10; ++i) ten += (i ? "\n" : "") + line200;
    std::string seven = line200;
    for (int i = 1; i < 7; ++i) seven += "\n" + line200;
    std::string three = line200 + "\n" + line200 + "\n" + line200;

    struct Case {
        const char* name;
        std::string text;
        // Counted in bytes, newlines included: "aaaa\nbbbbb" is 4 + 1 + 5 = 10 and just fits,
        // while one more byte splits it.
        size_t limit;
        std::vector<TextChunk> want;
    };
    // A line over the limit is cut after a sentence end, else at the last blank, else at the
    // window, and a cut point counts only beyond a third of the limit. With 1500 that third is
    // 500: a full stop at 1199 is taken, one at 299 gives way to the blank at 899. With 450, a
    // point at exactly 150 is too early. The window backs off to a character boundary: 1 + 499 * 3
    // = 1498, as one more character would reach 1501. The rest of a cut line is not packed with
    // the next line, even if it would fit.
    std::vector<Case> cases = {
        {"empty text is one empty chunk", "", 1500, {whole("")}},
        {"blank lines only stay one chunk", "\n\n", 1500, {whole("\n\n")}},
        {"trailing newline keeps its empty line", "a\nb\n", 1500, {whole("a\nb\n")}},
        {"carriage returns stay", "a\r\nb\r", 1500, {whole("a\r\nb\r")}},
        {"many short lines pack up to the limit", ten, 1500, {whole(seven), whole(three)}},
        {"exact fit", "aaaa\nbbbbb", 10, {whole("aaaa\nbbbbb")}},
        {"one byte over", "aaaa\nbbbbbb", 10, {whole("aaaa"), whole("bbbbbb")}},
        {"4000 bytes without breaks cut at the window", std::string(4000, 'a'), 1500,
         {whole(std::string(1500, 'a')), cont(std::string(1500, 'a')), cont(std::string(1000, 'a'))}},
        {"sentence end beyond a third", std::string(1198, 'a') + ". " + std::string(400, 'b'), 1500,
         {whole(std::string(1198, 'a') + "."), cont(std::string(400, 'b'))}},
        {"early sentence end gives way to the last blank",
         std::string(298, 'a') + ". " + std::string(599, 'c') + " " + std::string(700, 'd'), 1500,
         {whole(std::string(298, 'a') + ". " + std::string(599, 'c')), cont(std::string(700, 'd'))}},
        {"early sentence end and early blank: cut at the window",
         std::string(298, 'a') + ". " + std::string(1300, 'c'), 1500,
         {whole(std::string(298, 'a') + ". " + std::string(1200, 'c')), cont(std::string(100, 'c'))}},
        {"cut point ending exactly at a third is too early",
         std::string(148, 'a') + "! " + std::string(400, 'b'), 450,
         {whole(std::string(148, 'a') + "! " + std::string(300, 'b')), cont(std::string(100, 'b'))}},
        {"ideographic full stop", rep("가", 200) + "\xE3\x80\x82" + rep("나", 400), 1500,
         {whole(rep("가", 200) + "\xE3\x80\x82"), cont(rep("나", 400))}},
        {"multibyte character at the limit is never split", "a" + rep("가", 600), 1500,
         {whole("a" + rep("가", 499)), cont(rep("가", 101))}},
        {"a cut line shares no chunk", "x\n" + std::string(1600, 'a') + "\ny", 1500,
         {whole("x"), whole(std::string(1500, 'a')), cont(std::string(100, 'a')), whole("y")}},
        {"pieces are trimmed", std::string(700, 'a') + "   " + std::string(1000, 'b') + "  ", 1500,
         {whole(std::string(700, 'a')), cont(std::string(1000, 'b'))}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_into_chunks(c.text, c.limit), c.want) << c.name;
}

TEST(SplitIntoChunks, LongLinePiecesRespectTheLimitAndAThird) {
    std::string line;
    // The numbers make each word unique, so a lost or swapped piece shows after rejoining. Every
    // ninth word ends a sentence, and the line always ends with a blank.
    for (int i = 0; line.size() < 4000; ++i) line += "word" + std::to_string(i) + (i % 9 == 8 ? ". " : " ");
    auto chunks = split_into_chunks(line, 1500);
    ASSERT_GE(chunks.size(), 3u);
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_LE(chunks[i].text.size(), 1500u);
        EXPECT_EQ(chunks[i].continues, i > 0);
        // The last piece is whatever remains and may be short, so the lower bound applies only to
        // the others.
        if (i + 1 < chunks.size()) {
            // Slightly below 1500 / 3 = 500, because blanks are trimmed after the cut.
            EXPECT_GT(chunks[i].text.size(), 490u);
        }
    }
    std::vector<std::string> same;
    // Each chunk stands in as its own translation, so joining has to give back the source line.
    for (auto& c : chunks) same.push_back(c.text);
    std::string rejoined = join_chunk_translations(chunks, same);
    EXPECT_EQ(rejoined, line.substr(0, line.size() - 1));  // only the trailing blank is lost
}

TEST(JoinChunkTranslations, SeparatorsAndTrailingNewlines) {
    std::vector<TextChunk> chunks = {whole("a"), cont("b"), whole("c"), whole("d")};
    // Trailing newlines of each translation are dropped before the separator is added: a blank
    // before the continuing "B", a newline before "C". The fourth chunk has no translation and
    // adds nothing, not even a separator.
    EXPECT_EQ(join_chunk_translations(chunks, {"A\n\n", "B", "C\n"}), "A B\nC");
    EXPECT_EQ(join_chunk_translations(chunks, {}), "");
    EXPECT_EQ(join_chunk_translations({whole("")}, {"\n\n"}), "");
}

TEST(PercentEncodeComponent, UnreservedKeptRestUpperHex) {
    // A blank becomes %20 and not "+", and a multibyte character is escaped byte by byte, so "가"
    // gives three escapes.
    EXPECT_EQ(percent_encode_component("a b-._~/?&=+|가"), "a%20b-._~%2F%3F%26%3D%2B%7C%EA%B0%80");
    EXPECT_EQ(percent_encode_component("autodetect|ko"), "autodetect%7Cko");
}

TEST(CountedLines, TrailingBlankLinesDoNotCount) {
    EXPECT_EQ(counted_lines(""), 1u);
    EXPECT_EQ(counted_lines("a\nb"), 2u);
    EXPECT_EQ(counted_lines("a\nb\n"), 2u);
    // Lines holding only a space or a carriage return count as blank and are dropped from the end.
    // A blank line between others still counts, as "a\n\nb" gives 3.
    EXPECT_EQ(counted_lines("a\nb\n \n\r"), 2u);
    EXPECT_EQ(counted_lines("a\n\nb"), 3u);
    // The result never falls below one here, even when every line is blank.
    EXPECT_EQ(counted_lines("\n\n"), 1u);
}

TEST(AwsSigV4, FrozenSignature) {
    // Computed once, independently, for these inputs.
    const std::string body = R"({"SourceLanguageCode":"auto","TargetLanguageCode":"ko","Text":"Hello"})";
    // The time 1704164645 is 2024-01-02 03:04:05 UTC, which is where the 20240102 in the
    // credential scope comes from.
    EXPECT_EQ(sign_aws_v4("translate.us-east-1.amazonaws.com", body, "AKIDEXAMPLE",
                          "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", 1704164645),
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240102/us-east-1/translate/aws4_request, "
              "SignedHeaders=content-type;host;x-amz-date;x-amz-target, "
              "Signature=75c79e2ae646657ff090b84f52cbfc3908017be9fc172872dfe84697cf847877");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(UtcFields, CalendarDates) {
    struct Case {
        std::int64_t s;
        const char* want;
    };
    // The rows sit on leap year edges. 2000 is divisible by 400 and has a February 29, while the
    // last row is the final second of February 2100, a year without one.
    for (auto c : std::vector<Case>{{0, "19700101T000000Z"},
                                    {951782400, "20000229T000000Z"},
                                    {1709164800, "20240229T000000Z"},
                                    {1704164645, "20240102T030405Z"},
                                    {4107542399, "21000228T235959Z"}})
        EXPECT_EQ(amz_date(utc_fields_from_unix(c.s)), c.want) << c.s;
    // Only the date part, equal to the first eight characters of the full form for the same
    // instant.
    EXPECT_EQ(date_stamp(utc_fields_from_unix(1704164645)), "20240102");
}
