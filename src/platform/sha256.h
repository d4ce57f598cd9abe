// Incremental SHA-256 with the raw digest, for digesting many small pieces
// (the chunks of a file) without text conversions (OpenSSL on Linux, CNG on
// Windows).
#pragma once

#include <array>
#include <cstddef>
#include <memory>

namespace quelvar::platform {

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

}  // namespace quelvar::platform
