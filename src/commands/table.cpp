// The program's commands. Every command the page may call is listed here, once.
// Nothing that may wait runs on the main thread: file and store access, the sync store and the
// keychain (which can sit on an unlock prompt or a slow Secret Service) go to their lanes,
// where they keep the one-at-a-time, arrival-order running the page relies on. The rounds of a
// sync pass run on a pool of their own: a stalled relay or repository keeps no user waiting.
// The page's stores keep that order per store: a big library written after a sync pass or a
// fill holds up no read of another store (the lyrics or answer cache a user waits on).

#include "lib/dispatch.hpp"
#include "commands/lyrics.hpp"
#include "commands/song_info.hpp"
#include "lib/inline_commands.hpp"
#include "commands/player.hpp"
#include "commands/ai.hpp"
#include "commands/translation.hpp"
#include "commands/youtube.hpp"
#include "commands/secrets.hpp"
#include "commands/stores.hpp"
#include "commands/sync.hpp"
#include "commands/relay.hpp"
#include "commands/github.hpp"
#include "commands/freellmapi.hpp"

namespace qlr {

namespace {
using K = CommandKind;
constexpr Command kCommands[] = {
    {"app_platform", K::Inline, cmd_app_platform},
    {"keep_awake", K::Inline, cmd_keep_awake},
    {"take_opened", K::Inline, cmd_take_opened},
    {"resolve_library_path", K::Inline, cmd_resolve_library_path},
    {"player_port", K::Sync, cmd_player_port},
    {"store_read", K::Queued, cmd_store_read, Lane::Files, "name"},
    {"store_write", K::Queued, cmd_store_write, Lane::Files, "name"},
    {"store_delete", K::Queued, cmd_store_delete, Lane::Files, "name"},
    {"store_keep_aside", K::Queued, cmd_store_keep_aside, Lane::Files, "name"},
    {"file_stat", K::Queued, cmd_file_stat, Lane::Files},
    {"file_read", K::Queued, cmd_file_read, Lane::Files},
    {"file_write", K::Queued, cmd_file_write, Lane::Files},
    {"vel_settings", K::Queued, cmd_vel_settings, Lane::Files},
    {"secret_save", K::Queued, cmd_secret_save, Lane::Keychain},
    {"secret_clear", K::Queued, cmd_secret_clear, Lane::Keychain},
    {"secrets_status", K::Queued, cmd_secrets_status, Lane::Keychain},
    {"fetch_lyrics", K::Async, cmd_fetch_lyrics},
    {"fetch_synced_lyrics", K::Async, cmd_fetch_synced_lyrics},
    {"search_lyrics", K::Async, cmd_search_lyrics},
    {"track_album", K::Async, cmd_track_album},
    {"album_art", K::Async, cmd_album_art},
    {"album_art_urls", K::Async, cmd_album_art_urls},
    {"fetch_song_facts", K::Async, cmd_fetch_song_facts},
    {"fetch_knowledge", K::Async, cmd_fetch_knowledge},
    {"yt_search", K::Async, cmd_yt_search},
    {"yt_search_playlists", K::Async, cmd_yt_search_playlists},
    {"yt_playlist_items", K::Async, cmd_yt_playlist_items},
    {"yt_playlist_meta", K::Async, cmd_yt_playlist_meta},
    {"yt_video_meta", K::Async, cmd_yt_video_meta},
    {"yt_comments", K::Async, cmd_yt_comments},
    {"yt_comment_replies", K::Async, cmd_yt_comment_replies},
    {"ai_chat_once", K::Async, cmd_ai_chat_once},
    {"ai_list_models", K::Async, cmd_ai_list_models},
    {"ai_chat_stream", K::Async, cmd_ai_chat_stream},
    {"ai_cancel", K::Sync, cmd_ai_cancel},
    {"translate_text", K::Async, cmd_translate_text},
    {"libsync_read", K::Queued, cmd_libsync_read, Lane::SyncStore},
    {"libsync_write", K::Queued, cmd_libsync_write, Lane::SyncStore},
    {"libsync_sig", K::Queued, cmd_libsync_sig, Lane::SyncStore},
    {"libsync_adopt", K::Queued, cmd_libsync_adopt, Lane::SyncStore},
    {"relay_round", K::SyncPass, cmd_relay_round},
    {"relay_check", K::Async, cmd_relay_check},
    {"relay_stream_start", K::Inline, cmd_relay_stream_start},
    {"relay_stream_stop", K::Inline, cmd_relay_stream_stop},
    {"libsync_gh", K::SyncPass, cmd_libsync_gh},
    {"gh_repo_info", K::Async, cmd_gh_repo_info},
    {"gh_get_file", K::Async, cmd_gh_get_file},
    {"gh_put_file", K::Async, cmd_gh_put_file},
    {"fla_status", K::Async, cmd_fla_status},
    {"fla_connect", K::Async, cmd_fla_connect},
    {"fla_import", K::Async, cmd_fla_import},
    {"fla_install", K::Sync, cmd_fla_install},
#ifdef QUILLORA_TEST_HOOKS
    {"test_emit_event", K::Sync, cmd_test_emit_event},
#endif
};
}  // namespace

std::span<const Command> command_table() { return kCommands; }

}  // namespace qlr
