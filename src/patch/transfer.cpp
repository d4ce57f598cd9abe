#include "patch/transfer.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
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

void write_whole(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw std::runtime_error("No se puede escribir " + path.string());
}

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
      net::Response response;
      try {
        response = _get_conn(server).get(target_text, headers, body_limit(entry.size));
      } catch (const net::TransportError&) {
        // A dropped keep-alive connection costs a reconnect, not an attempt.
        _reset_conn();
        response = _get_conn(server).get(target_text, headers, body_limit(entry.size));
      }
      const auto body_size = static_cast<std::int64_t>(response.body.size());
      if (speed_tracker) speed_tracker(body_size);
      // Without a digest nothing would reject an error page in the file's place.
      if (!has_digest && (response.status < 200 || response.status > 299))
        throw std::runtime_error("HTTP " + std::to_string(response.status));

      DecodedBody decoded = decode_body(std::move(response.body), response.content_encoding,
                                        entry.size > 0 ? static_cast<std::uint64_t>(entry.size) : 0);
      if (decoded.outcome != DecodedBody::Content) throw std::runtime_error(decoded.error);
      write_whole(tmp, decoded.content);
      decoded.content.clear();
      decoded.content.shrink_to_fit();

      if (has_digest && util::to_lower_ascii(md5_file(tmp.string())) != util::to_lower_ascii(entry.hash)) {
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
