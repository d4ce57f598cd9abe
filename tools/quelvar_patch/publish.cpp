// Threads: the main thread scans, starts the hashing workers, draws progress
// from two atomic counters and joins them; the gzip copies are made the same
// way afterwards. Each worker writes only the result slots of the files it
// took (by an atomic index); the main thread reads them after joining.
#include "publish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "app/settings.h"
#include "gzip_copy.h"
#include "launcher_signing.h"
#include "patch/delta/chunk_index.h"
#include "patch/list/update_list.h"
#include "platform/crypto/digest.h"
#include "platform/files/files.h"
#include "platform/process/terminal.h"
#include "publish_aliases.h"
#include "release_file.h"
#include "release_signing.h"
#include "util/path.h"
#include "util/text.h"
#include "zip_wrap.h"

namespace fs = std::filesystem;

namespace quelvar::tools {

const std::string_view PUBLISH_HELP = R"(Usage: quelvar-patch publish RELEASE_DIR --version X [--out DIR] [--jobs N]
                             [--chunk-min-file BYTES] [--key FILE [--expires-days N]]

Lists every file under RELEASE_DIR in UpdateList.dat, one row
  Test_mainfold\<name with backslashes> <size> <md5>
under a single [FILES] line, and writes version.dat holding X. Both files go
into DIR (default: RELEASE_DIR itself) and each replaces the old one in one
step; version.dat is replaced last, so a launcher never reads a new version
with an old list. With --key, UpdateList.sig follows them: the release's
signed statement, which launchers built with a release key require
('quelvar-patch sign-release --help' has its format and how to renew it).

  --version X   the release's version number, such as 1.07
  --out DIR     where UpdateList.dat, version.dat and UpdateList.sig go
                (created if missing)
  --jobs N      files hashed at once (default: the number of processors)
  --chunk-min-file BYTES
                the smallest file that gets a chunk index (default 4194304,
                4 MiB)
)"
                                      "%STATEMENT_OPTIONS%"
                                      R"(
The release folder is the patch folder: server/start.sh RELEASE_DIR PORT serves
  /patch/mainupdate/<name>                     as RELEASE_DIR/<name>
  /patch/mainupdate/dl.php?f=<Base64 of Test_mainfold/<name>>
                                               as RELEASE_DIR/<name>
so with the default DIR, version.dat, UpdateList.dat and the launcher's own
files (Quelvar.dat, Quelvar.exe, ...) sit at the top of RELEASE_DIR.

A file whose content begins with "PK" (a ZIP archive, or anything the
launcher could take for one) is also stored, inside a one-member ZIP, under
RELEASE_DIR/.quelvar-wrapped/<name>; the server sends that instead, and the
launcher unpacks the original from it. The folder is rebuilt on every publish.

Every other file that gzip shrinks by at least a tenth also gets a gzip copy
under RELEASE_DIR/.quelvar-gzip/files/<name>; the server sends that copy,
as it is, to a client that accepts gzip, and compresses nothing itself.
RELEASE_DIR/.quelvar-gzip/index remembers which content each copy was made
from (and which files did not shrink), so a later publish compresses only
changed files.

Every listed file of at least --chunk-min-file bytes also gets a chunk index,
RELEASE_DIR/.quelvar-chunks/<md5>: the file cut into chunks where its content
says, each chunk's length and digest, so that a launcher holding an older
version fetches only the chunks it lacks (by range, from dl.php's answer).
The server sends it as /patch/mainupdate/chunks/<md5>, cacheable for ever:
an index is named by its file's content and never changes. A later publish
keeps the indexes of unchanged files and removes those that no listed file
uses any more.

Each listed file also gets a hard link RELEASE_DIR/.quelvar-by-md5/<md5>/
files/<name> (and its wrapper and gzip copy, wrapped/<name> and gzip/<name>):
the server answers the launcher's request that names that digest for that
file from there, cacheable for ever, and any other as not to be stored, so
a release folder changed before the next publish never pins new bytes
under an old digest. Those links are removed before anything is read.

Every folder above is reached from RELEASE_DIR one part at a time without
following a link: a link, or a file, where one of them should be makes
publish fail naming it, with nothing written outside RELEASE_DIR. A kept
gzip copy is checked (it must decompress to the file's digest) or made
again.

Each file is opened once, without following a link on its way, and hashed,
wrapped and compressed from that one descriptor: a file that has become a
link, or that changes while it is read, is an error (nothing is written).

Not listed (reported, not an error): at the top of RELEASE_DIR, the
release's statement UpdateList.sig and version.dat, tempversion.dat and
UpdateList.dat, which the launcher keeps for itself in the game folder; the
launcher's own files (quelvar.exe, quelvar.dat, quelvar-linux,
quelvar-linux.dat, any case, any folder) and their signatures
(the same names with ".sig" appended), which only its self-update fetches;
symbolic links (to files or folders: never followed); anything else that is
not a regular file.

Refused (nothing is written, the names are listed): names with white space
or backslashes, names that are not UTF-8, names the launcher would drop as
unsafe, on every platform, since the list is for Windows players (a colon, as
in a drive "C:" or a data stream "a.pak::$DATA"; a part ending in a dot or a
blank; a device name such as CON, NUL, AUX, PRN, COM1 or LPT1, with or
without an extension; an 8.3 short name form such as QUELVA~1.EXE), and files that would be one file in a
player's game folder, which ignores case on Windows: names that differ only
in case ("Data/A.pak" and "data/a.pak"), a file and a folder of one name,
and a file named like another plus ".tmp" (where the launcher downloads it).
)";

namespace {

struct Options {
  fs::path release;
  std::string version;
  fs::path out;
  unsigned jobs = 0;
  std::uint64_t chunk_min_file = 4 << 20;
  StatementOptions statement;
  StatementTimes times;  // with a key only
};

struct Listed {
  std::string name;  // relative, "/" separated, UTF-8
  std::int64_t size = 0;
  std::string md5;
  bool zip_like = false;  // begins with "PK"
  std::string error;
  std::optional<std::uint64_t> gzip_size;  // its gzip copy's, when it has one
  enum class Index { None, Written, Kept } index = Index::None;
  std::uint64_t index_offset = 0;  // where its bytes start in dl.php's answer
};

// Files that begin with "PK" are served from here, each inside a one-member
// ZIP: the launcher unpacks every download that is a ZIP archive.
constexpr std::string_view WRAPPED_DIR = ".quelvar-wrapped";
// Gzip copies for clients that accept gzip, under GZIP_DIR/files/<name>.
constexpr std::string_view GZIP_DIR = ".quelvar-gzip";
// One empty marker BY_MD5_DIR/<md5>/<name> per listed file: the server
// answers a request naming that digest for that name as cacheable for ever,
// testing the marker's presence instead of hashing anything.
constexpr std::string_view BY_MD5_DIR = ".quelvar-by-md5";
// One chunk index CHUNKS_DIR/<md5> per content of a big listed file.
constexpr std::string_view CHUNKS_DIR = ".quelvar-chunks";
// A copy must save at least a tenth of the bytes to be worth a second file.
constexpr double GZIP_MAX_RATIO = 0.9;

std::optional<Options> usage_error(const std::string& message) {
  std::cerr << "quelvar-patch publish: " << message << "\n"
            << "Try 'quelvar-patch publish --help'.\n";
  return std::nullopt;
}

std::optional<Options> parse_options(const std::vector<std::string>& args, int& status) {
  Options o;
  std::vector<std::string> positional;
  std::optional<std::string> version, out, jobs, chunk_min_file;
  status = 2;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string_view flag, std::optional<std::string>& slot) -> bool {
      if (a == flag) {
        if (i + 1 >= args.size()) return false;
        slot = args[++i];
        return true;
      }
      slot = a.substr(flag.size() + 1);
      return true;
    };
    auto is_flag = [&](std::string_view flag) { return a == flag || a.starts_with(std::string(flag) + "="); };
    if (a == "-h" || a == "--help") {
      std::string help(PUBLISH_HELP);
      help.replace(help.find("%STATEMENT_OPTIONS%"), 19, STATEMENT_OPTIONS_HELP);
      std::cout << help;
      status = 0;
      return std::nullopt;
    }
    try {
      if (take_statement_option(args, i, o.statement)) continue;
    } catch (const std::invalid_argument& e) {
      return usage_error(e.what());
    }
    if (is_flag("--version")) {
      if (!value("--version", version)) return usage_error("--version needs a value");
    } else if (is_flag("--out")) {
      if (!value("--out", out)) return usage_error("--out needs a folder");
    } else if (is_flag("--jobs")) {
      if (!value("--jobs", jobs)) return usage_error("--jobs needs a number");
    } else if (is_flag("--chunk-min-file")) {
      if (!value("--chunk-min-file", chunk_min_file)) return usage_error("--chunk-min-file needs a number of bytes");
    } else if (a.starts_with("-") && a != "-") {
      return usage_error("unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 1) return usage_error("give exactly one RELEASE_DIR");
  if (!version) return usage_error("--version is required");
  const std::string_view v = util::trim(*version);
  auto number = util::parse_number(v);
  if (!number || !std::isfinite(*number))
    return usage_error("--version must be a number such as 1.07, not '" + *version + "'");
  o.version = std::string(v);
  o.release = util::to_path(positional[0]);
  o.out = out ? util::to_path(*out) : o.release;
  if (jobs) {
    if (!util::is_all_digits(*jobs) || jobs->size() > 4 || std::stoi(*jobs) < 1)
      return usage_error("--jobs must be a whole number from 1");
    o.jobs = static_cast<unsigned>(std::stoi(*jobs));
  } else {
    o.jobs = std::max(2u, std::thread::hardware_concurrency());
  }
  if (chunk_min_file) {
    // 2^50 bytes is beyond any file; the cap keeps the number exact.
    if (!util::is_all_digits(*chunk_min_file) || chunk_min_file->size() > 15 || std::stoull(*chunk_min_file) < 1)
      return usage_error("--chunk-min-file must be a whole number of bytes from 1");
    o.chunk_min_file = std::stoull(*chunk_min_file);
  }
  try {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    o.times = statement_times(o.statement, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  } catch (const std::invalid_argument& e) {
    return usage_error(e.what());
  }
  return o;
}

// Code points that any reader splitting rows "at white space" may split at:
// ASCII blanks plus Unicode spaces and separators. `text` is valid UTF-8.
bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    std::size_t n = 1;
    if (c >= 0xF0)
      cp = c & 0x07, n = 4;
    else if (c >= 0xE0)
      cp = c & 0x0F, n = 3;
    else if (c >= 0xC0)
      cp = c & 0x1F, n = 2;
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
        (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000)
      return true;
  }
  return false;
}

// Why the update list cannot carry `name`, or empty when it can.
std::string refusal(const std::string& name) {
  if (util::drop_invalid_utf8(name) != name) return "not UTF-8";
  if (has_white_space(name)) return "white space";
  if (name.find('\\') != std::string::npos) return "backslash";
  // The server answers no name with such a component: they are its own.
  if (name.starts_with(".quelvar-") || name.find("/.quelvar-") != std::string::npos)
    return "a .quelvar- component, kept for the server's own files";
  if (const char* why = patch::unsafe_name_reason(patch::local_name_of(std::string(STRIP_PREFIX) + name)))
    return std::string("the launcher drops it as unsafe: ") + why;
  return {};
}

constexpr std::string_view WRITTEN_BY_PUBLISH = "written by publish";

bool is_output_name(const std::string& lower_leaf) {
  for (std::string_view file : {"version.dat", "updatelist.dat", "updatelist.sig"}) {
    const std::string f(file);
    // write_file_atomic's temporary files, should a crash leave one behind.
    if (lower_leaf == f || (lower_leaf.starts_with(f + ".") && lower_leaf.ends_with(".tmp"))) return true;
  }
  return false;
}

// The launcher's bookkeeping at the top of the game folder, and our own
// output files wherever --out put them inside the release.
std::string not_listed_reason(const std::string& name, const std::optional<std::string>& out_inside) {
  const auto cut = name.rfind('/');
  const std::string folder = cut == std::string::npos ? "" : name.substr(0, cut);
  const std::string leaf = util::to_lower_ascii(cut == std::string::npos ? name : name.substr(cut + 1));
  if (out_inside && folder == *out_inside && is_output_name(leaf)) return std::string(WRITTEN_BY_PUBLISH);
  if (folder.empty() && (leaf == "version.dat" || leaf == "tempversion.dat" || leaf == "updatelist.dat"))
    return "the launcher's own file in the game folder";
  if (folder.empty() && leaf == "updatelist.sig") return "the release's signed statement";
  if (patch::is_skipped_local_name(name)) return "the launcher's own file, fetched by its self-update";
  if (leaf.ends_with(".sig") && patch::is_skipped_local_name(std::string_view(name).substr(0, name.size() - 4)))
    return "the signature of the launcher's own file, fetched by its self-update";
  return {};
}

void hash_into(Listed& file, int in, std::atomic<std::uint64_t>& bytes_done) {
  auto chunk = std::make_unique_for_overwrite<char[]>(CHUNK_SIZE);
  platform::Md5 md5;
  std::int64_t size = 0;
  for (;;) {
    const std::size_t n = read_at(in, chunk.get(), CHUNK_SIZE, static_cast<std::uint64_t>(size), file.name);
    md5.update(chunk.get(), n);
    if (size == 0 && n >= 2 && chunk[0] == 'P' && chunk[1] == 'K') file.zip_like = true;
    size += static_cast<std::int64_t>(n);
    bytes_done.fetch_add(n, std::memory_order_relaxed);
    if (n < CHUNK_SIZE) break;
  }
  // Size and digest come from the same read, so a row is never half old.
  file.size = size;
  file.md5 = md5.hex_digest();
}

std::string mib(std::uint64_t bytes) { return util::fixed(static_cast<double>(bytes) / 1048576.0, 1) + " MiB"; }

void draw_bar(std::size_t files_done, std::size_t files, std::uint64_t bytes_done, std::uint64_t bytes) {
  constexpr int WIDTH = 30;
  const double part =
      bytes == 0 ? (files == 0 ? 1.0 : double(files_done) / double(files)) : double(bytes_done) / double(bytes);
  const int filled = std::clamp(static_cast<int>(part * WIDTH), 0, WIDTH);
  std::string line = "\r[" + std::string(filled, '#') + std::string(WIDTH - filled, '.') + "] " +
                     util::fixed(part * 100.0, 0) + "%  " + std::to_string(files_done) + "/" + std::to_string(files) +
                     " files  " + mib(bytes_done) + " / " + mib(bytes) + "  ";
  std::cerr << line << std::flush;
}

// Runs `work` on every file on `jobs` threads, largest first so that no big
// file starts last; draws a bar on a terminal from the bytes `work` reports.
void for_each_file(std::vector<Listed>& files, unsigned jobs, std::uint64_t expected_bytes,
                   const std::function<void(Listed&, std::atomic<std::uint64_t>&)>& work) {
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });

  std::atomic<std::size_t> next{0}, files_done{0};
  std::atomic<std::uint64_t> bytes_done{0};
  auto worker = [&] {
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= order.size()) return;
      work(files[order[k]], bytes_done);
      files_done.fetch_add(1);
    }
  };
  const bool bar = platform::stderr_is_terminal();
  std::vector<std::thread> threads;
  const std::size_t count = std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(files.size(), 1));
  try {
    for (std::size_t k = 0; k < count; ++k) threads.emplace_back(worker);
  } catch (...) {
    if (threads.empty()) throw;  // the ones running take every file
  }
  if (bar) {
    while (files_done.load() < files.size()) {
      draw_bar(files_done.load(), files.size(), bytes_done.load(), expected_bytes);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // Joined: the workers use this frame's vectors.
  for (std::thread& t : threads) t.join();
  if (bar) {
    draw_bar(files.size(), files.size(), bytes_done.load(), std::max(expected_bytes, bytes_done.load()));
    std::cerr << "\n";
  }
}

std::function<void(std::string_view, const std::string&)> step_hook;

void step(std::string_view name, const std::string& file = {}) {
  if (step_hook) step_hook(name, file);
}

// RELEASE_DIR/<dir>.new, empty and held, for a tree that take_tree puts in
// place; <dir> itself must be a folder or missing.
Fd fresh_tree(int root, std::string_view dir) {
  const std::string live(dir), fresh = live + ".new", old = live + ".old";
  folder_exists(root, live, live);
  remove_folder(root, fresh, fresh);
  remove_folder(root, old, old);
  if (::mkdirat(root, fresh.c_str(), 0755) != 0)
    throw std::runtime_error("cannot make " + fresh + ": " + std::strerror(errno));
  return open_folder(root, fresh, false, fresh);
}

// Puts RELEASE_DIR/<dir>.new, still the folder held as `held`, in place of
// RELEASE_DIR/<dir> in one rename each, so the server never mixes files of
// two publishes.
void take_tree(int root, std::string_view dir, int held) {
  const std::string live(dir), fresh = live + ".new", old = live + ".old";
  require_held(root, fresh, held, fresh);
  if (folder_exists(root, live, live) && ::renameat(root, live.c_str(), root, old.c_str()) != 0)
    throw std::runtime_error("cannot rename " + live + ": " + std::strerror(errno));
  if (::renameat(root, fresh.c_str(), root, live.c_str()) != 0)
    throw std::runtime_error("cannot rename " + fresh + ": " + std::strerror(errno));
  remove_folder(root, old, old);
}

// What the last publish's gzip index says of each name: the digest the
// copy was made from, and whether there is a copy.
struct GzipMade {
  std::string md5;
  bool copy = false;
};

// Index lines: "<md5> gz <name>" or "<md5> plain <name>" (names hold no
// white space). A damaged line is ignored: that file is compressed again.
std::map<std::string, GzipMade> read_gzip_index(int root) {
  std::map<std::string, GzipMade> made;
  if (!folder_exists(root, std::string(GZIP_DIR), std::string(GZIP_DIR))) return made;
  std::string why;
  const Fd in = open_release_file(root, std::string(GZIP_DIR) + "/index", why);
  if (!in) return made;
  std::string text;
  char piece[65536];
  for (std::size_t n; (n = read_at(in.get(), piece, sizeof piece, text.size(), "index")) > 0;) {
    text.append(piece, n);
    if (n < sizeof piece) break;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto a = line.find(' '), b = line.find(' ', a == std::string::npos ? a : a + 1);
    if (a != 32 || b == std::string::npos) continue;
    const std::string kind = line.substr(a + 1, b - a - 1);
    if (kind != "gz" && kind != "plain") continue;
    made[line.substr(b + 1)] = {line.substr(0, a), kind == "gz"};
  }
  return made;
}

// Where one publish puts each file's wrapper, gzip copy, content-addressed
// links and chunk index: folders held from the release folder's descriptor.
struct Outputs {
  int root = -1;  // the release folder, opened once
  int wrapped = -1, gzip = -1, gzip_files = -1, by_md5 = -1, chunks = -1;
  std::uint64_t chunk_min_file = 0;
  std::map<std::string, GzipMade> gzip_before;
};

std::pair<std::string, std::string> folder_and_leaf(const std::string& name) {
  const auto cut = name.rfind('/');
  if (cut == std::string::npos) return {"", name};
  return {name.substr(0, cut), name.substr(cut + 1)};
}

// Gives the file open as `fd` the name <md5>/<kind>/<name> in the fresh
// BY_MD5_DIR: the server's pinned answers come from there, so a release
// switched under it cannot pin new bytes under an old digest.
void link_by_md5(const Outputs& out, int fd, const Listed& file, std::string_view kind) {
  const std::string rel = file.md5 + "/" + std::string(kind) + "/" + file.name;
  const std::string shown = std::string(BY_MD5_DIR) + ".new/" + rel;
  const auto [folder, leaf] = folder_and_leaf(rel);
  const Fd dir = open_folder(out.by_md5, folder, true, shown);
  link_file_at(fd, dir.get(), leaf, shown);
}

// Takes over the gzip copy the last publish made of the same content, once
// it is checked to decompress to this file's digest: a hard link to the
// very file opened (no link on the way is followed).
Fd keep_gzip_copy(const Outputs& out, const Listed& file, int dir, const std::string& leaf, const std::string& shown) {
  std::string why;
  Fd kept = open_release_file(out.root, std::string(GZIP_DIR) + "/files/" + file.name, why);
  if (!kept || gzip_content_md5(kept.get(), file.name) != file.md5) return {};
  link_file_at(kept.get(), dir, leaf, shown);
  return kept;
}

// Whether the index `name` in the chunks folder is one for this content as
// this tool writes it: then it is kept as it is (its address is cached for
// ever).
bool index_fits(int chunks, const std::string& name, const Listed& file) {
  const Fd in(::openat(chunks, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return false;
  std::string head(patch::CHUNK_INDEX_HEADER_MAX, '\0');
  head.resize(read_at(in.get(), head.data(), head.size(), 0, name));
  patch::ChunkIndexParser parser(nullptr);
  if (!parser.feed(head) || !parser.header_done()) return false;
  const patch::ChunkIndexHeader& h = parser.header();
  return h.size == static_cast<std::uint64_t>(file.size) && h.md5 == file.md5 && h.offset == file.index_offset;
}

// Writes the chunk index of the file open as `in` unless one for the same
// content is there: the file read again, cut and digested piece by piece.
// Two workers with files of one content may both write it: each through a
// temporary file of its own, renamed over the same bytes.
void make_chunk_index(Listed& file, int in, const Outputs& out) {
  // dl.php sends a file that begins with "PK" inside its wrapper, which
  // stores it as it is: its bytes start after the wrapper's header.
  file.index_offset = file.zip_like ? stored_zip_data_offset(util::path_text(util::to_path(file.name).filename())) : 0;
  if (index_fits(out.chunks, file.md5, file)) {
    file.index = Listed::Index::Kept;
    return;
  }
  std::vector<patch::ChunkRecord> records;
  patch::ChunkDigester digester([&](std::uint64_t, const patch::ChunkRecord& r) { records.push_back(r); });
  auto piece = std::make_unique_for_overwrite<char[]>(CHUNK_SIZE);
  std::uint64_t size = 0;
  for (std::size_t n = CHUNK_SIZE; n == CHUNK_SIZE; size += n) {
    n = read_at(in, piece.get(), CHUNK_SIZE, size, file.name);
    digester.feed(piece.get(), n);
  }
  digester.finish();
  if (size != static_cast<std::uint64_t>(file.size)) {
    file.error = "changed while publish read it";
    return;
  }
  patch::ChunkIndexHeader header;
  header.size = size;
  header.md5 = file.md5;
  header.offset = file.index_offset;
  write_file_at(out.chunks, file.md5, patch::chunk_index_text(header, records),
                std::string(CHUNKS_DIR) + "/" + file.md5);
  file.index = Listed::Index::Written;
}

// Hashes one file, then wraps it or makes its gzip copy, all from the one
// descriptor opened without following links; a file that changes meanwhile
// is an error.
void publish_file(Listed& file, const Outputs& out, std::atomic<std::uint64_t>& bytes_done) {
  const Fd in = open_release_file(out.root, file.name, file.error);
  if (!in) return;
  const FileStamp before = stamp_of(in.get());
  hash_into(file, in.get(), bytes_done);
  step("hashed", file.name);
  link_by_md5(out, in.get(), file, "files");
  const auto [folder, leaf] = folder_and_leaf(file.name);
  if (file.zip_like) {
    const std::string shown = std::string(WRAPPED_DIR) + ".new/" + file.name;
    const Fd dir = open_folder(out.wrapped, folder, true, shown);
    const Fd dest = create_file(dir.get(), leaf, shown);
    write_stored_zip(in.get(), file.name, leaf, dest.get(), shown);
    link_by_md5(out, dest.get(), file, "wrapped");
  } else if (file.size > 0) {
    const std::string shown = std::string(GZIP_DIR) + ".new/files/" + file.name;
    const Fd dir = open_folder(out.gzip_files, folder, true, shown);
    const auto was = out.gzip_before.find(file.name);
    const bool same = was != out.gzip_before.end() && was->second.md5 == file.md5;
    Fd copy;
    if (same && was->second.copy) copy = keep_gzip_copy(out, file, dir.get(), leaf, shown);
    if (copy) {
      file.gzip_size = static_cast<std::uint64_t>(stamp_of(copy.get()).size);
    } else if (!same || was->second.copy) {  // unchanged and known not to shrink: no copy
      copy = create_file(dir.get(), leaf, shown);
      file.gzip_size = write_gzip_copy(in.get(), file.name, copy.get(), shown, GZIP_MAX_RATIO);
      if (!file.gzip_size) ::unlinkat(dir.get(), leaf.c_str(), 0);
    }
    if (file.gzip_size) link_by_md5(out, copy.get(), file, "gzip");
  }
  if (static_cast<std::uint64_t>(file.size) >= out.chunk_min_file) make_chunk_index(file, in.get(), out);
  if (!(stamp_of(in.get()) == before)) file.error = "changed while publish read it";
}

// Runs publish_file on every file; the fresh trees stay beside the live
// ones until every file went well.
void publish_files(std::vector<Listed>& files, const Outputs& out, unsigned jobs, std::uint64_t expected_bytes) {
  for_each_file(files, jobs, expected_bytes, [&](Listed& file, std::atomic<std::uint64_t>& bytes_done) {
    try {
      publish_file(file, out, bytes_done);
    } catch (const std::exception& e) {
      file.error = e.what();
    }
  });
}

void write_gzip_index(const std::vector<Listed>& files, int fresh) {
  std::string index;
  for (const Listed& f : files)
    if (!f.zip_like && f.size > 0) index += f.md5 + (f.gzip_size ? " gz " : " plain ") + f.name + "\n";
  write_file_at(fresh, "index", index, std::string(GZIP_DIR) + ".new/index");
}

// Drops the indexes (and any temporary file a crash left) that no listed
// file uses any more. Contents shared by files whose bytes start at
// different offsets in dl.php's answers (archives named differently) get no
// index: one index cannot serve both.
void tidy_chunk_indexes(std::vector<Listed>& files, int chunks) {
  std::map<std::string, std::optional<std::uint64_t>> offsets;
  for (const Listed& f : files) {
    if (f.index == Listed::Index::None) continue;
    const auto [at, fresh] = offsets.emplace(f.md5, f.index_offset);
    if (!fresh && at->second != f.index_offset) at->second.reset();
  }
  for (Listed& f : files) {
    const auto at = offsets.find(f.md5);
    if (at != offsets.end() && !at->second) {
      std::cerr << "no chunk index: " << f.name << " (its content is listed under names of other lengths)\n";
      f.index = Listed::Index::None;
    }
  }
  for (const std::string& name : folder_names(chunks)) {
    const auto at = offsets.find(name);
    if (at == offsets.end() || !at->second) ::unlinkat(chunks, name.c_str(), 0);
  }
}

std::optional<std::string> relative_inside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  if (ec) return std::nullopt;
  const fs::path b = fs::weakly_canonical(outer, ec);
  if (ec) return std::nullopt;
  const fs::path rel = a.lexically_relative(b);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return rel == "." ? std::string() : util::generic_path_text(rel);
}

}  // namespace

void set_publish_step_hook(std::function<void(std::string_view step, const std::string& name)> hook) {
  step_hook = std::move(hook);
}

int run_publish(const std::vector<std::string>& args) {
  int status = 2;
  const auto options = parse_options(args, status);
  if (!options) return status;
  const Options& o = *options;

  std::error_code ec;
  if (!fs::is_directory(o.release, ec)) {
    std::cerr << "quelvar-patch publish: " << util::path_text(o.release) << " is not a folder\n";
    return 1;
  }
  const std::optional<std::string> out_inside = relative_inside(o.out, o.release);
  // Read before the work: a key that cannot be used stops the publish early.
  std::string private_pem;
  if (!o.statement.key_file.empty()) {
    try {
      private_pem = read_private_key(o.statement.key_file);
    } catch (const std::exception& e) {
      std::cerr << "quelvar-patch publish: " << e.what() << "\n";
      return 1;
    }
  }

  std::vector<Listed> files;
  std::vector<std::pair<std::string, std::string>> refused, skipped;
  std::uint64_t expected_bytes = 0;
  try {
    for (fs::recursive_directory_iterator it(o.release), end; it != end; ++it) {
      const fs::directory_entry& entry = *it;
      const std::string name = util::generic_path_text(entry.path().lexically_relative(o.release));
      if (it.depth() == 0 && (name.starts_with(WRAPPED_DIR) || name.starts_with(GZIP_DIR) ||
                              name.starts_with(BY_MD5_DIR) || name.starts_with(CHUNKS_DIR))) {
        it.disable_recursion_pending();  // our own, rebuilt below
        continue;
      }
      // A link could hand out a file from outside the release.
      if (entry.is_symlink()) {
        skipped.emplace_back(name, "a symbolic link, not followed");
        continue;
      }
      if (entry.is_directory()) continue;  // walked, not listed
      std::string why = not_listed_reason(name, out_inside);
      if (why.empty() && !entry.is_regular_file()) why = "not a regular file";
      if (!why.empty()) {
        skipped.emplace_back(name, why);
        continue;
      }
      if (std::string r = refusal(name); !r.empty()) {
        refused.emplace_back(name, r);
        continue;
      }
      Listed file;
      file.name = name;
      file.size = static_cast<std::int64_t>(entry.file_size());
      expected_bytes += static_cast<std::uint64_t>(file.size);
      files.push_back(std::move(file));
    }
  } catch (const fs::filesystem_error& e) {
    std::cerr << "quelvar-patch publish: cannot read " << util::path_text(e.path1()) << ": " << e.code().message()
              << "\n";
    return 1;
  }

  for (const auto& [name, why] : skipped)
    if (why != WRITTEN_BY_PUBLISH) std::cerr << "not listed: " << name << " (" << why << ")\n";
  std::vector<std::string> names;
  for (const Listed& f : files) names.push_back(f.name);
  const std::vector<AliasPair> aliases = find_aliases(std::move(names));
  if (!refused.empty()) {
    std::sort(refused.begin(), refused.end());
    std::cerr << "quelvar-patch publish: the update list cannot carry these " << refused.size()
              << " names; rename them (nothing was written):\n";
    for (const auto& [name, why] : refused) std::cerr << "  " << name << "  (" << why << ")\n";
  }
  if (!aliases.empty()) {
    std::cerr << "quelvar-patch publish: these " << aliases.size()
              << " pairs of files would clash in a player's game folder; rename one of each (nothing was "
                 "written):\n";
    for (const AliasPair& pair : aliases)
      std::cerr << "  " << pair.first << "  and  " << pair.second << "  (" << pair.why << ")\n";
  }
  if (!refused.empty() || !aliases.empty()) return 1;

  std::sort(files.begin(), files.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  Outputs out;
  Fd root, wrapped, gzip, gzip_files, by_md5, chunks;
  // On failure the live copies, wrappers and lists stay as the last publish
  // left them; only the fresh trees go.
  auto drop_fresh_trees = [&] {
    for (std::string_view dir : {WRAPPED_DIR, GZIP_DIR, BY_MD5_DIR}) {
      try {
        remove_folder(root.get(), std::string(dir) + ".new", std::string(dir) + ".new");
      } catch (const std::exception&) {
        // a link there is left alone, never followed
      }
    }
  };
  try {
    root = open_release_root(util::path_text(o.release));
    out.root = root.get();
    // A file changed in place since the last publish no longer has the
    // digest its pinned links name: they go before anything is read.
    remove_folder(root.get(), std::string(BY_MD5_DIR), std::string(BY_MD5_DIR));
    out.gzip_before = read_gzip_index(root.get());
    wrapped = fresh_tree(root.get(), WRAPPED_DIR);
    gzip = fresh_tree(root.get(), GZIP_DIR);
    by_md5 = fresh_tree(root.get(), BY_MD5_DIR);
    gzip_files = open_folder(gzip.get(), "files", true, std::string(GZIP_DIR) + ".new/files");
    // Indexes are written in place: each is named by its content.
    chunks = open_folder(root.get(), std::string(CHUNKS_DIR), true, std::string(CHUNKS_DIR));
    out.wrapped = wrapped.get();
    out.gzip = gzip.get();
    out.gzip_files = gzip_files.get();
    out.by_md5 = by_md5.get();
    out.chunks = chunks.get();
    out.chunk_min_file = o.chunk_min_file;
  } catch (const std::exception& e) {
    std::cerr << "quelvar-patch publish: " << e.what() << "\n";
    if (root) drop_fresh_trees();
    return 1;
  }
  step("folders");
  publish_files(files, out, o.jobs, expected_bytes);

  bool failed = false;
  std::uint64_t total_bytes = 0;
  std::string list = "[FILES]\r\n";
  for (const Listed& f : files) {
    if (!f.error.empty()) {
      std::cerr << "quelvar-patch publish: cannot publish " << f.name << ": " << f.error << "\n";
      failed = true;
      continue;
    }
    std::string listed = std::string(STRIP_PREFIX) + f.name;
    std::replace(listed.begin(), listed.end(), '/', '\\');
    list += listed + " " + std::to_string(f.size) + " " + f.md5 + "\r\n";
    total_bytes += static_cast<std::uint64_t>(f.size);
  }
  if (failed) {
    drop_fresh_trees();
    std::cerr << "quelvar-patch publish: nothing was written\n";
    return 1;
  }

  try {
    write_gzip_index(files, out.gzip);
    // Each fresh tree and the chunks folder must still be the folder written
    // into: one swapped for a link meanwhile stops the publish.
    require_held(root.get(), std::string(CHUNKS_DIR), out.chunks, std::string(CHUNKS_DIR));
    for (const auto& [dir, held] :
         {std::pair{WRAPPED_DIR, out.wrapped}, {GZIP_DIR, out.gzip}, {BY_MD5_DIR, out.by_md5}})
      require_held(root.get(), std::string(dir) + ".new", held, std::string(dir) + ".new");
    for (const auto& [dir, held] :
         {std::pair{WRAPPED_DIR, out.wrapped}, {GZIP_DIR, out.gzip}, {BY_MD5_DIR, out.by_md5}})
      take_tree(root.get(), dir, held);
    tidy_chunk_indexes(files, out.chunks);
    fs::create_directories(o.out);
    platform::write_file_atomic(util::path_text(o.out / util::to_path(REMOTE_UPDATE_LIST)), list);
    platform::write_file_atomic(util::path_text(o.out / util::to_path(REMOTE_VERSION)), o.version + "\r\n");
    if (!private_pem.empty()) {
      const patch::SignedStatement made = write_release_statement(o.out, private_pem, o.times);
      std::cout << release_key_line(private_pem) << "\n"
                << "signed: published " << patch::utc_text(made.statement.published) << ", expires "
                << patch::utc_text(made.statement.expires) << "\n";
    } else if (fs::exists(o.out / util::to_path(REMOTE_RELEASE_STATEMENT), ec)) {
      std::cerr << "warning: " << util::path_text(o.out / util::to_path(REMOTE_RELEASE_STATEMENT))
                << " signs the previous release: launchers with a release key refuse this one until\n"
                   "'quelvar-patch sign-release' signs it\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "quelvar-patch publish: " << e.what() << "\n";
    drop_fresh_trees();
    return 1;
  }
  std::uint64_t plain_bytes = 0, gzip_bytes = 0;
  std::size_t copies = 0;
  for (const Listed& f : files) {
    if (!f.gzip_size) continue;
    ++copies;
    plain_bytes += static_cast<std::uint64_t>(f.size);
    gzip_bytes += *f.gzip_size;
  }
  std::size_t written = 0, kept = 0;
  for (const Listed& f : files) {
    written += f.index == Listed::Index::Written;
    kept += f.index == Listed::Index::Kept;
  }
  std::cout << "chunk indexes: " << written + kept << " files (" << written << " written, " << kept << " kept)\n";
  std::cout << "gzip copies: " << copies << " files (" << mib(plain_bytes) << " as " << mib(gzip_bytes) << ")\n";
  std::cout << "published " << files.size() << " files (" << mib(total_bytes) << ") as version " << o.version << ": "
            << util::path_text(o.out / util::to_path(REMOTE_UPDATE_LIST)) << ", "
            << util::path_text(o.out / util::to_path(REMOTE_VERSION)) << "\n";
  return 0;
}

}  // namespace quelvar::tools
