// Catches X errors of one connection on this thread instead of letting Xlib's
// default handler end the process; errors of other connections pass on.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace quorvel::platform {

class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Waits for the server to answer everything sent so far, then tells whether
  // an error came back.
  bool failed();
  // The server's words for the first error caught.
  std::string message() const { return message_; }

 private:
  friend int trap_handler(Display*, XErrorEvent*);
  Display* display_;
  X11ErrorTrap* outer_;
  int code_ = 0;
  std::string message_;
};

}  // namespace quorvel::platform
