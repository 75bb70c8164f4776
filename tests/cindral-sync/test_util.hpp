#pragma once
// The sync store library's tests reach the shared test helpers under their own namespace.

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/files.hpp"

namespace cindral {
namespace test = ::qlr::test;

// Last writer wins over record lines ({"r", "f", "v", "t"}, no "f" for a
// tombstone), written plainly for tests to hold the merge against: the
// greater stamp wins, equal stamps the greater written value; a record shows
// while its newest field stamp is after its tombstone.
struct LwwModel {
  struct Row {
    std::string fmax, del;
    std::map<std::string, std::pair<std::string, nlohmann::json>> fields;
  };
  std::map<std::string, Row> rows;

  void add(const nlohmann::json& l) {
    Row& row = rows[l["r"].get<std::string>()];
    const std::string t = l["t"];
    if (!l.contains("f")) {
      row.del = std::max(row.del, t);
      return;
    }
    row.fmax = std::max(row.fmax, t);
    auto [it, fresh] = row.fields.try_emplace(l["f"].get<std::string>(), t, l["v"]);
    const auto key = [](const std::string& s, const nlohmann::json& v) { return std::make_pair(s, v.dump()); };
    if (!fresh && key(t, l["v"]) > key(it->second.first, it->second.second)) it->second = {t, l["v"]};
  }
  static bool hidden(const Row& row) { return row.fmax.empty() || row.fmax <= row.del; }
  // The records shown: their fields but those set to null.
  nlohmann::json records() const {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [id, row] : rows) {
      if (hidden(row)) continue;
      nlohmann::json fields = nlohmann::json::object();
      for (const auto& [name, tv] : row.fields)
        if (!tv.second.is_null()) fields[name] = tv.second;
      out[id] = fields;
    }
    return out;
  }
  // The ids a tombstone hides, in order.
  std::vector<std::string> gone() const {
    std::vector<std::string> out;
    for (const auto& [id, row] : rows)
      if (hidden(row) && !row.del.empty()) out.push_back(id);
    return out;
  }
};

}  // namespace cindral
