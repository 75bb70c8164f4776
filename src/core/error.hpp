#pragma once
// The native side's error value: commands fail with it and answer its text to the page.

#include <expected>
#include <string>
#include <utility>

namespace qlr {

struct AppError {
    enum class Kind { NotFound, Message };
    Kind kind = Kind::Message;
    std::string text;
    // The service turned the request away for its pace (a rate limit), whatever status it
    // used for that: asking again later may well succeed.
    bool rate_limited = false;

    static AppError not_found(std::string what) { return {Kind::NotFound, std::move(what)}; }
    static AppError message(std::string text) { return {Kind::Message, std::move(text)}; }
    bool operator==(const AppError&) const = default;
};

// The text the page receives; its wording is part of the interface.
std::string error_text(const AppError& e);

template <class T>
using Result = std::expected<T, AppError>;

inline std::unexpected<AppError> fail(std::string text) {
    return std::unexpected(AppError::message(std::move(text)));
}

}  // namespace qlr

#define QLR_CAT_(a, b) a##b
#define QLR_CAT(a, b) QLR_CAT_(a, b)
// QLR_TRY(auto x, expr): binds the value of an expected or returns its error.
#define QLR_TRY(decl, expr) QLR_TRY_(QLR_CAT(qlr_try_, __LINE__), decl, expr)
#define QLR_TRY_(tmp, decl, expr)                                  \
    auto tmp = (expr);                                             \
    if (!tmp) return std::unexpected(std::move(tmp).error());      \
    decl = std::move(*tmp)
// QLR_CHECK(expr): returns the error of an expected<void>-like value.
#define QLR_CHECK(expr) QLR_CHECK_(QLR_CAT(qlr_chk_, __LINE__), expr)
#define QLR_CHECK_(tmp, expr)                                      \
    if (auto tmp = (expr); !tmp) return std::unexpected(std::move(tmp).error())
