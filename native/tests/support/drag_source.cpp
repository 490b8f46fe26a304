// Another program that drags its data onto a window, as a file manager or an
// editor does (Xdnd version 5, the source's side), for the whole-program
// tests. One command a line on stdin:
//   drag WINDOW ROOT_X ROOT_Y text TEXT    offers TEXT as plain text
//   drag WINDOW ROOT_X ROOT_Y file PATH    offers the file as a URI list
// It enters the window, moves over the point three times, then drops there
// whatever the window answered (the strictest source), and answers every
// request for its data. Each answer it gets is one JSON line on stdout:
// {"status":{"accept":…}}, {"request":TYPE}, {"finished":{"accepted":…}} or
// {"finished":null} when none came, then {"done":true}.
// Usage: quorvel_test_drag_source
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/json_lines.h"
#include "support/xdnd.h"

namespace {

using quorvel::test::json_line;
using quorvel::test::json_string;

Display* dpy = nullptr;
Window own = 0;

struct Offer {
  std::vector<Atom> types;
  std::string data;
};
Offer offer;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "drag_source: %s\n", what.c_str());
  std::exit(2);
}

Atom atom(const char* name) { return quorvel::test::atom(dpy, name); }
std::string atom_name(Atom a) { return quorvel::test::atom_name(dpy, a); }
void send_to(Window to, const char* type, long l1, long l2, long l3, long l4) {
  quorvel::test::send_xdnd(dpy, own, to, type, l1, l2, l3, l4);
}

// Gives the data in the type asked for, the list of types, or nothing.
void answer(const XSelectionRequestEvent& r) {
  json_line("{\"request\":" + json_string(atom_name(r.target)) + "}");
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = r.requestor;
  reply.selection = r.selection;
  reply.target = r.target;
  reply.time = r.time;
  reply.property = None;
  const Atom property = r.property != None ? r.property : r.target;
  if (r.target == atom("TARGETS")) {
    std::vector<long> list(offer.types.begin(), offer.types.end());
    list.push_back(static_cast<long>(atom("TARGETS")));
    XChangeProperty(dpy, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
    reply.property = property;
  } else {
    for (Atom t : offer.types) {
      if (t != r.target) continue;
      XChangeProperty(dpy, r.requestor, property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offer.data.data()), static_cast<int>(offer.data.size()));
      reply.property = property;
    }
  }
  XSendEvent(dpy, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(dpy);
}

// Handles events until one Xdnd message named `want` comes (true) or the
// time is up (false); `got` gets it.
bool wait_for(const char* want, XClientMessageEvent* got, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == SelectionRequest) {
        answer(e.xselectionrequest);
      } else if (e.type == ClientMessage && e.xclient.message_type == atom(want)) {
        *got = e.xclient;
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

void drag(Window to, int x, int y) {
  XSetSelectionOwner(dpy, atom("XdndSelection"), own, CurrentTime);
  long types[3] = {None, None, None};
  for (std::size_t i = 0; i < offer.types.size() && i < 3; ++i) types[i] = static_cast<long>(offer.types[i]);
  send_to(to, "XdndEnter", 5L << 24, types[0], types[1], types[2]);
  const long copy = static_cast<long>(atom("XdndActionCopy"));
  for (int step = 0; step < 3; ++step) {
    send_to(to, "XdndPosition", 0, static_cast<long>((x + step) << 16 | (y + step)), CurrentTime, copy);
    XClientMessageEvent status{};
    if (wait_for("XdndStatus", &status, std::chrono::milliseconds(2000))) {
      json_line(std::string("{\"status\":{\"accept\":") + ((status.data.l[1] & 1) ? "true" : "false") + "}}");
    } else {
      json_line("{\"status\":null}");
    }
  }
  send_to(to, "XdndDrop", 0, CurrentTime, 0, 0);
  XClientMessageEvent finished{};
  if (wait_for("XdndFinished", &finished, std::chrono::milliseconds(3000))) {
    json_line(std::string("{\"finished\":{\"accepted\":") + ((finished.data.l[1] & 1) ? "true" : "false") + "}}");
  } else {
    json_line("{\"finished\":null}");
  }
  // Late requests for the data are still answered, as a real source does
  // until another drag starts.
  XClientMessageEvent none{};
  wait_for("QUORVEL_NEVER", &none, std::chrono::milliseconds(300));
  json_line("{\"done\":true}");
}

}  // namespace

int main() {
  dpy = XOpenDisplay(nullptr);
  if (!dpy) fail("cannot open the display");
  own = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
  XSync(dpy, False);
  json_line("{\"ready\":true}");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb, kind;
    unsigned long window = 0;
    int x = 0, y = 0;
    in >> verb >> std::hex >> window >> std::dec >> x >> y >> kind;
    std::string rest;
    std::getline(in >> std::ws, rest);
    if (verb != "drag" || window == 0) fail("unknown command: " + line);
    if (kind == "text") {
      offer = {{atom("text/plain;charset=utf-8"), atom("UTF8_STRING"), atom("text/plain")}, rest};
    } else if (kind == "file") {
      offer = {{atom("text/uri-list")}, "file://" + rest + "\r\n"};
    } else {
      fail("unknown kind: " + kind);
    }
    drag(static_cast<Window>(window), x, y);
  }
  return 0;
}
