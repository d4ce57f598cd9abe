#include <zip.h>
#include <zlib.h>

#include <memory>

#include "platform/compression.h"

namespace quelvar::platform {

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

ZipResult unzip_first_member(std::string_view archive, std::string& out, std::string& error,
                             std::uint64_t limit) {
  out.clear();
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &zerr);
  if (source == nullptr) {
    error = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return ZipResult::Failed;
  }
  // The consistency check compares local headers with the central directory.
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
  if (za == nullptr) {
    int code = zip_error_code_zip(&zerr);
    error = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    zip_source_free(source);
    return code == ZIP_ER_MEMORY ? ZipResult::Failed : ZipResult::NotAnArchive;
  }
  zip_error_fini(&zerr);
  std::unique_ptr<zip_t, void (*)(zip_t*)> archive_guard(za, zip_discard);
  if (zip_get_num_entries(za, 0) <= 0) return ZipResult::NoMembers;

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
  if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0)) {
    error = "método de compresión no soportado";
    return ZipResult::Failed;
  }
  if (limit != 0 && (st.valid & ZIP_STAT_SIZE) && st.size > limit) {
    error = "miembro mayor de lo esperado";
    return ZipResult::Failed;
  }
  zip_file_t* file = zip_fopen_index(za, 0, 0);
  if (file == nullptr) {
    int code = zip_error_code_zip(zip_get_error(za));
    error = zip_strerror(za);
    return code == ZIP_ER_INCONS || code == ZIP_ER_NOZIP ? ZipResult::NotAnArchive
                                                         : ZipResult::Failed;
  }
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file_guard(file, zip_fclose);
  // The stored size is only a claim; reserve it only once the listed size vouches for it.
  if (limit != 0 && (st.valid & ZIP_STAT_SIZE)) out.reserve(static_cast<std::size_t>(st.size));
  char buffer[1 << 16];
  for (;;) {
    zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      int code = zip_error_code_zip(zip_file_get_error(file));
      error = zip_file_strerror(file);
      out.clear();
      return code == ZIP_ER_CRC || code == ZIP_ER_INCONS ? ZipResult::NotAnArchive
                                                         : ZipResult::Failed;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (limit != 0 && out.size() > limit) {
      error = "miembro mayor de lo esperado";
      out.clear();
      return ZipResult::Failed;
    }
  }
  return ZipResult::Extracted;
}

}  // namespace quelvar::platform
