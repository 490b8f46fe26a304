#include "shell/assets.h"

#include <brotli/decode.h>

#include "common/json_util.h"

namespace quorvel::shell {

const EmbeddedAsset* find_asset(const EmbeddedAssets& assets, std::string_view path) {
  auto lookup = [&](std::string_view key) -> const EmbeddedAsset* {
    for (const auto& e : assets.entries) {
      if (e.key == key) return &e;
    }
    return nullptr;
  };
  std::string p(path);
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
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  if (BrotliDecoderDecompress(asset.brotli_size, asset.brotli, &decoded, reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.size) {
    return err("asset " + std::string(asset.key) + " does not decompress");
  }
  return out;
}

std::string settings_module(const Settings& settings) {
  auto ice = parse_json_strict(settings.ice_servers_json);
  // A list that does not parse would break the page's module graph; the
  // built-in one keeps the page working.
  Json ice_list = (ice && ice.value().is_array()) ? ice.value() : Json::parse(DEFAULT_ICE_SERVERS);
  auto str = [](const std::string& s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); };
  return "export const SERVER_WS = " + str(settings.signaling_url) + ";\n" +
         "export const SERVER_WS_FALLBACK = " + str(settings.signaling_fallback_url) + ";\n" +
         "export const SERVER_API = " + str(settings.api_url) + ";\n" +
         "export const ICE_SERVERS = " + ice_list.dump(-1, ' ', false, Json::error_handler_t::replace) + ";\n";
}

Result<ServedAsset> serve_app_path(const EmbeddedAssets& assets, std::string_view path, const Settings& settings) {
  if (path == "/settings.js") return ServedAsset{"text/javascript", settings_module(settings)};
  const EmbeddedAsset* e = find_asset(assets, path);
  if (e == nullptr) return err("no page is built into this program");
  auto bytes = decompress_asset(*e);
  if (!bytes) return Error{bytes.error()};
  return ServedAsset{content_type_for(e->key), std::move(bytes).value()};
}

}  // namespace quorvel::shell
