// Test helper for the Windows build under wine, which trusts only its
// prefix's own certificate store:
//   wine_ca import CA.pem            adds the certificates to LocalMachine\Root
//   wine_ca probe HOST PORT PATH     a WinHTTP GET of https://HOST:PORT/PATH;
//                                    exit 0 on status 200
#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> arguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> args(argv, argv + count);
  LocalFree(argv);
  return args;
}

int import_pem(const std::wstring& file) {
  std::ifstream in(std::filesystem::path(file), std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && pem.empty()) {
    std::fprintf(stderr, "wine_ca: cannot read the PEM file\n");
    return 1;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) {
    std::fprintf(stderr, "wine_ca: cannot open LocalMachine\\Root: %lu\n", GetLastError());
    return 1;
  }
  static const std::string BEGIN = "-----BEGIN CERTIFICATE-----", END = "-----END CERTIFICATE-----";
  int added = 0;
  for (std::size_t at = pem.find(BEGIN); at != std::string::npos; at = pem.find(BEGIN, at + 1)) {
    const std::size_t end = pem.find(END, at);
    if (end == std::string::npos) break;
    const std::wstring block(pem.begin() + static_cast<std::ptrdiff_t>(at),
                             pem.begin() + static_cast<std::ptrdiff_t>(end + END.size()));
    DWORD size = 0;
    if (!CryptStringToBinaryW(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr))
      continue;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryW(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &size, nullptr, nullptr))
      continue;
    if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
      ++added;
  }
  CertCloseStore(store, 0);
  if (added == 0) {
    std::fprintf(stderr, "wine_ca: no certificate imported\n");
    return 1;
  }
  std::printf("imported %d certificate(s)\n", added);
  return 0;
}

int probe(const std::wstring& host, int port, const std::wstring& path) {
  HINTERNET session = WinHttpOpen(L"quelvar-test", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection = session ? WinHttpConnect(session, host.c_str(), static_cast<INTERNET_PORT>(port), 0) : nullptr;
  HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                      WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)
                                 : nullptr;
  DWORD status = 0, size = sizeof status;
  const bool ok = request && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                                0, 0) &&
                  WinHttpReceiveResponse(request, nullptr) &&
                  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  const DWORD error = ok ? 0 : GetLastError();
  for (HINTERNET h : {request, connection, session})
    if (h) WinHttpCloseHandle(h);
  if (!ok) {
    std::fprintf(stderr, "wine_ca: request failed, WinHTTP error %lu\n", error);
    return 1;
  }
  std::printf("HTTP %lu\n", status);
  return status == 200 ? 0 : 1;
}

}  // namespace

int main() {
  const std::vector<std::wstring> args = arguments();
  if (args.size() == 3 && args[1] == L"import") return import_pem(args[2]);
  if (args.size() == 5 && args[1] == L"probe") return probe(args[2], std::stoi(args[3]), args[4]);
  std::fprintf(stderr, "usage: wine_ca import CA.pem | wine_ca probe HOST PORT PATH\n");
  return 2;
}
