#pragma once
// AWS Signature Version 4 for Amazon Translate's TranslateText, by hand.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qlr::translation {

struct UtcFields {
    int year, month, day, hour, minute, second;
};
// Proleptic Gregorian calendar, UTC.
UtcFields utc_fields_from_unix(std::int64_t seconds);
// Seconds since 1970, or "clock error: {}" for a clock set before it.
Result<std::int64_t> unix_time_now();

std::string amz_date(const UtcFields& t);    // 20240102T030405Z
std::string date_stamp(const UtcFields& t);  // 20240102
std::string sha256_hex(std::string_view bytes);

inline constexpr std::string_view kAmzTarget = "AWSShineFrontendService_20170701.TranslateText";
inline constexpr std::string_view kAmzContentType = "application/x-amz-json-1.1";

// The Authorization header value of a TranslateText POST to "/" of `host`.
std::string sign_aws_v4(std::string_view host, std::string_view body, std::string_view access_key,
                        std::string_view secret_key, std::string_view region, std::int64_t unix_seconds);

}  // namespace qlr::translation
