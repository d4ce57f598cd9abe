// Ed25519 verification with libgcrypt (linked statically); SHA-512 lives
// with the digests (CNG). The launcher only verifies: keys are made and
// messages signed by the operator's tool, which runs on Linux.
#include <gcrypt.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/crypto/signature.h"

namespace quelvar::platform {

namespace {

using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, decltype(&gcry_sexp_release)>;

// libgcrypt must be initialised once before any other call.
bool ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = gcry_check_version(GCRYPT_VERSION) != nullptr;
    if (ok) gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
  return ok;
}

Sexp build(const char* format, std::string_view a, std::string_view b = {}) {
  gcry_sexp_t out = nullptr;
  const gcry_error_t error = b.data() == nullptr
                                 ? gcry_sexp_build(&out, nullptr, format, static_cast<int>(a.size()), a.data())
                                 : gcry_sexp_build(&out, nullptr, format, static_cast<int>(a.size()), a.data(),
                                                   static_cast<int>(b.size()), b.data());
  return Sexp(error == 0 ? out : nullptr, gcry_sexp_release);
}

[[noreturn]] void not_here() { throw std::runtime_error("no disponible en Windows"); }

}  // namespace

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != 32 || signature.size() != 64 || !ready()) return false;
  Sexp key = build("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", public_key);
  Sexp sig = build("(sig-val (eddsa (r %b) (s %b)))", signature.substr(0, 32), signature.substr(32));
  // An empty message still needs a buffer to point at.
  static const char nothing = 0;
  const std::string_view data = message.empty() ? std::string_view(&nothing, 0) : message;
  Sexp signed_data = build("(data (flags eddsa) (hash-algo sha512) (value %b))", data);
  if (!key || !sig || !signed_data) return false;
  return gcry_pk_verify(sig.get(), signed_data.get(), key.get()) == 0;
}

Ed25519KeyPair ed25519_generate() { not_here(); }
std::string ed25519_sign(std::string_view, std::string_view) { not_here(); }
std::string ed25519_public_of(std::string_view) { not_here(); }

}  // namespace quelvar::platform
