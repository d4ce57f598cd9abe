// libcurl implementation of the HTTPS seam. Each Connection owns one easy
// handle, whose connection cache keeps the keep-alive socket and TLS session
// of its thread; handles are never shared between threads.
#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "net/https.h"
#include "platform/files/files.h"
#include "util/path.h"

namespace quelvar::net {

namespace {

// libcurl's global set-up must precede the first easy handle. call_once makes threads that open
// their first connections together wait until it has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns the curl handle and its header list. It cannot be copied because curl keeps the address of
// `error`, and a copy would also free both resources twice.
struct EasyHandle {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};

  EasyHandle() {
    global_init();
    curl = curl_easy_init();
    if (curl == nullptr) throw TransportError("No se pudo iniciar el cliente HTTPS");
  }
  ~EasyHandle() {
    if (headers != nullptr) curl_slist_free_all(headers);
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;

  // curl keeps a pointer to the list instead of copying it, so the list lives in this object until
  // it is replaced or the handle goes. No transfer may run between freeing the old list and
  // setting the new one.
  void set_headers(const std::vector<std::string>& lines) {
    if (headers != nullptr) curl_slist_free_all(headers);
    headers = nullptr;
    // curl adds "Accept: */*" unless told not to; the server needs none.
    headers = curl_slist_append(headers, "Accept:");
    for (const auto& line : lines) headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }

  // Gives 0 while no status line has been received. Both download paths use that to choose between
  // TransportError and TransferError.
  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // Prefers the detailed text curl left in the error buffer over the generic text for the code.
  std::string failure_text(CURLcode code) const {
    std::string text = error[0] != '\0' ? error : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
};

// Options set here stay on the handle across transfers, so a Connection needs this once while each
// request sets just its own URL, headers and callbacks.
void configure(EasyHandle& h, const Server& server, int timeout_seconds) {
  CURL* c = h.curl;
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, h.error);
  // Keeps curl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate match the host name.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!server.ca_pem.empty()) {
    // CURL_BLOB_COPY gives curl its own copy, so this local may go out of scope. The const_cast is
    // there because the struct's pointer is not const.
    curl_blob blob{const_cast<char*>(server.ca_pem.data()), server.ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    // Trust exactly the pinned certificates, not the system store as well.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  }
  // Direct connection: a proxy from the environment is never used.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // A redirect therefore comes back as its own 3xx status, which get_to_file reports as
  // HttpStatusError.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Stops curl from collapsing "/../" and "/./" in the path.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  // curl copies string options, so the temporary string may end with the statement.
  curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(USER_AGENT).c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_seconds));
  // "No data for timeout_seconds" rather than a bound on the whole transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout_seconds));
}

// State shared by get_to_file and its write callback. Exceptions must not unwind through libcurl's
// C code, so the callback records the reason here and get_to_file throws after the transfer has
// returned. `out` stays empty until the first accepted piece of body.
struct FileSink {
  EasyHandle* handle;
  std::filesystem::path dest;
  std::int64_t max_bytes;
  std::optional<platform::NewFile> out;
  bool status_refused = false;
  bool too_large = false;
  std::string write_error;
  // The write error as it was when it is the player's disk or folder (full,
  // or refused), not the answer's fault.
  std::exception_ptr local_error;
  std::int64_t written = 0;

  bool open() {
    try {
      out.emplace(platform::NewFile::create_beside(util::path_text(dest)));
      return true;
    } catch (const std::exception& e) {
      return failed(e);
    }
  }
  // Called inside the handler of `e`.
  bool failed(const std::exception& e) {
    write_error = e.what();
    // Keeps the exception itself, not just its text, so that throw_write_error can rethrow it with
    // its own type. Other kinds end up as TransferError.
    if (dynamic_cast<const platform::DiskFull*>(&e) != nullptr ||
        dynamic_cast<const platform::NotWritable*>(&e) != nullptr)
      local_error = std::current_exception();
    return false;
  }
  [[noreturn]] void throw_write_error() const {
    if (local_error) std::rethrow_exception(local_error);
    throw TransferError(write_error);
  }
};

// Receives one piece of the body. CURL_WRITEFUNC_ERROR makes curl abort with a general write
// error, so the flag or text stored in the sink first is what tells the cases apart.
size_t file_write(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  size_t n = size * count;
  // The first piece arrives after the answer's head, so the status is known by now and the file
  // can be opened late.
  if (!sink->out) {
    long status = sink->handle->status();
    // An error page never reaches the destination file.
    if (status < 200 || status > 299) {
      sink->status_refused = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (!sink->open()) return CURL_WRITEFUNC_ERROR;
  }
  // Also for a body without a length, which curl's own size check misses.
  if (sink->written + static_cast<std::int64_t>(n) > sink->max_bytes) {
    sink->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    sink->out->write(std::string_view(data, n));
  } catch (const std::exception& e) {
    sink->failed(e);
    return CURL_WRITEFUNC_ERROR;
  }
  sink->written += static_cast<std::int64_t>(n);
  return n;
}

// Removes the unfinished file of a failed download.
struct PartGuard {
  // Must be declared after the sink it refers to, so that it is destroyed first.
  FileSink& sink;
  ~PartGuard() {
    if (!sink.out) return;
    // The path is copied because reset() destroys the object that holds it, and the file object is
    // let go before its name is removed.
    const std::string part = sink.out->path();
    sink.out.reset();
    std::remove(part.c_str());
  }
};

}  // namespace

std::int64_t get_to_file(const Server& server, const std::string& url, const std::filesystem::path& dest,
                         int timeout_seconds, const DownloadLimits& limits) {
  EasyHandle h;
  configure(h, server, timeout_seconds);
  curl_easy_setopt(h.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.curl, CURLOPT_BUFFERSIZE, static_cast<long>(CURL_MAX_READ_SIZE < CHUNK_SIZE
                                                                    ? CURL_MAX_READ_SIZE
                                                                    : CHUNK_SIZE));
  // A trickle of bytes passes every single wait: the whole exchange has a deadline.
  curl_easy_setopt(h.curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline_seconds) * 1000L);
  // Refuses a stated length over the limit before the body is received; file_write counts what
  // really arrives.
  curl_easy_setopt(h.curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  h.set_headers({"Connection: keep-alive"});
  FileSink sink{&h, dest, limits.max_bytes, {}, false, false, {}, 0};
  PartGuard guard{sink};
  curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, file_write);
  curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(h.curl);
  long status = h.status();
  // The order of these checks matters. A refusal by file_write also gives a curl error code, so
  // the recorded reasons are examined before the general failure below. The second half catches an
  // error status that came without a body.
  if (sink.status_refused || (code == CURLE_OK && (status < 200 || status > 299)))
    throw HttpStatusError(status, url);
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) throw TransferError("Respuesta demasiado grande para " + url);
  if (!sink.write_error.empty()) sink.throw_write_error();
  if (code != CURLE_OK) {
    std::string text = h.failure_text(code);
    if (status == 0) throw TransportError(text);
    throw TransferError(text);
  }
  // A successful answer with an empty body may never have reached file_write. Opening the file
  // here still puts an empty file at the destination.
  if (!sink.out && !sink.open()) sink.throw_write_error();
  try {
    sink.out->rename_to(util::path_text(dest));
  } catch (const platform::DiskFull&) {
    throw;
  } catch (const platform::NotWritable&) {
    throw;
  } catch (const std::exception& e) {
    throw TransferError(e.what());
  }
  // Emptying `out` disarms PartGuard, which would otherwise remove the file at the recorded path.
  sink.out.reset();
  return sink.written;
}

// Keeps its own copy of the server because each request builds its URL from the host. Held through
// a pointer, the handle keeps its address even though curl points into it.
struct Connection::Impl {
  Server server;
  EasyHandle handle;
};

namespace {

// State of one request, shared by Connection::get and body_write; it lives on the stack of that
// call.
struct BodySink {
  EasyHandle* handle;
  Response* response;
  std::size_t max_body;
  const Connection::ChunkHandler* on_chunk;  // null: keep the body
  std::size_t received = 0;
  bool too_large = false;
  bool refused = false;
};

size_t body_write(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  size_t n = size * count;
  // Counts over the whole body, not per piece, and refuses before the piece is stored or handed
  // on. A limit of 0 turns the check off.
  if (sink->max_body != 0 && sink->received + n > sink->max_body) {
    sink->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // The handler needs the status with its first piece, before get() fills it in at the end. The
  // header fields are already set by header_line.
  if (sink->received == 0) sink->response->status = sink->handle->status();
  sink->received += n;
  if (sink->on_chunk != nullptr) {
    if (!(*sink->on_chunk)(*sink->response, std::string_view(data, n))) {
      sink->refused = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  std::string& body = sink->response->body;
  if (body.empty()) {
    curl_off_t length = -1;
    curl_easy_getinfo(sink->handle->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // Reserves once to avoid repeated growth. The length is the server's claim and is -1 when
    // unknown, so it is used just when positive and within the limit.
    if (length > 0 && (sink->max_body == 0 || static_cast<std::size_t>(length) <= sink->max_body))
      body.reserve(static_cast<std::size_t>(length));
  }
  body.append(data, n);
  return n;
}

// The value of `line` when it is the header `name` (lower case, with its
// colon), trimmed; nullopt for another header.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(line[i]))) != name[i]) return std::nullopt;
  std::string_view value = line.substr(name.size());
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  return value;
}

// curl hands over one header line per call, status lines included. Returning anything but the full
// size would abort the transfer. If a wanted header is repeated, the last value stays.
size_t header_line(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<Response*>(user);
  std::string_view line(data, size * count);
  // A new status line (after an interim 1xx) starts a fresh head.
  if (line.starts_with("HTTP/")) {
    response->content_encoding.clear();
    response->etag.clear();
    response->last_modified.clear();
    response->content_range.clear();
    return size * count;
  }
  const std::pair<std::string_view, std::string*> wanted[] = {
      {"content-encoding:", &response->content_encoding},
      {"etag:", &response->etag},
      {"last-modified:", &response->last_modified},
      {"content-range:", &response->content_range},
  };
  for (const auto& [name, field] : wanted) {
    if (auto value = header_value(line, name)) {
      *field = std::string(*value);
      break;
    }
  }
  return size * count;
}

}  // namespace

// Only prepares the handle; the connection is opened by the first get().
Connection::Connection(const Server& server, int timeout_seconds) : impl_(new Impl{server, {}}) {
  configure(impl_->handle, impl_->server, timeout_seconds);
  // Large reads cut per-call overhead on big files; 32 handles keep this modest.
  curl_easy_setopt(impl_->handle.curl, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(impl_->handle.curl, CURLOPT_TCP_KEEPALIVE, 1L);
}

Connection::~Connection() = default;

Response Connection::get(const std::string& target, const std::vector<std::string>& headers,
                         std::size_t max_body) {
  // An empty handler becomes a null on_chunk in the sink, which makes body_write keep the body.
  return get(target, headers, max_body, ChunkHandler());
}

// Runs one request on the reused handle. An error status is not thrown here: the caller must look
// at `status`, and a handler also receives the body of an error page.
Response Connection::get(const std::string& target, const std::vector<std::string>& headers,
                         std::size_t max_body, const ChunkHandler& on_chunk) {
  EasyHandle& h = impl_->handle;
  Response response;
  BodySink sink{&h, &response, max_body, on_chunk ? &on_chunk : nullptr};
  std::string url = "https://" + impl_->server.host + target;
  // Clears text left by an earlier request, so failure_text cannot report it for this one.
  h.error[0] = '\0';
  curl_easy_setopt(h.curl, CURLOPT_URL, url.c_str());
  h.set_headers(headers);
  curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, body_write);
  // The sink and the response are locals, so the pointers curl holds are stale once this call
  // returns. Each request must set them again before it performs.
  curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h.curl, CURLOPT_HEADERFUNCTION, header_line);
  curl_easy_setopt(h.curl, CURLOPT_HEADERDATA, &response);
  CURLcode code = curl_easy_perform(h.curl);
  // Set here as well because an answer without a body may never call body_write.
  response.status = h.status();
  // Both flags also show up as a curl write error, so they are checked before the general code.
  if (sink.too_large) throw TransferError("Respuesta demasiado grande para " + target);
  if (sink.refused) throw TransferError("Transferencia interrumpida: " + target);
  if (code != CURLE_OK) {
    std::string text = h.failure_text(code);
    if (response.status == 0) throw TransportError(text);
    throw TransferError(text);
  }
  return response;
}

}  // namespace quelvar::net
