#include "patch/transfer.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "app/settings.h"
#include "patch/body_decode.h"
#include "patch/update_list.h"
#include "patch/verify.h"
#include "platform/digest.h"
#include "platform/place_file.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace quelvar::patch {

namespace {

struct ThreadConnection {
  std::string host;
  std::string ca_pem;
  std::unique_ptr<net::Connection> connection;
};

thread_local ThreadConnection tls_connection;

// Room for transport framing around content of the listed size: gzip and ZIP
// containers add a little, and an error page may be bigger than a tiny file.
std::size_t body_limit(std::int64_t size) {
  if (size <= 0) return 0;
  auto s = static_cast<std::size_t>(size);
  return s + s / 8 + (1u << 20);
}

// Receives one answer's body. A plain body goes straight to the temporary
// file as it arrives, hashed on the way, so big files cost neither memory
// nor a second read; a gzip-coded body or a ZIP archive ("PK") is held
// whole, since it must be decoded before its content is known.
class BodyReceiver {
 public:
  BodyReceiver(fs::path tmp, bool has_digest) : tmp_(std::move(tmp)), has_digest_(has_digest) {}

  bool take(const net::Response& head, std::string_view chunk) {
    received_ += static_cast<std::int64_t>(chunk.size());
    // Without a digest nothing would reject an error page in the file's place.
    if (!has_digest_ && (head.status < 200 || head.status > 299)) return false;
    if (streaming_) return write(chunk);
    held_.append(chunk);
    if (!decided_ && held_.size() >= 2) decide(head.content_encoding);
    return !failed_;
  }

  std::int64_t received() const { return received_; }

  // Puts the content into the temporary file; false for an archive without
  // members. Returns the content's MD5 through `digest`.
  void finish(const net::Response& head, std::uint64_t limit, std::string& digest) {
    if (!has_digest_ && (head.status < 200 || head.status > 299))
      throw std::runtime_error("HTTP " + std::to_string(head.status));
    if (!streaming_) {
      DecodedBody decoded = decode_body(std::move(held_), head.content_encoding, limit);
      if (decoded.outcome != DecodedBody::Content) throw std::runtime_error(decoded.error);
      open();
      if (!write(decoded.content)) throw std::runtime_error("No se puede escribir " + tmp_.string());
    }
    out_.close();
    if (failed_ || !out_) throw std::runtime_error("No se puede escribir " + tmp_.string());
    digest = md5_.hex_digest();
  }

 private:
  void decide(std::string_view content_encoding) {
    decided_ = true;
    if (content_encoding == "gzip" || (held_[0] == 'P' && held_[1] == 'K')) return;
    streaming_ = true;
    open();
    write(held_);
    std::string().swap(held_);
  }
  void open() {
    out_.open(tmp_, std::ios::binary | std::ios::trunc);
    if (!out_) failed_ = true;
  }
  bool write(std::string_view bytes) {
    if (failed_) return false;
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) return !(failed_ = true);
    md5_.update(bytes);
    return true;
  }

  const fs::path tmp_;
  const bool has_digest_;
  bool decided_ = false;
  bool streaming_ = false;
  bool failed_ = false;
  std::int64_t received_ = 0;
  std::string held_;
  std::ofstream out_;
  platform::Md5 md5_;
};

void pause_seconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

net::Connection& _get_conn(const net::Server& server) {
  ThreadConnection& t = tls_connection;
  if (!t.connection || t.host != server.host || t.ca_pem != server.ca_pem) {
    t.connection = std::make_unique<net::Connection>(server, TIMEOUT);
    t.host = server.host;
    t.ca_pem = server.ca_pem;
  }
  return *t.connection;
}

void _reset_conn() {
  try {
    tls_connection.connection.reset();
  } catch (...) {
  }
}

std::string download_target(const UpdateEntry& entry) {
  std::string sent = entry.file;
  for (char& c : sent)
    if (c == '\\') c = '/';
  return std::string(PATCH_PATH) + "dl.php?f=" + platform::base64_encode(sent);
}

TransferResult download_single(const net::Server& server, const UpdateEntry& entry,
                               const std::string& game_dir, const SpeedTracker& speed_tracker) {
  TransferResult result;
  try {
    result.name = local_name_of(entry.file);
  } catch (...) {
    result.name = entry.file;
    return result;
  }
  const std::string target_text = download_target(entry);
  const fs::path target = fs::path(game_dir) / result.name;
  const fs::path tmp = fs::path(target.string() + ".tmp");
  const bool has_digest = entry.hash.size() >= 8;
  const std::vector<std::string> headers = {"Connection: keep-alive", "Accept-Encoding: gzip, deflate"};

  for (int attempt = 0; attempt < MAX_RETRIES; ++attempt) {
    const bool last = attempt == MAX_RETRIES - 1;
    try {
      fs::create_directories(target.parent_path());
      net::Response head;
      std::optional<BodyReceiver> receiver;
      auto on_chunk = [&](const net::Response& h, std::string_view chunk) { return receiver->take(h, chunk); };
      receiver.emplace(tmp, has_digest);
      try {
        head = _get_conn(server).get(target_text, headers, body_limit(entry.size), on_chunk);
      } catch (const net::TransportError&) {
        // A dropped keep-alive connection costs a reconnect, not an attempt.
        _reset_conn();
        receiver.emplace(tmp, has_digest);
        head = _get_conn(server).get(target_text, headers, body_limit(entry.size), on_chunk);
      }
      const std::int64_t body_size = receiver->received();
      if (speed_tracker) speed_tracker(body_size);

      std::string digest;
      receiver->finish(head, entry.size > 0 ? static_cast<std::uint64_t>(entry.size) : 0, digest);
      receiver.reset();
      if (has_digest && digest != util::to_lower_ascii(entry.hash)) {
        std::error_code ec;
        fs::remove(tmp, ec);
        if (!last) pause_seconds(0.3);
        continue;  // the connection stays open
      }
      platform::place_file(tmp, target);
      result.success = true;
      result.nbytes = body_size;
      return result;
    } catch (...) {
      _reset_conn();
      std::error_code ec;
      fs::remove(tmp, ec);
      if (!last) pause_seconds(0.5);
    }
  }
  return result;
}

}  // namespace quelvar::patch
