#pragma once
// A video's comments and a comment's replies, page by page, through the "next" API.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "youtube/toolkit.hpp"

namespace qlr::yt {

struct CommentItem {
    std::string author, authorThumb, text, likes, published, replyCount, replyToken, commentId;
};

using ReplyTokens = std::map<std::string, std::string, std::less<>>;

void parse_comment_entities(const Json& response, const ReplyTokens& replies, std::vector<CommentItem>& out);
void parse_comment_renderers(const Json& response, std::vector<CommentItem>& out);
std::vector<std::string> collect_sort_tokens(const Json& response);
ReplyTokens map_reply_tokens(const Json& response);
std::optional<std::string> comment_count_text(const Json& response);
std::optional<std::string> comment_section_token(const Json& response);
// The token that opens the comments of a first watch-next answer; none when there is no way
// to them (comments turned off).
std::optional<std::string> first_comments_token(const Json& response);

std::string write_comment_page(const std::vector<CommentItem>& items, std::string_view next, bool disabled,
                               std::string_view total);

Result<std::string> comments(const Env& env, std::string_view video_id, std::string_view page_token,
                             std::uint32_t sort);
Result<std::string> comment_replies(const Env& env, std::string_view token, std::string_view page_token);

}  // namespace qlr::yt
