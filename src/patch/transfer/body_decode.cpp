#include "patch/transfer/body_decode.h"

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "patch/transfer/compression.h"
#include "platform/crypto/digest.h"

namespace quelvar::patch {

std::uint64_t output_ceiling(std::int64_t listed_size) {
  if (listed_size <= 0) return UNLISTED_SIZE_CEILING;
  const auto s = static_cast<std::uint64_t>(listed_size);
  return s + s / 8 + (1u << 20);
}

namespace {

constexpr std::size_t COPY_PIECE = 1 << 18;
// A gzip-coded body up to this size stays in memory until it proves to be
// gzip: most are small, and a scratch file per answer would cost more than
// the bytes. 32 workers hold 8 MiB at most.
constexpr std::size_t RAW_IN_MEMORY = 1 << 18;

// Feeds a file's bytes, start to end, to `take` in pieces; false when it refused one.
template <typename Take>
bool replay(const platform::NewFile& file, Take&& take) {
  std::vector<char> buffer(COPY_PIECE);
  for (std::uint64_t at = 0; at < file.size();) {
    const std::size_t n = file.read_at(at, buffer.data(), buffer.size());
    if (n == 0) throw std::runtime_error("No se puede leer " + file.path());
    if (!take(std::string_view(buffer.data(), n))) return false;
    at += n;
  }
  return true;
}

// The content after any gzip decoding: written to the temporary file as it
// comes, or, when it starts with "PK", kept in a scratch file as a ZIP
// archive whose first member becomes the file.
class ContentStage {
 public:
  ContentStage(platform::NewFile& out, const BodyDecoder::ScratchMaker& make_scratch, std::uint64_t ceiling)
      : out_(out), make_scratch_(make_scratch), ceiling_(ceiling) {}

  bool take(std::string_view bytes) {
    if (!error_.empty()) return false;
    total_ += bytes.size();
    if (total_ > ceiling_) return fail("contenido mayor de lo esperado");
    if (decided_) return write(bytes);
    // The first two bytes decide; they nearly always come in one piece,
    // which then goes on without a copy.
    if (head_.empty() && bytes.size() >= 2) return decide(bytes);
    head_.append(bytes);
    return head_.size() < 2 || decide(std::exchange(head_, {}));
  }

  const std::string& error() const { return error_; }
  bool disk_full() const { return disk_full_; }

  DecodedBody finish() {
    if (!error_.empty()) return failed();
    if (!decided_ && !decide(std::exchange(head_, {}))) return failed();
    if (!archive_) return {DecodedBody::Content, {}, md5_.hex_digest()};
    try {
      return extract();
    } catch (const std::exception& e) {
      fail(e);
      return failed();
    }
  }

 private:
  bool decide(std::string_view head) {
    decided_ = true;
    try {
      if (head.size() >= 2 && head[0] == 'P' && head[1] == 'K') archive_.emplace(make_scratch_());
    } catch (const std::exception& e) {
      return fail(e);
    }
    return write(head);
  }

  bool write(std::string_view bytes) {
    try {
      if (archive_) {
        archive_->write(bytes);
      } else {
        out_.write(bytes);
        md5_.update(bytes);
      }
      return true;
    } catch (const std::exception& e) {
      return fail(e);
    }
  }

  DecodedBody extract() {
    std::uint64_t member_size = 0;
    const ReadAt read = [this](std::uint64_t offset, char* buffer, std::size_t n) {
      return archive_->read_at(offset, buffer, n);
    };
    const ByteSink sink = [&](std::string_view bytes) {
      member_size += bytes.size();
      if (member_size > ceiling_) return fail("ZIP: miembro mayor de lo esperado");
      // Called from within the ZIP reader: nothing may be thrown through it.
      try {
        out_.write(bytes);
      } catch (const std::exception& e) {
        return fail(e);
      }
      md5_.update(bytes);
      return true;
    };
    std::string zip_error;
    switch (unzip_first_member(archive_->size(), read, sink, zip_error)) {
      case ZipResult::Extracted:
        return {DecodedBody::Content, {}, md5_.hex_digest()};
      case ZipResult::NoMembers:
        return {DecodedBody::NoMembers, "ZIP sin archivos", {}};
      case ZipResult::NotAnArchive:
        // Written as it came; a member read in part goes first.
        out_.truncate();
        md5_.hex_digest();
        replay(*archive_, [this](std::string_view bytes) {
          out_.write(bytes);
          md5_.update(bytes);
          return true;
        });
        return {DecodedBody::Content, {}, md5_.hex_digest()};
      case ZipResult::Failed:
        break;
    }
    if (error_.empty()) fail("ZIP: " + zip_error);
    return failed();
  }

  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  bool fail(const std::exception& e) {
    if (error_.empty()) disk_full_ = dynamic_cast<const platform::DiskFull*>(&e) != nullptr;
    return fail(std::string(e.what()));
  }
  DecodedBody failed() const { return {DecodedBody::Failed, error_, {}, disk_full_}; }

  platform::NewFile& out_;
  const BodyDecoder::ScratchMaker& make_scratch_;
  const std::uint64_t ceiling_;
  std::uint64_t total_ = 0;
  bool decided_ = false;
  std::string head_;
  std::optional<platform::NewFile> archive_;
  platform::Md5 md5_;
  std::string error_;
  bool disk_full_ = false;
};

}  // namespace

struct BodyDecoder::Impl {
  platform::NewFile& out;
  ScratchMaker make_scratch;
  std::uint64_t ceiling;
  bool coded;
  std::optional<ContentStage> content;
  // The gzip-coded body as received: in memory, or past RAW_IN_MEMORY in a
  // scratch file.
  std::string raw_held;
  std::optional<platform::NewFile> raw;
  // Made only for a gzip-coded body: its state and buffer cost more than a
  // small file's whole transfer.
  std::optional<GzipStream> gzip;
  bool gzip_ok = true;
  std::string error;
  bool disk_full = false;
};

BodyDecoder::BodyDecoder(platform::NewFile& out, std::string scratch_folder, std::string_view content_encoding,
                         std::uint64_t ceiling)
    : BodyDecoder(
          out, [folder = std::move(scratch_folder)] { return platform::NewFile::scratch(folder); }, content_encoding,
          ceiling) {}

BodyDecoder::BodyDecoder(platform::NewFile& out, ScratchMaker make_scratch, std::string_view content_encoding,
                         std::uint64_t ceiling)
    : impl_(new Impl{out, std::move(make_scratch), ceiling, content_encoding == "gzip", {}, {}, {}, {}, true, {}, false}) {
  impl_->content.emplace(out, impl_->make_scratch, ceiling);
  if (impl_->coded) impl_->gzip.emplace();
}

BodyDecoder::~BodyDecoder() = default;

bool BodyDecoder::take(std::string_view chunk) {
  Impl& s = *impl_;
  if (!s.error.empty()) return false;
  if (!s.coded) {
    if (s.content->take(chunk)) return true;
    s.error = s.content->error();
    s.disk_full = s.content->disk_full();
    return false;
  }
  try {
    if (!s.raw && s.raw_held.size() + chunk.size() <= RAW_IN_MEMORY) {
      s.raw_held.append(chunk);
    } else {
      if (!s.raw) {
        s.raw.emplace(s.make_scratch());
        s.raw->write(s.raw_held);
        std::string().swap(s.raw_held);
      }
      s.raw->write(chunk);
    }
  } catch (const std::exception& e) {
    s.error = e.what();
    s.disk_full = dynamic_cast<const platform::DiskFull*>(&e) != nullptr;
    return false;
  }
  if (s.gzip_ok && !s.gzip->feed(chunk, [&](std::string_view bytes) { return s.content->take(bytes); })) {
    // Content past the ceiling fails the attempt; data that is no gzip is
    // used as it came, at the end.
    if (s.gzip->refused()) {
      s.error = s.content->error();
      s.disk_full = s.content->disk_full();
      return false;
    }
    s.gzip_ok = false;
  }
  return true;
}

DecodedBody BodyDecoder::finish() {
  Impl& s = *impl_;
  if (!s.error.empty()) return {DecodedBody::Failed, s.error, {}, s.disk_full};
  if (s.coded && !(s.gzip_ok && s.gzip->complete())) {
    try {
      s.content.reset();
      s.out.truncate();
      s.content.emplace(s.out, s.make_scratch, s.ceiling);
      if (s.raw)
        replay(*s.raw, [&](std::string_view bytes) { return s.content->take(bytes); });
      else
        s.content->take(s.raw_held);
    } catch (const std::exception& e) {
      return {DecodedBody::Failed, e.what(), {}, dynamic_cast<const platform::DiskFull*>(&e) != nullptr};
    }
  }
  s.raw.reset();
  std::string().swap(s.raw_held);
  return s.content->finish();
}

bool BodyDecoder::disk_full() const { return impl_->disk_full || (impl_->content && impl_->content->disk_full()); }

}  // namespace quelvar::patch
