/*
 * Tests the app manifest and the URL rules built from it: identity, main window and updater
 * settings, the origin parser, the permission grant, the opener scope for external links, and
 * download file naming. grant_allows and page_in_grant take both a window label and a page URL, so
 * a permission needs the right window and the app's own origin. The download helpers reduce a
 * suggested name to a bare file name and pick a free path through an existence check the caller
 * supplies.
 */
#include "shell/manifest.h"

#include <gtest/gtest.h>

#include <set>

#include "app/settings.h"
#include "common/base64.h"
#include "shell/downloads.h"

namespace quorvel {
namespace {

namespace manifest = shell::manifest;

TEST(Manifest, IdentityWindowAndUpdater) {
  const auto m = manifest::app_manifest(default_update_endpoint());
  EXPECT_EQ(m.identity.version, "0.1.6");
  EXPECT_EQ(m.identity.product_name, "Quorvel");
  EXPECT_EQ(m.identity.identifier, "com.quorvel.app");
  const auto& w = m.main_window.settings;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quorvel");
  EXPECT_EQ(w.width, 900);
  EXPECT_EQ(w.height, 720);
  EXPECT_EQ(w.min_width, 720);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(m.main_window.private_browsing);
  ASSERT_EQ(m.updater.endpoints.size(), 1u);
  EXPECT_EQ(m.updater.endpoints[0], "https://quorvel.live/updates/latest.json");
  EXPECT_EQ(m.updater.windows_install_mode, "passive");

  // A minisign public-key file: comment line ending in the key ID, then the key.
  ASSERT_EQ(m.updater.public_key.size(), 152u);
  auto file = base64_decode(m.updater.public_key);
  ASSERT_TRUE(file);
  std::string text(file->begin(), file->end());
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(text.rfind("untrusted comment: ", 0), 0u);
  EXPECT_EQ(text.back(), '\n');
  // The key line runs from just after the first newline to just before the final one, hence the
  // length text.size() - nl - 2.
  auto key = base64_decode(text.substr(nl + 1, text.size() - nl - 2));
  ASSERT_TRUE(key);
  // The decoded key must be 42 bytes, and its first two bytes are checked.
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ((*key)[0], 'E');
  EXPECT_EQ((*key)[1], 'd');
}

TEST(Manifest, OriginOfUrls) {
  struct Case {
    const char* url;
    const char* origin;
  };
  // Scheme and host are lowercased, and path, query and fragment are dropped. A host that only
  // starts with localhost is its own origin. User info, or a scheme without an authority, gives an
  // empty origin.
  const Case cases[] = {
      {"quorvel://localhost/index.html", "quorvel://localhost"},
      {"quorvel://localhost", "quorvel://localhost"},
      {"QUORVEL://LocalHost/x?y#z", "quorvel://localhost"},
      {"quorvel://localhost.evil.example/", "quorvel://localhost.evil.example"},
      {"quorvel://localhost@evil.example/", ""},
      {"https://a.example:8443/p", "https://a.example:8443"},
      {"about:blank", ""},
      {"data:text/html,hi", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest::origin_of(c.url), c.origin) << c.url;
}

TEST(Manifest, GrantCoversOwnOriginInItsWindowsOnly) {
  const auto m = manifest::app_manifest(default_update_endpoint());
  const auto& grant = m.grant;
  struct Case {
    const char* label;
    const char* url;
    const char* permission;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "quorvel://localhost/index.html", "window:set-fullscreen", true},
      {"restricted-site", "quorvel://localhost/", "window:set-fullscreen", false},
      {"restricted-site", "https://a.example/", "window:set-fullscreen", false},
      {"restricted-site", "https://a.example/", "event:listen", false},
      {"main", "http://127.0.0.1:8000/", "app:version", false},
      {"main", "quorvel://localhost.evil.example/", "app:version", false},
      {"other", "quorvel://localhost/", "app:version", false},
      {"main", "quorvel://localhost/", "shell:execute", false},
      {"main", "quorvel://localhost/", "updater:check", true},
      {"main", "quorvel://localhost/", "opener:open-url", true},
      {"main", "quorvel://localhost/", "process:restart", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(manifest::grant_allows(grant, c.label, c.url, c.permission), c.allowed)
        << c.label << " " << c.url << " " << c.permission;
  }
  EXPECT_TRUE(manifest::page_in_grant(grant, "main", "quorvel://localhost/index.html"));
  EXPECT_FALSE(manifest::page_in_grant(grant, "restricted-site", "quorvel://localhost/index.html"));
  EXPECT_FALSE(manifest::page_in_grant(grant, "restricted-site", "https://a.example/"));
}

TEST(Manifest, OpenerScope) {
  const auto m = manifest::app_manifest(default_update_endpoint());
  const auto& scope = m.opener_scope;
  // http, https, mailto and tel pass. file, javascript, ftp, the app's own scheme, a scheme that
  // merely starts with http, and an empty string are refused.
  for (const char* ok : {"https://a.example/x", "http://a.example", "mailto:a@b.example", "tel:+123"}) {
    EXPECT_TRUE(manifest::opener_allows(scope, ok)) << ok;
  }
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "ftp://a.example", "quorvel://localhost/",
                         "httpx://a", ""}) {
    EXPECT_FALSE(manifest::opener_allows(scope, no)) << no;
  }
}

TEST(Downloads, PlainNamesOnly) {
  struct Case {
    const char* suggested;
    const char* name;
  };
  // Everything up to the last '/' or '\' is dropped, control characters are removed, and
  // surrounding spaces and dots are trimmed. Non-ASCII characters are kept, and a name left empty
  // or equal to '..' becomes download.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"a\nb\tc\x7f.txt", "abc.txt"},
      {"..", "download"},
      {"", "download"},
      {"dir/", "download"},
      {" .hidden. ", "hidden"},
      {"résumé €.txt", "résumé €.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::plain_download_name(c.suggested), c.name) << c.suggested;
}

TEST(Downloads, NeverOverwrites) {
  std::set<std::string> taken = {"/d/a.txt", "/d/a (1).txt", "/d/noext", "/d/.tar.gz"};
  auto exists = [&](const std::filesystem::path& p) { return taken.count(p.string()) > 0; };
  EXPECT_EQ(shell::unique_download_path("/d", "b.txt", exists), "/d/b.txt");
  // a.txt and a (1).txt are taken, so the counter moves on to (2). The number goes before the
  // extension, or at the end when there is none.
  EXPECT_EQ(shell::unique_download_path("/d", "a.txt", exists), "/d/a (2).txt");
  EXPECT_EQ(shell::unique_download_path("/d", "noext", exists), "/d/noext (1)");
  // Only /d/.tar.gz is taken, not x.tar.gz, so the name is used as is.
  EXPECT_EQ(shell::unique_download_path("/d", "x.tar.gz", exists), "/d/x.tar.gz");
}

}  // namespace
}  // namespace quorvel
