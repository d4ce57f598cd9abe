// Adds the certificates of a PEM file to the machine's trusted roots
// (LocalMachine\Root). Under wine, WinHTTP trusts only its prefix's own
// store, so the Windows tests import the reference server's throw-away CA
// with this before they run.
//   wine_ca_import.exe CA.pem
// Built with the cross compiler: -municode, linked with -lcrypt32.
// windows.h first: wincrypt.h needs its types.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: wine_ca_import CA.pem\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    std::fputs("wine_ca_import: cannot read the PEM file\n", stderr);
    return 1;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) {
    std::fprintf(stderr, "wine_ca_import: cannot open LocalMachine\\Root (%lu)\n", GetLastError());
    return 1;
  }
  constexpr std::string_view BEGIN = "-----BEGIN CERTIFICATE-----", END = "-----END CERTIFICATE-----";
  int added = 0;
  for (std::size_t at = pem.find(BEGIN); at != std::string::npos; at = pem.find(BEGIN, at)) {
    const std::size_t end = pem.find(END, at);
    if (end == std::string::npos) break;
    // PEM is ASCII: widening byte by byte is exact.
    const std::string text = pem.substr(at, end + END.size() - at);
    const std::wstring block(text.begin(), text.end());
    at = end + END.size();
    DWORD size = 0;
    if (!CryptStringToBinaryW(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr))
      continue;
    std::string der(size, '\0');
    if (CryptStringToBinaryW(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                             reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr) &&
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
      ++added;
  }
  CertCloseStore(store, 0);
  if (added == 0) {
    std::fputs("wine_ca_import: no certificate added\n", stderr);
    return 1;
  }
  std::printf("wine_ca_import: %d certificate(s) added to LocalMachine\\Root\n", added);
  return 0;
}
