// The gateway install against a fake release feed serving archives built here; the
// platform's launcher starts the fake gateway, so no downloaded code is ever run.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/digest.hpp"
#include "core/fileio.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/gateway_process.hpp"
#include "freellmapi/archive.hpp"
#include "freellmapi/discovery.hpp"
#include "freellmapi/install.hpp"
#include "freellmapi/job.hpp"
#include "freellmapi/platform.hpp"
#include "lib/dispatch.hpp"
#include "secrets/memory_keychain.hpp"
#include "support/files.hpp"
#include "zip_builder.hpp"

using namespace qlr;
using namespace qlr::freellmapi;
using qlr::testing::FakeServer;
using qlr::testing::GatewayProcess;
using qlr::testing::ZipBuilder;
using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Drives the whole install from a local feed: a test serves a manifest and an archive,
// run_install() performs the task and collects its progress, and the checks read the last job,
// FakeMac's recorded steps and the files on disk. TMPDIR and the applications folder both lie
// under one temporary root, so leftovers can be found. Feed handlers run on server threads and
// share state with the test through the mutex m. The plain tests before the Install ones check
// manifest parsing, archive paths and unpacking by themselves.
const std::string kArchiveName = "FreeLLMAPI-1.4.0+b7-arm64.zip";

std::string digest_of(const std::string& bytes) { return base64_encode(sha512(bytes)); }

// The x64 entry comes first and carries the same digest, and the top level names a path and a
// digest too, so an install succeeds only if the second entry is the one chosen. The size is text,
// which lets a test pass a wrong or empty one. Lines end in CRLF, so the parser has to cope with
// the carriage return.
std::string manifest_for(const std::string& name, const std::string& digest, const std::string& size) {
    std::string m = "version: 1.4.0\r\nfiles:\r\n"
                    "  - url: FreeLLMAPI-1.4.0-x64.zip\r\n    sha512: " + digest + "\r\n    size: 99\r\n"
                    "  - url: " + name + "\r\n    sha512: " + digest + "\r\n    size: " + size + "\r\n"
                    "path: FreeLLMAPI-1.4.0-x64.zip\r\nsha512: top-level-is-never-used\r\n";
    return m;
}

// An application as the archive holds it: a binary, a plist and a framework link.
ZipBuilder app_zip(std::size_t binary_bytes = 1500) {
    std::string binary(binary_bytes, '\0');
    // The bytes follow from the index alone, so the archive and its digest are the same on each
    // run.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 2654435761u) >> 13);
    ZipBuilder z;
    z.dir("FreeLLMAPI.app/")
        .file("FreeLLMAPI.app/Contents/Info.plist", "<plist>new</plist>")
        .file("FreeLLMAPI.app/Contents/MacOS/FreeLLMAPI", binary, 0100755, false)
        .dir("FreeLLMAPI.app/Contents/Frameworks/A/")
        .file("FreeLLMAPI.app/Contents/Frameworks/A/lib", "code")
        .link("FreeLLMAPI.app/Contents/Frameworks/Current", "A")
        .file("__MACOSX/._FreeLLMAPI.app", "resource fork");
    return z;
}

// Stands in for the Mac: the application folder is the test's, the checker and the
// launcher are recorded, and launching starts the fake gateway.
class FakeMac : public GatewayPlatform {
public:
    fs::path app;
    fs::path config;
    // Calls in the order the install made them; tests compare it to prove that checking came
    // before launching.
    std::vector<std::string> steps;
    std::optional<std::string> refuse_app;
    std::unique_ptr<GatewayProcess> gateway;

    bool app_installed() override { return fs::exists(app); }
    bool can_install() override { return true; }
    fs::path app_path() override { return app; }
    Result<void> verify_app(const fs::path& staged) override {
        // Notes whether the unpacked plist was there at the moment of the call, so "verify staged"
        // shows that the check ran on a complete staged folder.
        steps.push_back("verify " + std::string(fs::exists(staged / "Contents/Info.plist") ? "staged" : "missing"));
        if (refuse_app) return fail(*refuse_app);
        return {};
    }
    Result<void> launch_app() override {
        steps.push_back("launch");
        // Kept as a member so that the gateway outlives this call and is still there when the
        // install tries to connect to it.
        gateway = std::make_unique<GatewayProcess>(QLR_FAKE_GATEWAY, config.string());
        if (!gateway->running()) return fail("the fake gateway did not start");
        return {};
    }
    bool listener_is_mine(std::uint16_t port) override { return native_gateway_platform()->listener_is_mine(port); }
};

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        // Created before TMPDIR is changed below, because temp_directory_path() reads that
        // variable.
        std::string tmpl = (fs::temp_directory_path() / "qlr-install-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        fs::create_directories(root / "tmp");
        // Copied into a string before setenv, which may invalidate the pointer getenv gave. Empty
        // stands for unset, and the teardown then removes the variable.
        old_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        keychain = std::make_shared<MemoryKeychain>();
        install_keychain_backend(keychain);
        mac = std::make_shared<FakeMac>();
        mac->app = root / "Applications" / "FreeLLMAPI.app";
        // Depends on XDG_CONFIG_HOME, so it is read after the variable is set.
        mac->config = gateway_config_path();
        install_gateway_platform(mac);
        // The installed application the new one replaces.
        fs::create_directories(mac->app / "Contents");
        // The word "old" is the marker: installed_plist() tells by it whether the application was
        // replaced.
        std::ofstream(mac->app / "Contents/Info.plist") << "<plist>old</plist>";

        feed.svr.Get("/latest-mac.yml", [this](const httplib::Request&, httplib::Response& res) {
            // The manifest is read at the time of the request, so a test can change it between two
            // installs.
            std::lock_guard l(m);
            res.set_content(manifest, "text/yaml");
        });
        // Routes are patterns: the name's "+" and "." are meant as they are.
        feed.svr.Get(R"(/FreeLLMAPI-1\.4\.0\+b7-arm64\.zip)", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard l(m);
            res.status = archive_status;
            // Copied under the lock, because the content provider below runs after this handler
            // has returned and must not read a member that a test may be changing.
            std::string body = archive;
            bool stall = stall_archive;
            // Pieces of 64 KiB, as a real download arrives.
            res.set_chunked_content_provider("application/zip", [this, body, stall](size_t, httplib::DataSink& sink) {
                for (std::size_t at = 0; at < body.size(); at += 65536) {
                    // Holds at the first piece starting at or past the middle: a body of 400,000
                    // bytes stops at 262,144, since 196,608 is still below 200,000.
                    if (stall && at >= body.size() / 2) {
                        std::unique_lock l(m);
                        // Set before waiting, and the wait gives the mutex up, so the test can
                        // read how much was sent while the archive is held.
                        stalled_after = at;
                        cv.wait_for(l, 60s, [this] { return released; });
                        // Breaks the response off whether it was released or the minute ran out,
                        // so a stalled archive is never completed.
                        return false;
                    }
                    // A failed write means the client is gone, so the rest is not sent.
                    if (!sink.write(body.data() + at, std::min<std::size_t>(65536, body.size() - at))) return false;
                }
                sink.done();
                return true;
            });
        });
        settings.feed = feed.start();
        settings.wait_attempts = 20;
    }
    void TearDown() override {
        {
            // Lets a held archive go before the server is stopped; otherwise its handler could
            // still be sitting in its wait.
            std::lock_guard l(m);
            released = true;
        }
        cv.notify_all();
        feed.stop();
        install_gateway_platform(nullptr);
        install_keychain_backend(nullptr);
        // Restores what SetUp saved, so later tests get the original temporary folder and not the
        // one deleted below.
        if (old_tmpdir.empty()) ::unsetenv("TMPDIR"); else ::setenv("TMPDIR", old_tmpdir.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(root);
    }

    // Digest and size are the archive's true ones unless given, so a test makes the manifest wrong
    // in just the respect it is about.
    void serve(const std::string& zip, std::optional<std::string> digest = {}, std::optional<std::string> size = {}) {
        std::lock_guard l(m);
        archive = zip;
        manifest = manifest_for(kArchiveName, digest.value_or(digest_of(zip)), size.value_or(std::to_string(zip.size())));
    }
    // Runs the task on the calling thread. The callback writes into a local vector, so the task
    // must have made its last report by the time it returns.
    std::vector<InstallJob> run_install() {
        std::vector<InstallJob> jobs;
        gateway_install_task(settings, [&](const InstallJob& j) { jobs.push_back(j); });
        return jobs;
    }
    // A missing file reads as an empty string, which matches neither marker and so fails the
    // comparison.
    std::string installed_plist() const {
        std::ifstream in(mac->app / "Contents/Info.plist");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Nothing of the install is left behind: no download folder, no staging folder.
    void expect_nothing_left() const {
        // TMPDIR points here, so a download folder that was not removed would show up.
        EXPECT_TRUE(fs::is_empty(root / "tmp")) << "the private download folder is removed";
        for (auto& e : fs::directory_iterator(root / "Applications"))
            EXPECT_EQ(e.path().filename(), "FreeLLMAPI.app") << "left behind: " << e.path();
    }
    // What a refused install must look like: the last job is done with an error and no text, the
    // old application is in place, nothing was launched and nothing is left over. Only the start
    // of the error is compared, since network errors go on with details. The launch count covers
    // all steps recorded since they were last cleared.
    void expect_failure(const std::vector<InstallJob>& jobs, const std::string& text_start) const {
        ASSERT_FALSE(jobs.empty());
        EXPECT_TRUE(jobs.back().done);
        EXPECT_EQ(jobs.back().text, "");
        EXPECT_TRUE(jobs.back().error.starts_with(text_start)) << jobs.back().error;
        EXPECT_EQ(installed_plist(), "<plist>old</plist>") << "the installed application is untouched";
        EXPECT_EQ(std::ranges::count(mac->steps, "launch"), 0);
        expect_nothing_left();
    }

    fs::path root;
    std::string old_tmpdir;
    std::shared_ptr<MemoryKeychain> keychain;
    std::shared_ptr<FakeMac> mac;
    FakeServer feed;
    InstallSettings settings;
    // Guards what the test thread and the feed's handlers share, such as the manifest, the
    // archive, the release flag and the count of bytes sent.
    std::mutex m;
    std::condition_variable cv;
    // Stays true once set, so an archive stalled after that breaks off at its middle without
    // waiting.
    bool released = false;
    std::string manifest;
    std::string archive;
    int archive_status = 200;
    bool stall_archive = false;
    std::size_t stalled_after = 0;  // bytes sent before a stalled archive holds
};

}  // namespace

TEST(ReleaseManifest, AssetsAndTheirChoice) {
    auto assets = parse_release_manifest(
        "version: 1.4.0\nsha512: top\nfiles:\n"
        "  - url: A-1.4.0-x64.zip\n    sha512: xx\n    size: +123\n"
        "  - url: B-1.4.0-arm64.zip\n    size: 12a\n"
        "sha512: not-for-an-asset\n"
        "  - url:   C-1.4.0-arm64.zip  \r\n    sha512: cc \r\n    size: -5\r\n    sha512: dd\n");
    // Fatal, because the checks below index three assets.
    ASSERT_EQ(assets.size(), 3u);
    EXPECT_EQ(assets[0], (ReleaseAsset{"A-1.4.0-x64.zip", "xx", 123}));
    EXPECT_EQ(assets[1], (ReleaseAsset{"B-1.4.0-arm64.zip", "", 0})) << "a top-level sha512 is never an asset's";
    EXPECT_EQ(assets[2], (ReleaseAsset{"C-1.4.0-arm64.zip", "dd", 0})) << "a later line replaces";
    // Neither the first entry nor the first arm64 one is taken: the entry needs an arm64 name and
    // a digest, while its size of 0 does no harm.
    EXPECT_EQ(choose_asset(assets)->url, "C-1.4.0-arm64.zip") << "x64 first, arm64 without digest skipped";
    // With only an x64 archive on offer, nothing is chosen.
    EXPECT_FALSE(choose_asset(parse_release_manifest("  - url: A-x64.zip\n    sha512: a\n")));

    // More than 19 digits reads 0, whether the number fits or not: 20 digits can wrap around.
    for (auto [text, want] : std::initializer_list<std::pair<const char*, std::uint64_t>>{
             {"+123", 123}, {"123", 123}, {"12a", 0}, {"-5", 0}, {"", 0}, {"+", 0},
             {"9999999999999999999", 9'999'999'999'999'999'999u}, {"+9999999999999999999", 9'999'999'999'999'999'999u},
             {"18446744073709551615", 0}, {"99999999999999999999", 0}, {"00000000000000000001", 0}})
        EXPECT_EQ(manifest_size(text), want) << text;
    // A total of 0 must give 0% and not divide by zero. Megabytes are millions, rounded down:
    // 61,500,000 of 123,000,000 bytes is 50% and reads 61/123MB.
    EXPECT_EQ(download_text(0, 0), "내려받는 중 0% (0/0MB)");
    EXPECT_EQ(download_text(61'500'000, 123'000'000), "내려받는 중 50% (61/123MB)");
}

TEST(ReleaseManifest, OnlyBareFileNamesAreFetched) {
    // Spaces and "+" are legal in a name, so the check must not be so strict that it turns real
    // releases away.
    for (std::string good : {"FreeLLMAPI-1.4.0-arm64.zip", "Free LLM+API-arm64.zip"})
        EXPECT_TRUE(is_bare_file_name(good)) << good;
    // Path separators of either kind, query and fragment signs, percent escapes, control
    // characters and ".." each make a name unusable, even where the ".." is not a path step of its
    // own, as in x..y.
    for (std::string bad : {"", "../x-arm64.zip", "a/b-arm64.zip", "a\\b-arm64.zip", "https://evil/x-arm64.zip",
                            "x-arm64.zip?y", "x%2F-arm64.zip", "x#-arm64.zip", "x..y-arm64.zip", "x\n-arm64.zip"})
        EXPECT_FALSE(is_bare_file_name(bad)) << bad;
    // The entry has an arm64 ending and a digest, so it is the name rule inside choose_asset that
    // turns it down.
    EXPECT_FALSE(choose_asset({{"../../x-arm64.zip", "d", 1}}));
}

TEST(Archive, NamesAndLinksThatStayInside) {
    // A good name comes back cleaned: "./a//b/" loses the dot, the doubled slash and the last
    // slash.
    EXPECT_EQ(contained_path("FreeLLMAPI.app/Contents/x"), "FreeLLMAPI.app/Contents/x");
    EXPECT_EQ(contained_path("./a//b/"), "a/b");
    // An empty result means refused. That includes names that resolve to the folder itself, such
    // as "a/..", and backslash or drive forms, whatever system the test runs on.
    for (std::string bad : {"", "/etc/x", "../x", "a/../../x", "a\\..\\x", "C:/x", "a/..", "."})
        EXPECT_EQ(contained_path(bad), "") << bad;
    // A target is read from the folder that holds the link: from a/b, "../c" is a/c and stays
    // inside. From a, "../../x" climbs one level above the root, and from the root ".." already
    // does.
    EXPECT_TRUE(link_stays_inside("a/b/l", "../c"));
    EXPECT_TRUE(link_stays_inside("a/l", "A"));
    EXPECT_FALSE(link_stays_inside("a/l", "../../x"));
    EXPECT_FALSE(link_stays_inside("a/l", "/usr/lib"));
    EXPECT_FALSE(link_stays_inside("l", ".."));
}

TEST(Archive, SharedDataAndClaimsFarBeyondTheArchiveAreRefusedBeforeAnythingIsWritten) {
    const std::string zeros(4 << 20, '\0');  // deflates about a thousand times over
    struct Case {
        std::string what;
        ZipBuilder zip;
        bool unpacks;
    };
    // Letters in no order: compresses about as much as an application's files do.
    std::string text;
    // A fixed seed and wrapping unsigned arithmetic give the same letters each time, so how far
    // they compress does not vary between runs.
    for (std::uint32_t x = 1; text.size() < 200000;) text += static_cast<char>('a' + (x = x * 1103515245 + 12345) % 26);
    std::vector<Case> cases;
    // The counterpart to the refusals: ordinary content, with a well-compressing file in it, must
    // still unpack.
    cases.push_back({"files and folders that compress as programs do",
                     ZipBuilder().dir("a/").file("a/text", text).file("a/zeros", std::string(20000, '\0')), true});
    // Three names over one entry's bytes: each would unpack the whole data again.
    cases.push_back({"entries sharing their data",
                     ZipBuilder().file("a/one", "payload", 0100644, false).alias("a/two", 0).alias("a/three", 0), false});
    cases.push_back({"a small archive claiming far more", ZipBuilder().file("a/zeros", zeros), false});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so the emptiness check cannot see files of the case before.
        test::TempDir dir;
        const fs::path archive = dir / "x.zip";
        std::ofstream(archive, std::ios::binary) << c.zip.bytes();
        fs::create_directories(dir / "out");
        auto r = unpack_zip(archive, dir / "out");
        EXPECT_EQ(r.has_value(), c.unpacks) << (r ? "" : r.error().text);
        // Even folders must not appear, so the refusal has to come from reading the archive's
        // entries before the first one is unpacked.
        if (!c.unpacks) EXPECT_TRUE(fs::is_empty(dir / "out")) << "nothing is written";
    }
}

TEST_F(Install, DownloadsChecksUnpacksSwapsLaunchesAndConnects) {
    // Large enough to arrive in many pieces: 3,000,000 bytes are more than 45 pieces of 65,536, so
    // several percentages are reported.
    serve(app_zip(3'000'000).bytes());
    auto jobs = run_install();
    ASSERT_FALSE(jobs.empty());
    ASSERT_TRUE(jobs.back().done) << jobs.back().error;
    EXPECT_EQ(jobs.back(), (InstallJob{"✅ 설치하고 연결했습니다", "", true}));

    std::vector<std::string> texts;
    for (auto& j : jobs) texts.push_back(j.text);
    // Splits the reports at the first text after the download: what comes before must be
    // percentages, what follows is a fixed sequence of three.
    auto download_end = std::ranges::find(texts, "설치하는 중…");
    ASSERT_NE(download_end, texts.end());
    std::vector<std::string> downloads(texts.begin(), download_end);
    ASSERT_GE(downloads.size(), 2u) << "the percentage moves as pieces arrive";
    for (auto& t : downloads) EXPECT_TRUE(t.starts_with("내려받는 중 ")) << t;
    EXPECT_EQ(downloads.back(), "내려받는 중 100% (3/3MB)");
    EXPECT_EQ(std::vector<std::string>(download_end, texts.end()),
              (std::vector<std::string>{"설치하는 중…", "켜지기를 기다리는 중…", "✅ 설치하고 연결했습니다"}));

    EXPECT_EQ(mac->steps, (std::vector<std::string>{"verify staged", "launch"})) << "checked before it is in place";
    EXPECT_EQ(installed_plist(), "<plist>new</plist>");
    auto binary = mac->app / "Contents/MacOS/FreeLLMAPI";
    EXPECT_EQ(fs::file_size(binary), 3'000'000u);
    EXPECT_NE(fs::status(binary).permissions() & fs::perms::owner_exec, fs::perms::none);
    // The framework link must survive as a link with its own target, not as a copy of the folder
    // it names.
    EXPECT_EQ(fs::read_symlink(mac->app / "Contents/Frameworks/Current"), "A");
    EXPECT_FALSE(fs::exists(root / "Applications/__MACOSX"));
    expect_nothing_left();
    auto key = keychain->data("Quillora-aiprov:freellmapi", "aiprov:freellmapi");
    EXPECT_TRUE(key && key->starts_with("freellmapi-")) << "connected: the integrated key is stored";
}

#ifdef QUILLORA_TEST_HOOKS
// The hook is given as a plain function, which cannot capture the test's state, so the recorded
// folders live in globals behind a lock.
std::mutex g_flushed_m;
std::vector<fs::path> g_flushed;
void note_flush(const fs::path& folder) {
    std::lock_guard l(g_flushed_m);
    g_flushed.push_back(folder);
}

// The unpacked folders are on disk before the rename makes them the application, and the
// rename is flushed into the applications folder: a crash leaves a whole old or new one.
TEST_F(Install, TheStagedSwapIsFlushedIntoItsFolders) {
    serve(app_zip().bytes());
    g_flushed.clear();
    set_folder_flush_hook(note_flush);
    auto jobs = run_install();
    // Taken out before the first assertion, since a fatal one returns at once and would leave the
    // hook set for later tests.
    set_folder_flush_hook(nullptr);
    ASSERT_FALSE(jobs.empty());
    ASSERT_EQ(jobs.back().error, "");
    std::lock_guard l(g_flushed_m);
    // The staging folder's full path is not known here, so a folder is recognised by the unpacked
    // part of its path and by how it ends.
    auto staged = [](const fs::path& p, std::string_view below) {
        const std::string s = p.generic_string();
        return s.find("/unpacked/FreeLLMAPI.app") != std::string::npos && s.ends_with(below);
    };
    const auto applications = std::ranges::find(g_flushed, mac->app.parent_path());
    EXPECT_NE(applications, g_flushed.end()) << "the applications folder";
    for (const char* below : {"FreeLLMAPI.app", "FreeLLMAPI.app/Contents", "Contents/MacOS", "Contents/Frameworks/A"}) {
        const auto at = std::ranges::find_if(g_flushed, [&](const fs::path& p) { return staged(p, below); });
        EXPECT_NE(at, g_flushed.end()) << below;
        // Both iterators point into the one list in order of recording, so the smaller one was
        // flushed earlier.
        EXPECT_LT(at, applications) << below << " is flushed before the swap";
    }
}
#endif

TEST_F(Install, ADigestMismatchInstallsNothing) {
    // The archive itself is good and its size is right; only the digest in the manifest belongs to
    // other bytes.
    serve(app_zip().bytes(), digest_of("other bytes"));
    expect_failure(run_install(), "받은 파일의 해시가 릴리스 정보와 다릅니다 — 설치하지 않았습니다");
    EXPECT_TRUE(mac->steps.empty()) << "nothing was unpacked or checked";
}

// Each archive is served with its true digest and size, so the refusal must come from unpacking or
// from what was unpacked. In the case of a link through a link, "d/up/../.." read as text comes
// back to FreeLLMAPI.app. Followed on disk, d/up already is FreeLLMAPI.app, and the two steps up
// from there pass the unpack folder and leave it.
TEST_F(Install, ArchivesThatAreRefused) {
    struct Case {
        std::string what;
        ZipBuilder zip;
        std::string error;
    };
    std::vector<Case> cases;
    // The second entry has the right name one level down, which must not count as the application.
    cases.push_back({"no application at the top", ZipBuilder().file("Other.app/Contents/Info.plist", "x").file(
                                                       "inner/FreeLLMAPI.app/x", "y"),
                     "압축 안에 FreeLLMAPI.app 이 없습니다"});
    // A link with the application's name is not accepted in place of a folder, even though its
    // target lies inside the archive.
    cases.push_back({"application is a link", ZipBuilder().dir("Real.app/").link("FreeLLMAPI.app", "Real.app"),
                     "압축 안에 FreeLLMAPI.app 이 없습니다"});
    // This and the cases after it add one bad entry to an otherwise complete application, so that
    // entry alone causes the refusal.
    cases.push_back({"entry climbs out", app_zip().file("FreeLLMAPI.app/../../evil", "x"), "압축 안의 항목이 폴더 밖을"});
    cases.push_back({"absolute entry", app_zip().file("/tmp/evil", "x"), "압축 안의 항목이 폴더 밖을"});
    // The link sits two levels deep, so the first two steps up reach the unpack folder and the
    // other two go beyond it.
    cases.push_back({"link out", app_zip().link("FreeLLMAPI.app/Contents/l", "../../../../evil"), "압축 안의 항목이 폴더 밖을"});
    cases.push_back({"absolute link", app_zip().link("FreeLLMAPI.app/Contents/l", "/etc"), "압축 안의 항목이 폴더 밖을"});
    // Each link looks inside on its own; together they lead out.
    cases.push_back({"link through a link",
                     app_zip().dir("FreeLLMAPI.app/d/").link("FreeLLMAPI.app/d/up", "..").link("FreeLLMAPI.app/e",
                                                                                              "d/up/../.."),
                     "압축 안의 항목이 폴더 밖을"});
    cases.push_back({"same file twice", app_zip().file("FreeLLMAPI.app/Contents/Info.plist", "again"),
                     "압축을 풀지 못했습니다"});
    cases.push_back({"not a zip", ZipBuilder(), "압축을 풀지 못했습니다"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The digest is computed over this text as well, so it passes the download checks and
        // fails only when it is opened as an archive.
        std::string bytes = c.what == "not a zip" ? std::string("just text") : c.zip.bytes();
        serve(bytes);
        // FakeMac lives through all cases; clearing its steps makes the launch count belong to
        // this one.
        mac->steps.clear();
        expect_failure(run_install(), c.error);
        EXPECT_FALSE(fs::exists(root / "evil"));
        EXPECT_FALSE(fs::exists(root / "Applications/evil"));
    }
}

TEST_F(Install, FeedAndDownloadFailures) {
    std::string zip = app_zip().bytes();
    // The manifest claims ten bytes fewer than are sent while the digest is right, so it is the
    // size that refuses the file.
    serve(zip, {}, std::to_string(zip.size() - 10));
    expect_failure(run_install(), "받은 파일이 릴리스 정보보다 큽니다 — 설치하지 않았습니다");

    serve(zip);
    archive_status = 404;
    expect_failure(run_install(), "내려받기 실패 HTTP 404");
    archive_status = 200;

    {
        std::lock_guard l(m);
        // An x64 archive alone gives no usable asset, and the install ends before it downloads
        // one.
        manifest = "files:\n  - url: FreeLLMAPI-x64.zip\n    sha512: abc\n";
    }
    expect_failure(run_install(), "설치 파일 정보를 찾지 못했습니다");

    settings.feed = "http://gateway.invalid:9";  // never contacted: plain http off this computer is refused first
    expect_failure(run_install(), "network: the release feed must be an https address");
    // Plain http is accepted for this computer, as the fake feed shows; another scheme is refused
    // even there.
    settings.feed = "ftp://127.0.0.1:9";
    expect_failure(run_install(), "network: the release feed must be an https address");

    // The manifest says nothing of the size: no percentage, but the ceiling holds.
    settings.feed = feed.base();
    // With an empty size there is nothing to compare against, so this limit decides: the archive
    // is longer than 1000 bytes and ends in the same text as one larger than announced.
    settings.ceiling = 1000;
    serve(zip, {}, "");
    expect_failure(run_install(), "받은 파일이 릴리스 정보보다 큽니다 — 설치하지 않았습니다");
}

TEST_F(Install, AStalledDownloadEndsWithAnError) {
    serve(app_zip(400'000).bytes());
    stall_archive = true;
    // The client gives up after a second without data, far sooner than the minute for which the
    // server holds the archive.
    settings.stall_timeout = 1s;
    auto start = std::chrono::steady_clock::now();
    auto jobs = run_install();
    // Below the server's 60 seconds, so passing shows that the client's own timeout ended the
    // download and not the server breaking off.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50s);
    expect_failure(jobs, "network: ");
}

TEST_F(Install, OneInstallAtATimeThroughTheCommand) {
    // The command reads the feed the test build is pointed at.
    auto endpoints = root / "endpoints.json";
    std::ofstream(endpoints) << json{{"freellmapi-release", feed.base()}}.dump();
    ::setenv("QUILLORA_ENDPOINTS", endpoints.c_str(), 1);
    // Fatal, so that the test stops here if the command would contact any feed but the fake one.
    ASSERT_EQ(install_settings().feed, feed.base());

    serve(app_zip(400'000).bytes());
    stall_archive = true;  // held half way: the first install is still running
    // Needs no lock: the command answers during the dispatch call, on the same thread, before the
    // install itself has finished.
    struct NullReply : Responder {
        std::string got;
        void resolve(Answer a) override { got = "v" + a.json_text(); }
        void reject(std::string t) override { got = "e" + t; }
    };
    // Keeps its threads in reach, so the test can count the installs started and join them at a
    // moment it chooses.
    struct ThreadApp : App {
        std::vector<std::thread> t;
        void spawn(std::function<void()> f) override { t.emplace_back(std::move(f)); }
        void emit(std::string_view, std::string) override {}
        void send_to_channel(std::uint64_t, std::string) override {}
    } app;
    auto install_now = [&] {
        auto reply = std::make_shared<NullReply>();
        EXPECT_TRUE(dispatch_command(app, Invocation{"fla_install", "{}", false, reply}));
        return reply->got;
    };
    // The answer is null and comes at once; how the install goes on is seen only through
    // install_progress_get().
    EXPECT_EQ(install_now(), "vnull");
    EXPECT_EQ(install_progress_get(), (InstallJob{"설치 정보를 받는 중…", "", false}));
    // Once every byte sent before the hold has arrived the progress stands still; before that
    // it still moves on its own, whatever the second install does.
    auto held_text = [&] {
        // Empty until the server holds. After that it is the text the progress must settle on,
        // worked out from the bytes sent and the archive's size.
        std::lock_guard l(m);
        return stalled_after ? download_text(stalled_after, archive.size()) : std::string();
    };
    auto until = std::chrono::steady_clock::now() + 60s;
    // Polls until the client has caught up with the server. The deadline turns a progress that
    // never settles into a failed assertion below, not an endless loop.
    while ((held_text().empty() || install_progress_get()->text != held_text()) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    auto running = install_progress_get();
    ASSERT_EQ(running->text, held_text());
    // The same answer as the first time, so only the unchanged progress and the thread count show
    // that no second install began.
    EXPECT_EQ(install_now(), "vnull");
    EXPECT_EQ(install_progress_get(), running) << "the second changes nothing";
    EXPECT_EQ(app.t.size(), 1u);

    {
        std::lock_guard l(m);
        // The handler now breaks the download off, so the first install ends with an error.
        released = true;
    }
    cv.notify_all();
    for (auto& t : app.t) t.join();
    // Joined threads are removed, because the loop further down would otherwise join them again,
    // which throws.
    app.t.clear();
    EXPECT_TRUE(install_progress_get()->done);
    EXPECT_NE(install_progress_get()->error, "");

    // A finished job makes room for a new one, from the first text again.
    {
        std::lock_guard l(m);
        manifest = "no assets";
    }
    EXPECT_EQ(install_now(), "vnull");
    for (auto& t : app.t) t.join();
    // The text is empty again, so nothing of the earlier job's progress was carried over into the
    // new one.
    EXPECT_EQ(install_progress_get(), (InstallJob{"", "설치 파일 정보를 찾지 못했습니다", true}));
    ::unsetenv("QUILLORA_ENDPOINTS");
}

TEST(InstallCommand, LinuxCannotInstall) {
    install_gateway_platform(nullptr);
    // Progress is process-wide and may hold the result of an earlier test, so it is compared with
    // itself and not with an empty value.
    auto before = install_progress_get();
    struct Reply : Responder {
        std::string got;
        void resolve(Answer a) override { got = "v" + a.json_text(); }
        void reject(std::string t) override { got = "e" + t; }
    };
    struct NoApp : App {
        // Running a task here would be the fault, so the function reports a failure and never
        // calls it; the refusal has to come directly from the dispatch.
        void spawn(std::function<void()>) override { ADD_FAILURE() << "no task may start"; }
        void emit(std::string_view, std::string) override {}
        void send_to_channel(std::uint64_t, std::string) override {}
    } app;
    auto reply = std::make_shared<Reply>();
    ASSERT_TRUE(dispatch_command(app, Invocation{"fla_install", "{}", false, reply}));
    EXPECT_EQ(reply->got, "eFreeLLMAPI 설치는 macOS 에서만 할 수 있습니다");
    EXPECT_EQ(install_progress_get(), before);
}
