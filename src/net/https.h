// HTTPS to the patch server. Certificates and host names are always verified.
// One implementation per platform: libcurl on Linux, WinHTTP on Windows;
// both connect directly, never through a proxy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/server.h"

namespace quelvar::net {

// Every request names the launcher so; the settings take it from here.
inline constexpr std::string_view USER_AGENT = "Quelvar/4.0";
// The largest piece of a one-off download held in memory at once.
inline constexpr std::size_t CHUNK_SIZE = 1048576;

// The request or its answer's head could not be carried: refused, reset,
// closed before answering, timed out, TLS or name resolution failed. An
// immediate reconnect may help.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server answered with a final status outside 200-299.
class HttpStatusError : public std::runtime_error {
 public:
  HttpStatusError(long status, const std::string& url)
      : std::runtime_error("HTTP " + std::to_string(status) + " for " + url), status(status) {}
  long status;
};

// Any other failure after the answer began (a body cut short, a body over
// its limit, a file that cannot be written): the attempt ends.
class TransferError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How much a one-off download may take: the most bytes of its body, and the
// seconds for the whole exchange, connection set-up included.
struct DownloadLimits {
  std::int64_t max_bytes;
  int deadline_seconds;
};

// One GET of `url` on its own connection, streamed into `dest` in pieces of
// at most CHUNK_SIZE as they arrive. The body goes to a new file beside
// `dest`, created exclusively and renamed onto `dest` once complete: a link
// planted at `dest` is replaced, never written through, and a failed
// download leaves `dest` as it was. `timeout_seconds` bounds the connection
// set-up and each wait for data; `limits` bound the body and the whole
// exchange (TransferError past either). Redirects are not followed: the
// patch server answers directly. Returns the bytes written. A file that
// cannot be written here throws platform::DiskFull or platform::NotWritable
// as it came: the folder's fault, not the server's.
std::int64_t get_to_file(const Server& server, const std::string& url, const std::filesystem::path& dest,
                         int timeout_seconds, const DownloadLimits& limits);

// Header values are as sent, trimmed, or empty when absent.
struct Response {
  long status = 0;
  std::string content_encoding;
  // What a request for the rest of an interrupted body needs.
  std::string etag;
  std::string last_modified;
  std::string content_range;
  std::string body;  // exactly as received, never decoded
};

// A persistent HTTP/1.1 keep-alive connection to one server, for one thread.
// When the server closes it between requests, the next request reconnects
// without counting as a failure.
class Connection {
 public:
  Connection(const Server& server, int timeout_seconds);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // GET `target` (path and query, sent exactly as given) with these extra
  // header lines ("Name: value", "Range" among them); the Host header is
  // added. The body is received whole; past `max_body` bytes (0: no limit) the transfer stops
  // with TransferError. Throws TransportError before an answer's head
  // arrived, TransferError after.
  Response get(const std::string& target, const std::vector<std::string>& headers,
               std::size_t max_body = 0);

  // Called with each piece of the body as it arrives, after the answer's
  // head (status and coding in `head`); returning false stops the transfer
  // with TransferError.
  using ChunkHandler = std::function<bool(const Response& head, std::string_view chunk)>;

  // The same request with the body handed to `on_chunk` instead of being
  // kept; the returned Response has an empty body.
  Response get(const std::string& target, const std::vector<std::string>& headers, std::size_t max_body,
               const ChunkHandler& on_chunk);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelvar::net
