// The chunker's speed, and a simulation of the edits a release makes to a
// big archive: for each set of chunker parameters, the bytes of the new
// version's chunks that the old version lacks.
//   chunker_bench [MIB]   (default 128: the buffer simulated and timed)
// With --file, what a launcher pays before a delta: one file read, cut and
// each chunk digested, as it streams from the disk or the page cache.
//   chunker_bench --file PATH
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "patch/delta/chunk_index.h"
#include "patch/delta/chunker.h"
#include "platform/crypto/digest.h"

using namespace quelvar::patch;

namespace {

std::string random_bytes(std::size_t size, std::mt19937_64& rng) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

std::vector<ChunkRecord> records_of(const std::string& data, const ChunkerParams& params) {
  std::vector<ChunkRecord> out;
  ChunkDigester digester([&](std::uint64_t, const ChunkRecord& r) { out.push_back(r); }, params);
  digester.feed(data.data(), data.size());
  digester.finish();
  return out;
}

// Processor time of this thread: the figures hold on a machine that other
// work shares.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Prints "<seconds> s wall, <bytes> bytes, <chunks> chunks, ..." on one line.
int digest_file(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::perror(path);
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const double processor_start = thread_seconds();
  std::uint64_t bytes = 0, chunks = 0;
  ChunkDigester digester([&](std::uint64_t, const ChunkRecord&) { ++chunks; });
  std::vector<char> buffer(1 << 20);
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) {
    digester.feed(buffer.data(), n);
    bytes += n;
  }
  digester.finish();
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    std::fprintf(stderr, "%s: read error\n", path);
    return 1;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f s wall, %llu bytes, %llu chunks, %.0f MiB/s, %.3f s processor\n", wall,
              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(chunks),
              double(bytes) / 1048576.0 / wall, thread_seconds() - processor_start);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--file") == 0) return digest_file(argv[2]);
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 128;
  const std::size_t size = mib << 20;
  std::mt19937_64 rng(20);
  const std::string v1 = random_bytes(size, rng);

  {  // Speed: the cuts alone, the cuts with digests, and MD5 for scale.
    Chunker chunker;
    double start = thread_seconds();
    std::size_t chunks = 0;
    auto p = reinterpret_cast<const unsigned char*>(v1.data());
    for (std::size_t left = v1.size(); left > 0;) {
      const std::size_t n = chunker.scan(p, std::min<std::size_t>(left, 1 << 20));
      p += n;
      left -= n;
      chunks += chunker.cut();
    }
    chunks += chunker.finish() > 0;
    const double cut = (thread_seconds() - start);
    start = thread_seconds();
    const auto records = records_of(v1, CHUNKER_PARAMS);
    const double digested = (thread_seconds() - start);
    start = thread_seconds();
    quelvar::platform::Md5 md5;
    md5.update(v1);
    md5.hex_digest();
    const double md5_time = (thread_seconds() - start);
    std::printf(
        "speed on %zu MiB (processor time of one thread): cuts %.0f MiB/s (%zu chunks, mean %.1f KiB); cuts+SHA-256 "
        "%.0f MiB/s; MD5 %.0f MiB/s\n",
        mib, mib / cut, chunks, double(size) / double(chunks) / 1024.0, mib / digested, mib / md5_time);
    std::printf("index of 1 GiB: about %.0f KiB\n",
                (1024.0 * 1024 * 1024 / (double(size) / double(records.size()))) * CHUNK_RECORD_SIZE / 1024.0);
  }

  struct Edit {
    const char* name;
    std::string (*apply)(const std::string&, std::mt19937_64&);
    std::size_t regions;
  };
  // The edits are sized as on a 1 GiB archive, whatever the buffer size,
  // so that the cost per edited region is what it would be there.
  const std::vector<Edit> edits = {
      {"(a) 10 x 64 KiB overwritten",
       [](const std::string& v, std::mt19937_64& r) {
         std::string out = v;
         for (int k = 0; k < 10; ++k) {
           const std::size_t at = (k * 2 + 1) * (v.size() / 20);
           const std::string fresh = random_bytes(64 << 10, r);
           out.replace(at, fresh.size(), fresh);
         }
         return out;
       },
       10},
      {"(b) 1 MiB inserted",
       [](const std::string& v, std::mt19937_64& r) {
         std::string out = v;
         out.insert(v.size() / 2, random_bytes(1 << 20, r));
         return out;
       },
       1},
      {"(c) 100 x 107 KiB changed",
       [](const std::string& v, std::mt19937_64& r) {
         std::string out = v;
         const std::size_t each = (std::size_t{1} << 30) / 100 / 100;
         for (int k = 0; k < 100; ++k) {
           const std::size_t at = k * (v.size() / 100) + 4096;
           const std::string fresh = random_bytes(each, r);
           out.replace(at, fresh.size(), fresh);
         }
         return out;
       },
       100},
  };
  // The chosen parameters first, then the others tried.
  const std::vector<ChunkerParams> sets = {
      CHUNKER_PARAMS,
      {8 << 10, 24 << 10, 128 << 10, 16, 14},
      {8 << 10, 28 << 10, 128 << 10, 16, 14},
      {8 << 10, 32 << 10, 128 << 10, 15, 13},
      {8 << 10, 32 << 10, 128 << 10, 16, 13},
      {8 << 10, 24 << 10, 128 << 10, 15, 14},
      {4 << 10, 24 << 10, 128 << 10, 16, 14},
      {8 << 10, 32 << 10, 128 << 10, 17, 13},
      {16 << 10, 64 << 10, 256 << 10, 18, 14},
  };

  std::vector<std::string> versions;
  std::vector<std::size_t> edited;
  for (const Edit& e : edits) versions.push_back(e.apply(v1, rng));
  const std::size_t edit_bytes[] = {10 * (64 << 10), 1 << 20, 100 * ((std::size_t{1} << 30) / 10000)};
  for (const ChunkerParams& p : sets) {
    const auto old_records = records_of(v1, p);
    std::set<std::array<unsigned char, 16>> have;
    for (const auto& r : old_records) have.insert(r.digest);
    double sq = 0, mean = double(size) / double(old_records.size());
    for (const auto& r : old_records) sq += (r.length - mean) * (r.length - mean);
    std::printf("min %u normal %u max %u bits %u/%u: mean %.1f KiB, deviation %.1f KiB\n", p.min, p.normal, p.max,
                p.small_bits, p.large_bits, mean / 1024, std::sqrt(sq / double(old_records.size())) / 1024);
    for (std::size_t k = 0; k < edits.size(); ++k) {
      std::uint64_t fresh = 0;
      for (const auto& r : records_of(versions[k], p))
        if (!have.count(r.digest)) fresh += r.length;
      const double extra = double(fresh) - double(edit_bytes[k]);
      std::printf("  %-28s new %8.0f KiB = edit x %.2f; extra per region %.2f mean chunks\n", edits[k].name,
                  fresh / 1024.0, double(fresh) / double(edit_bytes[k]), extra / double(edits[k].regions) / mean);
    }
  }
}
