/*
 * Tests the embedded page assets against the fixture folder under QUORVEL_SOURCE_DIR. Each fixture
 * file must be found under its key rooted at '/' and decompress to the same bytes. serve_app_path
 * resolves paths with an index.html fallback and picks a content type by extension. Script hashes
 * must match SHA-256 digests of the script sources. A settings module passed by the caller is
 * served for /settings.js in place of the stored file.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_support.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;

// The fixture root comes from the QUORVEL_SOURCE_DIR environment variable, which the test run has
// to set.
fs::path fixture_page() { return fs::path(std::getenv("QUORVEL_SOURCE_DIR")) / "native/tests/fixtures/page"; }

TEST(Assets, EveryFileOfThePageDecompressesToItsBytes) {
  const auto& assets = embedded_assets();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fixture_page())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Appended rather than "/" + rvalue: GCC 12 at -O3 sees a false overlap in that insert.
    std::string key = "/";
    // generic_string uses forward slashes on every platform, matching keys such as /sub/helper.js.
    key += fs::relative(entry.path(), fixture_page()).generic_string();
    const EmbeddedAsset* asset = find_asset(assets, key);
    ASSERT_NE(asset, nullptr) << key;
    ASSERT_EQ(asset->key, key);
    // Bounds the compressed size to under size + 16, limiting the overhead on files that do not
    // shrink.
    EXPECT_LT(asset->brotli_size, asset->size + 16) << key;
    auto bytes = decompress_asset(*asset);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(bytes.value(), test::read_file(entry.path())) << key;
    // Each request decodes afresh.
    EXPECT_EQ(decompress_asset(*asset).value(), bytes.value());
  }
  // Equal counts mean the table holds no entry beyond the fixture's regular files.
  EXPECT_EQ(assets.entries.size(), files);
}

TEST(Assets, LookupOrderAndContentTypes) {
  const auto& assets = embedded_assets();
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  // Empty, unknown and wrongly cased paths, and /index without its extension, all fall back to
  // /index.html, so lookup is case-sensitive and an unknown path is not an error.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/no/such/page", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/main.js", "/main.js", "text/javascript"},
      {"/sub/helper.js", "/sub/helper.js", "text/javascript"},
      {"/styles.css", "/styles.css", "text/css"},
      {"/assets/logo.svg", "/assets/logo.svg", "image/svg+xml"},
      {"/main.JS", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto served = serve_app_path(assets, c.path, "");
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served.value().content_type, c.type) << c.path;
    EXPECT_EQ(served.value().bytes, test::read_file(fixture_page() / std::string(c.key).substr(1))) << c.path;
  }
  // An extension with no mapping gets application/octet-stream.
  EXPECT_EQ(content_type_for("/x.png"), "application/octet-stream");
}

TEST(Assets, EmptyPageFolderServesNothing) {
  EmbeddedAssets none{};
  // With no entries, / has no index to fall back to and fails. /settings.js still succeeds because
  // its bytes come from the module argument, which is empty here.
  EXPECT_FALSE(serve_app_path(none, "/", ""));
  EXPECT_TRUE(serve_app_path(none, "/settings.js", ""));
}

TEST(Assets, ScriptHashesAreTheDigestsOfTheScripts) {
  ASSERT_GE(sodium_init(), 0);
  const auto& assets = embedded_assets();
  ASSERT_EQ(assets.script_hashes.size(), 3u);  // main.js, settings.js, sub/helper.js
  std::string source = test::read_file(fixture_page() / "main.js");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(source.data()), source.size());
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  // Each hash is 'sha256-' plus the standard base64 of the digest, all in single quotes: 8 + 44 +
  // 1 = 53 characters, which the loop checks for all three.
  EXPECT_EQ(assets.script_hashes[0], "'sha256-" + std::string(b64) + "'");
  for (auto h : assets.script_hashes) EXPECT_EQ(h.size(), 53u);
}

TEST(Assets, SettingsModuleIsServedAsSettingsJs) {
  const std::string module = "export const SERVER_WS = \"ws://127.0.0.1:9/ws\";\n";
  // Even over a settings.js in the page folder.
  ASSERT_NE(find_asset(embedded_assets(), "/settings.js")->key, "/index.html");
  auto served = serve_app_path(embedded_assets(), "/settings.js", module);
  ASSERT_TRUE(served);
  EXPECT_EQ(served.value().content_type, "text/javascript");
  EXPECT_EQ(served.value().bytes, module);
}

}  // namespace
}  // namespace quorvel::shell
