/*
 * Downloads the chunk index of one listed file and accepts it only if it describes that file. The
 * pieces of the answer go straight into a ChunkIndexParser, whose callback collects the records.
 * The first fault is kept in `refused` and stops the transfer; all faults handled here end up as
 * text in why_not, with `index` left empty.
 */
#include "patch/delta/chunk_index_fetch.h"

#include <algorithm>

#include "app/settings.h"

namespace quelvar::patch {

namespace {

bool is_md5_text(const std::string& text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string chunk_index_target(const std::string& md5) { return std::string(PATCH_PATH) + "chunks/" + md5; }

FetchedChunkIndex fetch_chunk_index(net::Connection& connection, const UpdateEntry& entry) {
  FetchedChunkIndex out;
  // Lower case is needed twice: in the request path and in the comparison with the header, whose
  // MD5 the parser accepts in lower case only.
  std::string md5 = entry.hash;
  std::transform(md5.begin(), md5.end(), md5.begin(),
                 [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
  // The size test must precede the cast below, where a negative size would become a huge unsigned
  // one and lift the download limit with it.
  if (!is_md5_text(md5) || entry.size <= 0) {
    out.why_not = "no MD5 and size listed";
    return out;
  }
  const auto size = static_cast<std::uint64_t>(entry.size);
  ChunkIndex index;
  ChunkIndexParser parser([&](std::uint64_t, const ChunkRecord& r) { index.records.push_back(r); });
  std::string refused;
  const std::string target = chunk_index_target(md5);
  net::Response head;
  try {
    head = connection.get(
        target, {"Accept-Encoding: identity"}, max_chunk_index_size(size),
        [&](const net::Response& answer, std::string_view piece) {
          if (answer.status != 200) {
            refused = "HTTP " + std::to_string(answer.status) + " for " + target;
          } else if (!answer.content_encoding.empty() && answer.content_encoding != "identity") {
            refused = "coded as " + answer.content_encoding;
          } else if (!parser.feed(piece)) {
            refused = parser.error();
          } else if (parser.header_done() && (parser.header().size != size || parser.header().md5 != md5)) {
            // Checked as soon as the header is in: no need to read the rest.
            refused = "the index of another file";
          }
          return refused.empty();
        });
  } catch (const std::exception& e) {
    // When the callback stopped the transfer, its own reason says more than the exception's text.
    out.why_not = refused.empty() ? e.what() : refused;
    return out;
  }
  if (head.status != 200) {  // an answer with an empty body
    out.why_not = "HTTP " + std::to_string(head.status) + " for " + target;
    return out;
  }
  if (!parser.finish()) {
    out.why_not = parser.error();
    return out;
  }
  if (parser.header().size != size || parser.header().md5 != md5) {
    out.why_not = "the index of another file";
    return out;
  }
  // Records gathered before a fault stay in the local `index` and are dropped with it; they move
  // out only after finish() and the identity check have passed.
  index.header = parser.header();
  out.index = std::move(index);
  return out;
}

}  // namespace quelvar::patch
