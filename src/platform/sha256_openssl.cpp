#include <openssl/evp.h>

#include <new>
#include <stdexcept>

#include "platform/sha256.h"

namespace quelvar::platform {

namespace {

// Fetched once: an implicit fetch on every init costs a provider look-up.
const EVP_MD* sha256_algorithm() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) throw std::runtime_error("SHA-256 no disponible");
  return md;
}

}  // namespace

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;

  Impl() {
    ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) throw std::bad_alloc();
    start();
  }
  ~Impl() { EVP_MD_CTX_free(ctx); }
  void start() {
    if (EVP_DigestInit_ex(ctx, sha256_algorithm(), nullptr) != 1) throw std::runtime_error("SHA-256 no disponible");
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (size != 0 && EVP_DigestUpdate(impl_->ctx, data, size) != 1) throw std::runtime_error("SHA-256: error interno");
}

Sha256::Digest Sha256::finish() {
  Digest out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, out.data(), &length) != 1 || length != out.size())
    throw std::runtime_error("SHA-256: error interno");
  impl_->start();
  return out;
}

}  // namespace quelvar::platform
