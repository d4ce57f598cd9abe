// The new launcher's checks that need no server: the signed texts, the
// executable's format and its version mark. Built for both platforms (the
// Windows one runs under wine).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/signature.h"
#include "platform/files/files.h"
#include "platform/process/launcher_swap.h"
#include "platform/process/process.h"
#include "selfupdate/launcher_file.h"
#include "selfupdate/launcher_signature.h"
#include "support/executable_head.h"

namespace platform = quelvar::platform;
namespace selfupdate = quelvar::selfupdate;
using platform::LauncherPlatform;
using quelvar::testing::elf_head;
using quelvar::testing::ElfHead;
using quelvar::testing::pe_head;
using quelvar::testing::PeHead;

namespace {

std::string sha512(const std::string& bytes) {
  platform::Sha512 digest;
  digest.update(bytes);
  return digest.digest();
}

const std::string ABC_SHA512_HEX =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";

// RFC 8032's first test key, and its ".sig2" for an executable "abc" offered
// as 4.1 to Linux launchers (made with openssl pkeyutl -sign -rawin).
constexpr const char* TEST_PUBLIC_KEY = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
// A fixed signature pins the signed text byte for byte. Had the test signed for itself, a change
// in the text's layout would alter both sides alike and go unseen.
constexpr const char* LINUX_SIG2 =
    "vM8NC0V5+JxBRgTH7bMCtJ1rlFQ3D5RZdhZBWv5R3Kp9ilNNuf4w/RwYk4s+dTIvoLLkUhBTTEfQwac5EnuCCg==";

TEST(LauncherSignedText, NamesThePlatformTheVersionAndTheDigestInHex) {
  EXPECT_EQ(selfupdate::platform_name(LauncherPlatform::linux), "linux-x86_64");
  EXPECT_EQ(selfupdate::platform_name(LauncherPlatform::windows), "windows-x86_64");
  // Platform, version and digest each stand on a line of their own, so none can run into the next.
  EXPECT_EQ(selfupdate::platform_signed_message("linux-x86_64", "4.1", sha512("abc")),
            "quelvar-launcher\nlinux-x86_64\n4.1\n" + ABC_SHA512_HEX);
  // Today's text, still written for the launchers already installed.
  EXPECT_EQ(selfupdate::signed_message("4.1", sha512("abc")), "quelvar-launcher\n4.1\n" + sha512("abc"));
  EXPECT_EQ(selfupdate::PLATFORM_SIGNATURE_SUFFIX, ".sig2");
}

TEST(LauncherSignedText, ASignatureHoldsForItsPlatformAloneOnEitherPlatform) {
  const std::string digest = sha512("abc");
  // Each refused row but the last changes one part of the message and keeps the signature; "abd"
  // differs from "abc" in one letter. The last row expects a plain false for text that is not
  // Base64, and no exception.
  struct Case {
    const char* what;
    std::string message;
    std::string signature;
    bool authentic;
  } cases[] = {
      {"the signed text", selfupdate::platform_signed_message("linux-x86_64", "4.1", digest), LINUX_SIG2, true},
      {"with its line feed", selfupdate::platform_signed_message("linux-x86_64", "4.1", digest),
       std::string(LINUX_SIG2) + "\n", true},
      {"the other platform", selfupdate::platform_signed_message("windows-x86_64", "4.1", digest), LINUX_SIG2, false},
      {"another version", selfupdate::platform_signed_message("linux-x86_64", "4.1.0", digest), LINUX_SIG2, false},
      {"another executable", selfupdate::platform_signed_message("linux-x86_64", "4.1", sha512("abd")), LINUX_SIG2,
       false},
      {"today's text", selfupdate::signed_message("4.1", digest), LINUX_SIG2, false},
      {"not Base64", selfupdate::platform_signed_message("linux-x86_64", "4.1", digest), "not base64!", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selfupdate::is_authentic(TEST_PUBLIC_KEY, c.message, c.signature), c.authentic) << c.what;
}

// Overwrites the four bytes at 0x3c, where a DOS header keeps the offset of the PE header. The
// head is taken by value, so the caller's copy stays as it was.
std::string with_pe_offset(std::string head, std::uint32_t offset) {
  quelvar::testing::put_little_endian(head, 0x3c, offset, 4);
  return head;
}

TEST(ExecutablePlatform, OnlyAnX86_64ExecutableOfLinuxOrWindows) {
  using P = std::optional<LauncherPlatform>;
  // `none` is left without a value on purpose: an empty optional is the expected answer for
  // anything that is not a launcher's format.
  const P linux = LauncherPlatform::linux, windows = LauncherPlatform::windows, none;
  // The cuts fall just short of what must be read. An ELF64 header has 64 bytes, so 63 is one too
  // few. For PE, 0x80 + 4 + 20 + 1 keeps the signature and the 20-byte file header but only one of
  // the two bytes of the optional header's magic. The offset 0x20 points into the 64-byte DOS
  // header itself.
  struct Case {
    const char* what;
    std::string head;
    P platform;
  } cases[] = {
      {"ELF64 x86-64 position-independent executable", elf_head(), linux},
      {"ELF64 x86-64 fixed-address executable", elf_head({.type = 2}), linux},
      {"ELF32", elf_head({.elf_class = 1}), none},
      {"ELF big-endian", elf_head({.data = 2}), none},
      {"ELF for AArch64", elf_head({.machine = 183}), none},
      {"ELF for i386", elf_head({.machine = 3}), none},
      {"ELF object file", elf_head({.type = 1}), none},
      {"ELF header cut short", elf_head().substr(0, 63), none},
      {"PE32+ AMD64 executable", pe_head(), windows},
      {"PE32+ AMD64 with headers far in", pe_head({.pe_offset = 0x400}), windows},
      {"PE for i386", pe_head({.machine = 0x14c, .optional_magic = 0x10b}), none},
      {"PE for ARM64", pe_head({.machine = 0xaa64}), none},
      {"PE32 magic on AMD64", pe_head({.optional_magic = 0x10b}), none},
      {"AMD64 DLL", pe_head({.characteristics = 0x2022}), none},
      {"AMD64 image not marked executable", pe_head({.characteristics = 0x0020}), none},
      {"no PE signature", pe_head({.signature = std::string("PX\0\0", 4)}), none},
      {"PE offset beyond the file", with_pe_offset(pe_head(), 0x7ffffff0), none},
      {"PE offset inside the DOS header", with_pe_offset(pe_head(), 0x20), none},
      {"PE headers cut short", pe_head().substr(0, 0x80 + 4 + 20 + 1), none},
      {"a DOS header alone", pe_head().substr(0, 64), none},
      {"a shell script", "#!/bin/sh\necho new launcher\n", none},
      {"nothing", "", none},
  };
  for (const auto& c : cases) EXPECT_EQ(selfupdate::executable_platform(c.head), c.platform) << c.what;
}

TEST(ExecutablePlatform, TheRunningProgramIsOfItsOwnPlatform) {
  // The test program serves as a real sample. Only its first EXECUTABLE_HEAD_BYTES are passed on,
  // which shows that so much is enough for a linked executable.
  const auto bytes = platform::read_file(platform::executable_path());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(selfupdate::executable_platform(std::string_view(*bytes).substr(0, selfupdate::EXECUTABLE_HEAD_BYTES)),
            platform::launcher_platform());
}

// Builds bytes with one version mark, ended by `after`. The default is made with a count because a
// plain "\0" would convert to an empty string. "\x7f" and "ELF" are separate literals since E is a
// hex digit and would be read as part of the escape.
std::string marked(const std::string& version, const std::string& after = std::string(1, '\0')) {
  return "\x7f"
         "ELF" +
         std::string(3000, 'x') + "\1QUELVAR-LAUNCHER-VERSION=" + version + after;
}

TEST(VersionMarks, OnlyTheOfferedVersionExactlyAndAlone) {
  const std::string v64(64, '7');
  // A version ends at a NUL, a line feed, a blank or the end of the bytes, and holds at most 64
  // characters: 65 are refused even when the same 65 are offered. Repeated marks must all agree,
  // and having no mark is a refusal too.
  struct Case {
    const char* what;
    std::string bytes;
    std::string offered;
    bool only;
  } cases[] = {
      {"marked as offered", marked("4.1") + "more", "4.1", true},
      {"ended by a line feed", marked("4.1", "\n"), "4.1", true},
      {"ended by a blank", marked("4.1", " beta"), "4.1", true},
      {"at the very end", marked("4.1", ""), "4.1", true},
      {"marked twice alike", marked("4.1") + marked("4.1"), "4.1", true},
      {"a longer version", marked("4.0.10"), "4.0.1", false},
      {"a shorter version", marked("4.0.1"), "4.0.10", false},
      {"another version", marked("4.0"), "4.1", false},
      {"two versions", marked("4.1") + marked("4.0"), "4.1", false},
      {"the mark's text without a version", marked(""), "4.1", false},
      {"no mark",
       "\x7f"
       "ELF" +
           std::string(3000, 'x'),
       "4.1", false},
      {"64 characters", marked(v64), v64, true},
      {"65 characters", marked(v64 + "7"), v64 + "7", false},
  };
  for (const auto& c : cases) EXPECT_EQ(selfupdate::version_marks(c.bytes).only(c.offered), c.only) << c.what;
}

TEST(VersionMarks, AMarkCutBetweenPiecesIsReadWhole) {
  // The second mark has nothing after it, so its version ends only with the data.
  const std::string bytes = marked("4.0.10") + "abc" + marked("4.1", "");
  const std::vector<std::string> whole = selfupdate::version_marks(bytes).versions();
  ASSERT_EQ(whole, (std::vector<std::string>{"4.0.10", "4.1"}));
  // The text up to the equals sign has 25 characters, hence sizes just around 25. It first starts
  // at offset 3005, so pieces of 25 cut it after 20 characters, at offset 3025.
  for (std::size_t size : {1, 2, 3, 7, 24, 25, 26, 30, 64, 4096}) {
    selfupdate::VersionMarks marks;
    for (std::size_t at = 0; at < bytes.size(); at += size) marks.feed(std::string_view(bytes).substr(at, size));
    // Without this call nothing would tell the reader that the last version, which has no byte
    // after it, is complete.
    marks.finish();
    EXPECT_EQ(marks.versions(), whole) << "pieces of " << size;
  }
}

}  // namespace
