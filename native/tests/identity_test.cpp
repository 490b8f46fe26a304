/*
 * Checks how the device identity is loaded from, or created as, device_identity.json in a given
 * folder, along with the getmac parser and the hex encoder it uses. A new identity is an Ed25519
 * key pair from libsodium: device_id is the lowercase hex of the 32-byte public key, and
 * secret_key_b64 is the base64 of the 32-byte seed. The file has a fixed pretty-printed form from
 * device_identity_to_json, and a load rewrites it only when the MAC address is missing or null. A
 * file that fails to read or parse stops the load with a prefixed error and is left as it was.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>
#include <functional>

#include "app/identity.h"
#include "common/getmac.h"
#include "common/base64.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

TEST(DeviceIdentity, CreatedInEmptyFolderIsConsistentAndSigns) {
  TempDir dir;
  auto made = load_or_create_device_identity(dir.path());
  ASSERT_TRUE(made) << made.error();
  const DeviceIdentity& id = made.value();
  // 32 bytes give 64 hex characters, all lowercase.
  EXPECT_EQ(id.device_id.size(), 64u);
  EXPECT_EQ(id.device_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Base64 of 32 bytes takes 11 groups of 4, so 44 characters. The last group holds 2 bytes, so
  // exactly one = pads it and position 42 is a real character.
  ASSERT_EQ(id.public_key_b64.size(), 44u);
  ASSERT_EQ(id.secret_key_b64.size(), 44u);
  EXPECT_EQ(id.public_key_b64.back(), '=');
  EXPECT_NE(id.public_key_b64[42], '=');

  auto pk = base64_decode(id.public_key_b64);
  auto seed = base64_decode(id.secret_key_b64);
  ASSERT_TRUE(pk && seed);
  ASSERT_EQ(pk->size(), 32u);
  EXPECT_EQ(hex_encode_lower(*pk), id.device_id);

  // The seed really is the secret of that public key.
  unsigned char derived_pk[32], sk[64];
  // Deriving the key pair from the stored seed must give the stored public key, and a signature
  // made with that pair must verify.
  crypto_sign_seed_keypair(derived_pk, sk, seed->data());
  EXPECT_EQ(0, std::memcmp(derived_pk, pk->data(), 32));
  unsigned char sig[64];
  // sizeof includes the closing NUL, so 10 bytes are signed.
  const unsigned char msg[] = "challenge";
  crypto_sign_detached(sig, nullptr, msg, sizeof msg, sk);
  EXPECT_EQ(0, crypto_sign_verify_detached(sig, msg, sizeof msg, pk->data()));

  // Written in the exact stored form, owner-only.
  std::string text = read_file(dir / "device_identity.json");
  EXPECT_EQ(text, device_identity_to_json(id));
  // The text opens with device_id as the first key, indented two spaces, and ends at the closing
  // brace with no newline.
  EXPECT_EQ(text.rfind("{\n  \"device_id\": \"", 0), 0u);
  EXPECT_NE(text.back(), '\n');
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(0, ::stat((dir / "device_identity.json").c_str(), &st));
  // Only the owner may read and write: mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  // A second start loads the same identity.
  auto again = load_or_create_device_identity(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value().device_id, id.device_id);
  EXPECT_EQ(again.value().secret_key_b64, id.secret_key_b64);
}

TEST(DeviceIdentity, Rfc8032SeedGivesKnownPublicKey) {
  // RFC 8032 section 7.1, test 1.
  std::array<std::uint8_t, 32> seed{};
  const char* hex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  // Two hex digits per byte, high digit first.
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  // The seed alone decides the keys; no MAC is given.
  auto id = device_identity_from_seed(seed, std::nullopt);
  EXPECT_EQ(id.device_id, "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(id.secret_key_b64, base64_encode(seed));
}

TEST(DeviceIdentity, StoredFormWithNullMac) {
  // A null MAC is written as the JSON literal null and a known one as a string, after the three
  // key fields.
  DeviceIdentity id{"ab", "cd", "ef", std::nullopt};
  EXPECT_EQ(device_identity_to_json(id),
            "{\n  \"device_id\": \"ab\",\n  \"public_key_b64\": \"cd\",\n  \"secret_key_b64\": \"ef\",\n"
            "  \"mac_address\": null\n}");
  id.mac_address = "00-1A-2B-3C-4D-5E";
  EXPECT_NE(device_identity_to_json(id).find("\"mac_address\": \"00-1A-2B-3C-4D-5E\"\n}"), std::string::npos);
}

TEST(DeviceIdentity, InvalidFilesStopStartupAndStayUnchanged) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty file", ""},
      {"empty object", "{}"},
      {"number device_id", R"({"device_id": 5, "public_key_b64": "a", "secret_key_b64": "b", "mac_address": null})"},
      {"trailing text", R"({"device_id": "x", "public_key_b64": "a", "secret_key_b64": "b", "mac_address": "M"} x)"},
      {"byte-order mark", "\xEF\xBB\xBF" R"({"device_id": "x", "public_key_b64": "a", "secret_key_b64": "b"})"},
      {"duplicate key",
       R"({"device_id": "x", "device_id": "y", "public_key_b64": "a", "secret_key_b64": "b", "mac_address": "M"})"},
      {"short array", R"(["x", "a", "b"])"},
      {"invalid UTF-8", "{\"device_id\": \"\xff\"}"},
  };
  // Each case gets its own folder; every one must fail and leave the file byte for byte as
  // written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "device_identity.json", c.content);
    auto r = load_or_create_device_identity(dir.path());
    ASSERT_FALSE(r);
    // Bad UTF-8 fails while reading, before parsing; every other case reaches the parser.
    const bool read_error = std::string(c.name) == "invalid UTF-8";
    EXPECT_EQ(r.error().rfind(read_error ? "read device: " : "parse device: ", 0), 0u) << r.error();
    EXPECT_EQ(read_file(dir / "device_identity.json"), c.content);
  }
}

TEST(DeviceIdentity, AcceptedForms) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> mac;
  } cases[] = {
      {"object with mac and extra key",
       R"({"extra": 1, "device_id": "d", "public_key_b64": "p", "secret_key_b64": "not base64!", "mac_address": "AA-BB"})",
       "AA-BB"},
      {"array form", " [\"d\", \"p\", \"s\", \"AA-BB\"]\n", "AA-BB"},
  };
  // Extra keys are ignored and the secret is not checked as base64 at load; the array form takes
  // four strings in order, with whitespace around them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "device_identity.json", c.content);
    auto r = load_or_create_device_identity(dir.path());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().device_id, "d");
    EXPECT_EQ(r.value().mac_address, c.mac);
    // A known address means no rewrite: extra keys and layout stay.
    EXPECT_EQ(read_file(dir / "device_identity.json"), c.content);
  }
}

TEST(DeviceIdentity, MissingOrNullMacIsFilledInAndRewritten) {
  // Both a missing key and a null value count as no MAC.
  for (const char* content : {R"({"device_id": "d", "public_key_b64": "p", "secret_key_b64": "s", "x": 1})",
                              R"({"device_id": "d", "public_key_b64": "p", "secret_key_b64": "s", "mac_address": null})"}) {
    SCOPED_TRACE(content);
    TempDir dir;
    write_file(dir / "device_identity.json", content);
    auto r = load_or_create_device_identity(dir.path());
    ASSERT_TRUE(r) << r.error();
    // The MAC is filled in from get_mac_address, which may itself give none.
    EXPECT_EQ(r.value().mac_address, get_mac_address());
    // The rewrite holds exactly the four keys, with the address found or null.
    EXPECT_EQ(read_file(dir / "device_identity.json"), device_identity_to_json(r.value()));
  }
}

#ifndef _WIN32  // folder permission bits are POSIX
TEST(DeviceIdentity, UnwritableFolderFailsCreation) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  TempDir dir;
  // Read and enter only, no write, so creating the file inside must fail.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto r = load_or_create_device_identity(dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("write device: ", 0), 0u);
}
#endif

#ifndef _WIN32  // pipes and devices as POSIX names them
TEST(DeviceIdentity, OnlyASmallRegularFileIsRead) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
      {"pipe without a writer", [](const fs::path& p) { ASSERT_EQ(0, ::mkfifo(p.c_str(), 0600)); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"20 MB", [](const fs::path& p) {
         // A valid identity padded far past any real file.
         write_file(p, R"({"device_id": "d", "public_key_b64": "p", "secret_key_b64": "s", "mac_address": "M"})" +
                           std::string(20 << 20, ' '));
       }},
  };
  // Each planted name must be refused as a read error without following the link, waiting for a
  // writer on the pipe, or loading 20 << 20 = 20971520 bytes of padding. symlink_status looks at
  // the name itself, so the link to /dev/null must stay a link.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir / "device_identity.json";
    c.plant(path);
    auto type = fs::symlink_status(path).type();
    auto r = load_or_create_device_identity(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("read device: ", 0), 0u) << r.error();
    EXPECT_EQ(fs::symlink_status(path).type(), type);  // left as it was
  }
}
#endif

TEST(DeviceIdentity, CreationFailsInMissingFolder) {
  TempDir dir;
  // The folder is never made, so writing a new identity into it fails.
  auto r = load_or_create_device_identity(dir / "does-not-exist");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("write device: ", 0), 0u) << r.error();
}

// A line qualifies when its first comma-separated field, with quotes and spaces trimmed, holds a
// dash and does not start with N; a line without a comma is taken whole. CRLF endings and a last
// line with no newline are handled, and no qualifying line gives no address.
TEST(GetmacOutput, FirstQualifyingLineWins) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<std::string> mac;
  } cases[] = {
      {"quoted csv", "\"00-1A-2B-3C-4D-5E\",\"\\Device\\Tcpip_{X}\"\r\n\"11-22-33-44-55-66\",\"x\"\r\n",
       "00-1A-2B-3C-4D-5E"},
      {"field without dash skipped", "\"Disabled\",\"x\"\n\"AA-BB-CC-DD-EE-FF\",\"y\"\n", "AA-BB-CC-DD-EE-FF"},
      {"N-first skipped even with dash", "\"N/A-x\",\"Media disconnected\"\n  \"01-02-03-04-05-06\" ,z\n",
       "01-02-03-04-05-06"},
      {"no comma uses whole line", "  AA-00  \n", "AA-00"},
      {"no qualifying line", "\"N/A\",\"Disconnected\"\r\n\r\n", std::nullopt},
      {"empty output", "", std::nullopt},
      {"last line without newline", "x\n\"12-34\"", "12-34"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_getmac_output(c.output), c.mac);
  }
}

TEST(HexEncode, LowerCaseHighNibbleFirst) {
  // Each byte becomes two lowercase digits: 0x0f gives 0f and 0xa0 gives a0.
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_encode_lower(bytes), "000fa0ff");
}

}  // namespace
}  // namespace quorvel
