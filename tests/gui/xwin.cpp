// Test helper for the shell's X11 tests, standing in for the operator and a
// window manager: lists the top-level windows with their titles, positions
// and visibility, moves a window, and asks a window to close the way a window
// manager's close button does (WM_DELETE_WINDOW), and taps into a window as
// the operator's finger would (a click through the XTEST extension).
//   xwin list                 one line per named window:
//                             title<TAB>x<TAB>y<TAB>w<TAB>h<TAB>viewable<TAB>owner title
//   xwin move TITLE X Y
//   xwin close TITLE
//   xwin click TITLE X Y      X, Y inside the window
// Exit status 1 when the display or the window is missing.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string title_of(Display* d, Window w) {
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, left;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &left, &data) ==
          Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return out;
}

struct Named {
  Window w;
  std::string title;
};

std::vector<Named> named_windows(Display* d) {
  std::vector<Named> found;
  Window root_ret, parent;
  Window* kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &kids, &n)) return found;
  for (unsigned i = 0; i < n; ++i) {
    std::string t = title_of(d, kids[i]);
    if (!t.empty()) found.push_back({kids[i], t});
  }
  if (kids) XFree(kids);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "xwin: no display\n");
    return 1;
  }
  const std::string cmd = argv[1];
  const auto windows = named_windows(d);
  if (cmd == "list") {
    for (const auto& nw : windows) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, nw.w, &a)) continue;
      Window owner = 0;
      std::string owner_title;
      if (XGetTransientForHint(d, nw.w, &owner) && owner) owner_title = title_of(d, owner);
      std::printf("%s\t%d\t%d\t%d\t%d\t%d\t%s\n", nw.title.c_str(), a.x, a.y, a.width, a.height,
                  a.map_state == IsViewable ? 1 : 0, owner_title.c_str());
    }
    return 0;
  }
  if (argc < 3) return 2;
  const Named* target = nullptr;
  for (const auto& nw : windows)
    if (nw.title == argv[2]) target = &nw;
  if (!target) {
    std::fprintf(stderr, "xwin: no window titled %s\n", argv[2]);
    return 1;
  }
  if (cmd == "move" && argc == 5) {
    XMoveWindow(d, target->w, std::atoi(argv[3]), std::atoi(argv[4]));
  } else if (cmd == "click" && argc == 5) {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, target->w, DefaultRootWindow(d), std::atoi(argv[3]),
                          std::atoi(argv[4]), &x, &y, &child);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, 50);
  } else if (cmd == "close") {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target->w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, target->w, False, NoEventMask, &e);
  } else {
    return 2;
  }
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
