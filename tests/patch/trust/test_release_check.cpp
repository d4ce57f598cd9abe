// The launcher's decision on a release statement, on bytes signed here, and
// the per-user record of the newest statement accepted for a game folder.
// Signing needs the operator's side of the signature seam: Linux only.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "patch/trust/release_check.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/signature.h"
#include "platform/user_state/user_state.h"
#include "support/private_user_state.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace patch = quelvar::patch;
namespace platform = quelvar::platform;
using patch::ReleaseStatement;
using patch::SignedStatement;
using quelvar::testing::TempDir;

namespace {

// Statements carry the SHA-256 of this exact text, line endings included, so any changed byte
// breaks the match.
const std::string LIST = "[FILES]\r\nTest_mainfold\\a.pak 5 2c1743a391305fbf367df8e4f069f9f9\r\n";
const std::string VERSION = "1.07\r\n";
// The instant is 08:00:00 UTC, which is why the dates in the expected messages fall on that hour.
constexpr std::int64_t NOW = 1'800'000'000;  // 2027-01-15
constexpr std::int64_t DAY = 86400;

// Each object generates its own pair, so two Keys in a test stand for two unrelated signers.
struct Key {
  platform::Ed25519KeyPair pair = platform::ed25519_generate();
  std::string public_base64() const { return platform::base64_encode(pair.public_key); }
};

SignedStatement signed_by(const Key& key, std::int64_t published, std::int64_t expires, const std::string& list = LIST,
                          const std::string& version = VERSION) {
  // The statement must be complete before it is signed, since the signature covers its text. List
  // digest comes before version digest; both are strings, so swapping them would still compile.
  // Dates are taken as given, which lets tests sign expired or future releases.
  SignedStatement s;
  s.statement = {"1.07", platform::sha256_hex(list), platform::sha256_hex(version), published, expires};
  s.signature = platform::ed25519_sign(key.pair.private_pem, patch::statement_text(s.statement));
  return s;
}

// The message accept_release throws, or empty when it accepts.
std::string refusal(const std::string& file, const std::string& key, const std::optional<ReleaseStatement>& newest,
                    const std::string& list = LIST, const std::string& version = VERSION) {
  // Passing the fixed NOW instead of the system clock keeps the dates in the messages constant.
  try {
    patch::accept_release(file, key, list, version, newest, NOW);
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The records compare with the system clock, as the launcher does.
std::int64_t clock_now() {
  using namespace std::chrono;
  // Whole seconds since the Unix epoch, the unit in which statements hold their dates.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Each test's records go to a folder of its own, never the real home.
struct UserState {
  TempDir dir;
  UserState() { platform::use_user_state_folder_for_tests(dir / "state"); }
  // The destructor body runs before dir is destroyed, so the state folder is switched back to the
  // suite's before this one is deleted.
  ~UserState() { platform::use_user_state_folder_for_tests(quelvar::testing::suite_user_state()); }
};

}  // namespace

TEST(AcceptRelease, EachFaultIsRefusedWithItsOwnMessage) {
  const Key key, other;
  const SignedStatement good = signed_by(key, NOW - DAY, NOW + DAY);
  const std::string file = patch::statement_file(good);
  // Another Base64 letter in the signature: still readable, no longer valid
  // (flipping a bit could make a character that is no Base64 at all).
  std::string bad_signature = file;
  // "signature " has 10 characters, so an offset of 12 lands on the third Base64 letter, well away
  // from any padding at the end.
  char& letter = bad_signature[file.find("signature ") + 12];
  // Choosing between two letters guarantees a change whatever was there: 'A' becomes 'B', anything
  // else becomes 'A'.
  letter = letter == 'A' ? 'B' : 'A';
  // One second later than the good statement, the smallest step that makes the good one count as
  // old.
  const ReleaseStatement newer = signed_by(key, NOW - DAY + 1, NOW + DAY).statement;
  const ReleaseStatement same = good.statement;
  struct Case {
    const char* name;
    // Held by value because several rows are built from temporaries, such as a list with a row
    // appended.
    std::string file, key;
    std::optional<ReleaseStatement> newest;
    std::string list, version, expected;
  };
  // Rows vary the accepted case to reach one message each, and pin the limits. An expiry equal to
  // NOW is already expired. A publication at NOW + 86400 passes, while NOW + 86401 is refused as
  // future. "AAAA" is valid Base64 but decodes to 3 bytes, where an Ed25519 public key has 32.
  const Case cases[] = {
      {"accepted", file, key.public_base64(), std::nullopt, LIST, VERSION, ""},
      {"equal publication passes", file, key.public_base64(), same, LIST, VERSION, ""},
      {"empty statement", "", key.public_base64(), std::nullopt, LIST, VERSION,
       "Firma de la publicación ilegible (UpdateList.sig)"},
      {"truncated statement", file.substr(0, file.size() - 1), key.public_base64(), std::nullopt, LIST, VERSION,
       "Firma de la publicación ilegible (UpdateList.sig)"},
      {"flipped signature bit", bad_signature, key.public_base64(), std::nullopt, LIST, VERSION,
       "Firma de la publicación no válida"},
      {"another key", file, other.public_base64(), std::nullopt, LIST, VERSION, "Firma de la publicación no válida"},
      {"key that is no key", file, "AAAA", std::nullopt, LIST, VERSION,
       "La clave de publicación del launcher no es válida"},
      {"list with a row added", file, key.public_base64(), std::nullopt, LIST + "Test_mainfold\\x.dll 1 00\r\n",
       VERSION, "La lista de parches no coincide con la publicación firmada"},
      {"other version file", file, key.public_base64(), std::nullopt, LIST, "1.08\r\n",
       "El archivo de versión no coincide con la publicación firmada"},
      {"older than the newest accepted", file, key.public_base64(), newer, LIST, VERSION,
       "Publicación antigua rechazada: es del 2027-01-14T08:00:00Z y ya se aceptó la del 2027-01-14T08:00:01Z"},
      {"expired", patch::statement_file(signed_by(key, NOW - 2 * DAY, NOW)), key.public_base64(), std::nullopt, LIST,
       VERSION, "Publicación caducada el 2027-01-15T08:00:00Z"},
      {"published three days ahead", patch::statement_file(signed_by(key, NOW + 3 * DAY, NOW + 9 * DAY)),
       key.public_base64(), std::nullopt, LIST, VERSION,
       "Publicación con fecha futura: 2027-01-18T08:00:00Z (revise la fecha y hora del equipo)"},
      {"ahead by a day and a second", patch::statement_file(signed_by(key, NOW + DAY + 1, NOW + 9 * DAY)),
       key.public_base64(), std::nullopt, LIST, VERSION,
       "Publicación con fecha futura: 2027-01-16T08:00:01Z (revise la fecha y hora del equipo)"},
      {"ahead by a day passes", patch::statement_file(signed_by(key, NOW + DAY, NOW + 9 * DAY)), key.public_base64(),
       std::nullopt, LIST, VERSION, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.file, c.key, c.newest, c.list, c.version), c.expected) << c.name;
}

TEST(AcceptRelease, ReturnsTheStatementAsSigned) {
  const Key key;
  const SignedStatement good = signed_by(key, NOW - DAY, NOW + DAY);
  // The comparison takes in the signature too, so what comes back can be stored as a complete
  // signed statement.
  EXPECT_EQ(patch::accept_release(patch::statement_file(good), key.public_base64(), LIST, VERSION, std::nullopt, NOW),
            good);
}

// A user state of its own, a game folder and a signing key.
class ReleaseRecord : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so the path is ready. The folder has to exist
  // because its record follows the folder itself rather than its path, as the rename test shows.
  ReleaseRecord() { fs::create_directories(game); }
  UserState state;
  TempDir games;
  // Built from games, so it must stay declared after it.
  const std::string game = games / "game";
  const Key key;
};

TEST_F(ReleaseRecord, KeepsTheNewestPerGameFolderUnderItsIdentity) {
  // A second folder beside the first shows that a release accepted for one game sets no floor for
  // another.
  const std::string other_game = games / "other";
  fs::create_directories(other_game);
  // Published two days and one day ago, both behind the clock, so their order alone decides which
  // is kept.
  const SignedStatement older = signed_by(key, clock_now() - 2 * DAY, clock_now() + DAY),
                        newer = signed_by(key, clock_now() - DAY, clock_now() + DAY);

  EXPECT_EQ(patch::newest_accepted_release(game), std::nullopt);
  EXPECT_EQ(patch::remember_release(newer, game), "");
  // Empty means no error, not that something was stored: the older statement is passed over
  // silently.
  EXPECT_EQ(patch::remember_release(older, game), "");  // never replaces a newer one
  EXPECT_EQ(patch::newest_accepted_release(game), newer);
  EXPECT_EQ(patch::newest_accepted_release(other_game), std::nullopt);
  // Renamed, the folder keeps its record.
  fs::rename(game, games / "renamed");
  // Found under a path that was never recorded, so the record cannot be keyed by the path text.
  EXPECT_EQ(patch::newest_accepted_release(games / "renamed"), newer);
  // Nothing of it lies in the game folder.
  EXPECT_TRUE(fs::is_empty(games / "renamed"));
}

TEST_F(ReleaseRecord, AnUnreadableRecordCountsAsNoneAndIsReplaced) {
  const SignedStatement accepted = signed_by(key, clock_now() - DAY, clock_now() + DAY);
  ASSERT_EQ(patch::remember_release(accepted, game), "");
  // Exactly one entry makes the first one the record. It is an ASSERT because the next line
  // dereferences the iterator, which is invalid for an empty folder.
  ASSERT_EQ(std::distance(fs::directory_iterator(state.dir / "state"), fs::directory_iterator()), 1);
  const fs::path record = fs::directory_iterator(state.dir / "state")->path();
  quelvar::testing::write_file(record, "damaged");
  std::vector<std::string> warnings;
  const auto warn = [&](const std::string& text) { warnings.push_back(text); };
  // Damage is not an error for the caller: it gets no floor, and the warning is the sign that old
  // releases are no longer refused.
  EXPECT_EQ(patch::newest_accepted_release(game, warn), std::nullopt);
  EXPECT_EQ(warnings, (std::vector<std::string>{"El registro de publicaciones " + record.string() +
                                                " está dañado; la protección contra publicaciones antiguas queda "
                                                "desactivada"}));
  EXPECT_EQ(patch::remember_release(accepted, game), "");
  EXPECT_EQ(patch::newest_accepted_release(game), accepted);
}

TEST_F(ReleaseRecord, NeverLiesAheadOfTheClockAndOneLeftAheadIsIgnoredWithAWarning) {
  // The system clock is needed here because remember_release takes no time argument.
  const std::int64_t now = clock_now();
  // Taken twelve hours ahead, it counts from now: a release published an
  // hour from now still passes.
  const SignedStatement ahead = signed_by(key, now + 12 * 3600, now + 9 * DAY);
  // Twelve hours is inside the day of tolerance that accept_release allows, so such a release can
  // really be accepted. Stored with its own date, it would block releases published in the
  // meantime.
  ASSERT_EQ(patch::remember_release(ahead, game), "");
  const auto floor = patch::newest_accepted_release(game);
  ASSERT_TRUE(floor);
  // The stored date is taken from the clock a little after now was read, so it is checked as a
  // range. The hour above it is slack for a slow run.
  EXPECT_GE(floor->statement.published, now);
  EXPECT_LE(floor->statement.published, now + 3600);
  // Only the date was brought back; the list digest still identifies the release that was
  // accepted.
  EXPECT_EQ(floor->statement.update_list_sha256, ahead.statement.update_list_sha256);

  // A record at 2099, as an earlier launcher left it, is ignored and replaced.
  const fs::path record = fs::directory_iterator(state.dir / "state")->path();
  // The text is well formed, so the optional holds a value and can be dereferenced directly.
  const auto at_2099 = *patch::parse_utc_text("2099-01-01T00:00:00Z");
  // Properly formed and signed, so its date is the sole reason left for ignoring it.
  quelvar::testing::write_file(record, patch::statement_file(signed_by(key, at_2099, at_2099 + DAY)));
  std::vector<std::string> warnings;
  EXPECT_EQ(patch::newest_accepted_release(game, [&](const std::string& text) { warnings.push_back(text); }),
            std::nullopt);
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"Se ignora la publicación registrada con fecha futura: 2099-01-01T00:00:00Z"}));
  // Published long before the 2099 record, yet it must replace it: an ignored record does not take
  // part in the newest-wins comparison. Being behind the clock, it is kept with its date
  // unchanged.
  const SignedStatement today = signed_by(key, now - 60, now + DAY);
  EXPECT_EQ(patch::remember_release(today, game), "");
  EXPECT_EQ(patch::newest_accepted_release(game), today);
}

TEST_F(ReleaseRecord, AUserStateFolderOthersMayWriteIsRefusedWithAWarning) {
  const SignedStatement accepted = signed_by(key, clock_now() - DAY, clock_now() + DAY);
  const fs::path folder = state.dir / "state";
  // Also creates the state folder, which must exist before its permissions can be changed.
  ASSERT_EQ(patch::remember_release(accepted, game), "");
  // Adds the two write bits and keeps the owner's access, so the refusal comes from the permission
  // check and not from a failed read.
  fs::permissions(folder, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
  std::vector<std::string> warnings;
  EXPECT_EQ(patch::newest_accepted_release(game, [&](const std::string& text) { warnings.push_back(text); }),
            std::nullopt);
  const std::string refusal = "La carpeta " + folder.string() + " pueden modificarla otros usuarios";
  EXPECT_EQ(warnings, (std::vector<std::string>{"No se pudo leer el registro de publicaciones: " + refusal +
                                                "; la protección contra publicaciones antiguas queda desactivada"}));
  // The same cause surfaces in three ways: reading warns and returns nothing, remembering returns
  // the text, and user_state_key throws.
  EXPECT_EQ(patch::remember_release(accepted, game), refusal);
  EXPECT_THROW(platform::user_state_key("verify.key"), std::runtime_error);
}

TEST(UserState, TheFolderIsMadeForItsOwnerAlone) {
  UserState state;
  // Nothing has created the folder yet; asking for its path is what makes it.
  const std::string folder = platform::user_state_folder();
  EXPECT_EQ(folder, state.dir / "state");
  // The mask keeps the nine access bits and drops set-id and sticky bits, so the expected mode is
  // exactly 0700.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}
