/*
 * Checks how a request path is turned into a packed page file, first on small tables built here
 * and then on the files embedded in the program. The small tables hold Brotli data made by the
 * same library, so a lookup has to unpack it before the text can match. The last test reads the
 * real table and depends on the page having been built first.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "lib/assets.hpp"
#include "support/skip.hpp"

using namespace qlr;

namespace {

// The size goes in as the room available and comes back as the length written, which is why the
// buffer is cut to it afterwards.
std::vector<uint8_t> pack(const std::string& text) {
    size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<uint8_t> out(size);
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

std::string text_of(const std::optional<ServedAsset>& a) {
    return a ? std::string(a->bytes.begin(), a->bytes.end()) : "<none>";
}

TEST(Assets, LookupFallbacks) {
    auto index = pack("INDEX"), about = pack("ABOUT"), guide = pack("GUIDE"), js = pack("JS");
    // The entries are given pointers into the packed vectors, so those have to stay alive and
    // unresized while the table is in use.
    std::vector<EmbeddedAsset> table = {
        {"/index.html", index.data(), index.size()},
        {"/about.html", about.data(), about.size()},
        {"/guide/index.html", guide.data(), guide.size()},
        {"/assets/app-1.js", js.data(), js.size()},
    };
    struct Case {
        const char* path;
        const char* want;
        const char* mime;
    };
    // The cases cover the order of fallbacks: "/about" finds /about.html, "/guide" finds
    // /guide/index.html, and a path that matches nothing, even "/missing.js", gets the entry
    // document as text/html. A query is left out of the match, as in "/assets/app-1.js?v=2".
    for (auto [path, want, mime] : {Case{"/", "INDEX", "text/html"}, Case{"", "INDEX", "text/html"},
                                    Case{"/index.html", "INDEX", "text/html"},
                                    Case{"/settings", "INDEX", "text/html"}, Case{"/about", "ABOUT", "text/html"},
                                    Case{"/about.html?x=1", "ABOUT", "text/html"},
                                    Case{"/guide", "GUIDE", "text/html"},
                                    Case{"/assets/app-1.js?v=2", "JS", "text/javascript"},
                                    Case{"/missing.js", "INDEX", "text/html"}}) {
        auto got = serve_asset(path, table);
        EXPECT_EQ(text_of(got), want) << path;
        if (got) EXPECT_EQ(got->mime, mime) << path;
    }
}

TEST(Assets, NothingWithoutEntryDocument) {
    auto js = pack("JS");
    // With no /index.html there is nothing to fall back on, so an unknown path gives no asset.
    std::vector<EmbeddedAsset> table = {{"/a.js", js.data(), js.size()}};
    EXPECT_FALSE(serve_asset("/other", table));
    uint8_t junk[] = {1, 2, 3, 4};
    // The entry document is present here but its bytes do not unpack, which must also give no
    // asset.
    std::vector<EmbeddedAsset> broken = {{"/index.html", junk, sizeof junk}};
    EXPECT_FALSE(serve_asset("/", broken));
}

TEST(Assets, EmbeddedBuildCarriesEntryDocumentAndFonts) {
    auto assets = embedded_assets();
    if (assets.empty()) QLR_CANNOT_RUN("the page was not built before the native build");
    auto doc = serve_asset("/");
    ASSERT_TRUE(doc);
    std::string html(doc->bytes.begin(), doc->bytes.end());
    EXPECT_NE(html.find("<div id=\"app\"></div>"), std::string::npos);
    EXPECT_EQ(html.find("<style"), std::string::npos);
    // The count is compared exactly, so a change in how many font pieces the build makes has to be
    // matched here.
    size_t fonts = 0;
    for (const auto& a : assets)
        if (a.path.starts_with("/assets/PretendardVariable.subset.") && a.path.ends_with(".woff2")) ++fonts;
    EXPECT_EQ(fonts, 92u);
}

}  // namespace
