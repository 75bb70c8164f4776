#pragma once
// Digests, base64 and gzip over OpenSSL libcrypto and zlib.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qlr {

std::string sha256(std::string_view data);  // raw 32 bytes
std::string sha512(std::string_view data);  // raw 64 bytes
// A SHA-512 fed piece by piece, for data too large to hold at once (a download).
class Sha512Stream {
public:
    Sha512Stream();
    ~Sha512Stream();
    Sha512Stream(const Sha512Stream&) = delete;
    Sha512Stream& operator=(const Sha512Stream&) = delete;
    void update(std::string_view data);
    std::string finish();  // raw 64 bytes; the stream is spent afterwards

private:
    void* ctx_;
};

std::string hmac_sha256(std::string_view key, std::string_view data);  // raw 32 bytes
std::string to_hex(std::string_view bytes);  // lower case

std::string base64_encode(std::string_view bytes);
// Standard alphabet; white space (line breaks of wrapped base64) is skipped. Nothing when malformed.
std::optional<std::string> base64_decode(std::string_view text);

std::string gzip_compress(std::string_view data);
std::optional<std::string> gzip_decompress(std::string_view data);

}  // namespace qlr
