// The web view of a foreign page, from which no drag starts. Whatever the
// page does, and whoever's mouse (the host user's or a remote viewer's) moves
// the selection or the link: the page's data never goes to the desktop's drag
// and drop, and no drag holds the program.
#include <QDrag>
#include <QMetaMethod>
#include <QWebEngineView>
#include <QtGui/private/qdnd_p.h>

#include "shell/qt/qt_internal.h"

namespace quorvel::shell {
namespace {

class SiteView final : public QWebEngineView {
 public:
  using QWebEngineView::QWebEngineView;

 protected:
  // The web engine makes its drag with the view as source and, before it
  // runs it, watches the view for going away. A drag without a source ends
  // there at once: Qt takes no drag selection, sends no drag message to any
  // window (not even to the one under the host's pointer) and runs no loop of
  // its own; the page is told the drag ended with nothing dropped.
  void connectNotify(const QMetaMethod& signal) override {
    QWebEngineView::connectNotify(signal);
    if (signal != QMetaMethod::fromSignal(&QObject::destroyed)) return;
    for (QDrag* drag : findChildren<QDrag*>(Qt::FindDirectChildrenOnly)) {
      auto* d = static_cast<QDragPrivate*>(QObjectPrivate::get(drag));
      if (d->source == this) d->source = nullptr;
    }
  }
};

}  // namespace

QWebEngineView* site_view(QWidget* parent) { return new SiteView(parent); }

}  // namespace quorvel::shell
