#include "patch/transfer.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "app/settings.h"
#include "patch/body_decode.h"
#include "patch/update_list.h"
#include "patch/verify.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/place_file.h"
#include "util/path.h"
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

// Receives one answer's body into the temporary file as it arrives, decoded
// on the way (patch/body_decode.h), so neither memory nor disk use depends
// on what the server sends beyond the entry's ceiling.
class BodyReceiver {
 public:
  BodyReceiver(fs::path tmp, bool has_digest, std::uint64_t ceiling)
      : tmp_(std::move(tmp)), has_digest_(has_digest), ceiling_(ceiling) {}

  bool take(const net::Response& head, std::string_view chunk) {
    received_ += static_cast<std::int64_t>(chunk.size());
    // Without a digest nothing would reject an error page in the file's place.
    if (!has_digest_ && (head.status < 200 || head.status > 299)) return false;
    if (!decoder_ && !start(head)) return false;
    return decoder_->take(chunk);
  }

  std::int64_t received() const { return received_; }

  // Leaves the content in the temporary file and returns its MD5; throws
  // for an archive without members and for every failure.
  std::string finish(const net::Response& head) {
    if (!has_digest_ && (head.status < 200 || head.status > 299))
      throw std::runtime_error("HTTP " + std::to_string(head.status));
    if (!decoder_ && !start(head)) throw std::runtime_error(error_);
    DecodedBody decoded = decoder_->finish();
    decoder_.reset();
    if (decoded.outcome != DecodedBody::Content) throw std::runtime_error(decoded.error);
    out_->close();
    return decoded.md5;
  }

 private:
  // Runs within the HTTPS client's callback too, where nothing may be thrown.
  bool start(const net::Response& head) {
    // A stale temporary file, or a link planted under its name, is removed
    // and never written through: the file is created anew, exclusively.
    std::error_code ignored;
    fs::remove(tmp_, ignored);
    try {
      out_.emplace(platform::NewFile::create_exclusive(util::path_text(tmp_)));
    } catch (const std::exception& e) {
      error_ = e.what();
      return false;
    }
    decoder_.emplace(*out_, util::path_text(tmp_.parent_path()), head.content_encoding, ceiling_);
    return true;
  }

  const fs::path tmp_;
  const bool has_digest_;
  const std::uint64_t ceiling_;
  std::int64_t received_ = 0;
  std::optional<platform::NewFile> out_;
  std::optional<BodyDecoder> decoder_;
  std::string error_;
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
  const fs::path target = util::to_path(game_dir) / util::to_path(result.name);
  const fs::path tmp = util::to_path(util::path_text(target) + ".tmp");
  const bool has_digest = entry.hash.size() >= 8;
  const std::uint64_t ceiling = output_ceiling(entry.size);
  const std::vector<std::string> headers = {"Connection: keep-alive", "Accept-Encoding: gzip, deflate"};

  for (int attempt = 0; attempt < MAX_RETRIES; ++attempt) {
    const bool last = attempt == MAX_RETRIES - 1;
    try {
      fs::create_directories(target.parent_path());
      net::Response head;
      std::optional<BodyReceiver> receiver;
      auto on_chunk = [&](const net::Response& h, std::string_view chunk) { return receiver->take(h, chunk); };
      receiver.emplace(tmp, has_digest, ceiling);
      try {
        head = _get_conn(server).get(target_text, headers, ceiling, on_chunk);
      } catch (const net::TransportError&) {
        // A dropped keep-alive connection costs a reconnect, not an attempt.
        _reset_conn();
        receiver.emplace(tmp, has_digest, ceiling);
        head = _get_conn(server).get(target_text, headers, ceiling, on_chunk);
      }
      const std::int64_t body_size = receiver->received();
      if (speed_tracker) speed_tracker(body_size);

      const std::string digest = receiver->finish(head);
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
