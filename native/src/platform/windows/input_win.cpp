// Mouse and keyboard records handed to SendInput.
#include <windows.h>

#include "platform/platform.h"
#include "platform/pointer_pixel.h"
#include "platform/win_input_records.h"
#include "platform/windows/win_util.h"

namespace quorvel::platform {
namespace {

static_assert(sizeof(INPUT) == 40, "SendInput takes 40-byte records on 64-bit Windows");

// The layout of the thread that owns the foreground window, read at each action.
class ForegroundLayout final : public KeyboardLayout {
 public:
  ForegroundLayout() : layout_(GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr))) {}

  std::optional<std::uint16_t> key_for_char(char16_t unit) const override {
    SHORT found = VkKeyScanExW(static_cast<WCHAR>(unit), layout_);
    if ((found & 0xFF) == 0xFF && ((found >> 8) & 0xFF) == 0xFF) return std::nullopt;
    return static_cast<std::uint16_t>(found & 0xFF);
  }

  std::uint32_t scan_code(std::uint16_t vk) const override { return MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC_EX, layout_); }

 private:
  HKL layout_;
};

class SendInputKeyboard final : public KeyboardInjector {
 public:
  Result<void> press(const InjectKey& key) override { return send(key, false); }
  Result<void> release(const InjectKey& key) override { return send(key, true); }

 private:
  static Result<void> send(const InjectKey& key, bool release) {
    auto records = key_records(key, release, ForegroundLayout());
    if (!records) return err(records.error());
    std::vector<INPUT> inputs;
    for (const auto& r : records.value()) {
      INPUT in{};
      in.type = INPUT_KEYBOARD;
      in.ki.wVk = r.vk;
      in.ki.wScan = r.scan;
      in.ki.dwFlags = r.flags;
      in.ki.time = r.time;
      in.ki.dwExtraInfo = static_cast<ULONG_PTR>(r.extra_info);
      inputs.push_back(in);
    }
    UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size()) return err(KEY_INPUT_BLOCKED);
    return {};
  }
};

Result<void> send_mouse_input(const MouseRecord& m) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = m.dx;
  in.mi.dy = m.dy;
  in.mi.mouseData = static_cast<DWORD>(m.mouse_data);
  in.mi.dwFlags = m.flags;
  in.mi.time = 0;
  in.mi.dwExtraInfo = 0;
  if (SendInput(1, &in, sizeof(INPUT)) != 1) return mouse_input_failed(win_error_text());
  return {};
}

}  // namespace

Result<void> move_pointer(double x, double y) {
  ScreenSize size = primary_screen_size();
  auto p = absolute_point(x, y, size.width, size.height);
  if (!p) return err(p.error());
  return send_mouse_input({p.value().ax, p.value().ay, 0, MOUSE_MOVE | MOUSE_ABSOLUTE});
}

Result<void> press_mouse_button(MouseButton button, bool down) {
  return send_mouse_input({0, 0, 0, mouse_button_flags(button, down)});
}

Result<void> turn_mouse_wheel(WheelAxis axis, std::int64_t steps) {
  return send_mouse_input({0, 0, wheel_amount(steps), axis == WheelAxis::vertical ? MOUSE_WHEEL : MOUSE_HWHEEL});
}

std::unique_ptr<KeyboardInjector> new_input_injector() { return std::make_unique<SendInputKeyboard>(); }

NativeKey native_key(const InjectKey& key) {
  ForegroundLayout layout;
  const std::uint16_t vk = key_virtual_key(key, layout);
  return {vk == 0 ? 0 : layout.scan_code(vk), vk};
}

}  // namespace quorvel::platform
