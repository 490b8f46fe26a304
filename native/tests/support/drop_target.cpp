// Another program's window that takes drops (XdndAware, version 5), for the
// whole-program tests. It answers as a real drop target does: it accepts every
// position (copy), asks the source for the data on XdndEnter and on XdndDrop,
// and finishes a drop once the data came. Each Xdnd message it gets and each answer to its data
// requests is one JSON line on stdout.
// Usage: quorvel_test_drop_target TITLE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/json_lines.h"
#include "support/xdnd.h"

namespace {

Display* dpy = nullptr;
Window own = 0;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "drop_target: %s\n", what.c_str());
  std::exit(2);
}

using quorvel::test::json_hex;
using quorvel::test::json_line;
using quorvel::test::json_string;

Atom atom(const char* name) { return quorvel::test::atom(dpy, name); }
std::string atom_name(Atom a) { return quorvel::test::atom_name(dpy, a); }
void send_to(Window to, const char* type, long l1, long l2, long l3, long l4) {
  quorvel::test::send_xdnd(dpy, own, to, type, l1, l2, l3, l4);
}

// The types a source offers: three in XdndEnter, or more in its XdndTypeList.
std::vector<Atom> offered(const XClientMessageEvent& enter) {
  std::vector<Atom> types;
  const auto source = static_cast<Window>(enter.data.l[0]);
  if (enter.data.l[1] & 1) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, source, atom("XdndTypeList"), 0, 1024, False, XA_ATOM, &type, &format, &n, &after,
                           &data) == Success &&
        data != nullptr && format == 32) {
      const auto* list = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < n; ++i) types.push_back(static_cast<Atom>(list[i]));
    }
    if (data != nullptr) XFree(data);
  }
  for (int i = 2; i < 5; ++i)
    if (enter.data.l[i] != None) types.push_back(static_cast<Atom>(enter.data.l[i]));
  return types;
}

Atom wanted = None;     // the type asked for, text if offered
Window dropped_by = 0;  // the source of a drop whose data is on its way

void ask_for_data(Time time) {
  if (wanted == None) return;
  XConvertSelection(dpy, atom("XdndSelection"), wanted, atom("QUORVEL_DROPPED"), own, time);
  XFlush(dpy);
}

void on_client_message(const XClientMessageEvent& m) {
  const std::string type = atom_name(m.message_type);
  if (type.rfind("Xdnd", 0) != 0) return;
  const auto source = static_cast<Window>(m.data.l[0]);
  json_line("{\"xdnd\":" + json_string(type) + ",\"source\":" + json_hex(source) + "}");
  if (type == "XdndEnter") {
    wanted = None;
    for (Atom t : offered(m)) {
      const std::string name = atom_name(t);
      if (wanted == None || name == "UTF8_STRING" || name.rfind("text/plain", 0) == 0) wanted = t;
    }
    ask_for_data(CurrentTime);
  } else if (type == "XdndPosition") {
    send_to(source, "XdndStatus", 1, 0, 0, static_cast<long>(atom("XdndActionCopy")));
  } else if (type == "XdndDrop") {
    dropped_by = source;
    ask_for_data(static_cast<Time>(m.data.l[2]));
  }
}

void on_selection(const XSelectionEvent& s) {
  std::string data;
  if (s.property != None) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* bytes = nullptr;
    if (XGetWindowProperty(dpy, own, s.property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after,
                           &bytes) == Success &&
        bytes != nullptr && format == 8) {
      data.assign(reinterpret_cast<const char*>(bytes), n);
    }
    if (bytes != nullptr) XFree(bytes);
  }
  json_line("{\"data\":" + json_string(data) + ",\"target\":" + json_string(atom_name(s.target)) +
            ",\"refused\":" + (s.property == None ? "true" : "false") + "}");
  if (dropped_by != 0) {
    send_to(dropped_by, "XdndFinished", 1, static_cast<long>(atom("XdndActionCopy")), 0, 0);
    dropped_by = 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: quorvel_test_drop_target TITLE");
  dpy = XOpenDisplay(nullptr);
  if (!dpy) fail("cannot open the display");
  own = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 300, 150, 0, 0, 0x30a030);
  XStoreName(dpy, own, argv[1]);
  XChangeProperty(dpy, own, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(argv[1]), static_cast<int>(std::strlen(argv[1])));
  const long version = 5;
  XChangeProperty(dpy, own, atom("XdndAware"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&version), 1);
  XMapWindow(dpy, own);
  XSync(dpy, False);
  json_line("{\"ready\":true,\"window\":" + json_hex(own) + "}");

  for (;;) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == ClientMessage) on_client_message(e.xclient);
      else if (e.type == SelectionNotify) on_selection(e.xselection);
    }
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[64];
      if (read(STDIN_FILENO, buf, sizeof buf) <= 0) return 0;  // the test is gone
    }
  }
}
