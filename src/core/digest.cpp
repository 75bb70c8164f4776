/*
 * Computes hashes and HMACs through OpenSSL, converts bytes to hex and base64, and packs or
 * unpacks gzip data through zlib. Digests come back as raw bytes in a std::string, zero bytes
 * included, so to_hex or base64_encode must follow where text is needed. The one-call hashes and
 * the streams give the same result for the same bytes; a stream takes them in pieces and can
 * report a digest midway.
 */
#include "core/digest.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <array>

namespace qlr {
namespace {
// The length comes from OpenSSL: 32 bytes for SHA-256 and 64 for SHA-512, both within the buffer's
// maximum.
std::string evp_digest(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), len);
}
constexpr std::string_view kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string sha256(std::string_view data) { return evp_digest(EVP_sha256(), data); }
std::string sha512(std::string_view data) { return evp_digest(EVP_sha512(), data); }

// The context is held as an untyped pointer and cast back at each use; this object owns it and
// frees it in the destructor.
DigestStream::DigestStream(const void* md) : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), static_cast<const EVP_MD*>(md), nullptr);
}
Sha256Stream::Sha256Stream() : DigestStream(EVP_sha256()) {}
Sha512Stream::Sha512Stream() : DigestStream(EVP_sha512()) {}

DigestStream::~DigestStream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void DigestStream::update(std::string_view data) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

namespace {
// Ends the context it is given: no more data may be added to it afterwards.
std::string final_of(EVP_MD_CTX* ctx) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}
}  // namespace

std::string DigestStream::so_far() const {
    // Finishing ends a context, so finish a copy and keep feeding the original.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(copy, static_cast<const EVP_MD_CTX*>(ctx_));
    std::string out = final_of(copy);
    EVP_MD_CTX_free(copy);
    return out;
}

// Unlike so_far(), this finishes the stream's own context, so neither update() nor a second
// finish() may follow.
std::string DigestStream::finish() { return final_of(static_cast<EVP_MD_CTX*>(ctx_)); }

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string to_hex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The loop variable must be unsigned: a negative char would give a negative index. Byte 0xAF
    // becomes "af".
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string base64_encode(std::string_view in) {
    std::string out;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap on inputs shorter than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += kB64[n >> 18];
        out += kB64[(n >> 12) & 63];
        out += kB64[(n >> 6) & 63];
        out += kB64[n & 63];
    }
    // One or two bytes remain: "M" becomes "TQ==" and "Ma" becomes "TWE=", with the missing low
    // bits taken as zero.
    if (i + 1 == in.size()) {
        uint32_t n = uint8_t(in[i]) << 16;
        out += kB64[n >> 18];
        out += kB64[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += kB64[n >> 18];
        out += kB64[(n >> 12) & 63];
        out += kB64[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// Skips spaces, tabs and line breaks, and accepts text without its padding; an empty text decodes
// to an empty string.
std::optional<std::string> base64_decode(std::string_view text) {
    std::array<int, 256> val;
    val.fill(-1);
    for (size_t i = 0; i < kB64.size(); ++i) val[static_cast<unsigned char>(kB64[i])] = static_cast<int>(i);
    std::string out;
    uint32_t acc = 0;
    int bits = 0, pad = 0, count = 0;
    for (unsigned char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        if (c == '=') {
            ++pad;
            ++count;
            continue;
        }
        // Once a "=" has been seen, only more "=" or white space may follow.
        if (pad || val[c] < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(val[c]);
        bits += 6;
        ++count;
        if (bits >= 8) {
            // For "TQ==", T is 19 and Q is 16, so acc is 19 * 64 + 16 = 1232 with 12 bits; 1232 >>
            // 4 is 77, "M", and the 4 bits left over are dropped.
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // A lone last character carries 6 bits, too few for a byte, so that count is refused.
    if (pad > 2 || (count % 4) == 1) return std::nullopt;
    return out;
}

std::string gzip_compress(std::string_view data) {
    z_stream zs{};
    // Adding 16 to the window size of 15 bits makes zlib write a gzip header and trailer instead
    // of its own.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can write
    // everything; the string is then cut to the real length.
    out.resize(deflateBound(&zs, data.size()) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::optional<std::string> gzip_decompress(std::string_view data) {
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 32) != Z_OK) return std::nullopt;  // gzip or zlib header
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    std::array<char, 65536> buf;
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf.data());
        zs.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        // Input that is empty or cut short ends here too: inflate reports Z_BUF_ERROR once it can
        // make no progress, so partial output is never returned.
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            return std::nullopt;
        }
        // avail_out is the room left in the buffer, so the difference is what this round produced.
        out.append(buf.data(), buf.size() - zs.avail_out);
    } while (rc != Z_STREAM_END);
    inflateEnd(&zs);
    return out;
}

}  // namespace qlr
