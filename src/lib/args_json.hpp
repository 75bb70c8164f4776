#pragma once
// Reads a command's argument text into JSON.

#include <nlohmann/json.hpp>

#include <string>

namespace qlr {

// The value of `text` exactly as nlohmann's reader makes it (numbers of the same kinds, the
// last of repeated keys), or a discarded value where that reader refuses the text. Large
// arguments (a whole library file) are read with simdjson: a text in a `std::string` with
// 64 bytes of spare capacity is read in place.
nlohmann::json parse_args_json(const std::string& text);

// Lets go of the buffers that readers grew for large arguments (tens of MiB after a library
// file); calls in progress keep theirs. For a program that has gone quiet.
void release_large_readers();

// The same with nlohmann's reader alone; the reference the fast path is held to.
nlohmann::json parse_args_json_plain(const std::string& text);

}  // namespace qlr
