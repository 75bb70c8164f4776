/*
 * Drives several libcurl easy handles through one multi handle on the caller's thread. `add`
 * registers a transfer under a fresh id, `poll` moves the transfers on, and `collect` turns the
 * ended ones into results and drops them. An item stays in `items_` from `add` until it is
 * reported or abandoned, so the map is also the count of what still runs. Transfers advance only
 * inside `poll`.
 */
#include "ai/transfers.hpp"

#include <algorithm>

#include "core/curl_transfer.hpp"

namespace qlr {

struct TransferSet::Item {
    Id id = 0;
    CurlTransfer transfer;
};

TransferSet::TransferSet(HttpClientOptions opts) : opts_(std::move(opts)) {
    if (curl_library_init() == CURLE_OK) multi_ = curl_multi_init();
}

TransferSet::~TransferSet() {
    auto* m = static_cast<CURLM*>(multi_);
    // Easy handles leave the multi handle before either is freed, the order libcurl asks for.
    for (auto& [id, item] : items_)
        if (m && item->transfer.handle()) curl_multi_remove_handle(m, item->transfer.handle());
    items_.clear();
    if (m) curl_multi_cleanup(m);
}

TransferSet::Id TransferSet::add(HttpRequest req, BodyFn on_body) {
    auto item = std::make_unique<Item>();
    Id id = next_++;
    item->id = id;
    if (item->transfer.setup(req, opts_, std::move(on_body))) {
        // Lets collect() get from a finished easy handle back to its item. The address stays good
        // because the map owns the item through a unique_ptr, and moving that pointer does not
        // move the item.
        curl_easy_setopt(item->transfer.handle(), CURLOPT_PRIVATE, item.get());
        if (multi_) curl_multi_add_handle(static_cast<CURLM*>(multi_), item->transfer.handle());
    }
    // An item without a handle is stored too, so the next collect() reports its failure under the
    // id returned here.
    items_.emplace(id, std::move(item));
    return id;
}

void TransferSet::abandon(Id id) {
    auto it = items_.find(id);
    if (it == items_.end()) return;
    if (multi_ && it->second->transfer.handle())
        curl_multi_remove_handle(static_cast<CURLM*>(multi_), it->second->transfer.handle());
    items_.erase(it);
}

std::vector<TransferSet::Finished> TransferSet::collect() {
    std::vector<Finished> out;
    auto* m = static_cast<CURLM*>(multi_);
    // Handles that could not even be created end at once.
    for (auto it = items_.begin(); it != items_.end();) {
        if (!it->second->transfer.handle() || !m) {
            out.push_back({it->first, std::unexpected(TransferError{"curl handle could not be created"})});
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    if (!m) return out;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Item* item = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&item));
        if (!item) continue;
        CURL* c = item->transfer.handle();
        // The message is read before the handle is removed, since libcurl drops it with the
        // handle, and the item is used up before it is erased.
        Finished done{item->id, item->transfer.finish(msg->data.result)};
        curl_multi_remove_handle(m, c);
        items_.erase(item->id);
        out.push_back(std::move(done));
    }
    return out;
}

std::vector<TransferSet::Finished> TransferSet::poll(std::chrono::milliseconds wait) {
    auto* m = static_cast<CURLM*>(multi_);
    int still = 0;
    if (m) curl_multi_perform(m, &still);
    auto out = collect();
    if (!out.empty() || items_.empty() || !m) return out;
    // Reached only when nothing has ended and something still runs; a negative `wait` counts as
    // zero.
    curl_multi_poll(m, nullptr, 0, static_cast<int>(std::max<long long>(0, wait.count())), nullptr);
    curl_multi_perform(m, &still);
    return collect();
}

}  // namespace qlr
