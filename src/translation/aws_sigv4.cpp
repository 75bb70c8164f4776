/*
 * Builds the Authorization header value for a signed AWS request, with the time and hash helpers
 * it needs. The request is written out in canonical form, its hash goes into the string to sign,
 * and a key derived for the day, region and service signs that. Both date texts come from the one
 * time argument, so equal inputs give equal signatures. The request sent must carry the same body,
 * host, date, content type and target, or the service rejects it.
 */
#include "translation/aws_sigv4.hpp"

#include <fmt/format.h>

#include <chrono>

#include "core/digest.hpp"

namespace qlr::translation {

UtcFields utc_fields_from_unix(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds t{std::chrono::seconds(seconds)};
    // Floor, unlike truncation, keeps the time of day non-negative before 1970: -1 gives
    // 1969-12-31 23:59:59.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(hms.hours().count()),
            static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count())};
}

Result<std::int64_t> unix_time_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return fail("clock error: system time is before the Unix epoch");
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::string amz_date(const UtcFields& t) {
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string date_stamp(const UtcFields& t) { return fmt::format("{:04}{:02}{:02}", t.year, t.month, t.day); }

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

std::string sign_aws_v4(std::string_view host, std::string_view body, std::string_view access_key,
                        std::string_view secret_key, std::string_view region, std::int64_t unix_seconds) {
    const UtcFields t = utc_fields_from_unix(unix_seconds);
    const std::string date = amz_date(t);
    const std::string stamp = date_stamp(t);
    // These names must stay lower-case, sorted and in step with the header lines below.
    constexpr std::string_view signed_headers = "content-type;host;x-amz-date;x-amz-target";
    const std::string canonical_headers = fmt::format("content-type:{}\nhost:{}\nx-amz-date:{}\nx-amz-target:{}\n",
                                                      kAmzContentType, host, date, kAmzTarget);
    // The empty line after "/" is the empty query string. The headers text ends in its own
    // newline, so the next one forms the required blank line.
    const std::string canonical =
        fmt::format("POST\n/\n\n{}\n{}\n{}", canonical_headers, signed_headers, sha256_hex(body));
    const std::string scope = fmt::format("{}/{}/translate/aws4_request", stamp, region);
    const std::string to_sign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", date, scope, sha256_hex(canonical));
    // Each step's raw MAC bytes, not hex, key the next. The order is fixed, and the values must
    // match those in scope.
    std::string key = hmac_sha256(fmt::format("AWS4{}", secret_key), stamp);
    key = hmac_sha256(key, region);
    key = hmac_sha256(key, "translate");
    key = hmac_sha256(key, "aws4_request");
    const std::string signature = to_hex(hmac_sha256(key, to_sign));
    return fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}", access_key, scope,
                       signed_headers, signature);
}

}  // namespace qlr::translation
