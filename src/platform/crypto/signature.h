// Ed25519 detached signatures for launcher updates, behind our own seam
// (OpenSSL on Linux). Keys: the public key is 32 raw bytes; the private key
// is kept by the operator as a PKCS#8 PEM file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quelvar::platform {

// True only when `signature` (64 raw bytes) is `public_key`'s (32 raw bytes)
// signature of `message`. Never throws.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

// Incremental SHA-512, for a launcher too large to sign or check in one piece
// of memory.
class Sha512 {
 public:
  Sha512();
  ~Sha512();
  Sha512(const Sha512&) = delete;
  Sha512& operator=(const Sha512&) = delete;

  void update(std::string_view bytes);
  // The 64 raw bytes of the digest of everything fed so far.
  std::string digest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct Ed25519KeyPair {
  std::string private_pem;  // PKCS#8 PEM
  std::string public_key;   // 32 raw bytes
};

Ed25519KeyPair ed25519_generate();
// Throws std::runtime_error for a key that is not an Ed25519 private key.
std::string ed25519_sign(std::string_view private_pem, std::string_view message);
std::string ed25519_public_of(std::string_view private_pem);

}  // namespace quelvar::platform
