// Key presses with XTest. A key is pressed by the keycode that carries its
// keysym in the current layout (no modifier is added, so Shift and Caps Lock
// stay the viewer's); a keysym the layout lacks is put on a spare keycode
// while its key is down and taken off again shortly after its release.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <map>
#include <optional>
#include <vector>

#include "platform/linux/input_display_x11.h"
#include "platform/linux/keysyms_x11.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/platform.h"

namespace quorvel::platform {
namespace {

// The layout's keycode -> keysyms table as the server holds it now.
struct KeyboardMap {
  int min_keycode = 0;
  int per_keycode = 0;
  std::vector<KeySym> syms;

  int count() const { return per_keycode == 0 ? 0 : static_cast<int>(syms.size()) / per_keycode; }
  KeySym at(int index, int column) const { return syms[static_cast<std::size_t>(index * per_keycode + column)]; }

  // A keycode typing `sym` without or with Shift in the first group.
  std::optional<KeyCode> find(KeySym sym) const {
    for (int i = 0; i < count(); ++i) {
      for (int col = 0; col < per_keycode && col < 2; ++col) {
        if (at(i, col) == sym) return static_cast<KeyCode>(min_keycode + i);
      }
    }
    return std::nullopt;
  }
  // The keycode that types `sym` in any group and level, searched as
  // XKeysymToKeycode does: level by level, the lowest keycode first.
  std::optional<KeyCode> find_any(KeySym sym) const {
    for (int col = 0; col < per_keycode; ++col) {
      for (int i = 0; i < count(); ++i) {
        if (at(i, col) == sym) return static_cast<KeyCode>(min_keycode + i);
      }
    }
    return std::nullopt;
  }
  bool unused(int index) const {
    for (int col = 0; col < per_keycode; ++col) {
      if (at(index, col) != NoSymbol) return false;
    }
    return true;
  }
};

KeyboardMap read_map(Display* display) {
  KeyboardMap map;
  int max_keycode = 0;
  XDisplayKeycodes(display, &map.min_keycode, &max_keycode);
  int count = max_keycode - map.min_keycode + 1;
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(map.min_keycode), count, &map.per_keycode);
  if (syms != nullptr) {
    map.syms.assign(syms, syms + static_cast<std::size_t>(count) * static_cast<std::size_t>(map.per_keycode));
    XFree(syms);
  }
  return map;
}

// A keysym borrowed onto a spare keycode.
struct Borrowed {
  KeyCode code = 0;
  bool down = false;
  std::chrono::steady_clock::time_point released;
};

// Clients look a key event's keysym up when they handle the event, which may
// be a little after it was sent; a borrowed keycode keeps its keysym this long
// after its release before the mapping goes back.
constexpr auto kRestoreDelay = std::chrono::milliseconds(300);

// Everything the injector and its restoring thread share, behind one lock.
struct KeyboardState {
  std::mutex mutex;
  Display* display = nullptr;
  bool closed = false;
  bool restorer_running = false;
  std::map<KeySym, Borrowed> borrowed;

  void set_keysym(KeyCode code, KeySym sym) {
    // The same keysym on both levels, so Shift does not change the character.
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(display, code, 2, syms, 1);
    XSync(display, False);
  }

  // Gives back the keycodes released at least kRestoreDelay ago (all with `all`).
  // Returns whether a released one is still waiting.
  bool restore_due(bool all) {
    auto now = std::chrono::steady_clock::now();
    bool waiting = false;
    for (auto it = borrowed.begin(); it != borrowed.end();) {
      if (!it->second.down && (all || now - it->second.released >= kRestoreDelay)) {
        set_keysym(it->second.code, NoSymbol);
        it = borrowed.erase(it);
      } else {
        waiting = waiting || !it->second.down;
        ++it;
      }
    }
    return waiting;
  }
};

void restore_later(std::shared_ptr<KeyboardState> state) {
  for (;;) {
    std::this_thread::sleep_for(kRestoreDelay);
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->closed) return;
    X11ErrorTrap trap(state->display);
    bool waiting = state->restore_due(false);
    (void)trap.failed();
    if (!waiting) {
      state->restorer_running = false;
      return;
    }
  }
}

class XTestKeyboardInjector : public KeyboardInjector {
 public:
  ~XTestKeyboardInjector() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->display != nullptr) {
      for (auto& [sym, b] : state_->borrowed) b.down = false;
      state_->restore_due(true);
      XCloseDisplay(state_->display);
    }
    state_->closed = true;
  }

  Result<void> press(const InjectKey& key) override { return act(key, true); }
  Result<void> release(const InjectKey& key) override { return act(key, false); }

 private:
  Result<void> act(const InjectKey& key, bool down) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->display == nullptr) {
      auto opened = open_injection_display();
      if (!opened) return err(opened.error());
      state_->display = opened.value();
    }
    Display* display = state_->display;
    const KeySym sym = keysym_for_key(key);
    X11ErrorTrap trap(display);
    state_->restore_due(false);

    KeyCode code = 0;
    if (auto it = state_->borrowed.find(sym); it != state_->borrowed.end()) {
      code = it->second.code;
    } else {
      KeyboardMap map = read_map(display);
      if (auto found = map.find(sym)) {
        code = *found;
      } else {
        auto spare = spare_keycode(map);
        if (!spare) return err("no spare keycode to type keysym " + hex(sym));
        code = *spare;
        state_->set_keysym(code, sym);
        state_->borrowed[sym] = Borrowed{code, true, {}};
      }
    }
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    if (auto it = state_->borrowed.find(sym); it != state_->borrowed.end()) {
      it->second.down = down;
      if (!down) {
        it->second.released = std::chrono::steady_clock::now();
        if (!state_->restorer_running) {
          state_->restorer_running = true;
          std::thread(restore_later, state_).detach();
        }
      }
    }
    if (trap.failed()) return err(trap.message());
    return {};
  }

  std::optional<KeyCode> spare_keycode(const KeyboardMap& map) const {
    for (int i = map.count() - 1; i >= 0; --i) {
      auto code = static_cast<KeyCode>(map.min_keycode + i);
      bool taken = false;
      for (const auto& entry : state_->borrowed) taken = taken || entry.second.code == code;
      if (map.unused(i) && !taken) return code;
    }
    return std::nullopt;
  }

  static std::string hex(KeySym sym) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(sym));
    return buf;
  }

  std::shared_ptr<KeyboardState> state_ = std::make_shared<KeyboardState>();
};

}  // namespace

std::unique_ptr<KeyboardInjector> new_input_injector() { return std::make_unique<XTestKeyboardInjector>(); }

NativeKey native_key(const InjectKey& key) {
  const std::uint32_t sym = keysym_for_key(key);
  auto opened = thread_injection_display();
  if (!opened) return {0, sym};
  // The keymap as the server holds it now: Xlib's own copy (XKeysymToKeycode)
  // stays as it was when the connection first looked, since this connection
  // never reads the server's word that the keymap changed.
  return {read_map(opened.value()).find_any(sym).value_or(0), sym};
}

}  // namespace quorvel::platform
