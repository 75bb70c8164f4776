#pragma once
// A small set of HTTP transfers driven together inside one task (libcurl multi), for
// work that must watch a flag while it waits (a cancellable stream) or keep a few
// requests in flight at once without handing them to other tasks of the pool.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "core/http.hpp"

namespace qlr {

class TransferSet {
public:
    using Id = std::uint64_t;
    // Gets the body as it arrives, with the status and headers already known in `head`;
    // answering false stops that transfer, which then ends without an error.
    using BodyFn = std::function<bool(const HttpResponse& head, std::string_view piece)>;

    struct Finished {
        Id id;
        Transfer<HttpResponse> result;  // the body is empty when a BodyFn took it
    };

    explicit TransferSet(HttpClientOptions opts);
    ~TransferSet();
    TransferSet(const TransferSet&) = delete;
    TransferSet& operator=(const TransferSet&) = delete;

    Id add(HttpRequest req, BodyFn on_body = {});
    // Drops a transfer that is still running; its result is never reported.
    void abandon(Id id);
    // Moves the transfers on, waiting at most `wait` for something to happen; answers
    // those that ended, in no particular order.
    std::vector<Finished> poll(std::chrono::milliseconds wait);
    std::size_t running() const { return items_.size(); }

    struct Item;

private:
    std::vector<Finished> collect();

    HttpClientOptions opts_;
    void* multi_ = nullptr;
    Id next_ = 1;
    std::map<Id, std::unique_ptr<Item>> items_;
};

}  // namespace qlr
