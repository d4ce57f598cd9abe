/*
 * Decides whether a downloaded patch release may be taken, and keeps a per-user record that stops
 * a later step back to an older one. check_release downloads the signed statement, reads the
 * record as a floor and hands both to accept_release, which checks keys, signature, digests and
 * dates and touches neither network nor disk. Acceptance writes nothing: the floor moves when
 * remember_release is called with the accepted statement. A refusal is thrown with the player's
 * text, while trouble with the record only warns and leaves no floor.
 */
#include "patch/trust/release_check.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "app/settings.h"
#include "net/https.h"
#include "patch/server_files/server_files.h"
#include "platform/crypto/digest.h"
#include "platform/files/files.h"
#include "platform/user_state/user_state.h"
#include "util/path.h"

namespace fs = std::filesystem;

namespace quelvar::patch {

namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// GETs UpdateList.sig into memory within RELEASE_STATEMENT_LIMITS. An encoded
// body is refused: it would not be the signed bytes.
std::string fetch_statement(const net::Server& server) {
  const std::string name(REMOTE_RELEASE_STATEMENT);
  const std::string url = server.base() + name;
  // A trickle of bytes passes every single wait: the whole download has a
  // deadline as well.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(RELEASE_STATEMENT_LIMITS.deadline_seconds);
  std::string body;
  // Tells the catch below why on_piece stopped the transfer: 0 means it refused nothing, 404 a
  // failed request, 200 an encoded body.
  long refused_status = 0;
  bool late = false;
  auto on_piece = [&](const net::Response& head, std::string_view piece) {
    if (!is_success(head.status) || !head.content_encoding.empty()) {
      refused_status = head.status;
      return false;
    }
    // Looked at only when a piece arrives; the assignment sets late and the negation returns
    // false, which stops the transfer.
    if (std::chrono::steady_clock::now() > deadline) return !(late = true);
    body.append(piece);
    return true;
  };
  net::Connection connection(server, TIMEOUT);
  net::Response head;
  try {
    head = connection.get(std::string(PATCH_PATH) + name, {},
                          static_cast<std::size_t>(RELEASE_STATEMENT_LIMITS.max_bytes), on_piece);
  } catch (const net::TransferError&) {
    // Lateness and refusals set by on_piece are turned into their own messages first; a transfer
    // error that on_piece did not cause goes on unchanged.
    if (late) throw std::runtime_error("Tiempo agotado descargando " + url);
    if (refused_status != 0 && !is_success(refused_status)) throw net::HttpStatusError(refused_status, url);
    if (refused_status != 0) throw std::runtime_error("Codificación no admitida para " + url);
    throw;
  }
  // An error answer without a body never reaches on_piece, so the status is tested here too.
  if (!is_success(head.status)) throw net::HttpStatusError(head.status, url);
  return body;
}

// Uses the system clock because publication and expiry are calendar times; the steady clock of the
// download deadline has no date.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The record of game_dir in this user's folder, named by the folder's
// identity so that a rename or another path to it finds the same record.
std::optional<std::string> record_of(const std::string& game_dir) {
  const auto identity = platform::folder_identity(game_dir);
  if (!identity) return std::nullopt;
  // The first 32 hex digits of the digest give a short file name of fixed length, whatever
  // characters the identity holds.
  const std::string name = "release-" + platform::sha256_hex(*identity).substr(0, 32) + ".sig";
  return util::path_text(util::to_path(platform::user_state_folder()) / util::to_path(name));
}

}  // namespace

// The text points at the computer's clock because a clock running far behind gives the same
// refusal as a statement dated ahead.
FutureRelease::FutureRelease(std::int64_t published)
    : std::runtime_error("Publicación con fecha futura: " + utc_text(published) +
                         " (revise la fecha y hora del equipo)") {}

SignedStatement accept_release(std::string_view statement_file, std::string_view public_key_base64,
                               std::string_view update_list, std::string_view version_file,
                               const std::optional<ReleaseStatement>& newest_accepted, std::int64_t now) {
  return accept_release(statement_file, std::vector<std::string>{std::string(public_key_base64)}, update_list,
                        version_file, newest_accepted, now);
}

SignedStatement accept_release(std::string_view statement_file, const std::vector<std::string>& public_keys_base64,
                               std::string_view update_list, std::string_view version_file,
                               const std::optional<ReleaseStatement>& newest_accepted, std::int64_t now) {
  std::vector<std::string> keys;
  // Each key must decode to the 32 bytes of an Ed25519 public key before the statement is looked
  // at: one bad key refuses the release even if another would match.
  for (const std::string& text : public_keys_base64) {
    auto key = platform::base64_decode(text);
    if (!key || key->size() != 32) throw std::runtime_error("La clave de publicación del launcher no es válida");
    keys.push_back(std::move(*key));
  }
  if (keys.empty()) throw std::runtime_error("La clave de publicación del launcher no es válida");
  auto signed_statement = parse_statement_file(statement_file);
  if (!signed_statement) throw std::runtime_error("Firma de la publicación ilegible (UpdateList.sig)");
  // No field of the statement is used until one key has confirmed it.
  if (std::none_of(keys.begin(), keys.end(),
                   [&](const std::string& key) { return signature_holds(*signed_statement, key); }))
    throw std::runtime_error("Firma de la publicación no válida");
  const ReleaseStatement& s = signed_statement->statement;
  if (platform::sha256_hex(update_list) != s.update_list_sha256)
    throw std::runtime_error("La lista de parches no coincide con la publicación firmada");
  if (platform::sha256_hex(version_file) != s.version_sha256)
    throw std::runtime_error("El archivo de versión no coincide con la publicación firmada");
  // With now at 1000000, a publication at 1086400 still passes and one at 1086401 throws.
  if (s.published > now + RELEASE_FUTURE_MARGIN) throw FutureRelease(s.published);
  // Equal times pass, so the release already recorded can be checked again.
  if (newest_accepted && s.published < newest_accepted->published)
    throw std::runtime_error("Publicación antigua rechazada: es del " + utc_text(s.published) +
                             " y ya se aceptó la del " + utc_text(newest_accepted->published));
  // The expiry second itself is already too late.
  if (now >= s.expires) throw std::runtime_error("Publicación caducada el " + utc_text(s.expires));
  // The move avoids copying the strings out of the optional; s refers into it and must not be used
  // afterwards.
  return std::move(*signed_statement);
}

SignedStatement check_release(const net::Server& server, const std::string& game_dir, std::string_view update_list,
                              std::string_view version_file, const ReleaseWarning& warn) {
  std::string file;
  try {
    file = fetch_statement(server);
  } catch (const net::HttpStatusError& e) {
    // A 404 means the server has no statement at all, so the player reads that the release is
    // unsigned, not that the download failed.
    if (e.status == 404) throw std::runtime_error(std::string("Publicación sin firmar: ") + e.what());
    throw std::runtime_error(std::string("No se pudo descargar la firma de la publicación: ") + e.what());
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("No se pudo descargar la firma de la publicación: ") + e.what());
  }
  // One clock reading, taken after the download, serves both the record and the decision, so the
  // two cannot disagree about what lies in the future.
  const std::int64_t now = now_seconds();
  std::optional<ReleaseStatement> newest;
  if (auto accepted = newest_accepted_release(game_dir, warn, now)) newest = accepted->statement;
  return accept_release(file, server.release_public_keys, update_list, version_file, newest, now);
}

// Compares the digest alone; signature and dates were settled when the statement was accepted.
void check_version_file(const SignedStatement& accepted, std::string_view version_file) {
  if (platform::sha256_hex(version_file) != accepted.statement.version_sha256)
    throw std::runtime_error("El archivo de versión no coincide con la publicación firmada");
}

std::optional<SignedStatement> newest_accepted_release(const std::string& game_dir, const ReleaseWarning& warn) {
  return newest_accepted_release(game_dir, warn, now_seconds());
}

std::optional<SignedStatement> newest_accepted_release(const std::string& game_dir, const ReleaseWarning& warn,
                                                       std::int64_t now) {
  const auto tell = [&](const std::string& text) {
    // Calling an empty std::function would throw, and remember_release passes one.
    if (warn) warn(text + "; la protección contra publicaciones antiguas queda desactivada");
  };
  std::optional<SignedStatement> newest;
  try {
    const auto record = record_of(game_dir);
    if (!record) {
      tell("No se pudo identificar la carpeta del juego para el registro de publicaciones");
      return std::nullopt;
    }
    const auto bytes = platform::read_file(*record);
    if (!bytes) {
      std::error_code ec;
      // A record that does not exist is the normal first run and stays silent; one that exists, or
      // whose existence cannot be determined, is reported.
      if (fs::exists(util::to_path(*record), ec) || ec) tell("No se pudo leer el registro de publicaciones " + *record);
      return std::nullopt;
    }
    // Only the form is checked: once remember_release has lowered the publication time, the stored
    // signature no longer matches the text.
    newest = parse_statement_file(*bytes);
    if (!newest) {
      tell("El registro de publicaciones " + *record + " está dañado");
      return std::nullopt;
    }
  } catch (const std::exception& e) {
    tell(std::string("No se pudo leer el registro de publicaciones: ") + e.what());
    return std::nullopt;
  }
  // Left by a launcher that took any date: kept, it would refuse every
  // correctly dated release after it.
  if (newest->statement.published > now + RELEASE_FUTURE_MARGIN) {
    if (warn) warn("Se ignora la publicación registrada con fecha futura: " + utc_text(newest->statement.published));
    return std::nullopt;
  }
  return newest;
}

std::string remember_release(const SignedStatement& accepted, const std::string& game_dir) {
  try {
    const auto record = record_of(game_dir);
    if (!record) return "no se pudo identificar la carpeta del juego";
    const std::int64_t now = now_seconds();
    // The record is this user's own floor, never checked against the key:
    // a statement dated ahead counts from now, so the next correctly dated
    // release still passes.
    SignedStatement floor = accepted;
    // Lowering the time keeps expiry after publication, so the record still parses when read back.
    floor.statement.published = std::min(floor.statement.published, now);
    const auto newest = newest_accepted_release(game_dir, {}, now);
    // A strictly later record stays. With none, an unreadable one or one dated too far ahead,
    // newest is empty and the record is replaced.
    if (newest && newest->statement.published > floor.statement.published) return {};
    platform::write_file_atomic(*record, statement_file(floor));
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace quelvar::patch
