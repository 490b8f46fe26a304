// What the support programs that take part in the desktop's drag and drop
// (Xdnd) share: atoms by name and the protocol's client messages.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace quorvel::test {

inline Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

inline std::string atom_name(Display* dpy, Atom a) {
  if (a == None) return "";
  char* name = XGetAtomName(dpy, a);
  std::string s = name ? name : "";
  XFree(name);
  return s;
}

// An Xdnd message of `from` to `to`: its type and the four values after the
// sender's window.
inline void send_xdnd(Display* dpy, Window from, Window to, const char* type, long l1, long l2, long l3, long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = to;
  e.xclient.message_type = atom(dpy, type);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(from);
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(dpy, to, False, NoEventMask, &e);
  XFlush(dpy);
}

}  // namespace quorvel::test
