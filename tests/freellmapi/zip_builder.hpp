/*
 * Collects archive items in a list and turns them into one zip string on request. The adding calls
 * only append and return the builder, so they can be chained; checksums, packing and offsets are
 * worked out in bytes(). That walks the list once, growing the local entries and the central
 * directory side by side, then joins them and closes with the end record. Since it changes no
 * member, it can be called again after more items are added.
 */
#pragma once
// Builds small zip archives in memory for the install tests: files (stored or deflated),
// folders and links, with Unix modes, as a Mac's archiver writes them.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qlr::testing {

class ZipBuilder {
public:
    // The mode carries the file type as well as the permissions: 0100644 is a regular file with
    // rw-r--r--.
    ZipBuilder& file(std::string name, std::string data, std::uint32_t mode = 0100644, bool deflate = true) {
        items_.push_back({std::move(name), std::move(data), mode, deflate});
        return *this;
    }
    ZipBuilder& dir(std::string name) {
        items_.push_back({std::move(name), {}, 040755, false});
        return *this;
    }
    ZipBuilder& link(std::string name, std::string target) {
        // A link's target is stored as the entry's data, undeflated; the type bits in 0120777 mark
        // it as a link.
        items_.push_back({std::move(name), std::move(target), 0120777, false});
        return *this;
    }
    // A directory entry of its own name that points at the bytes of the item added as
    // number `of` (its local header and data), as a hostile archive would.
    ZipBuilder& alias(std::string name, std::size_t of) {
        // Items count from 0, and at() throws for one not yet added, so an alias points only
        // backwards. The copy keeps data and packing, so its sizes and checksum match the shared
        // bytes.
        Item it = items_.at(of);
        it.name = std::move(name);
        it.alias_of = static_cast<int>(of);
        items_.push_back(std::move(it));
        return *this;
    }
    // The bytes of the archive, entries in the order they were added.
    std::string bytes() const {
        std::string out, dir;
        std::vector<std::uint32_t> offsets;
        for (const auto& it : items_) {
            // The checksum covers the data before packing.
            std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), static_cast<uInt>(it.data.size()));
            std::string packed = it.deflate ? deflate_raw(it.data) : it.data;
            std::uint16_t method = it.deflate ? 8 : 0;
            // An alias repeats an offset already recorded, which also works for an alias of an
            // alias.
            std::uint32_t offset = it.alias_of >= 0 ? offsets[static_cast<std::size_t>(it.alias_of)]
                                                    : static_cast<std::uint32_t>(out.size());
            offsets.push_back(offset);
            if (it.alias_of < 0) {
                // This fixed part is 30 bytes, so a stored 3-byte file named "a.txt" at offset 0
                // puts the next entry at 38.
                put32(out, 0x04034b50), put16(out, 20), put16(out, 0), put16(out, method), put16(out, 0), put16(out, 0);
                put32(out, crc), put32(out, packed.size()), put32(out, it.data.size());
                put16(out, it.name.size()), put16(out, 0);
                out += it.name;
                out += packed;
            }
            put32(dir, 0x02014b50), put16(dir, (3 << 8) | 20), put16(dir, 20), put16(dir, 0), put16(dir, method);
            put16(dir, 0), put16(dir, 0), put32(dir, crc), put32(dir, packed.size()), put32(dir, it.data.size());
            put16(dir, it.name.size()), put16(dir, 0), put16(dir, 0), put16(dir, 0), put16(dir, 0);
            // The Unix mode sits in the upper half: 0100644 is 0x81A4 and becomes 0x81A40000.
            put32(dir, it.mode << 16), put32(dir, offset);
            dir += it.name;
        }
        // Taken before the directory is appended, while the size still equals its start.
        std::uint32_t dir_at = static_cast<std::uint32_t>(out.size());
        out += dir;
        put32(out, 0x06054b50), put16(out, 0), put16(out, 0), put16(out, items_.size()), put16(out, items_.size());
        put32(out, dir.size()), put32(out, dir_at), put16(out, 0);
        return out;
    }

private:
    struct Item {
        std::string name, data;
        std::uint32_t mode;
        bool deflate;
        int alias_of = -1;
    };
    static void put16(std::string& s, std::size_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    }
    static void put32(std::string& s, std::size_t v) {
        // Low half first, so 0x04034b50 comes out as the bytes 50 4b 03 04.
        put16(s, v & 0xFFFF);
        put16(s, (v >> 16) & 0xFFFF);
    }
    static std::string deflate_raw(const std::string& data) {
        z_stream z{};
        // Negative window bits give a raw stream without the zlib header and trailer, as zip
        // entries require.
        deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        // The bound leaves room for the whole result, so a single Z_FINISH call is enough; the
        // string is cut to total_out afterwards.
        std::string out(deflateBound(&z, data.size()), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }
    std::vector<Item> items_;
};

}  // namespace qlr::testing
