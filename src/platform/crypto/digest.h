// Digests and encodings behind an interface of our own (OpenSSL on Linux).
// Signature checks for launcher self-updates (Ed25519) belong here as well.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quelvar::platform {

// Incremental MD5. One object per thread; cheap to create.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(Md5&&) noexcept;
  Md5& operator=(Md5&&) noexcept;
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest of everything fed so far as 32 lower-case hexadecimal
  // characters; the object then starts over, empty.
  std::string hex_digest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Incremental SHA-256 with the raw digest, for digesting many small pieces
// (the chunks of a file) without text conversions.
class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  // The digest of everything fed so far; the object then starts over, empty.
  Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `raw` bytes as lower-case hexadecimal text, two characters a byte.
std::string hex_text(std::string_view raw);

// MD5 of `bytes` as 32 lower-case hexadecimal characters.
std::string md5_hex(std::string_view bytes);

// SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// HMAC-SHA-256 of `bytes` under `key`: the 32 raw bytes.
std::string hmac_sha256(std::string_view key, std::string_view bytes);

// `count` bytes from the system's cryptographic random source. Throws
// std::runtime_error when it fails.
std::string random_bytes(std::size_t count);

// Standard Base64 (RFC 4648: "+", "/", padded with "="), no line breaks.
std::string base64_encode(std::string_view bytes);

// Strict inverse of base64_encode: the standard alphabet only, length a
// multiple of 4, padding only at the end, unused bits zero, no white space.
// nullopt for anything else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace quelvar::platform
