/*
 * Reduces the listed rows to one entry for each local file and refuses rows that would clash on
 * disk. Names are compared through alias_key, so different spellings of one path meet. Repeated
 * names are settled first; then entries named like another entry's temporary or resume file are
 * taken out, which needs the complete set of keys.
 */
#include "patch/list/download_plan.h"

#include <map>
#include <utility>

#include "patch/list/update_list.h"
#include "util/text.h"

namespace quelvar::patch {

// Brings separators to '/' and drops empty and "." parts: "a\.\b//c" and "a/b/c" give the same
// key. The key is for comparison; entries keep their name as listed.
std::string alias_key(std::string_view local_name, bool ignore_case) {
  std::string key;
  std::size_t start = 0;
  while (start <= local_name.size()) {
    std::size_t end = local_name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = local_name.size();
    const std::string_view part = local_name.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!key.empty()) key += '/';
      key += part;
    }
    start = end + 1;
  }
  return ignore_case ? util::fold_name_case(key) : key;
}

DownloadPlan plan_downloads(const std::vector<UpdateEntry>& rows, bool ignore_case) {
  DownloadPlan plan;
  std::map<std::string, std::size_t> kept;  // key -> index in plan.entries
  // Runs parallel to plan.entries, so both must grow together; the second pass reads the key of
  // entry i from here.
  std::vector<std::string> keys;
  for (const UpdateEntry& row : rows) {
    std::string key = alias_key(local_name_of(row.file), ignore_case);
    auto found = kept.find(key);
    if (found == kept.end()) {
      kept.emplace(key, plan.entries.size());
      plan.entries.push_back(row);
      keys.push_back(std::move(key));
      continue;
    }
    // The first row stays in the plan either way. An identical repeat is dropped silently, while
    // one with another hash or size is also reported.
    const UpdateEntry& first = plan.entries[found->second];
    if (util::to_lower_ascii(first.hash) != util::to_lower_ascii(row.hash) || first.size != row.size)
      plan.refused.push_back({local_name_of(row.file), "listado dos veces con contenido distinto"});
  }

  // A transfer's own files beside its target: the temporary file and the
  // record of a part kept for resuming (patch/transfer/resume.h).
  const std::pair<std::string_view, std::string_view> own_suffixes[] = {
      {".tmp", "es el archivo temporal de "}, {".tmp.resume", "es el registro de descarga de "}};
  // The survivors go to a separate list because the indexes in `kept` refer to positions in
  // plan.entries, which must not shift during the loop.
  std::vector<UpdateEntry> entries;
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const std::string& key = keys[i];
    bool refused = false;
    for (const auto& [suffix, reason] : own_suffixes) {
      if (refused || key.size() <= suffix.size() || !key.ends_with(suffix)) continue;
      // With "data/a.pak" and "data/a.pak.tmp" both listed, the second is refused and the first
      // stays; without "data/a.pak" in the list, the second is an ordinary file.
      auto owner = kept.find(key.substr(0, key.size() - suffix.size()));
      if (owner != kept.end()) {
        plan.refused.push_back({local_name_of(plan.entries[i].file),
                                std::string(reason) + local_name_of(plan.entries[owner->second].file)});
        refused = true;
      }
    }
    if (!refused) entries.push_back(plan.entries[i]);
  }
  plan.entries = std::move(entries);
  return plan;
}

}  // namespace quelvar::patch
