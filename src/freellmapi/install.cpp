#include "freellmapi/install.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "core/digest.hpp"
#include "core/endpoints.hpp"
#include "core/fileio.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "freellmapi/archive.hpp"
#include "freellmapi/client.hpp"
#include "freellmapi/connect.hpp"
#include "freellmapi/discovery.hpp"
#include "freellmapi/platform.hpp"

namespace qlr::freellmapi {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFirstText = "설치 정보를 받는 중…";
constexpr const char* kNoAssetText = "설치 파일 정보를 찾지 못했습니다";
constexpr const char* kMismatchText = "받은 파일의 해시가 릴리스 정보와 다릅니다 — 설치하지 않았습니다";
constexpr const char* kTooLargeText = "받은 파일이 릴리스 정보보다 큽니다 — 설치하지 않았습니다";
constexpr const char* kNoAppText = "압축 안에 FreeLLMAPI.app 이 없습니다";
constexpr const char* kNotStartedText =
    "설치는 했지만 90초 안에 켜지지 않았습니다 — 메뉴 막대의 FreeLLMAPI 아이콘을 확인해 주세요";
constexpr const char* kMacOnlyText = "FreeLLMAPI 설치는 macOS 에서만 할 수 있습니다";

// A folder of this process alone (mode 0700, a random name), removed with its content
// when the install ends, however it ends.
class PrivateFolder {
public:
    static Result<PrivateFolder> make(const fs::path& parent, std::string_view prefix) {
        std::string tmpl = (parent / fmt::format("{}XXXXXX", prefix)).string();
        if (::mkdtemp(tmpl.data()) == nullptr) return fail(io_error_text(errno));
        return PrivateFolder(tmpl);
    }
    PrivateFolder(PrivateFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    ~PrivateFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    explicit PrivateFolder(fs::path p) : path_(std::move(p)) {}
    fs::path path_;
};

struct Reporter {
    const JobSink& sink;
    void text(std::string t) const { sink(InstallJob{std::move(t), {}, false}); }
};

// The schemes the feed and its redirects may use: https, or plain http for a feed on this
// computer's loopback (the fakes of a test build).
Result<std::string> feed_schemes(std::string_view feed) {
    if (feed.starts_with("https://")) return std::string("https");
    if (feed.starts_with("http://") && is_loopback_url(feed)) return std::string("http");
    return fail("network: the release feed must be an https address");
}

Result<std::string> fetch_manifest(const HttpClient& client, const InstallSettings& s) {
    std::string body;
    bool too_long = false;
    HttpRequest req{"GET", fmt::format("{}/{}", s.feed, kManifestName), {}, {}, {}};
    req.max_body = body_limit::kUnbounded;  // bounded by the manifest cap below
    auto r = client.stream(req, [&](long, std::string_view piece) {
        if (body.size() + piece.size() > s.manifest_cap) {
            too_long = true;
            return false;
        }
        body.append(piece);
        return true;
    });
    if (!r) return std::unexpected(network_error(r.error()));
    if (too_long) return fail(fmt::format("network: the release manifest is larger than {} bytes", s.manifest_cap));
    return body;
}

// Streams the archive into `file` while hashing it; answers the digest in base64.
Result<std::string> download(const HttpClient& client, const InstallSettings& s, const ReleaseAsset& asset,
                             const fs::path& file, const Reporter& report) {
    QLR_TRY(PieceWriter out, PieceWriter::create(file));
    const std::uint64_t cap = asset.size > 0 ? std::min(asset.size, s.ceiling) : s.ceiling;
    Sha512Stream digest;
    std::uint64_t received = 0;
    std::uint64_t last_percent = 101;
    std::optional<AppError> stopped;
    HttpRequest req{"GET", fmt::format("{}/{}", s.feed, percent_encode(asset.url)), {}, {}, {}};
    req.max_body = body_limit::kUnbounded;  // bounded by the asset's size and the ceiling below
    auto r = client.stream(
        req,
        [&](long status, std::string_view piece) {
            if (status < 200 || status > 299) return false;
            if (received + piece.size() > cap) {
                stopped = AppError::message(kTooLargeText);
                return false;
            }
            if (auto w = out.append(piece); !w) {
                stopped = w.error();
                return false;
            }
            digest.update(piece);
            received += piece.size();
            std::uint64_t percent = asset.size > 0 ? received * 100 / asset.size : 0;
            if (percent != last_percent) {
                last_percent = percent;
                report.text(download_text(received, asset.size));
            }
            return true;
        });
    if (!r) return std::unexpected(network_error(r.error()));
    if (r->status < 200 || r->status > 299) return fail(fmt::format("내려받기 실패 HTTP {}", r->status));
    if (stopped) return std::unexpected(*stopped);
    QLR_CHECK(out.finish());
    return base64_encode(digest.finish());
}

// Puts the staged application at `target`: the old one is moved aside first and removed
// only once the new one is in place, so a failure leaves one of them there.
Result<void> swap_into_place(const fs::path& staged, const fs::path& target, const fs::path& aside) {
    std::error_code ec;
    // The unpacked files are on disk already; their folders' entries must be too before the
    // rename makes them the application, or a crash can leave it with files missing.
    QLR_CHECK(sync_folder(staged));
    for (fs::recursive_directory_iterator it(staged, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code kind_ec;
        if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) QLR_CHECK(sync_folder(it->path()));
    }
    if (ec) return fail(io_error_text(ec.value()));
    bool had_old = fs::exists(fs::symlink_status(target, ec));
    if (had_old) {
        fs::rename(target, aside, ec);
        if (ec) return fail(io_error_text(ec.value()));
    }
    fs::rename(staged, target, ec);
    if (ec) {
        auto err = ec.value();
        if (had_old) fs::rename(aside, target, ec);
        return fail(io_error_text(err));
    }
    // Both renames live in folders: flushed, the swap survives a crash.
    QLR_CHECK(sync_folder(target.parent_path()));
    if (aside.parent_path() != target.parent_path()) QLR_CHECK(sync_folder(aside.parent_path()));
    if (staged.parent_path() != aside.parent_path()) QLR_CHECK(sync_folder(staged.parent_path()));
    return {};
}

Result<std::string> install(const InstallSettings& s, const Reporter& report) {
    auto platform = gateway_platform();
    QLR_TRY(std::string schemes, feed_schemes(s.feed));
    HttpClientOptions opts;
    opts.timeout = std::chrono::milliseconds(0);  // a large download may take long; stalls are what end it
    opts.connect_timeout = s.connect_timeout;
    opts.stall_timeout = s.stall_timeout;
    opts.schemes = schemes;
    auto client = http_client(opts);
    if (!client) return std::unexpected(AppError::message(fmt::format("network: {}", error_text(client.error()))));

    QLR_TRY(std::string manifest, fetch_manifest(*client, s));
    auto asset = choose_asset(parse_release_manifest(manifest));
    if (!asset) return fail(kNoAssetText);

    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return fail(io_error_text(ec.value()));
    QLR_TRY(PrivateFolder downloads, PrivateFolder::make(tmp, "freellmapi-"));
    fs::path archive = downloads.path() / asset->url;
    QLR_TRY(std::string got, download(*client, s, *asset, archive, report));
    if (got != asset->sha512) {
        fs::remove(archive, ec);
        return fail(kMismatchText);
    }
    report.text("설치하는 중…");

    // Staged beside the application, so that putting it in place is a rename on one disk.
    const fs::path target = platform->app_path();
    fs::create_directories(target.parent_path(), ec);
    QLR_TRY(PrivateFolder staging, PrivateFolder::make(target.parent_path(), ".freellmapi-staging-"));
    fs::path unpacked = staging.path() / "unpacked";
    fs::create_directory(unpacked, ec);
    if (ec) return fail(io_error_text(ec.value()));
    QLR_CHECK(unpack_zip(archive, unpacked));
    fs::remove(archive, ec);
    fs::path app = unpacked / kAppName;
    if (!fs::is_directory(fs::symlink_status(app, ec))) return fail(kNoAppText);
    QLR_CHECK(platform->verify_app(app));
    QLR_CHECK(swap_into_place(app, target, staging.path() / "previous.app"));
    QLR_CHECK(platform->launch_app());

    report.text("켜지기를 기다리는 중…");
    for (int attempt = 0; attempt < s.wait_attempts; ++attempt) {
        if (auto found = find_local_gateway()) return auto_connect(*found);
        std::this_thread::sleep_for(s.wait_pause);
    }
    return fail(kNotStartedText);
}

}  // namespace

std::string download_text(std::uint64_t received, std::uint64_t size) {
    std::uint64_t percent = size > 0 ? received * 100 / size : 0;
    return fmt::format("내려받는 중 {}% ({}/{}MB)", percent, received / 1000000, size / 1000000);
}

InstallSettings install_settings() {
    InstallSettings s;
    s.feed = endpoint("freellmapi-release", kReleaseFeed);
    return s;
}

void gateway_install_task(const InstallSettings& settings, const JobSink& report) {
    JobSink sink = report ? report : [](const InstallJob& j) { install_progress_set(j.text, j.error, j.done); };
    auto r = install(settings, Reporter{sink});
    if (r)
        sink(InstallJob{"✅ 설치하고 연결했습니다", {}, true});
    else
        sink(InstallJob{{}, error_text(r.error()), true});
}

Result<void> start_gateway_install(App& app, InstallSettings settings) {
    if (!gateway_platform()->can_install()) return fail(kMacOnlyText);
    if (!install_progress_begin(kFirstText)) return {};
    app.spawn([settings = std::move(settings)] { gateway_install_task(settings); });
    return {};
}

}  // namespace qlr::freellmapi
