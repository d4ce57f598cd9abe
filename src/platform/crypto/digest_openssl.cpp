/*
 * Computes MD5, SHA-256 and HMAC-SHA-256 and draws random bytes through OpenSSL, and codes Base64
 * by hand. Md5 and Sha256 each wrap an EvpDigest: updates feed its context, and finishing returns
 * the digest and starts the context over, so one object can serve several messages in turn.
 * md5_hex goes through Md5, while sha256_hex and hmac_sha256 use OpenSSL's one-call functions.
 * OpenSSL failures throw; malformed Base64 gives nullopt instead.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>

#include "platform/crypto/digest.h"

namespace quelvar::platform {

namespace {

// Fetched once: an implicit fetch on every init costs a provider look-up.
const EVP_MD* md5_algorithm() {
  // The result is kept for the life of the process, a null one too: after a failed fetch each
  // later call throws without trying again.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  if (md == nullptr) throw std::runtime_error("MD5 no disponible");
  return md;
}

const EVP_MD* sha256_algorithm() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) throw std::runtime_error("SHA-256 no disponible");
  return md;
}

// An incremental digest that starts over once finished.
class EvpDigest {
 public:
  explicit EvpDigest(const EVP_MD* md) : md_(md), ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr) throw std::bad_alloc();
    // A destructor does not run for an object whose constructor threw, so the context has to be
    // freed here.
    try {
      start();
    } catch (...) {
      EVP_MD_CTX_free(ctx_);
      throw;
    }
  }
  ~EvpDigest() { EVP_MD_CTX_free(ctx_); }
  EvpDigest(const EvpDigest&) = delete;
  EvpDigest& operator=(const EvpDigest&) = delete;

  void update(const void* data, std::size_t size) {
    // Skipping empty input lets an empty view with a null pointer through.
    if (size != 0 && EVP_DigestUpdate(ctx_, data, size) != 1) throw std::runtime_error("Resumen: error interno");
  }
  // Writes the digest to `out` (EVP_MAX_MD_SIZE bytes of room) and returns its length.
  unsigned int finish(unsigned char* out) {
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_, out, &length) != 1) throw std::runtime_error("Resumen: error interno");
    // EVP_DigestFinal_ex closes the context to further updates until it is initialised again.
    // Should that fail, the caller gets an exception although `out` is already filled.
    start();
    return length;
  }

 private:
  void start() {
    if (EVP_DigestInit_ex(ctx_, md_, nullptr) != 1) throw std::runtime_error("Resumen no disponible");
  }
  const EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // '=' lands here too; base64_decode relies on that to refuse padding anywhere but at the end.
  return -1;
}

}  // namespace

struct Md5::Impl {
  EvpDigest digest{md5_algorithm()};
};

Md5::Md5() : impl_(std::make_unique<Impl>()) {}
Md5::~Md5() = default;
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

void Md5::update(const void* data, std::size_t size) { impl_->digest.update(data, size); }

std::string Md5::hex_digest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> raw{};
  const unsigned int length = impl_->digest.finish(raw.data());
  // Only the first `length` bytes are digest, 16 for MD5; the rest of the buffer is spare room.
  return hex_text(std::string_view(reinterpret_cast<const char*>(raw.data()), length));
}

struct Sha256::Impl {
  EvpDigest digest{sha256_algorithm()};
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) { impl_->digest.update(data, size); }

Sha256::Digest Sha256::finish() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> raw{};
  // The copy below takes out.size() bytes whatever was written, so the length is checked first.
  if (impl_->digest.finish(raw.data()) != 32) throw std::runtime_error("SHA-256: error interno");
  Digest out{};
  std::copy_n(raw.begin(), out.size(), out.begin());
  return out;
}


std::string md5_hex(std::string_view bytes) {
  Md5 md5;
  md5.update(bytes);
  return md5.hex_digest();
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> raw{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), raw.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32)
    throw std::runtime_error("SHA-256: error interno");
  return hex_text(std::string_view(reinterpret_cast<const char*>(raw.data()), length));
}

std::string hmac_sha256(std::string_view key, std::string_view bytes) {
  unsigned char raw[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
           bytes.size(), raw, &length) == nullptr ||
      length != 32)
    throw std::runtime_error("HMAC-SHA-256: error interno");
  return std::string(reinterpret_cast<const char*>(raw), length);
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("No hay datos aleatorios del sistema");
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Each started group of three bytes gives four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Where char is signed, a byte from 0x80 up would be sign-extended and spill ones over its
  // neighbours in `v`.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5
    // and 46, or "TWFu".
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The byte keeps its place at the top and the missing ones count as zero: "M" gives 19 and 16,
    // or "TQ==".
    const unsigned v = byte(i) << 16;
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    // Two bytes fill 16 of the 18 bits in three characters: "Ma" gives 19, 22 and 4, or "TWE=".
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // At most two '=' count as padding; a third is read as a digit below and refused.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding shortens the last group only. `used` is 2, 3 or 4 characters, which yield 1, 2 or 3
    // bytes.
    const std::size_t used = last ? 4 - padding : 4;
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int d = 0;
      if (k < used) {
        d = base64_value(text[i + k]);
        if (d < 0) return std::nullopt;
      }
      // Padded places shift in zeros, so the bytes sit at the same positions in `v` as in a full
      // group.
      v = (v << 6) | static_cast<unsigned>(d);
    }
    // Bytes are appended before the spare bits are checked, which does no harm as a refusal drops
    // `out`. "TR==" gives 0x4D1000, whose low 16 bits are not zero, and is refused.
    out += static_cast<char>((v >> 16) & 0xFF);
    if (used >= 3) out += static_cast<char>((v >> 8) & 0xFF);
    if (used == 4) out += static_cast<char>(v & 0xFF);
    // Bits the padding leaves unused must be zero, so one text decodes to
    // one byte string and back.
    if ((used == 2 && (v & 0xFFFF) != 0) || (used == 3 && (v & 0xFF) != 0)) return std::nullopt;
  }
  return out;
}

}  // namespace quelvar::platform
