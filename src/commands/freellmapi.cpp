/*
 * Turns the page's arguments into calls on the gateway functions and their results into JSON; a
 * bad argument or a failed call ends the command with that error.
 */
#include "commands/freellmapi.hpp"

#include "freellmapi/connect.hpp"
#include "freellmapi/install.hpp"

namespace qlr {

Result<Answer> cmd_fla_connect(const Args& a, App&) {
    QLR_TRY(std::optional<std::string> base, a.opt_text("base"));
    QLR_TRY(std::optional<std::string> key, a.opt_text("key"));
    // Absent values go on as absent, and the page learns which text was settled on.
    QLR_TRY(std::string in_use, freellmapi::connect_gateway(base, key));
    return Answer::of(nlohmann::json(in_use));
}

Result<Answer> cmd_fla_status(const Args& a, App&) {
    QLR_TRY(std::string saved, a.text("savedBase"));
    // No error path here: whatever the gateway's state, it is an answer.
    return Answer::of(freellmapi::gateway_status(saved).to_json());
}

Result<Answer> cmd_fla_import(const Args&, App&) {
    QLR_TRY(auto done, freellmapi::import_keys());
    return Answer::of(done.to_json());
}

// Answers at once; the page follows the job through fla_status.
Result<Answer> cmd_fla_install(const Args&, App& app) {
    QLR_CHECK(freellmapi::start_gateway_install(app, freellmapi::install_settings()));
    return Answer::null();
}

}  // namespace qlr
