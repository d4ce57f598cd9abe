// Which rows of a download list a run transfers. Rows that name one file in
// different spellings ("a/./b", "a//b" and "a/b"; any case where the file
// system ignores it) are merged, so no two transfers share a temporary file
// or a target, and a row that names another row's temporary file (or the
// record of its kept part) is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "patch/list/update_entry.h"

namespace quelvar::patch {

struct RefusedRow {
  std::string name;    // the local name
  std::string reason;  // shown after the name
};

struct DownloadPlan {
  std::vector<UpdateEntry> entries;  // to transfer, in list order
  std::vector<RefusedRow> refused;   // fail without a transfer
};

// The name a file system sees: separators unified to "/", "." and empty
// components dropped, letters folded to lower case (util::fold_name_case)
// when `ignore_case`.
std::string alias_key(std::string_view local_name, bool ignore_case);

// Later rows that alias an earlier one are merged into it when they promise
// the same content, and refused when they do not (one file cannot match
// both). A row whose name is another row's name + ".tmp" or + ".tmp.resume"
// is refused.
DownloadPlan plan_downloads(const std::vector<UpdateEntry>& rows, bool ignore_case);

}  // namespace quelvar::patch
