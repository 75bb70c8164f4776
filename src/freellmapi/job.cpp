/*
 * Keeps one install job behind a mutex, replaced whole by writers and handed out as a copy, so its
 * text, error and done flag belong together.
 */
#include "freellmapi/job.hpp"

#include <mutex>

namespace qlr::freellmapi {

namespace {
std::mutex g_job_mutex;
std::optional<InstallJob> g_job;
}  // namespace

void install_progress_set(std::string text, std::string error, bool done) {
    std::lock_guard l(g_job_mutex);
    g_job = InstallJob{std::move(text), std::move(error), done};
}

std::optional<InstallJob> install_progress_get() {
    std::lock_guard l(g_job_mutex);
    return g_job;
}

bool install_progress_begin(std::string first_text) {
    std::lock_guard l(g_job_mutex);
    // A finished job, failed or not, gives way to a new one.
    if (g_job && !g_job->done) return false;
    g_job = InstallJob{std::move(first_text), {}, false};
    return true;
}

}  // namespace qlr::freellmapi
