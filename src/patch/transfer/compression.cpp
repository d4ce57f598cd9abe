// gzip and ZIP reading on zlib, the same on every platform. The ZIP reader
// knows only what a patch answer needs: the first member of the central
// directory, stored or deflated, read where the archive lies.
#include "patch/transfer/compression.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace quelvar::patch {

struct GzipStream::Impl {
  z_stream z{};
  bool ok = false;
  bool at_end = false;  // a member has just ended
  bool refused = false;
  char buffer[1 << 16];
};

GzipStream::GzipStream() : impl_(std::make_unique<Impl>()) {
  impl_->ok = inflateInit2(&impl_->z, 16 + MAX_WBITS) == Z_OK;
}

GzipStream::~GzipStream() { inflateEnd(&impl_->z); }

bool GzipStream::feed(std::string_view data, const ByteSink& out) {
  Impl& s = *impl_;
  z_stream& z = s.z;
  while (s.ok && !data.empty()) {
    const std::size_t piece = std::min<std::size_t>(data.size(), 1u << 30);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(piece);
    data.remove_prefix(piece);
    for (;;) {
      if (s.at_end) {
        if (z.avail_in == 0) break;
        // Another member follows.
        if (inflateReset(&z) != Z_OK) return s.ok = false;
        s.at_end = false;
      }
      z.next_out = reinterpret_cast<Bytef*>(s.buffer);
      z.avail_out = sizeof s.buffer;
      const int rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t produced = sizeof s.buffer - z.avail_out;
      if (produced != 0 && !out(std::string_view(s.buffer, produced))) {
        s.refused = true;
        return s.ok = false;
      }
      if (rc == Z_STREAM_END) {
        s.at_end = true;
        continue;
      }
      if (rc == Z_BUF_ERROR) break;  // waits for more input
      if (rc != Z_OK) return s.ok = false;
      if (z.avail_in == 0 && z.avail_out != 0) break;
    }
  }
  return s.ok;
}

bool GzipStream::complete() const { return impl_->ok && impl_->at_end; }

bool GzipStream::refused() const { return impl_->refused; }

GunzipResult gunzip(std::string_view data, std::string& out, std::uint64_t limit) {
  out.clear();
  // No shortcut for data shorter than a whole member: its start may already
  // inflate past the limit, and the streaming decoder says OverLimit then.
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return GunzipResult::NotGzip;
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  // Start with room for a typical ratio; grow as needed.
  std::size_t capacity = data.size() * 3 + 1024;
  if (limit != 0 && capacity > limit + 1) capacity = static_cast<std::size_t>(limit + 1);
  out.resize(capacity);
  std::size_t produced = 0;
  for (;;) {
    if (produced == out.size()) {
      if (limit != 0 && produced > limit) return out.clear(), GunzipResult::OverLimit;
      std::size_t grow = out.size() * 2;
      if (limit != 0 && grow > limit + 1) grow = static_cast<std::size_t>(limit + 1);
      out.resize(grow);
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, 1u << 30));
    uInt before = z.avail_out;
    int rc = inflate(&z, Z_NO_FLUSH);
    produced += before - z.avail_out;
    if (limit != 0 && produced > limit) return out.clear(), GunzipResult::OverLimit;
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) break;
      // Another member follows.
      if (inflateReset(&z) != Z_OK) return out.clear(), GunzipResult::NotGzip;
      continue;
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0) return out.clear(), GunzipResult::NotGzip;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return out.clear(), GunzipResult::NotGzip;
  }
  out.resize(produced);
  return GunzipResult::Ok;
}

namespace {

constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t END64_SIGNATURE = 0x06064b50;
constexpr std::uint32_t LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::size_t LOCAL_LENGTH = 30;
constexpr std::size_t CENTRAL_LENGTH = 46;
constexpr std::size_t END_LENGTH = 22;
constexpr std::size_t END64_LENGTH = 56;
constexpr std::size_t LOCATOR_LENGTH = 20;
constexpr std::size_t MAX_COMMENT = 65535;
constexpr std::uint32_t ESCAPE32 = 0xffffffff;
constexpr std::uint16_t ENCRYPTED = 1;
constexpr std::uint16_t STORED = 0;
constexpr std::uint16_t DEFLATED = 8;
constexpr std::size_t PIECE = 1 << 16;

std::uint64_t le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A damaged archive: the body is used as it came.
struct NotZip {
  const char* why;
};
// A readable archive whose member cannot be extracted: the attempt fails.
struct Unreadable {
  std::string why;
};

// Reads through a window of PIECE bytes, so that walking a central
// directory of small records costs few calls of `read`.
class Source {
 public:
  Source(std::uint64_t size, const ReadAt& read) : size_(size), read_(read) {}

  std::uint64_t size() const { return size_; }

  // Exactly `n` bytes at `offset`, or false when the archive is shorter.
  bool get(std::uint64_t offset, unsigned char* out, std::size_t n) {
    if (offset > size_ || n > size_ - offset) return false;
    while (n > 0) {
      if (offset < start_ || offset >= start_ + window_.size()) fill(offset);
      const std::size_t from = static_cast<std::size_t>(offset - start_);
      const std::size_t take = std::min(n, window_.size() - from);
      std::memcpy(out, window_.data() + from, take);
      out += take;
      offset += take;
      n -= take;
    }
    return true;
  }

  // Pieces straight from the archive, for member data; fewer bytes only at
  // its end, none there is a damaged member.
  std::size_t read(std::uint64_t offset, char* buffer, std::size_t n) {
    const std::size_t got = offset < size_ ? read_(offset, buffer, std::min<std::uint64_t>(n, size_ - offset)) : 0;
    if (got == 0) throw Unreadable{"miembro incompleto"};
    return got;
  }

 private:
  void fill(std::uint64_t offset) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, size_ - offset));
    window_.resize(n);
    if (read_(offset, reinterpret_cast<char*>(window_.data()), n) != n) throw Unreadable{"lectura incompleta"};
    start_ = offset;
  }

  std::uint64_t size_;
  const ReadAt& read_;
  std::uint64_t start_ = 0;
  std::vector<unsigned char> window_;
};

struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

struct Member {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t packed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
};

// The directory an end record at `at` describes, when it is whole and lies
// before the record; ZIP64 values replace the escaped ones.
std::optional<Directory> directory_of(Source& src, std::uint64_t at) {
  unsigned char end[END_LENGTH];
  if (!src.get(at, end, sizeof end)) return std::nullopt;
  // A comment running past the end of the data is no end record.
  if (le(end + 20, 2) > src.size() - at - END_LENGTH) return std::nullopt;
  // One disk only.
  if (le(end + 4, 2) != 0 || le(end + 6, 2) != 0 || le(end + 8, 2) != le(end + 10, 2)) return std::nullopt;
  Directory d{le(end + 10, 2), le(end + 12, 4), le(end + 16, 4)};
  std::uint64_t limit = at;
  unsigned char locator[LOCATOR_LENGTH];
  if (at >= LOCATOR_LENGTH && src.get(at - LOCATOR_LENGTH, locator, sizeof locator) &&
      le(locator, 4) == LOCATOR_SIGNATURE) {
    const std::uint64_t end64_at = le(locator + 8, 8);
    unsigned char end64[END64_LENGTH];
    if (le(locator + 4, 4) != 0 || le(locator + 16, 4) > 1 || end64_at > at - LOCATOR_LENGTH ||
        !src.get(end64_at, end64, sizeof end64) || le(end64, 4) != END64_SIGNATURE)
      return std::nullopt;
    if (le(end64 + 16, 4) != 0 || le(end64 + 20, 4) != 0 || le(end64 + 24, 8) != le(end64 + 32, 8)) return std::nullopt;
    d = {le(end64 + 32, 8), le(end64 + 40, 8), le(end64 + 48, 8)};
    limit = end64_at;
  } else if (d.size == ESCAPE32 || d.offset == ESCAPE32 || d.entries == 0xffff) {
    return std::nullopt;
  }
  if (d.offset > limit || d.size > limit - d.offset) return std::nullopt;
  // Every record is at least CENTRAL_LENGTH bytes.
  if (d.entries > d.size / CENTRAL_LENGTH) return std::nullopt;
  return d;
}

// The ZIP64 values of a central record: only the escaped fields are there,
// in this order.
bool read_zip64(const std::vector<unsigned char>& extra, std::uint64_t& size, std::uint64_t& packed,
                std::uint64_t& offset) {
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::size_t id = le(&extra[at], 2), length = le(&extra[at + 2], 2);
    if (at + 4 + length > extra.size()) return false;
    if (id == 1) {
      std::size_t field = at + 4;
      for (std::uint64_t* value : {&size, &packed, &offset}) {
        if (*value != ESCAPE32) continue;
        if (field + 8 > at + 4 + length) return false;
        *value = le(&extra[field], 8);
        field += 8;
      }
      return true;
    }
    at += 4 + length;
  }
  return size != ESCAPE32 && packed != ESCAPE32 && offset != ESCAPE32;
}

// Walks the whole central directory, which must hold exactly its records,
// and returns the first of them.
std::optional<Member> first_member_of(Source& src, const Directory& d) {
  std::optional<Member> first;
  std::uint64_t at = d.offset;
  const std::uint64_t end = d.offset + d.size;
  for (std::uint64_t i = 0; i < d.entries; ++i) {
    unsigned char record[CENTRAL_LENGTH];
    if (end - at < CENTRAL_LENGTH || !src.get(at, record, sizeof record) || le(record, 4) != CENTRAL_SIGNATURE)
      return std::nullopt;
    const std::uint64_t length = CENTRAL_LENGTH + le(record + 28, 2) + le(record + 30, 2) + le(record + 32, 2);
    if (end - at < length) return std::nullopt;
    if (i == 0) {
      Member m;
      m.name.resize(le(record + 28, 2));
      std::vector<unsigned char> extra(le(record + 30, 2));
      if (!src.get(at + CENTRAL_LENGTH, reinterpret_cast<unsigned char*>(m.name.data()), m.name.size()) ||
          !src.get(at + CENTRAL_LENGTH + m.name.size(), extra.data(), extra.size()))
        return std::nullopt;
      m.flags = static_cast<std::uint16_t>(le(record + 8, 2));
      m.method = static_cast<std::uint16_t>(le(record + 10, 2));
      m.crc = static_cast<std::uint32_t>(le(record + 16, 4));
      m.size = le(record + 24, 4);
      m.packed_size = le(record + 20, 4);
      m.local_offset = le(record + 42, 4);
      if (!read_zip64(extra, m.size, m.packed_size, m.local_offset)) return std::nullopt;
      first = std::move(m);
    }
    at += length;
  }
  if (at != end) return std::nullopt;
  if (!first) first.emplace();
  return first;
}

// The end record nearest the end whose central directory is whole; a
// comment or stray bytes may follow it.
std::optional<Member> find_first_member(Source& src, bool& no_members) {
  const std::uint64_t size = src.size();
  if (size < END_LENGTH) return std::nullopt;
  const std::uint64_t lowest = size > END_LENGTH + MAX_COMMENT ? size - END_LENGTH - MAX_COMMENT : 0;
  const std::size_t tail_length = static_cast<std::size_t>(size - lowest);
  std::vector<unsigned char> tail(tail_length);
  if (!src.get(lowest, tail.data(), tail_length)) return std::nullopt;
  for (std::size_t i = tail_length - END_LENGTH + 1; i-- > 0;) {
    if (le(&tail[i], 4) != END_SIGNATURE) continue;
    const auto directory = directory_of(src, lowest + i);
    if (!directory) continue;
    auto member = first_member_of(src, *directory);
    if (!member) continue;
    no_members = directory->entries == 0;
    return member;
  }
  return std::nullopt;
}

// Where the member's data begins: after its local header, which must be
// whole and carry the central directory's name.
std::uint64_t data_offset(Source& src, const Member& m) {
  unsigned char header[LOCAL_LENGTH];
  if (!src.get(m.local_offset, header, sizeof header) || le(header, 4) != LOCAL_SIGNATURE)
    throw NotZip{"cabecera local dañada"};
  std::string name(le(header + 26, 2), '\0');
  if (!src.get(m.local_offset + LOCAL_LENGTH, reinterpret_cast<unsigned char*>(name.data()), name.size()) ||
      name != m.name)
    throw NotZip{"cabecera local dañada"};
  return m.local_offset + LOCAL_LENGTH + name.size() + le(header + 28, 2);
}

// Hands the member's bytes to `out`; false when they are not what the
// central directory says (CRC-32, or the size of a stored member). Data
// past the end of the archive is a damaged member.
bool extract(Source& src, const Member& m, std::uint64_t offset, const ByteSink& out) {
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  std::uint64_t total = 0;
  auto give = [&](const char* bytes, std::size_t n) {
    if (n == 0) return;
    total += n;
    crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(n)));
    if (!out(std::string_view(bytes, n))) throw Unreadable{"escritura interrumpida"};
  };
  std::vector<char> in(PIECE);
  if (m.method == STORED) {
    for (std::uint64_t left = m.packed_size; left > 0;) {
      const std::size_t n =
          src.read(offset, in.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size())));
      give(in.data(), n);
      offset += n;
      left -= n;
    }
    return crc == m.crc && total == m.size;
  }
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw Unreadable{"sin memoria"};
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  std::vector<char> produced(PIECE);
  std::uint64_t left = m.packed_size;
  for (int rc = Z_OK; rc != Z_STREAM_END;) {
    if (z.avail_in == 0) {
      // A stream cut short by the stored size ends there; the CRC-32 judges it.
      if (left == 0) break;
      const std::size_t n =
          src.read(offset, in.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size())));
      offset += n;
      left -= n;
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = reinterpret_cast<Bytef*>(produced.data());
    z.avail_out = static_cast<uInt>(produced.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && z.avail_in == 0))
      throw Unreadable{"datos comprimidos dañados"};
    give(produced.data(), produced.size() - z.avail_out);
  }
  return crc == m.crc;
}

}  // namespace

ZipResult unzip_first_member(std::uint64_t size, const ReadAt& read, const ByteSink& out, std::string& error) {
  try {
    Source src(size, read);
    bool no_members = false;
    const auto member = find_first_member(src, no_members);
    if (!member) throw NotZip{"no es un archivo ZIP"};
    if (no_members) return ZipResult::NoMembers;
    const std::uint64_t offset = data_offset(src, *member);
    if (member->flags & ENCRYPTED) throw Unreadable{"miembro cifrado"};
    // Stored and deflate only: the other methods (bzip2, xz, zstd) inflate
    // far more per input byte and no server of ours uses them.
    if (member->method != STORED && member->method != DEFLATED) throw Unreadable{"método de compresión no soportado"};
    // No data to inflate: an empty member is whole only when its headers
    // claim nothing either.
    if (member->packed_size == 0) {
      if (member->crc != 0 || member->size != 0) throw NotZip{"CRC-32 o tamaño distinto"};
      return ZipResult::Extracted;
    }
    if (!extract(src, *member, offset, out)) throw NotZip{"CRC-32 o tamaño distinto"};
    return ZipResult::Extracted;
  } catch (const NotZip& e) {
    error = e.why;
    return ZipResult::NotAnArchive;
  } catch (const Unreadable& e) {
    error = e.why;
    return ZipResult::Failed;
  } catch (const std::exception& e) {
    // `read` could not read the archive, or memory ran out.
    error = e.what();
    return ZipResult::Failed;
  }
}
ZipResult unzip_first_member(std::string_view archive, std::string& out, std::string& error, std::uint64_t limit) {
  out.clear();
  const ReadAt read = [&](std::uint64_t offset, char* buffer, std::size_t n) {
    if (offset >= archive.size()) return std::size_t{0};
    n = std::min<std::size_t>(n, archive.size() - offset);
    std::memcpy(buffer, archive.data() + offset, n);
    return n;
  };
  bool over = false;
  const ByteSink sink = [&](std::string_view bytes) {
    if (limit != 0 && out.size() + bytes.size() > limit) return !(over = true);
    out.append(bytes);
    return true;
  };
  const ZipResult result = unzip_first_member(archive.size(), read, sink, error);
  if (over) error = "miembro mayor de lo esperado";
  if (result != ZipResult::Extracted) out.clear();
  return result;
}

}  // namespace quelvar::patch
