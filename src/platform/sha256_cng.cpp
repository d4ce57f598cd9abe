// SHA-256 from CNG.
#include <windows.h>
// bcrypt.h needs the types windows.h defines.
#include <bcrypt.h>

#include <stdexcept>

#include "platform/sha256.h"

namespace quelvar::platform {

namespace {

// One provider for the whole process: opening one is slow, and a provider
// handle may be shared by threads.
BCRYPT_ALG_HANDLE sha256_provider() {
  static BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      throw std::runtime_error("SHA-256 no disponible");
    return h;
  }();
  return handle;
}

}  // namespace

struct Sha256::Impl {
  BCRYPT_HASH_HANDLE hash = nullptr;

  Impl() {
    // Reusable: finishing starts the hash over.
    if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, BCRYPT_HASH_REUSABLE_FLAG)))
      throw std::runtime_error("SHA-256 no disponible");
  }
  ~Impl() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  auto bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ULONG piece = size > (1u << 30) ? (1u << 30) : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptHashData(impl_->hash, const_cast<PUCHAR>(bytes), piece, 0)))
      throw std::runtime_error("SHA-256: error interno");
    bytes += piece;
    size -= piece;
  }
}

Sha256::Digest Sha256::finish() {
  Digest out{};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(impl_->hash, out.data(), static_cast<ULONG>(out.size()), 0)))
    throw std::runtime_error("SHA-256: error interno");
  return out;
}

}  // namespace quelvar::platform
