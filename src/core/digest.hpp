#pragma once
// Digests, base64 and gzip over OpenSSL libcrypto and zlib.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qlr {

std::string sha256(std::string_view data);  // raw 32 bytes
std::string sha512(std::string_view data);  // raw 64 bytes
// A digest fed piece by piece, for data too large to hold at once (a download) or wanted at
// several lengths of the same text in one pass.
class DigestStream {
public:
    ~DigestStream();
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;
    void update(std::string_view data);
    std::string so_far() const;  // raw digest of what was fed; feeding may go on
    std::string finish();  // raw digest; the stream is spent afterwards

protected:
    explicit DigestStream(const void* md);

private:
    void* ctx_;
};
struct Sha256Stream : DigestStream {  // raw 32 bytes
    Sha256Stream();
};
struct Sha512Stream : DigestStream {  // raw 64 bytes
    Sha512Stream();
};

std::string hmac_sha256(std::string_view key, std::string_view data);  // raw 32 bytes
std::string to_hex(std::string_view bytes);  // lower case

std::string base64_encode(std::string_view bytes);
// Standard alphabet; white space (line breaks of wrapped base64) is skipped. Nothing when malformed.
std::optional<std::string> base64_decode(std::string_view text);

std::string gzip_compress(std::string_view data);
std::optional<std::string> gzip_decompress(std::string_view data);

}  // namespace qlr
