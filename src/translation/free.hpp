#pragma once
// The free web translation services (Google web, MyMemory, Lingva) and the free path:
// chunks translated a few at a time inside the calling task, results in input order.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http.hpp"

namespace qlr::translation {

struct FreeHosts {
    std::string google;               // the Google web translation endpoint
    std::string mymemory;
    std::vector<std::string> lingva;  // instance base addresses, tried in order
};
FreeHosts default_free_hosts();

enum class FreeService { Google, MyMemory, Lingva };
// "mymemory" and "lingva" by their ids; every other id is Google web.
FreeService free_service_for(std::string_view provider);
std::size_t free_chunk_limit(FreeService s);

// At most this many chunks in progress or waiting for an earlier one, and at most this
// many lines of one chunk's line-by-line fallback.
inline constexpr std::size_t kChunksInFlight = 4;
inline constexpr std::size_t kLinesInFlight = 6;

// One translation of one chunk or line: the requests it needs, one after another
// (Lingva walks its instances), and its result.
class FreeCall {
public:
    FreeCall(FreeService service, const FreeHosts& hosts, std::string text);
    // The next request to send; nothing once the call has its result.
    std::optional<HttpRequest> next();
    void take(const Transfer<HttpResponse>& outcome);
    bool finished() const { return result_.has_value(); }
    const Result<std::string>& result() const { return *result_; }

private:
    FreeService service_;
    const FreeHosts* hosts_;
    std::string text_;
    std::size_t instance_ = 0;
    std::string last_error_ = "no instance reachable";
    std::optional<Result<std::string>> result_;
};

// The free path of `translate_to_korean`: chunking, the line-count check with its
// per-line fallback, bounded concurrency, and the join.
Result<std::string> translate_free_path(const HttpClientOptions& client, FreeService service, const FreeHosts& hosts,
                                        std::string_view text);

// The number of lines of a text, leaving out trailing lines that are blank.
std::size_t counted_lines(std::string_view text);

}  // namespace qlr::translation
