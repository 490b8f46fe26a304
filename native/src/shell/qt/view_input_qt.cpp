// A remote viewer's input for a window's web view, given to it as Qt's own
// events inside the program. The X server never sees any of it: no key goes
// down there, the host's pointer stays where the host user left it, and no
// grab, binding, key repeat or listener of another program is involved.
#include <QApplication>
#include <QDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWebEngineView>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <chrono>

#include "platform/pointer_pixel.h"
#include "shell/qt/qt_internal.h"

namespace quorvel::shell {
namespace {

using platform::InjectKey;
using platform::NamedKey;

// Far more wheel steps than one event of a real wheel; keeps the angle in range.
constexpr std::int64_t kMaxWheelSteps = 1000;
// More keys than a keyboard holds at once: a viewer whose releases went
// missing does not grow the list without end.
constexpr std::size_t kMaxHeldKeys = 32;

// Milliseconds of one steady clock: the web view counts double clicks by the
// time between presses, and an event without a time would make every second
// press a double click.
quint64 now_ms() {
  return static_cast<quint64>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

struct QtKey {
  int key = 0;
  QString text;
};

QtKey qt_key(const InjectKey& key) {
  if (const auto* c = std::get_if<char32_t>(&key)) {
    const QString text = QString::fromUcs4(c, 1);
    // Qt names a character's key by its upper-case form, as a keyboard does.
    const QString upper = text.toUpper();
    const int code = upper.size() == text.size() ? static_cast<int>(upper.toUcs4().value(0)) : static_cast<int>(*c);
    return {code, text};
  }
  switch (std::get<NamedKey>(key)) {
    case NamedKey::Space: return {Qt::Key_Space, QStringLiteral(" ")};
    case NamedKey::Up: return {Qt::Key_Up, {}};
    case NamedKey::Down: return {Qt::Key_Down, {}};
    case NamedKey::Left: return {Qt::Key_Left, {}};
    case NamedKey::Right: return {Qt::Key_Right, {}};
    case NamedKey::F1: return {Qt::Key_F1, {}};
    case NamedKey::F2: return {Qt::Key_F2, {}};
    case NamedKey::F3: return {Qt::Key_F3, {}};
    case NamedKey::F4: return {Qt::Key_F4, {}};
    case NamedKey::F5: return {Qt::Key_F5, {}};
    case NamedKey::F6: return {Qt::Key_F6, {}};
    case NamedKey::F7: return {Qt::Key_F7, {}};
    case NamedKey::F8: return {Qt::Key_F8, {}};
    case NamedKey::F9: return {Qt::Key_F9, {}};
    case NamedKey::F10: return {Qt::Key_F10, {}};
    case NamedKey::F11: return {Qt::Key_F11, {}};
    case NamedKey::F12: return {Qt::Key_F12, {}};
    case NamedKey::Escape: return {Qt::Key_Escape, QStringLiteral("\x1b")};
    case NamedKey::Tab: return {Qt::Key_Tab, QStringLiteral("\t")};
    case NamedKey::Alt: return {Qt::Key_Alt, {}};
    case NamedKey::Meta: return {Qt::Key_Meta, {}};
    case NamedKey::Delete: return {Qt::Key_Delete, QStringLiteral("\x7f")};
    case NamedKey::End: return {Qt::Key_End, {}};
    case NamedKey::Home: return {Qt::Key_Home, {}};
    case NamedKey::Control: return {Qt::Key_Control, {}};
    case NamedKey::Return: return {Qt::Key_Return, QStringLiteral("\r")};
    case NamedKey::Shift: return {Qt::Key_Shift, {}};
    case NamedKey::PageUp: return {Qt::Key_PageUp, {}};
    case NamedKey::PageDown: return {Qt::Key_PageDown, {}};
    case NamedKey::Insert: return {Qt::Key_Insert, {}};
    case NamedKey::CapsLock: return {Qt::Key_CapsLock, {}};
    case NamedKey::Backspace: return {Qt::Key_Backspace, QStringLiteral("\b")};
  }
  return {};
}

Qt::KeyboardModifier modifier_of(const InjectKey& key) {
  if (const auto* named = std::get_if<NamedKey>(&key)) {
    switch (*named) {
      case NamedKey::Shift: return Qt::ShiftModifier;
      case NamedKey::Control: return Qt::ControlModifier;
      case NamedKey::Alt: return Qt::AltModifier;
      case NamedKey::Meta: return Qt::MetaModifier;
      default: break;
    }
  }
  return Qt::NoModifier;
}

// The key with its letter case set aside: a key pressed as "H" and let go as
// "h" (Shift let go first) is one key.
bool same_key(const InjectKey& a, const InjectKey& b) {
  const auto* ca = std::get_if<char32_t>(&a);
  const auto* cb = std::get_if<char32_t>(&b);
  if (ca == nullptr || cb == nullptr) return a == b;
  return *ca == *cb || QString::fromUcs4(ca, 1).toLower() == QString::fromUcs4(cb, 1).toLower();
}

// What the web engine names a key by when it decides whether the key copies,
// cuts or pastes: a Latin letter or digit by itself; any other character (a
// letter of another alphabet) by the key it lies on, as that key is named on
// a US keyboard, read from the key's X keycode (so Ctrl with the Georgian
// letter on the V key pastes, where the host's keymap has that letter).
enum class EngineKey { other, c, v, x, insert, del };

EngineKey engine_key_at(std::uint32_t x_keycode) {
  // The keycodes of the X server's evdev keymap, which the web engine reads
  // as fixed positions whatever the layout.
  switch (x_keycode) {
    case 53: return EngineKey::x;
    case 54: return EngineKey::c;
    case 55: return EngineKey::v;
    case 118: return EngineKey::insert;
    case 119: return EngineKey::del;
    default: return EngineKey::other;
  }
}

EngineKey engine_key(const InjectKey& key, std::uint32_t x_keycode) {
  if (const auto* c = std::get_if<char32_t>(&key)) {
    switch (*c) {
      case U'c': case U'C': return EngineKey::c;
      case U'v': case U'V': return EngineKey::v;
      case U'x': case U'X': return EngineKey::x;
      default: break;
    }
    const bool latin = (*c >= U'a' && *c <= U'z') || (*c >= U'A' && *c <= U'Z') || (*c >= U'0' && *c <= U'9');
    return latin ? EngineKey::other : engine_key_at(x_keycode);
  }
  switch (std::get<NamedKey>(key)) {
    case NamedKey::Insert: return EngineKey::insert;
    case NamedKey::Delete: return EngineKey::del;
    default: return EngineKey::other;
  }
}

// Whether the key, with these modifiers held, is one the web view takes as
// copy, cut or paste (its own key bindings, not the page's): such a key would
// put the site's text on the host's clipboard or read the host's clipboard
// into the site, so it never reaches the page.
bool clipboard_chord(const InjectKey& key, std::uint32_t x_keycode, Qt::KeyboardModifiers mods) {
  const bool ctrl = mods.testFlag(Qt::ControlModifier);
  const bool shift = mods.testFlag(Qt::ShiftModifier);
  switch (engine_key(key, x_keycode)) {
    case EngineKey::c:
    case EngineKey::v:
    case EngineKey::x: return ctrl;
    case EngineKey::insert: return ctrl || shift;
    case EngineKey::del: return shift;
    case EngineKey::other: return false;
  }
  return false;
}

// The page's own lists take no focus: their keys come through the page.
// Other popups of the view (a field's suggestions) take keys themselves.
bool takes_keys(const QWidget* popup) { return !popup->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus); }

Qt::MouseButton qt_button(platform::MouseButton button) {
  switch (button) {
    case platform::MouseButton::left: return Qt::LeftButton;
    case platform::MouseButton::right: return Qt::RightButton;
    case platform::MouseButton::middle: return Qt::MiddleButton;
  }
  return Qt::LeftButton;
}

// The host user's own key, button or wheel: from the X server, not sent.
bool is_host_input(const QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
      return event->spontaneous();
    default:
      return false;
  }
}

bool is_drop(const QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

}  // namespace

ViewInputQt::ViewInputQt(QWidget& window, QWebEngineView& view) : QObject(&view), window_(window), view_(view) {
  view.installEventFilter(this);
  // The host user's input reaches a window of the program before Qt hands it
  // on to an open popup.
  qApp->installEventFilter(this);
}

Qt::KeyboardModifiers ViewInputQt::modifiers() const {
  Qt::KeyboardModifiers mods;
  for (const auto& key : held_keys_) mods |= modifier_of(key);
  return mods;
}

QWidget* ViewInputQt::page_widget() {
  QWidget* proxy = view_.focusProxy();
  if (proxy == nullptr) return nullptr;
  if (proxy != focused_) {
    // As if its window had the focus, whichever window the host user works
    // in; the window losing the focus does not take it from the page.
    proxy->installEventFilter(this);
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    QApplication::sendEvent(proxy, &in);
    focused_ = proxy;
  }
  return proxy;
}

bool ViewInputQt::is_popup(const QWidget* w) const {
  if (!w->isVisible() || w->windowType() != Qt::Popup) return false;
  for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
    if (p == &view_) return true;
  }
  return false;
}

std::vector<QWidget*> ViewInputQt::popups(bool taking_keys) const {
  std::vector<QWidget*> found;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (is_popup(w) && (!taking_keys || takes_keys(w))) found.push_back(w);
  }
  return found;
}

QWidget* ViewInputQt::popup_at(const QPoint& global) const {
  for (QWidget* w : popups(false)) {
    if (!w->geometry().contains(global)) continue;
    // The part under the point, as Qt hands a mouse's events on inside a popup.
    QWidget* child = w->childAt(w->mapFromGlobal(global));
    return child != nullptr ? child : w;
  }
  return nullptr;
}

void ViewInputQt::host_input(const QWindow* window) {
  std::erase_if(viewer_popups_, [](const QPointer<QWidget>& p) { return p.isNull() || !p->isVisible(); });
  // A press on the viewer's list itself is the host's, on what it shows.
  for (const QPointer<QWidget>& popup : viewer_popups_) {
    if (popup->windowHandle() == window) return;
  }
  if (window == window_.windowHandle()) viewer_last_ = false;
  // Closed before Qt would hand the input on to it (Qt gives an open popup
  // every key and click of the program): it goes where the host aimed it.
  for (const QPointer<QWidget>& popup : std::vector(viewer_popups_)) {
    if (!popup) continue;
    if (takes_keys(popup)) {
      // Its own way to close, which lets the page know.
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
      QApplication::sendEvent(popup, &escape);
    }
    if (popup) popup->close();
  }
  viewer_popups_.clear();
}

bool ViewInputQt::in_window(const QObject* o) const {
  if (o->isWindowType()) return o == window_.windowHandle();
  if (!o->isWidgetType()) return false;
  for (auto* w = static_cast<const QWidget*>(o); w != nullptr; w = w->parentWidget()) {
    if (w == &window_) return true;
  }
  return false;
}

bool ViewInputQt::eventFilter(QObject* watched, QEvent* event) {
  if (is_drop(event) && in_window(watched)) {
    // Another program's drag over the site window (the host user's, from a
    // file manager, say) is refused before the page hears of it: nothing of
    // the desktop is dropped into the site, and the site sees no drag.
    event->ignore();
    return true;
  }
  if (watched->isWindowType() && is_host_input(event)) {
    host_input(static_cast<QWindow*>(watched));
    return false;
  }
  if (event->type() == QEvent::Show && viewer_last_ && watched->isWidgetType() &&
      is_popup(static_cast<QWidget*>(watched))) {
    viewer_popups_.emplace_back(static_cast<QWidget*>(watched));
  }
  if (watched == focused_ && event->type() == QEvent::FocusOut &&
      static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason) {
    return true;
  }
  if (watched == &view_ && event->type() == QEvent::ChildAdded) {
    // A chooser the web view opens for the page (a colour dialog): never
    // shown, neither as Qt's window nor as the desktop's own, and answered
    // with no choice.
    QObject* child = static_cast<QChildEvent*>(event)->child();
    if (child->isWidgetType() && static_cast<QWidget*>(child)->windowType() == Qt::Dialog) {
      auto* dialog = static_cast<QWidget*>(child);
      dialog->setAttribute(Qt::WA_DontShowOnScreen);
      QPointer<QWidget> later(dialog);
      QMetaObject::invokeMethod(
          this,
          [later] {
            if (auto* d = qobject_cast<QDialog*>(later.data())) d->reject();
          },
          Qt::QueuedConnection);
    }
  }
  return QObject::eventFilter(watched, event);
}

void ViewInputQt::page_stopped(std::string why) {
  stopped_ = std::move(why);
  held_keys_.clear();
  buttons_ = Qt::NoButton;
  pressed_on_ = nullptr;
  focused_ = nullptr;
}

Result<void> ViewInputQt::deliver(const ViewInput& input) {
  using Kind = ViewInput::Kind;
  if (stopped_) return err(*stopped_);
  QWidget* page = page_widget();
  if (page == nullptr) return err("the site's page is not shown yet");
  if (input.kind == Kind::key_down || input.kind == Kind::press) viewer_last_ = true;
  switch (input.kind) {
    case Kind::key_down:
    case Kind::key_up:
      return key(page, input);
    default:
      return pointer(page, input);
  }
}

// Modifiers go with each key as the X11 keyboard reports them: those held
// before the key went down or up (the event itself turns them into those held
// after it).
Result<void> ViewInputQt::key(QWidget* page, const ViewInput& input) {
  const auto same = [&](const InjectKey& k) { return same_key(k, input.key); };
  const auto held = std::find_if(held_keys_.begin(), held_keys_.end(), same);
  if (input.kind == ViewInput::Kind::key_up) {
    // Only a key the page has down is let go there, as it was pressed.
    if (held == held_keys_.end()) return {};
    const Qt::KeyboardModifiers mods = modifiers();
    const InjectKey key = *held;
    held_keys_.erase(held);
    send_key(page, key, platform::native_key(key), false, false, mods);
    return {};
  }
  // Judged by the very scan code the page will get with it.
  const platform::NativeKey native = platform::native_key(input.key);
  if (clipboard_chord(input.key, native.scan_code, modifiers())) return {};
  const bool repeat = held != held_keys_.end();
  if (!repeat && held_keys_.size() == kMaxHeldKeys) {
    // More than a keyboard holds (the viewer's releases went missing): the
    // key held longest is let go first, so nothing stays down untold.
    const Qt::KeyboardModifiers mods = modifiers();
    const InjectKey oldest = held_keys_.front();
    held_keys_.erase(held_keys_.begin());
    send_key(page, oldest, platform::native_key(oldest), false, false, mods);
  }
  const Qt::KeyboardModifiers mods = modifiers();
  if (!repeat) held_keys_.push_back(input.key);
  send_key(page, input.key, native, true, repeat, mods);
  return {};
}

void ViewInputQt::send_key(QWidget* page, const InjectKey& key, platform::NativeKey native, bool down, bool repeat,
                           Qt::KeyboardModifiers mods) {
  const QtKey k = qt_key(key);
  QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, k.key, mods, native.scan_code, native.virtual_key, 0,
                  k.text, repeat);
  event.setTimestamp(now_ms());
  // Keys go to the page even while one of its lists is open: the page hands
  // them on to the list. A popup of the view's own (the field's suggestions)
  // takes them itself and hands the rest on to the page.
  const auto own = popups(true);
  QApplication::sendEvent(own.empty() ? page : own.front(), &event);
}

Result<void> ViewInputQt::pointer(QWidget* page, const ViewInput& input) {
  using Kind = ViewInput::Kind;
  // The middle button pastes the desktop's PRIMARY selection into the page,
  // which no page setting turns off: it never reaches the page.
  if ((input.kind == Kind::press || input.kind == Kind::release) && input.button == platform::MouseButton::middle) {
    return {};
  }
  bool moved = false;
  if (input.has_position) {
    // The pixel a position picks on a screen, here of the window's picture.
    auto pixel = platform::pointer_pixel(input.x, input.y, window_.width(), window_.height());
    if (!pixel) return err(pixel.error());
    const QPointF at(pixel.value().x, pixel.value().y);
    moved = !last_ || *last_ != at;
    last_ = at;
  } else if (!last_) {
    if (input.kind == Kind::press || input.kind == Kind::wheel) {
      return err("no pointer position in the restricted window yet");
    }
    last_ = QPointF(0, 0);
  }
  const QPointF global = window_.mapToGlobal(*last_);
  // While a button is held everything goes where it was pressed, as with a
  // real mouse; else to the site's list or picker under the point, or the page.
  QWidget* target = buttons_ != Qt::NoButton && pressed_on_ ? pressed_on_.data() : popup_at(global.toPoint());
  if (target == nullptr) target = page;
  const QPointF local = target->mapFromGlobal(global);
  const quint64 time = now_ms();
  const Qt::KeyboardModifiers mods = modifiers();

  if (input.kind == Kind::wheel) {
    // Qt's angles grow away from the user and to the left.
    auto angle = [](std::int64_t steps) {
      return static_cast<int>(std::clamp(steps, -kMaxWheelSteps, kMaxWheelSteps) * QWheelEvent::DefaultDeltasPerStep);
    };
    QWheelEvent event(local, global, QPoint(), QPoint(angle(-input.wheel_horizontal), angle(input.wheel_vertical)),
                      buttons_, mods, Qt::NoScrollPhase, false);
    event.setTimestamp(time);
    QApplication::sendEvent(target, &event);
    return {};
  }

  QEvent::Type type = QEvent::MouseMove;
  Qt::MouseButton button = Qt::NoButton;
  if (input.kind == Kind::press || input.kind == Kind::release) {
    button = qt_button(input.button);
    const bool down = input.kind == Kind::press;
    // A move to the place first, as a mouse gets there before it clicks.
    if (moved) {
      QMouseEvent move(QEvent::MouseMove, local, global, Qt::NoButton, buttons_, mods);
      move.setTimestamp(time);
      QApplication::sendEvent(target, &move);
    }
    if (down) {
      if (buttons_ == Qt::NoButton) pressed_on_ = target;
      buttons_ |= button;
    } else {
      buttons_ &= ~button;
    }
    type = down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease;
  }
  QMouseEvent event(type, local, global, button, buttons_, mods);
  event.setTimestamp(time);
  QApplication::sendEvent(target, &event);
  if (buttons_ == Qt::NoButton) pressed_on_ = nullptr;
  return {};
}

}  // namespace quorvel::shell
