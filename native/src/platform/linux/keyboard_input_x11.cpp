// Key presses with XTest. A key is pressed by the keycode that carries its
// keysym in the current layout (no modifier is added, so Shift and Caps Lock
// stay the viewer's); a keysym the layout lacks is put on a spare keycode for
// as long as the key is down and taken off again at its release.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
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

class XTestKeyboardInjector : public KeyboardInjector {
 public:
  ~XTestKeyboardInjector() override {
    if (display_ != nullptr) {
      for (const auto& [sym, code] : borrowed_) set_keysym(code, NoSymbol);
      XCloseDisplay(display_);
    }
  }

  Result<void> press(const InjectKey& key) override { return act(key, true); }
  Result<void> release(const InjectKey& key) override { return act(key, false); }

 private:
  Result<void> act(const InjectKey& key, bool down) {
    if (display_ == nullptr) {
      auto opened = open_injection_display();
      if (!opened) return err(opened.error());
      display_ = opened.value();
    }
    const KeySym sym = keysym_for_key(key);
    X11ErrorTrap trap(display_);

    std::optional<KeyCode> code;
    bool borrowed_now = false;
    if (auto it = borrowed_.find(sym); it != borrowed_.end()) {
      code = it->second;
    } else {
      KeyboardMap map = read_map(display_);
      code = map.find(sym);
      if (!code) {
        code = spare_keycode(map);
        if (!code) return err("no spare keycode to type keysym " + hex(sym));
        set_keysym(*code, sym);
        borrowed_now = true;
      }
    }
    XTestFakeKeyEvent(display_, *code, down ? True : False, CurrentTime);
    if (down && borrowed_now) {
      borrowed_[sym] = *code;
    } else if (!down && (borrowed_now || borrowed_.count(sym) != 0)) {
      // Clients read the mapping of each key event in order, so the release
      // is seen with the borrowed keysym before the mapping goes back.
      XSync(display_, False);
      set_keysym(*code, NoSymbol);
      borrowed_.erase(sym);
    }
    if (trap.failed()) return err(trap.message());
    return {};
  }

  std::optional<KeyCode> spare_keycode(const KeyboardMap& map) const {
    for (int i = map.count() - 1; i >= 0; --i) {
      auto code = static_cast<KeyCode>(map.min_keycode + i);
      bool taken = false;
      for (const auto& entry : borrowed_) taken = taken || entry.second == code;
      if (map.unused(i) && !taken) return code;
    }
    return std::nullopt;
  }

  void set_keysym(KeyCode code, KeySym sym) {
    // The same keysym on both levels, so Shift does not change the character.
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(display_, code, 2, syms, 1);
    XSync(display_, False);
  }

  static std::string hex(KeySym sym) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(sym));
    return buf;
  }

  Display* display_ = nullptr;
  // Keysyms put on spare keycodes while their keys are down.
  std::map<KeySym, KeyCode> borrowed_;
};

}  // namespace

std::unique_ptr<KeyboardInjector> new_input_injector() { return std::make_unique<XTestKeyboardInjector>(); }

}  // namespace quorvel::platform
