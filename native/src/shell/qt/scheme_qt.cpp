// The app's own origin: its scheme, registered before the web engine starts,
// and the handler that answers it from the embedded page.
#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/qt/qt_internal.h"

namespace quorvel::shell {

SchemeHandler::SchemeHandler(const EmbeddedAssets& assets, std::string settings_module, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets), settings_module_(std::move(settings_module)) {}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QString::fromUtf8(APP_HOST.data(), APP_HOST.size())) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto served = serve_app_path(assets_, url.path().toStdString(), settings_module_);
  if (!served) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray::fromStdString(served.value().bytes));
  job->reply(QByteArray::fromStdString(served.value().content_type), buffer);
}

void register_app_scheme() {
  QWebEngineUrlScheme scheme(QByteArray::fromStdString(std::string(APP_SCHEME)));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure: without it the page is no secure context (no VideoDecoder, no
  // navigator.clipboard).
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

}  // namespace quorvel::shell
