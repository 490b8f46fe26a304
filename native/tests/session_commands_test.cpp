/*
 * Tests the session command handlers against an AppState built in memory: changing the signaling
 * URL, regenerating credentials, reading and setting the API URL, reporting device info and
 * signing challenges. Each test builds its state through make_state, using an identity derived
 * from a fixed seed, so the keys are the same on every run. Tests that could write files point
 * XDG_CONFIG_HOME at a temporary folder. Each handler returns a result that holds JSON or a string
 * in value(), or a message in error().
 */
#include "app/commands/session.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <set>

#include "common/base64.h"
#include "support/test_support.h"

namespace quorvel::commands {
namespace {

// Builds shared state with a fixed API URL, a fixed session (nine-digit id, six-character
// password, signaling URL) and the given identity; the assertions below compare against these
// literals.
std::shared_ptr<AppState> make_state(DeviceIdentity id) {
  return std::make_shared<AppState>("https://api.example", SessionInfo{"012345678", "ABCDEF", "wss://sig.example/ws"},
                                    std::move(id));
}

// Every byte of the 32-byte seed is fill, so the same fill always gives the same key pair; the
// optional MAC is passed through unchanged.
DeviceIdentity identity_with_seed(std::uint8_t fill, std::optional<std::string> mac = std::nullopt) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return device_identity_from_seed(seed, std::move(mac));
}

TEST(SessionCommands, SignalingUrlChangesInMemoryOnly) {
  test::TempDir home;
  test::ScopedEnv env{{"XDG_CONFIG_HOME", home.path().string()}};
  auto state = make_state(identity_with_seed(1));
  // An empty URL is accepted and echoed in the session JSON, and no session.json may appear under
  // the config folder afterwards.
  auto answer = set_signaling_url("", *state);
  EXPECT_EQ(answer.value().dump(), R"({"id":"012345678","password":"ABCDEF","signaling_url":""})");
  EXPECT_EQ(state->session.get().signaling_url, "");
  EXPECT_FALSE(std::filesystem::exists(home / "quorvel/Quorvel/data/session.json"));
}

TEST(SessionCommands, RegenerateGivesFreshCredentialsKeepsUrlAndSavesTheLast) {
  test::TempDir home;
  test::ScopedEnv env{{"XDG_CONFIG_HOME", home.path().string()}};
  // The URL is changed first so that each regenerated session can be checked for carrying it over.
  auto state = make_state(identity_with_seed(1));
  (void)set_signaling_url("wss://changed.example/ws", *state);
  std::set<std::string> ids;
  SessionInfo last;
  for (int i = 0; i < 5; ++i) {
    // Parsing the returned JSON back through session_from_json checks that the command output
    // round-trips.
    auto s = session_from_json(regenerate_session(*state).value().dump());
    ASSERT_TRUE(s);
    last = s.value();
    EXPECT_TRUE(session_acceptable(last));
    EXPECT_EQ(last.id.size(), 9u);
    EXPECT_EQ(last.password.size(), 6u);
    EXPECT_EQ(last.signaling_url, "wss://changed.example/ws");
    // Joining id and password lets the set size of 5 below prove five distinct credential pairs.
    ids.insert(last.id + last.password);
  }
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(state->session.get(), last);
#ifndef _WIN32  // the data folder follows XDG_CONFIG_HOME only on Linux
  // Only the last session is expected on disk, so each regeneration overwrites the file.
  auto saved = session_from_json(test::read_file(home / "quorvel/Quorvel/data/session.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved.value(), last);
#endif
}

TEST(SessionCommands, RegenerateWithoutDataFolderWritesNothing) {
  test::TempDir cwd;
  // With both HOME and XDG_CONFIG_HOME unset there is no data folder, and running inside an empty
  // working directory shows that nothing falls back to it.
  test::ScopedEnv env{{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}};
  test::ScopedCwd in(cwd.path());
  auto state = make_state(identity_with_seed(1));
  auto s = regenerate_session(*state);
  ASSERT_TRUE(s);
  // A new id still comes back even though nothing can be saved.
  EXPECT_NE(s.value()["id"], "012345678");
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

TEST(SessionCommands, ApiUrlIsKeptExactly) {
  auto state = make_state(identity_with_seed(1));
  EXPECT_EQ(get_api_url(*state).value(), "https://api.example");
  // The trailing slash survives, so the URL is stored as given, without normalising.
  EXPECT_EQ(set_api_url("https://other.example/", *state).value(), "https://other.example/");
  EXPECT_EQ(get_api_url(*state).value(), "https://other.example/");
}

TEST(SessionCommands, DeviceInfoNeverCarriesTheSecret) {
  auto with_mac = make_state(identity_with_seed(2, "00-1A-2B-3C-4D-5E"));
  auto j = get_device_info(*with_mac).value();
  EXPECT_EQ(j["mac_address"], "00-1A-2B-3C-4D-5E");
  // Exactly three keys are allowed, and the secret key string may not occur anywhere in the dump.
  EXPECT_EQ(j.size(), 3u);
  EXPECT_EQ(j.dump().find(with_mac->identity.get().secret_key_b64), std::string::npos);
  auto without = make_state(identity_with_seed(2));
  EXPECT_TRUE(get_device_info(*without).value()["mac_address"].is_null());
}

TEST(SessionCommands, ChallengeSignatureVerifiesWithThePublicKey) {
  auto state = make_state(identity_with_seed(3));
  auto pk = base64_decode(state->identity.get().public_key_b64);
  ASSERT_TRUE(pk && pk->size() == 32);
  ASSERT_GE(sodium_init(), 0);
  // One empty challenge and one with a non-ASCII character. Detached Ed25519 signatures are
  // deterministic, so two calls must give the same string.
  for (std::string challenge : {std::string(), std::string("nonce-1234 é")}) {
    auto a = sign_device_challenge(challenge, *state).value().get<std::string>();
    auto b = sign_device_challenge(challenge, *state).value().get<std::string>();
    EXPECT_EQ(a, b);
    // 64 signature bytes in unpadded base64 take ceil(64 × 4 / 3) = 86 characters. The URL-safe
    // alphabet means '+', '/' and '=' never appear.
    ASSERT_EQ(a.size(), 86u);
    EXPECT_EQ(a.find_first_of("+/="), std::string::npos);
    std::vector<unsigned char> sig(crypto_sign_BYTES);
    std::size_t len = 0;
    // Decoding with libsodium's URL-safe, no-padding variant confirms the encoding; verification
    // then uses the identity's 32-byte public key.
    ASSERT_EQ(sodium_base642bin(sig.data(), sig.size(), a.data(), a.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_URLSAFE_NO_PADDING),
              0);
    ASSERT_EQ(len, 64u);
    EXPECT_EQ(crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(challenge.data()),
                                          challenge.size(), pk->data()),
              0)
        << "challenge \"" << challenge << "\"";
  }
}

TEST(SessionCommands, BadStoredSecretsAreRefused) {
  auto state = make_state(identity_with_seed(4));
  std::vector<std::uint8_t> bytes33(33, 5);
  // 33 bytes encode to 44 characters, the same length as a valid key's text, so the rejection must
  // come from the decoded length.
  state->identity.lock()->secret_key_b64 = base64_encode(bytes33);
  ASSERT_EQ(state->identity.get().secret_key_b64.size(), 44u);
  EXPECT_EQ(sign_device_challenge("x", *state).error(), "secret key must be 32 bytes");

  // '!' is outside the base64 alphabet; its character code 33 and its offset 4 both appear in the
  // expected message.
  state->identity.lock()->secret_key_b64 = "AAAA!AAA";
  EXPECT_EQ(sign_device_challenge("x", *state).error(), "decode secret: Invalid symbol 33, offset 4.");
  // Seven characters do not form whole base64 groups, and only the message prefix is pinned here.
  state->identity.lock()->secret_key_b64 = "AAAAAAA";
  EXPECT_EQ(sign_device_challenge("x", *state).error().rfind("decode secret: ", 0), 0u);
}

}  // namespace
}  // namespace quorvel::commands
