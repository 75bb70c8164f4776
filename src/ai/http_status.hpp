#pragma once
// Status texts of the AI and translation error messages: "429 Too Many Requests".

#include <string>
#include <string_view>

namespace qlr {

// The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string_view reason_phrase(long status);

// The three-digit code, a blank and its reason phrase.
std::string status_with_reason(long status);

}  // namespace qlr
