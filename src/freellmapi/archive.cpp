/*
 * Unpacks a zip archive in passes: the directory at its end is read into ZipEntry records, each of
 * them is judged and put into a plan, then folders and files are written, then links, and last the
 * links are resolved on disk. read_zip_directory supplies the records, contained_path and
 * link_stays_inside judge names, and copy_entry streams the data. The order matters, since
 * refusals in the planning pass leave the folder untouched. A failure in a later pass returns at
 * once, and nothing here removes files finished before it.
 */
#include "freellmapi/archive.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <set>

#include "ai/utf8.hpp"
#include "core/fileio.hpp"

namespace qlr::freellmapi {

namespace fs = std::filesystem;

namespace {

// Signatures as u32 reads them: the first byte in the file is the lowest, so 0x04034b50 is stored
// as 50 4b 03 04.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// Lengths of the fixed parts only; names, extra fields and comments follow them and have their
// lengths stored inside.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kPiece = 1 << 16;
constexpr std::uint16_t kUnixHost = 3;

// Zip numbers are little-endian. The casts to unsigned char keep a byte of 0x80 or more from being
// sign-extended into the high byte. There is no bounds check, so callers must know that at + 1
// lies inside the view.
std::uint16_t u16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

std::unexpected<AppError> bad(std::string what) { return fail(fmt::format("압축을 풀지 못했습니다: {}", what)); }

std::unexpected<AppError> escapes(std::string_view name) {
    return fail(fmt::format("압축 안의 항목이 폴더 밖을 가리킵니다 — 설치하지 않았습니다 ({})", first_chars(name, 120)));
}

// The parts are views into `path` and live no longer than its text. "a//b" gives "a", "" and "b",
// while a trailing slash adds nothing: "a/" gives just "a". Callers skip the empty parts.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
        auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return out;
}

// Inflates or copies one entry's data into `out`, checking its size and CRC.
Result<void> copy_entry(const PieceReader& in, const ZipEntry& e, std::uint64_t data_at, PieceWriter& out) {
    std::uint32_t crc = crc32(0, nullptr, 0);
    std::uint64_t written = 0;
    // Both methods pass their output through here. The size is tested before the append, so an
    // entry never writes more than it declares, and the total that unpack_zip adds up from
    // declared sizes also bounds what reaches the disk.
    auto take = [&](const char* p, std::size_t n) -> Result<void> {
        written += n;
        if (written > e.size) return bad(fmt::format("{} is larger than it says", e.name));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n));
        return out.append(std::string_view(p, n));
    };
    if (e.method == 0) {
        if (e.packed != e.size) return bad(fmt::format("{}: stored sizes differ", e.name));
        for (std::uint64_t at = 0; at < e.packed;) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, e.packed - at));
            QLR_TRY(auto piece, in.read(data_at + at, n));
            QLR_CHECK(take(piece.data(), piece.size()));
            at += n;
        }
    } else {
        z_stream z{};
        // Negative window bits select raw deflate: data in a zip has no zlib header or trailer,
        // and the CRC is checked separately below.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return bad("zlib could not start");
        // Frees the inflate state on each way out, including the early returns on errors.
        struct End {
            z_stream* z;
            ~End() { inflateEnd(z); }
        } end{&z};
        std::string outbuf(kPiece, '\0');
        int rc = Z_OK;
        for (std::uint64_t at = 0; rc != Z_STREAM_END;) {
            // The packed bytes are used up but the deflate stream has not ended. A deflated entry
            // with no packed bytes at all also stops here.
            if (at >= e.packed) return bad(fmt::format("{} is cut short", e.name));
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, e.packed - at));
            QLR_TRY(auto piece, in.read(data_at + at, n));
            at += n;
            z.next_in = reinterpret_cast<Bytef*>(piece.data());
            z.avail_in = static_cast<uInt>(piece.size());
            while (z.avail_in > 0 && rc != Z_STREAM_END) {
                z.next_out = reinterpret_cast<Bytef*>(outbuf.data());
                z.avail_out = static_cast<uInt>(outbuf.size());
                rc = inflate(&z, Z_NO_FLUSH);
                if (rc != Z_OK && rc != Z_STREAM_END) return bad(fmt::format("{} does not inflate", e.name));
                // avail_out is the room left over, so the difference is what this call produced:
                // 65000 left of 65536 means 536 new bytes.
                QLR_CHECK(take(outbuf.data(), outbuf.size() - z.avail_out));
            }
        }
    }
    // Too much output was already refused in the lambda, so only too little can be left to find
    // here.
    if (written != e.size) return bad(fmt::format("{} is smaller than it says", e.name));
    if (crc != e.crc) return bad(fmt::format("{} fails its CRC", e.name));
    return {};
}

}  // namespace

// Archives from other hosts leave mode at 0; then the trailing slash alone marks a folder, and
// is_link is false.
bool ZipEntry::is_dir() const { return name.ends_with('/') || S_ISDIR(mode); }
bool ZipEntry::is_link() const { return S_ISLNK(mode); }

// Rebuilds the name from its parts, so "a/./b//c" becomes "a/b/c". A ".." is refused outright,
// even in "a/../b", which would stay inside. A name such as "./" leaves no parts and returns ""
// like a refused one.
std::string contained_path(std::string_view name) {
    if (name.empty() || name.starts_with('/') || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return {};
    std::string out;
    for (auto part : components(name)) {
        if (part.empty() || part == ".") continue;
        // A drive letter ("C:") or "..": either names a place outside.
        if (part == ".." || part.find(':') != std::string_view::npos) return {};
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// Follows the target by name only, starting in the link's folder. For link "lib/a/x" and target
// "../../bin/y" the stack goes from lib, a to empty and then to bin, y, which is inside; one more
// ".." would find it empty and fail. Links on the way are not seen, hence the check on disk in
// unpack_zip.
bool link_stays_inside(std::string_view link, std::string_view target) {
    if (target.empty() || target.starts_with('/') || target.find('\0') != std::string_view::npos) return false;
    // Needs a link with at least one part, as contained_path returns when it accepts a name;
    // otherwise the pop below would hit an empty vector.
    auto where = components(link);
    where.pop_back();  // the link itself
    for (auto part : components(target)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (where.empty()) return false;
            where.pop_back();
        } else {
            where.push_back(part);
        }
    }
    return true;
}

Result<std::vector<ZipEntry>> read_zip_directory(const fs::path& archive) {
    QLR_TRY(PieceReader in, PieceReader::open(archive));
    // This also keeps the subtraction that starts the backward search from wrapping below zero.
    if (in.size() < kEndSize) return bad("not a zip archive");
    // The end record sits in the last 64 KiB + 22 bytes (its comment is at most 64 KiB).
    std::uint64_t tail_at = in.size() > kEndSize + 0xFFFF ? in.size() - kEndSize - 0xFFFF : 0;
    QLR_TRY(std::string tail, in.read(tail_at, static_cast<std::size_t>(in.size() - tail_at)));
    std::size_t end = std::string::npos;
    // Searches from the back, first at the last place where a whole end record fits. With a tail
    // of exactly 22 bytes i starts at 1 and position 0 is tested.
    for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;)
        if (u32(tail, i) == kEndSignature) {
            end = i;
            break;
        }
    if (end == std::string::npos) return bad("not a zip archive");
    std::uint16_t count = u16(tail, end + 10);
    std::uint32_t dir_size = u32(tail, end + 12);
    std::uint32_t dir_at = u32(tail, end + 16);
    if (u16(tail, end + 4) != 0 || u16(tail, end + 6) != 0) return bad("split archives are not supported");
    // An all-ones field is how zip says that the real value is in a zip64 record.
    if (count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_at == 0xFFFFFFFF) return bad("zip64 is not supported");
    QLR_TRY(std::string dir, in.read(dir_at, dir_size));

    std::vector<ZipEntry> entries;
    std::size_t at = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        // The length test comes first, since u32 and u16 do not check bounds.
        if (at + kCentralSize > dir.size() || u32(dir, at) != kCentralSignature) return bad("damaged directory");
        std::uint16_t made_by = u16(dir, at + 4);
        std::uint16_t flags = u16(dir, at + 8);
        ZipEntry e;
        e.method = u16(dir, at + 10);
        e.crc = u32(dir, at + 16);
        e.packed = u32(dir, at + 20);
        e.size = u32(dir, at + 24);
        std::size_t name_len = u16(dir, at + 28), extra_len = u16(dir, at + 30), comment_len = u16(dir, at + 32);
        std::uint32_t external = u32(dir, at + 38);
        e.local_offset = u32(dir, at + 42);
        // Second bounds check, now that the three variable lengths are known; name and next record
        // both depend on it.
        if (at + kCentralSize + name_len + extra_len + comment_len > dir.size()) return bad("damaged directory");
        e.name = dir.substr(at + kCentralSize, name_len);
        // The high byte of made_by names the host system. A Unix host keeps the mode in the upper
        // half of the external attributes: 0x81A40000 gives 0x81A4, octal 100644, a regular file.
        if (made_by >> 8 == kUnixHost) e.mode = external >> 16;
        if (flags & 1) return bad(fmt::format("{} is encrypted", first_chars(e.name, 120)));
        if (e.method != 0 && e.method != 8) return bad(fmt::format("{}: unknown compression", first_chars(e.name, 120)));
        if (e.packed == 0xFFFFFFFF || e.size == 0xFFFFFFFF || e.local_offset == 0xFFFFFFFF)
            return bad("zip64 is not supported");
        entries.push_back(std::move(e));
        at += kCentralSize + name_len + extra_len + comment_len;
        if (entries.size() > kMaxEntries) return bad("too many entries");
    }
    return entries;
}

Result<void> unpack_zip(const fs::path& archive, const fs::path& folder) {
    QLR_TRY(auto entries, read_zip_directory(archive));
    QLR_TRY(PieceReader in, PieceReader::open(archive));

    // `entry` points into `entries`, so that vector must stay unchanged for as long as the plan is
    // used.
    struct Planned {
        const ZipEntry* entry;
        fs::path out;
        std::uint64_t data_at = 0;
        std::string link_target;
    };
    std::vector<Planned> plan;
    // Every name, link and data range is judged before the first byte is written.
    std::uint64_t total = 0;
    std::set<std::string> seen;
    // Where each entry lies in the archive, from its local header to its data's end: two
    // entries that share bytes would unpack the same data again and again.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const auto& e : entries) {
        // Resource forks of the archiving Mac; nothing of the application.
        if (e.name.starts_with("__MACOSX/")) continue;
        std::string inside = contained_path(e.name);
        if (inside.empty()) return escapes(e.name);
        // Compares cleaned paths, so "a/b" and "a//b" count as the same file. Folders may repeat,
        // because creating one again does no harm.
        if (!e.is_dir() && !seen.insert(inside).second)
            return bad(fmt::format("{} is in the archive twice", first_chars(e.name, 120)));
        total += e.size;
        // Tested after each addition, so the first entry over a limit ends the pass. A 1 MiB
        // archive may unpack to 100 MiB at most.
        if (total > kUnpackCeiling || total > in.size() * kMaxRatio) return bad("the archive unpacks too large");
        Planned p{&e, folder / inside};
        if (!e.is_dir()) {
            QLR_TRY(std::string local, in.read(e.local_offset, kLocalSize));
            if (u32(local, 0) != kLocalSignature) return bad(fmt::format("{}: damaged entry", first_chars(e.name, 120)));
            // The name and extra lengths come from the local header, because they can differ from
            // the directory's. With an offset of 100, a 5-byte name and no extra field, the data
            // starts at 135.
            p.data_at = e.local_offset + kLocalSize + u16(local, 26) + u16(local, 28);
            if (p.data_at + e.packed > in.size()) return bad(fmt::format("{}: damaged entry", first_chars(e.name, 120)));
            ranges.emplace_back(e.local_offset, p.data_at + e.packed);
        }
        if (e.is_link()) {
            if (e.method != 0 || e.size > 4096) return bad(fmt::format("{}: odd link", first_chars(e.name, 120)));
            QLR_TRY(p.link_target, in.read(p.data_at, static_cast<std::size_t>(e.packed)));
            if (!link_stays_inside(inside, p.link_target)) return escapes(e.name);
        }
        plan.push_back(std::move(p));
    }
    std::ranges::sort(ranges);
    // Once sorted by start, comparing neighbours is enough. Ranges 0 to 100 and 90 to 150 are
    // refused, since 90 < 100; a range that starts exactly at 100 is accepted.
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second) return bad("entries of the archive share their data");

    for (const auto& p : plan) {
        std::error_code ec;
        // Parents are made for each file too, since an archive need not list its folders. A folder
        // that already exists is not an error.
        fs::create_directories(p.entry->is_dir() ? p.out : p.out.parent_path(), ec);
        if (ec) return fail(io_error_text(ec.value()));
        if (p.entry->is_dir() || p.entry->is_link()) continue;
        // Only the execute bits of the stored mode count: one set for anybody gives 0755,
        // otherwise 0644.
        QLR_TRY(PieceWriter w, PieceWriter::create(p.out, (p.entry->mode & 0111) ? 0755 : 0644));
        QLR_CHECK(copy_entry(in, *p.entry, p.data_at, w));
        QLR_CHECK(w.finish());
    }
    // Links last, so nothing is ever written through one.
    for (const auto& p : plan) {
        if (!p.entry->is_link()) continue;
        std::error_code ec;
        // Fails when the path is already taken, for instance by a folder made because another
        // entry lies below the link's own name.
        fs::create_symlink(p.link_target, p.out, ec);
        if (ec) return fail(fmt::format("{}: {}", first_chars(p.entry->name, 120), io_error_text(ec.value())));
    }
    // A link through another link can leave the folder although each looks inside on its
    // own; where they really lead is checked once they all exist.
    std::error_code ec;
    // The root is resolved as well; otherwise a link in the path to `folder` itself would make its
    // contents look as if they were outside.
    fs::path root = fs::canonical(folder, ec);
    if (ec) return fail(io_error_text(ec.value()));
    for (const auto& p : plan) {
        if (!p.entry->is_link()) continue;
        // The weak form accepts a link whose target does not exist, resolving the part that does
        // and keeping the rest as names.
        fs::path real = fs::weakly_canonical(p.out, ec);
        if (ec) return escapes(p.entry->name);
        auto rel = real.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..") return escapes(p.entry->name);
    }
    return {};
}

}  // namespace qlr::freellmapi
