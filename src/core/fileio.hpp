#pragma once
// Whole-file text I/O with the page's error wording.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace qlr {

// "{} (os error {})": the system's description of an error number and the number.
std::string io_error_text(int err);

// The text of a read whose bytes are not UTF-8.
inline constexpr const char* kNotUtf8Text = "stream did not contain valid UTF-8";

// The sibling a whole-file write goes through: the target's extension followed by ".tmp"
// (settings.json -> settings.json.tmp), "x" standing in for a missing extension
// (notes -> notes.x.tmp, .hidden -> .hidden.x.tmp).
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Replaces the whole file with the text: missing parent folders are created and flushed into
// their parents, the text goes to the temporary sibling, is flushed to disk and renamed over
// the target, and the folder is flushed, so a crash leaves either the old or the new file.
// Failures answer io_error_text.
Result<void> atomic_write_text(const std::filesystem::path& path, std::string_view text);

// Moves a file (or whatever stands at the path) to `to` without replacing anything there,
// and flushes the folders, so the move survives a crash. Answers false when `to` exists.
Result<bool> rename_aside(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries (a rename or a new file in it) to disk.
Result<void> sync_folder(const std::filesystem::path& folder);

// What a whole-file read refuses: anything but a regular file (a device, a pipe, a
// socket; a folder keeps the system's own text) and a file of more than kMaxReadBytes.
inline constexpr const char* kNotRegularFileText = "not a regular file";
inline constexpr std::uintmax_t kMaxReadBytes = std::uintmax_t{256} << 20;

// Reads a whole file as UTF-8 text; failures answer io_error_text, kNotUtf8Text,
// kNotRegularFileText or "file larger than 256 MiB".
Result<std::string> read_text_file(const std::filesystem::path& path);

// The same, but a file that does not exist answers none instead of failing.
Result<std::optional<std::string>> read_text_file_if_exists(const std::filesystem::path& path);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// A new file written piece by piece (a download, an unpacked entry): created exclusively,
// never over an existing file or through a link.
class PieceWriter {
public:
    static Result<PieceWriter> create(const std::filesystem::path& path, unsigned mode = 0600);
    PieceWriter(PieceWriter&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    PieceWriter& operator=(PieceWriter&&) = delete;
    ~PieceWriter();
    Result<void> append(std::string_view bytes);
    // Flushes the data to disk and closes the file.
    Result<void> finish();

private:
    explicit PieceWriter(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Reads a file's bytes at offsets (an archive's directory and entries).
class PieceReader {
public:
    static Result<PieceReader> open(const std::filesystem::path& path);
    PieceReader(PieceReader&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}
    PieceReader& operator=(PieceReader&&) = delete;
    ~PieceReader();
    std::uint64_t size() const { return size_; }
    // Exactly `n` bytes from `offset`; fewer available is an error.
    Result<std::string> read(std::uint64_t offset, std::size_t n) const;

private:
    PieceReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

#ifdef QUILLORA_TEST_HOOKS
// Called with the temporary file's path after it is written and flushed, just before the
// rename; lets tests stop a write there as a crash would.
void set_atomic_write_hook(void (*before_rename)(const std::filesystem::path& tmp));
// Called with every folder whose entries are flushed, so tests can see which are.
void set_folder_flush_hook(void (*flushed)(const std::filesystem::path& folder));
#endif

}  // namespace qlr
