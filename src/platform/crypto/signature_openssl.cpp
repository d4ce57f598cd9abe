/*
 * Provides incremental SHA-512 and Ed25519 key generation, signing and verification through
 * OpenSSL. Private keys come in as PEM text, which private_key parses and checks for both signing
 * and deriving the public key; a new pair takes the same path, its public half being read back
 * from the PEM just written. Verification answers false on failure, where the other functions
 * throw. Smart pointers with OpenSSL's own free functions release the handles on every exit,
 * exceptions included.
 */
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

#include "platform/crypto/signature.h"

namespace quelvar::platform {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Key private_key(std::string_view pem) {
  // The BIO reads straight from the caller's memory without copying it, so `pem` has to stay valid
  // until parsing is done.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                               BIO_free);
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  // PEM can hold other kinds of key, such as RSA, which parse without error; hence the check of
  // the type.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
    throw std::runtime_error("not an Ed25519 private key");
  return key;
}

}  // namespace

struct Sha512::Impl {
  MdCtx ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha512::Sha512() : impl_(new Impl) {
  // If this throws, impl_ is already built and frees the context itself.
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha512(), nullptr) != 1)
    throw std::runtime_error("cannot start SHA-512");
}

Sha512::~Sha512() = default;

void Sha512::update(std::string_view bytes) {
  if (EVP_DigestUpdate(impl_->ctx.get(), bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("cannot compute SHA-512");
}

std::string Sha512::digest() {
  std::string out(64, '\0');
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1 ||
      length != 64)
    throw std::runtime_error("cannot compute SHA-512");
  return out;
}

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  // The calls below pass 32 and 64 as fixed lengths, so shorter input would be read past its end.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                      reinterpret_cast<const unsigned char*>(public_key.data()), 32),
          EVP_PKEY_free);
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing. It also works only in one call, with
  // the whole message in memory.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // The result is 1 for a match, 0 for a mismatch and may be negative on error; comparing with 1
  // turns the last two into false.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), 64,
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

Ed25519KeyPair ed25519_generate() {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                  EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
    throw std::runtime_error("cannot generate an Ed25519 key");
  // Takes ownership of the generated key, so that the throws below do not leak it.
  Key key(raw, EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw std::runtime_error("cannot write the private key");
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text must be copied while `bio` is alive.
  long size = BIO_get_mem_data(bio.get(), &data);
  Ed25519KeyPair pair;
  pair.private_pem.assign(data, static_cast<std::size_t>(size));
  pair.public_key = ed25519_public_of(pair.private_pem);
  return pair;
}

std::string ed25519_public_of(std::string_view private_pem) {
  Key key = private_key(private_pem);
  std::string out(32, '\0');
  // Goes in as the room available and comes back as the bytes written; signing uses its length the
  // same way.
  size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1 ||
      length != 32)
    throw std::runtime_error("cannot read the public key");
  return out;
}

std::string ed25519_sign(std::string_view private_pem, std::string_view message) {
  Key key = private_key(private_pem);
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(64, '\0');
  size_t length = signature.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != 64)
    throw std::runtime_error("cannot sign");
  return signature;
}

}  // namespace quelvar::platform
