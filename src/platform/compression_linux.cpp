#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/compression.h"

namespace quelvar::platform {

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
  if (data.size() < 18) return GunzipResult::NotGzip;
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

// A libzip source over a ReadAt: the archive is read where it lies (a
// scratch file), never copied into memory.
struct ReaderSource {
  std::uint64_t size;
  const ReadAt* read;
  std::uint64_t position = 0;
  zip_error_t error;
};

zip_int64_t reader_callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* s = static_cast<ReaderSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      s->position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t n = std::min<std::uint64_t>(length, s->size - std::min(s->position, s->size));
      try {
        const std::size_t got = (*s->read)(s->position, static_cast<char*>(data), static_cast<std::size_t>(n));
        s->position += got;
        return static_cast<zip_int64_t>(got);
      } catch (...) {
        zip_error_set(&s->error, ZIP_ER_READ, EIO);
        return -1;
      }
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = s->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof *st;
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, length);
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t to = zip_source_seek_compute_offset(s->position, s->size, data, length, &s->error);
      if (to < 0) return -1;
      s->position = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(s->position);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::uint64_t le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool read_exact(const ReadAt& read, std::uint64_t size, std::uint64_t offset, unsigned char* buffer,
                std::size_t n) {
  return offset <= size && n <= size - offset && read(offset, reinterpret_cast<char*>(buffer), n) == n;
}

// Through the end record at `end_record`: the local header offset of the
// first central directory record, when that record is named `name`.
bool first_record_of(const ReadAt& read, std::uint64_t size, std::uint64_t end_record, std::string_view name,
                     std::uint64_t& local_offset) {
  unsigned char end[22];
  if (!read_exact(read, size, end_record, end, sizeof end)) return false;
  std::uint64_t directory = le(end + 16, 4);
  if (directory == 0xffffffff || le(end + 10, 2) == 0xffff) {
    unsigned char locator[20], end64[56];
    if (end_record >= 20 && read_exact(read, size, end_record - 20, locator, sizeof locator) &&
        le(locator, 4) == 0x07064b50 && read_exact(read, size, le(locator + 8, 8), end64, sizeof end64) &&
        le(end64, 4) == 0x06064b50)
      directory = le(end64 + 48, 8);
    else if (directory == 0xffffffff)
      return false;
  }
  unsigned char record[46];
  if (!read_exact(read, size, directory, record, sizeof record) || le(record, 4) != 0x02014b50) return false;
  const std::size_t name_length = le(record + 28, 2), extra_length = le(record + 30, 2);
  std::vector<unsigned char> rest(name_length + extra_length);
  if (!read_exact(read, size, directory + 46, rest.data(), rest.size())) return false;
  if (std::string_view(reinterpret_cast<const char*>(rest.data()), name_length) != name) return false;
  local_offset = le(record + 42, 4);
  if (local_offset != 0xffffffff) return true;
  // ZIP64: the offset follows whichever sizes are also in the extra field.
  std::size_t skip = (le(record + 24, 4) == 0xffffffff ? 8 : 0) + (le(record + 20, 4) == 0xffffffff ? 8 : 0);
  for (std::size_t at = name_length; at + 4 <= rest.size();) {
    const std::size_t id = le(&rest[at], 2), length = le(&rest[at + 2], 2);
    if (at + 4 + length > rest.size()) break;
    if (id == 1 && skip + 8 <= length) {
      local_offset = le(&rest[at + 4 + skip], 8);
      return true;
    }
    at += 4 + length;
  }
  return false;
}

// The first member's local header is where the central directory says, is
// whole and carries the same name. libzip checks this only together with
// every other member and with the archive's end, which must not matter here.
bool first_local_header_matches(const ReadAt& read, std::uint64_t size, std::string_view name) {
  constexpr std::size_t MAX_TAIL = 22 + 65535;  // end record with the longest comment
  const std::size_t tail_length = static_cast<std::size_t>(std::min<std::uint64_t>(size, MAX_TAIL + 4096));
  std::vector<unsigned char> tail(tail_length);
  if (read(size - tail_length, reinterpret_cast<char*>(tail.data()), tail_length) != tail_length) return false;
  // The end record nearest the end that leads to this archive's first member.
  for (std::size_t i = tail_length < 22 ? 0 : tail_length - 22 + 1; i-- > 0;) {
    if (le(&tail[i], 4) != 0x06054b50) continue;
    std::uint64_t local = 0;
    if (!first_record_of(read, size, size - tail_length + i, name, local)) continue;
    unsigned char header[30];
    if (!read_exact(read, size, local, header, sizeof header) || le(header, 4) != 0x04034b50) return false;
    const std::size_t name_length = le(header + 26, 2);
    std::string local_name(name_length, '\0');
    if (!read_exact(read, size, local + 30, reinterpret_cast<unsigned char*>(local_name.data()), name_length))
      return false;
    return local_name == name;
  }
  return false;
}

}  // namespace

ZipResult unzip_first_member(std::uint64_t size, const ReadAt& read, const ByteSink& out, std::string& error) {
  ReaderSource state{size, &read, 0, {}};
  zip_error_init(&state.error);
  std::unique_ptr<zip_error_t, void (*)(zip_error_t*)> state_error(&state.error, zip_error_fini);
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* source = zip_source_function_create(reader_callback, &state, &zerr);
  if (source == nullptr) {
    error = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return ZipResult::Failed;
  }
  // No consistency check: it would also refuse stray bytes after the end
  // record and damage in members after the first.
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &zerr);
  if (za == nullptr) {
    const int code = zip_error_code_zip(&zerr);
    error = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    zip_source_free(source);
    return code == ZIP_ER_MEMORY || code == ZIP_ER_READ || code == ZIP_ER_SEEK ? ZipResult::Failed
                                                                                : ZipResult::NotAnArchive;
  }
  zip_error_fini(&zerr);
  std::unique_ptr<zip_t, void (*)(zip_t*)> archive_guard(za, zip_discard);
  if (zip_get_num_entries(za, 0) <= 0) return ZipResult::NoMembers;

  const char* name = zip_get_name(za, 0, ZIP_FL_ENC_RAW);
  try {
    if (name == nullptr || !first_local_header_matches(read, size, name)) {
      error = "cabecera local dañada";
      return ZipResult::NotAnArchive;
    }
  } catch (const std::exception& e) {
    error = e.what();
    return ZipResult::Failed;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, 0, 0, &st) != 0) {
    error = zip_strerror(za);
    return ZipResult::NotAnArchive;
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    error = "miembro cifrado";
    return ZipResult::Failed;
  }
  // Stored and deflate only: the other methods libzip knows (bzip2, xz,
  // zstd) inflate far more per input byte and no server of ours uses them.
  if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
    error = "método de compresión no soportado";
    return ZipResult::Failed;
  }
  zip_file_t* file = zip_fopen_index(za, 0, 0);
  if (file == nullptr) {
    const int code = zip_error_code_zip(zip_get_error(za));
    error = zip_strerror(za);
    return code == ZIP_ER_INCONS || code == ZIP_ER_NOZIP ? ZipResult::NotAnArchive : ZipResult::Failed;
  }
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file_guard(file, zip_fclose);
  char buffer[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      const int code = zip_error_code_zip(zip_file_get_error(file));
      error = zip_file_strerror(file);
      return code == ZIP_ER_CRC || code == ZIP_ER_INCONS ? ZipResult::NotAnArchive : ZipResult::Failed;
    }
    if (n == 0) break;
    if (!out(std::string_view(buffer, static_cast<std::size_t>(n)))) {
      error = "escritura interrumpida";
      return ZipResult::Failed;
    }
  }
  return ZipResult::Extracted;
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

}  // namespace quelvar::platform
