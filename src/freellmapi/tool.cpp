/*
 * Runs a child process and folds both failures, not starting and a non-zero exit status, into one
 * error text that names the program.
 */
#include "freellmapi/tool.hpp"

#include <fmt/format.h>

#include "ai/utf8.hpp"
#include "core/fileio.hpp"
#include "secrets/child_process.hpp"

namespace qlr::freellmapi {

Result<void> run_tool(const std::string& program, const std::vector<std::string>& args) {
    auto r = run_child(program, args, {});
    if (!r) return fail(fmt::format("{}: {}", program, io_error_text(r.error())));
    if (r->status != 0) return fail(fmt::format("{}: {}", program, first_chars(r->err, kToolErrorChars)));
    return {};
}

}  // namespace qlr::freellmapi
