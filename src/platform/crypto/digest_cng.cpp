// MD5, SHA-256, SHA-512, HMAC-SHA-256 and random bytes from CNG, Base64
// from Crypt32.
#include <windows.h>
// After windows.h: they need its types.
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/crypto/digest.h"
#include "platform/crypto/signature.h"

namespace quelvar::platform {

namespace {

// One provider per algorithm for the whole process: opening one is slow,
// and a provider handle may be shared by threads.
BCRYPT_ALG_HANDLE provider(const wchar_t* algorithm) {
  // A failed open throws. Since the callers run this inside a static initialiser, the static then
  // stays unset and the next call tries again.
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0)))
    throw std::runtime_error("Algoritmo no disponible");
  return handle;
}

BCRYPT_ALG_HANDLE md5_provider() {
  // Opened on first use; the language makes initialisation of a local static safe when several
  // threads arrive together. The handle is never closed here, so it lasts as long as the process.
  static BCRYPT_ALG_HANDLE handle = provider(BCRYPT_MD5_ALGORITHM);
  return handle;
}

BCRYPT_ALG_HANDLE sha256_provider() {
  static BCRYPT_ALG_HANDLE handle = provider(BCRYPT_SHA256_ALGORITHM);
  return handle;
}

BCRYPT_ALG_HANDLE hmac_sha256_provider() {
  // CNG fixes the HMAC mode when the provider is opened, so this handle is separate from the one
  // for plain SHA-256. The lambda is needed because provider() passes no flags.
  static BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
      throw std::runtime_error("Algoritmo no disponible");
    return h;
  }();
  return handle;
}

BCRYPT_ALG_HANDLE sha512_provider() {
  static BCRYPT_ALG_HANDLE handle = provider(BCRYPT_SHA512_ALGORITHM);
  return handle;
}

// An incremental hash; reusable, so finishing starts it over.
class Hash {
 public:
  // With a key, an HMAC (the provider must be opened for one).
  explicit Hash(BCRYPT_ALG_HANDLE algorithm, std::string_view key = {}) {
    // CNG's parameter is not const, hence the cast. The default key is a null pointer with length
    // 0, which asks for a plain hash.
    auto secret = reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
    // A null object buffer of size 0 makes CNG allocate the hash state itself; BCryptDestroyHash
    // releases it. The reusable flag is what lets finish() leave the handle ready for another
    // message.
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash_, nullptr, 0, secret, static_cast<ULONG>(key.size()),
                                         BCRYPT_HASH_REUSABLE_FLAG)))
      throw std::runtime_error("No se puede calcular el resumen");
    // BCryptFinishHash wants a buffer of exactly the digest's length, so the length is asked of
    // the algorithm: 16 bytes for MD5, 32 for SHA-256, 64 for SHA-512.
    DWORD length = 0, got = 0;
    BCryptGetProperty(hash_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length, &got, 0);
    length_ = length;
  }
  ~Hash() {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
  }
  // A copy would destroy the same handle twice.
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  void update(const void* data, std::size_t size) {
    auto bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
      // CNG takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5 GiB
      // becomes 1, 1 and 0.5. With size 0 the loop makes no call and `data` may be null.
      const ULONG chunk = size > (1u << 30) ? (1u << 30) : static_cast<ULONG>(size);
      if (!BCRYPT_SUCCESS(BCryptHashData(hash_, const_cast<PUCHAR>(bytes), chunk, 0)))
        throw std::runtime_error("No se puede calcular el resumen");
      bytes += chunk;
      size -= chunk;
    }
  }
  // Returns raw bytes, not hex. An HMAC keeps its key for the next message.
  std::string finish() {
    std::string out(length_, '\0');
    if (!BCRYPT_SUCCESS(BCryptFinishHash(hash_, reinterpret_cast<PUCHAR>(out.data()), length_, 0)))
      throw std::runtime_error("No se puede calcular el resumen");
    return out;
  }

 private:
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  ULONG length_ = 0;
};

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Call only with characters in_alphabet accepts: whatever matches no earlier case comes out as 63,
// the value of '/'.
int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : 63;
}

// Crypt32 takes white space, line breaks and missing padding; the launcher
// takes exactly one text per byte string, so the form is checked first.
bool is_strict_base64(std::string_view text) {
  // Empty text passes this and the later checks, and so counts as valid.
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // At most two '=' are taken off. Any other stays in the body and fails the alphabet check:
  // "A===" leaves "A=".
  const std::string_view body = text.substr(0, text.size() - padding);
  for (char c : body)
    if (!in_alphabet(c)) return false;
  if (body.size() % 4 == 1) return false;
  // Bits the padding leaves unused must be zero.
  if (padding == 2) return (value_of(body.back()) & 0x0F) == 0;
  // Three characters carry 18 bits for two bytes, so the low 2 bits are spare: "TWE=" passes (E is
  // 4), "TWF=" fails (F is 5). With two '=', 12 bits carry one byte and the low 4 are spare:
  // "TQ==" passes (Q is 16), "TR==" fails.
  if (padding == 1) return (value_of(body.back()) & 0x03) == 0;
  return true;
}

}  // namespace

struct Md5::Impl {
  Hash hash{md5_provider()};
};

Md5::Md5() : impl_(std::make_unique<Impl>()) {}
Md5::~Md5() = default;
// Hash can be neither copied nor moved, so a move hands over the whole Impl. A moved-from object
// must be assigned to before it is used again.
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

void Md5::update(const void* data, std::size_t size) { impl_->hash.update(data, size); }

std::string Md5::hex_digest() { return hex_text(impl_->hash.finish()); }

struct Sha256::Impl {
  Hash hash{sha256_provider()};
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) { impl_->hash.update(data, size); }

Sha256::Digest Sha256::finish() {
  const std::string raw = impl_->hash.finish();
  Digest out{};
  // Checked before the copy, which would overrun the fixed-size array if the digest were longer.
  if (raw.size() != out.size()) throw std::runtime_error("No se puede calcular el resumen");
  std::copy(raw.begin(), raw.end(), out.begin());
  return out;
}


std::string md5_hex(std::string_view bytes) {
  Md5 md5;
  md5.update(bytes);
  return md5.hex_digest();
}

std::string sha256_hex(std::string_view bytes) {
  Hash hash(sha256_provider());
  hash.update(bytes.data(), bytes.size());
  return hex_text(hash.finish());
}

// Returns the 32 raw bytes, unlike the two functions above, which return hex.
std::string hmac_sha256(std::string_view key, std::string_view bytes) {
  Hash hash(hmac_sha256_provider(), key);
  hash.update(bytes.data(), bytes.size());
  return hash.finish();
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 && !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                                   static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw std::runtime_error("No hay datos aleatorios del sistema");
  return out;
}

struct Sha512::Impl {
  Hash hash{sha512_provider()};
};

Sha512::Sha512() : impl_(new Impl) {}
// Defaulted here because unique_ptr can delete Impl only where its definition is known.
Sha512::~Sha512() = default;
void Sha512::update(std::string_view bytes) { impl_->hash.update(bytes.data(), bytes.size()); }
std::string Sha512::digest() { return impl_->hash.finish(); }

std::string base64_encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  auto data = reinterpret_cast<const BYTE*>(bytes.data());
  const DWORD size = static_cast<DWORD>(bytes.size());
  DWORD length = 0;
  // The first call, without a buffer, only reports the room needed, terminating null included. The
  // second writes the text and sets `length` to the characters written without that null.
  if (!CryptBinaryToStringW(data, size, flags, nullptr, &length)) throw std::runtime_error("Base64: error interno");
  std::wstring text(length, L'\0');
  if (!CryptBinaryToStringW(data, size, flags, text.data(), &length)) throw std::runtime_error("Base64: error interno");
  text.resize(length);
  std::string out;
  out.reserve(text.size());
  // Base64 is plain ASCII, so narrowing each character loses nothing.
  for (wchar_t c : text)
    if (c != L'\r' && c != L'\n' && c != L'\0') out += static_cast<char>(c);
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (!is_strict_base64(text)) return std::nullopt;
  if (text.empty()) return std::string();
  // Widening character by character is correct because the strict check has let only ASCII
  // through.
  const std::wstring wide(text.begin(), text.end());
  const DWORD size = static_cast<DWORD>(wide.size());
  DWORD length = 0;
  if (!CryptStringToBinaryW(wide.data(), size, CRYPT_STRING_BASE64, nullptr, &length, nullptr, nullptr))
    return std::nullopt;
  std::string out(length, '\0');
  if (!CryptStringToBinaryW(wide.data(), size, CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(out.data()), &length,
                            nullptr, nullptr))
    return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace quelvar::platform
