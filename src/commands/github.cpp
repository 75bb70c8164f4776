/*
 * Connects the page to the folder sync round and to single-file access in a GitHub repository.
 * Each command reads its named arguments first, so a missing or wrong one ends it before the
 * service is called, then copies the result field by field into an ordered object. The repository
 * commands trim the names they are given; the sync round passes its own on unchanged.
 */
#include "commands/github.hpp"

#include "core/text.hpp"
#include "ghsync/ghsync.hpp"
#include "github/github.hpp"

namespace qlr {

using nlohmann::ordered_json;

namespace {
// Copies the trimmed part into a string of its own, so the result does not depend on how long `s`
// lives.
std::string trimmed(const std::string& s) { return std::string(trim_unicode(s)); }
}  // namespace

Result<Answer> cmd_libsync_gh(const Args& a, App&) {
    QLR_TRY(std::string root, a.text("root"));
    QLR_TRY(std::string ds, a.text("ds"));
    QLR_TRY(std::string owner, a.text("owner"));
    QLR_TRY(std::string repo, a.text("repo"));
    QLR_TRY(std::string branch, a.text("branch"));
    QLR_TRY(std::string dir, a.text("dir"));
    // The user asked for the round: writes refused before are offered again (the token's
    // rights may have changed without the token).
    QLR_TRY(bool again, a.opt_boolean("again"));
    QLR_TRY(ghsync::GhSyncResult r, ghsync::libsync_gh(root, ds, owner, repo, branch, dir, again));
    ordered_json out;
    out["up"] = r.up;
    out["down"] = r.down;
    out["files"] = r.files;
    out["retry"] = r.retry;
    // Only when the repository refused a write: the answer is otherwise the four counts.
    if (r.refused > 0) {
        // With no refusal both keys are absent, so a reader must test for `refused` and not expect
        // a zero.
        out["refused"] = r.refused;
        out["why"] = r.why;
    }
    return Answer::of(out);
}

Result<Answer> cmd_gh_repo_info(const Args& a, App&) {
    QLR_TRY(std::string owner, a.text("owner"));
    QLR_TRY(std::string repo, a.text("repo"));
    // Names typed or pasted with blanks around them still match the repository.
    QLR_TRY(github::RepoInfo info, github::gh_repo_info(trimmed(owner), trimmed(repo)));
    ordered_json out;
    out["fullName"] = info.full_name;
    out["private"] = info.is_private;
    out["defaultBranch"] = info.default_branch;
    out["canPush"] = info.can_push;
    return Answer::of(out);
}

Result<Answer> cmd_gh_get_file(const Args& a, App&) {
    QLR_TRY(std::string owner, a.text("owner"));
    QLR_TRY(std::string repo, a.text("repo"));
    QLR_TRY(std::string branch, a.text("branch"));
    QLR_TRY(std::string path, a.text("path"));
    QLR_TRY(github::RepoFile file, github::gh_get_contents(trimmed(owner), trimmed(repo), trimmed(branch), trimmed(path)));
    ordered_json out;
    out["text"] = file.text;
    out["sha"] = file.sha;
    // Sent beside the text so that a file that is not there can be told from an empty one.
    out["exists"] = file.exists;
    return Answer::of(out);
}

Result<Answer> cmd_gh_put_file(const Args& a, App&) {
    QLR_TRY(std::string owner, a.text("owner"));
    QLR_TRY(std::string repo, a.text("repo"));
    QLR_TRY(std::string branch, a.text("branch"));
    QLR_TRY(std::string path, a.text("path"));
    QLR_TRY(std::string text, a.text("text"));
    QLR_TRY(std::string sha, a.text("sha"));
    QLR_TRY(std::string message, a.text("message"));
    // `text` and `message` go on untrimmed, because blanks and line ends are part of what is
    // written; only the names and the sha are trimmed.
    QLR_TRY(std::string id, github::gh_put_contents(trimmed(owner), trimmed(repo), trimmed(branch), trimmed(path), text,
                                                    message, trimmed(sha)));
    return Answer::of(nlohmann::json(id));
}

}  // namespace qlr
