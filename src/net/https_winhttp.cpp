// WinHTTP implementation of the HTTPS seam. Each Connection owns its own
// session and connect handle, so the keep-alive socket in the session's pool
// belongs to one thread; handles are never shared between threads. WinHTTP
// is used synchronously; it decodes no coding and follows no redirect here.
// winsock2.h first: it brings windows.h, which the others need, without
// the older winsock.h.
// clang-format off
#include <winsock2.h>
// clang-format on

#include <wincrypt.h>
#include <winhttp.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "net/https.h"
#include "platform/files/files.h"
#include "platform/process/dll_search.h"
#include "platform/win32/support_win.h"
#include "util/path.h"

namespace quelvar::net {

namespace {

constexpr DWORD READ_PIECE = 256 * 1024;

// What the player reads for the failures a patch server can cause.
std::string failure_text(DWORD code, const std::string& where) {
  const char* text = nullptr;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      text = "Tiempo de espera agotado";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      text = "No se encontró el servidor";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      text = "No se pudo conectar";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      text = "Conexión interrumpida";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      text = "Respuesta no válida del servidor";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      text = "Fallo de seguridad en la conexión";
      break;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      text = "Certificado de una autoridad no reconocida";
      break;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      text = "El certificado no corresponde al servidor";
      break;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      text = "Certificado caducado";
      break;
    default:
      text = "Fallo de la conexión";
      break;
  }
  return std::string(text) + " (WinHTTP " + std::to_string(code) + "): " + where;
}

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : h(handle) {}
  ~Handle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
  Handle(Handle&& other) noexcept : h(std::exchange(other.h, nullptr)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

struct HostPort {
  std::string host;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
};

// "host", "host:port", "[v6]" or "[v6]:port".
HostPort split_host(const std::string& authority) {
  HostPort hp{authority};
  const std::size_t colon = authority.rfind(':');
  const std::size_t bracket = authority.rfind(']');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
    if (authority.starts_with('[') && bracket != std::string::npos) hp.host = authority.substr(1, bracket - 1);
    return hp;
  }
  const std::string port = authority.substr(colon + 1);
  unsigned long value = 0;
  const bool digits = !port.empty() && port.size() <= 5 &&
                      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) value = std::stoul(port);
  if (!digits || value == 0 || value > 65535) throw TransportError("Dirección de servidor no válida: " + authority);
  hp.port = static_cast<INTERNET_PORT>(value);
  hp.host = authority.substr(0, colon);
  if (hp.host.starts_with('[') && hp.host.ends_with(']')) hp.host = hp.host.substr(1, hp.host.size() - 2);
  return hp;
}

// The compiled-in certificates as the only trust anchors, for checking a
// server's chain ourselves: WinHTTP only knows the system store.
class PinnedRoots {
 public:
  explicit PinnedRoots(const std::string& pem) {
    store_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (store_ == nullptr) throw TransportError("No se pudo preparar el almacén de certificados");
    constexpr std::string_view BEGIN = "-----BEGIN CERTIFICATE-----", END = "-----END CERTIFICATE-----";
    for (std::size_t at = pem.find(BEGIN); at != std::string::npos; at = pem.find(BEGIN, at)) {
      const std::size_t end = pem.find(END, at);
      if (end == std::string::npos) break;
      const std::wstring block = platform::widen(std::string_view(pem).substr(at, end + END.size() - at));
      at = end + END.size();
      DWORD size = 0;
      if (!CryptStringToBinaryW(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                &size, nullptr, nullptr))
        continue;
      std::string der(size, '\0');
      if (CryptStringToBinaryW(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                               reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr) &&
          CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
                                           CERT_STORE_ADD_ALWAYS, nullptr))
        anchors_.push_back(der.substr(0, size));
    }
    if (anchors_.empty()) throw TransportError("Certificados de confianza no válidos");
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.hExclusiveRoot = store_;
    // A pinned intermediate is a trust anchor too, as with OpenSSL on Linux.
    config.dwExclusiveFlags = CERT_CHAIN_EXCLUSIVE_ENABLE_CA_FLAG;
    exclusive_anchors_ = CertCreateCertificateChainEngine(&config, &engine_) != FALSE;
    if (!exclusive_anchors_) {
      // Windows 7 SP1 and wine take exclusive roots but not the flag: the
      // system's Root store stays out of a chain that ends in a pinned root,
      // and anchored() looks for a pinned certificate in it. Before that,
      // the system's engine.
      config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
      if (!CertCreateCertificateChainEngine(&config, &engine_)) engine_ = nullptr;
    }
  }
  ~PinnedRoots() {
    if (engine_ != nullptr) CertFreeCertificateChainEngine(engine_);
    if (store_ != nullptr) CertCloseStore(store_, 0);
  }
  PinnedRoots(const PinnedRoots&) = delete;
  PinnedRoots& operator=(const PinnedRoots&) = delete;

  // 0 when `cert` chains to a pinned certificate and names `host`; else
  // why not, for the message: a system error, the chain's trust error bits
  // or the policy's CERT_E_ code.
  DWORD distrust(PCCERT_CONTEXT cert, const std::wstring& host) const {
    const DWORD why = distrust_through(engine_, exclusive_anchors_, cert, host);
    if (why == 0 || exclusive_anchors_ || engine_ == nullptr) return why;
    // Windows 7's exclusive roots are the pinned certificates alone, so a
    // pinned intermediate under a root only the system knows leaves that
    // chain partial: the system's engine builds it again.
    return distrust_through(nullptr, false, cert, host) == 0 ? 0 : why;
  }

 private:
  // distrust() with `engine` (null: the system's); `exclusive`: it takes
  // every pinned certificate as an anchor.
  DWORD distrust_through(HCERTCHAINENGINE engine, bool exclusive, PCCERT_CONTEXT cert, const std::wstring& host) const {
    // The server's own intermediates and the pinned certificates.
    HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (extra == nullptr) return last_error();
    CertAddStoreToCollection(extra, cert->hCertStore, 0, 0);
    CertAddStoreToCollection(extra, store_, 0, 0);
    LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    const bool built = CertGetCertificateChain(engine, cert, nullptr, extra, &para, 0, nullptr, &chain);
    const DWORD build_error = built ? 0 : last_error();
    CertCloseStore(extra, 0);
    if (!built) return build_error;
    if (!exclusive && !anchored(chain)) {
      const DWORD bits = chain->TrustStatus.dwErrorStatus;
      CertFreeCertificateChain(chain);
      return bits != 0 ? bits : static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
    }
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // Without the flag a pinned intermediate is no root to the engine; anchored() vouched for it.
    ssl.fdwChecks = exclusive ? 0 : SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    const bool verified = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
    const DWORD policy_error = verified ? status.dwError : last_error();
    CertFreeCertificateChain(chain);
    return policy_error;
  }

  // The failing call's error, never 0.
  static DWORD last_error() {
    const DWORD error = GetLastError();
    return error != 0 ? error : static_cast<DWORD>(CERT_E_CHAINING);
  }

  // A pinned certificate stands in the chain and nothing but an unknown
  // root is wrong with it.
  bool anchored(PCCERT_CHAIN_CONTEXT chain) const {
    if (chain->cChain == 0 || (chain->TrustStatus.dwErrorStatus & ~DWORD{CERT_TRUST_IS_UNTRUSTED_ROOT}) != 0)
      return false;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i) {
      const CERT_CONTEXT* link = simple->rgpElement[i]->pCertContext;
      const std::string_view der(reinterpret_cast<const char*>(link->pbCertEncoded), link->cbCertEncoded);
      if (std::find(anchors_.begin(), anchors_.end(), der) != anchors_.end()) return true;
    }
    return false;
  }

  HCERTSTORE store_ = nullptr;
  HCERTCHAINENGINE engine_ = nullptr;  // null: the system's engine
  bool exclusive_anchors_ = false;     // engine_ takes every pinned certificate as an anchor
  std::vector<std::string> anchors_;   // DER
};

// One session with its connect handle: a keep-alive socket of its own.
struct Session {
  HostPort where;
  std::wstring host;
  Handle session;
  Handle connect;
  std::optional<PinnedRoots> pinned;
  std::string trusted_cert;  // the last server certificate found trustworthy

  Session(const Server& server, const std::string& authority, int timeout_seconds) : where(split_host(authority)) {
    host = platform::widen(where.host);
    const std::wstring agent = platform::widen(USER_AGENT);
    // winhttp's own loads of its imports would not all keep to the system folder.
    platform::load_winhttp_imports();
    // Straight to the patch server, never through a proxy, as on Linux.
    session.h =
        WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session.h == nullptr) throw TransportError(failure_text(GetLastError(), authority));
    set_timeouts(session.h, timeout_seconds);
    connect.h = WinHttpConnect(session.h, host.c_str(), where.port, 0);
    if (connect.h == nullptr) throw TransportError(failure_text(GetLastError(), authority));
    if (!server.ca_pem.empty()) pinned.emplace(server.ca_pem);
  }

  static void set_timeouts(HINTERNET h, int seconds) {
    const int ms = std::max(1, seconds) * 1000;
    WinHttpSetTimeouts(h, ms, ms, ms, ms);
  }

  // A request sent with its headers, its answer's head received and, with
  // pinned certificates, the server checked before a byte of the request
  // went out. Throws TransportError.
  Handle send(const std::string& target, const std::vector<std::string>& headers, const std::string& where_text) {
    std::wstring lines;
    for (const auto& line : headers) lines += platform::widen(line) + L"\r\n";
    Handle request = open_request(target, where_text);
    Check check{this};
    const bool sent = WinHttpSendRequest(request.h, lines.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : lines.c_str(),
                                         static_cast<DWORD>(lines.size()), WINHTTP_NO_REQUEST_DATA, 0, 0,
                                         reinterpret_cast<DWORD_PTR>(&check));
    const DWORD error = sent ? 0 : GetLastError();
    // The callback closed the handle of a request it refused.
    if (check.closed) request.h = nullptr;
    if (check.distrust != 0) throw TransportError(distrust_text(check.distrust, where_text));
    if (!sent) throw TransportError(failure_text(error, where_text));
    // The notice is not given on every system: the check then comes here,
    // before the answer is read.
    if (pinned && !check.done) check_certificate(request.h, where_text);
    if (!WinHttpReceiveResponse(request.h, nullptr)) throw TransportError(failure_text(GetLastError(), where_text));
    return Handle(std::exchange(request.h, nullptr));
  }

  Handle open_request(const std::string& target, const std::string& where_text) {
    const std::wstring object = platform::widen(target);
    // The target goes out exactly as given: Base64's "+", "/" and "="
    // unescaped.
    Handle request(
        WinHttpOpenRequest(connect.h, L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
    if (request.h == nullptr) throw TransportError(failure_text(GetLastError(), where_text));
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    // No cookie and no authentication exchange: only the headers we name go
    // out.
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    if (!pinned) return request;
    // Only the unknown root is let through: the pinned certificates judge
    // the chain, in the status callback, before a byte of the request goes
    // out.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    WinHttpSetOption(request.h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    if (WinHttpSetStatusCallback(request.h, &on_status, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK)
      throw TransportError(failure_text(GetLastError(), where_text));
    return request;
  }

  // What the status callback found for one request.
  struct Check {
    Session* session;
    bool done = false;    // the certificate was checked
    DWORD distrust = 0;   // why it was refused, or 0
    bool closed = false;  // the request's handle was closed to stop it
  };

  // WinHTTP calls this on the sending thread when the connection is made
  // and the request is about to go out: an untrusted server gets nothing.
  static void CALLBACK on_status(HINTERNET request, DWORD_PTR context, DWORD status, void*, DWORD) noexcept {
    if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || context == 0) return;
    auto& check = *reinterpret_cast<Check*>(context);
    if (check.done) return;
    check.done = true;
    check.distrust = check.session->distrust_of(request);
    if (check.distrust == 0) return;
    // Closing the handle cancels the request before it is sent. wine's
    // WinHTTP sends it all the same: there the connection's socket is shut
    // first.
    if (under_wine()) shut_socket_of(request);
    check.closed = WinHttpCloseHandle(request) != FALSE;
  }

  static bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }

  // Shuts the socket of the request's connection, found among the process's
  // handles by its two addresses: nothing can be sent on it afterwards.
  static void shut_socket_of(HINTERNET request) noexcept {
    WINHTTP_CONNECTION_INFO info{};
    DWORD size = sizeof info;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_CONNECTION_INFO, &info, &size)) return;
    // WinHTTP has Winsock loaded by now: nothing is loaded here.
    const HMODULE winsock = GetModuleHandleW(L"ws2_32.dll");
    if (winsock == nullptr) return;
    using AddressOf = int(WSAAPI*)(SOCKET, sockaddr*, int*);
    using Shut = int(WSAAPI*)(SOCKET, int);
    const auto local_of = reinterpret_cast<AddressOf>(reinterpret_cast<void*>(GetProcAddress(winsock, "getsockname")));
    const auto peer_of = reinterpret_cast<AddressOf>(reinterpret_cast<void*>(GetProcAddress(winsock, "getpeername")));
    const auto shut = reinterpret_cast<Shut>(reinterpret_cast<void*>(GetProcAddress(winsock, "shutdown")));
    if (local_of == nullptr || peer_of == nullptr || shut == nullptr) return;
    // Handle values are multiples of 4; a launcher holds far fewer than 16384.
    for (UINT_PTR value = 4; value < 0x10000; value += 4) {
      const auto socket = static_cast<SOCKET>(value);
      sockaddr_storage local{}, peer{};
      int local_size = sizeof local, peer_size = sizeof peer;
      if (local_of(socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
          !same_address(local, info.LocalAddress) ||
          peer_of(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
          !same_address(peer, info.RemoteAddress))
        continue;
      shut(socket, SD_BOTH);
    }
  }

  static bool same_address(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
      const auto& x = reinterpret_cast<const sockaddr_in&>(a);
      const auto& y = reinterpret_cast<const sockaddr_in&>(b);
      return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
      const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
      const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
      return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
  }

  // 0 when the server's certificate chains to a pinned one and names the
  // host; else why not.
  DWORD distrust_of(HINTERNET request) noexcept {
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof cert;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || cert == nullptr)
      return static_cast<DWORD>(CERT_E_CHAINING);
    DWORD why = 0;
    try {
      const std::string der(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
      // A reused connection shows the same certificate: one check is enough.
      why = der == trusted_cert ? 0 : pinned->distrust(cert, host);
      if (why == 0) trusted_cert = der;
    } catch (...) {
      why = static_cast<DWORD>(E_OUTOFMEMORY);
    }
    CertFreeCertificateContext(cert);
    return why;
  }

  static std::string distrust_text(DWORD why, const std::string& where_text) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(why));
    return "Certificado del servidor no es de confianza (" + std::string(code) + "): " + where_text;
  }

  void check_certificate(HINTERNET request, const std::string& where_text) {
    if (const DWORD why = distrust_of(request); why != 0) throw TransportError(distrust_text(why, where_text));
  }
};

long status_of(HINTERNET request) {
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  return static_cast<long>(status);
}

// The announced body length, or -1 when there is none.
std::int64_t content_length_of(HINTERNET request) {
  wchar_t text[32];
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX))
    return -1;
  std::int64_t value = 0;
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    if (*p < L'0' || *p > L'9' || value > (INT64_MAX - 9) / 10) return -1;
    value = value * 10 + (*p - L'0');
  }
  return value;
}

// One header's value (`query` is a WINHTTP_QUERY_ code), trimmed, or empty.
std::string header_of(HINTERNET request, DWORD query) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  value.resize(size / sizeof(wchar_t));
  std::string text = platform::narrow(value);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

using Clock = std::chrono::steady_clock;

// Reads the whole body in pieces, handing each to `take`, which returns
// false to stop; throws TransferError when the body breaks off or comes
// short of its announced length. Past `deadline` the reading stops too.
template <typename Take>
void read_body(HINTERNET request, const std::string& where_text, std::optional<Clock::time_point> deadline,
               int timeout_seconds, Take&& take) {
  const std::int64_t announced = content_length_of(request);
  std::int64_t received = 0;
  std::string buffer(READ_PIECE, '\0');
  for (;;) {
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) throw TransferError("Tiempo de espera agotado: " + where_text);
      // Each wait ends by the deadline, not only after `timeout_seconds`.
      DWORD ms = static_cast<DWORD>(std::min<long long>(left, std::max(1, timeout_seconds) * 1000LL));
      WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
    }
    DWORD got = 0;
    if (!WinHttpReadData(request, buffer.data(), READ_PIECE, &got))
      throw TransferError(failure_text(GetLastError(), where_text));
    if (got == 0) break;
    received += got;
    if (!take(std::string_view(buffer.data(), got))) return;
  }
  if (announced >= 0 && received < announced) throw TransferError("Respuesta incompleta: " + where_text);
}

}  // namespace

std::int64_t get_to_file(const Server& server, const std::string& url, const std::filesystem::path& dest,
                         int timeout_seconds, const DownloadLimits& limits) {
  constexpr std::string_view SCHEME = "https://";
  if (!url.starts_with(SCHEME)) throw TransportError("Dirección no admitida: " + url);
  const std::size_t slash = url.find('/', SCHEME.size());
  const std::string authority = url.substr(SCHEME.size(), slash - SCHEME.size());
  const std::string target = slash == std::string::npos ? "/" : url.substr(slash);
  const auto deadline = Clock::now() + std::chrono::seconds(limits.deadline_seconds);
  // A trickle of bytes passes every single wait: the whole exchange has a
  // deadline.
  const int first_wait = std::max(1, std::min(timeout_seconds, limits.deadline_seconds));

  Session session(server, authority, first_wait);
  Handle request = session.send(target, {"Connection: keep-alive"}, url);
  const long status = status_of(request.h);
  if (status < 200 || status > 299) throw HttpStatusError(status, url);
  if (content_length_of(request.h) > limits.max_bytes) throw TransferError("Respuesta demasiado grande para " + url);

  std::optional<platform::NewFile> out;
  // Removes the unfinished file of a failed download.
  struct PartGuard {
    std::optional<platform::NewFile>& out;
    ~PartGuard() {
      if (!out) return;
      const std::filesystem::path part = util::to_path(out->path());
      out.reset();
      std::error_code ignored;
      std::filesystem::remove(part, ignored);
    }
  } guard{out};
  auto open = [&] {
    try {
      out.emplace(platform::NewFile::create_beside(util::path_text(dest)));
    } catch (const platform::DiskFull&) {
      throw;  // the player's disk, not the answer
    } catch (const platform::NotWritable&) {
      throw;  // the player's folder, not the answer
    } catch (const std::exception& e) {
      throw TransferError(e.what());
    }
  };
  std::int64_t written = 0;
  read_body(request.h, url, deadline, timeout_seconds, [&](std::string_view piece) {
    if (written + static_cast<std::int64_t>(piece.size()) > limits.max_bytes)
      throw TransferError("Respuesta demasiado grande para " + url);
    if (!out) open();
    try {
      out->write(piece);
    } catch (const platform::DiskFull&) {
      throw;  // the player's disk, not the answer
    } catch (const platform::NotWritable&) {
      throw;  // the player's folder, not the answer
    } catch (const std::exception& e) {
      throw TransferError(e.what());
    }
    written += static_cast<std::int64_t>(piece.size());
    return true;
  });
  if (!out) open();
  try {
    out->rename_to(util::path_text(dest));
  } catch (const platform::DiskFull&) {
    throw;
  } catch (const platform::NotWritable&) {
    throw;
  } catch (const std::exception& e) {
    throw TransferError(e.what());
  }
  out.reset();
  return written;
}

struct Connection::Impl {
  Server server;
  int timeout_seconds;
  std::optional<Session> session;  // opened on the first request
};

Connection::Connection(const Server& server, int timeout_seconds) : impl_(new Impl{server, timeout_seconds, {}}) {}

Connection::~Connection() = default;

Response Connection::get(const std::string& target, const std::vector<std::string>& headers, std::size_t max_body) {
  return get(target, headers, max_body, ChunkHandler());
}

Response Connection::get(const std::string& target, const std::vector<std::string>& headers, std::size_t max_body,
                         const ChunkHandler& on_chunk) {
  if (!impl_->session) impl_->session.emplace(impl_->server, impl_->server.host, impl_->timeout_seconds);
  Handle request = impl_->session->send(target, headers, target);
  Response response;
  response.status = status_of(request.h);
  response.content_encoding = header_of(request.h, WINHTTP_QUERY_CONTENT_ENCODING);
  response.etag = header_of(request.h, WINHTTP_QUERY_ETAG);
  response.last_modified = header_of(request.h, WINHTTP_QUERY_LAST_MODIFIED);
  response.content_range = header_of(request.h, WINHTTP_QUERY_CONTENT_RANGE);
  const std::int64_t announced = content_length_of(request.h);
  if (!on_chunk && announced > 0 && (max_body == 0 || static_cast<std::size_t>(announced) <= max_body))
    response.body.reserve(static_cast<std::size_t>(announced));
  std::size_t received = 0;
  read_body(request.h, target, std::nullopt, impl_->timeout_seconds, [&](std::string_view piece) {
    if (max_body != 0 && received + piece.size() > max_body)
      throw TransferError("Respuesta demasiado grande para " + target);
    received += piece.size();
    if (!on_chunk) {
      response.body.append(piece);
      return true;
    }
    if (!on_chunk(response, piece)) throw TransferError("Transferencia interrumpida: " + target);
    return true;
  });
  return response;
}

}  // namespace quelvar::net
