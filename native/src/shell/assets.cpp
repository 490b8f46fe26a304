/*
 * Serves the page's built-in files. A request path is matched against the embedded entries, the
 * match is Brotli-decoded to its recorded size, and its content type comes from the matched key's
 * extension. /settings.js is answered from the settings module passed in, not from the entries.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

namespace quorvel::shell {

const EmbeddedAsset* find_asset(const EmbeddedAssets& assets, std::string_view path) {
  auto lookup = [&](std::string_view key) -> const EmbeddedAsset* {
    for (const auto& e : assets.entries) {
      if (e.key == key) return &e;
    }
    return nullptr;
  };
  std::string p(path);
  // Tried in order: /about checks /about, /about.html, /about/index.html and finally /index.html,
  // so an unknown path gets the root page when there is one.
  for (const std::string& key : {p, p + ".html", p + "/index.html", std::string("/index.html")}) {
    if (const auto* e = lookup(key)) return e;
  }
  return nullptr;
}

std::string content_type_for(std::string_view key) {
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  if (key.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  // The output is sized to the recorded size, and any other decoded length is an error.
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  if (BrotliDecoderDecompress(asset.brotli_size, asset.brotli, &decoded, reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.size) {
    return err("asset " + std::string(asset.key) + " does not decompress");
  }
  return out;
}

Result<ServedAsset> serve_app_path(const EmbeddedAssets& assets, std::string_view path,
                                   std::string_view settings_module) {
  if (path == "/settings.js") return ServedAsset{"text/javascript", std::string(settings_module)};
  const EmbeddedAsset* e = find_asset(assets, path);
  if (e == nullptr) return err("no page is built into this program");
  auto bytes = decompress_asset(*e);
  if (!bytes) return Error{bytes.error()};
  // The type follows the matched key, so /about served as /index.html is text/html.
  return ServedAsset{content_type_for(e->key), std::move(bytes).value()};
}

}  // namespace quorvel::shell
