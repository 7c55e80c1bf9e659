// The tray icon's click to the first paint of the window it shows, without polling: starts
// the program (hidden in a tray host that is already running, e.g. trayer), waits for its
// icon and SETTLE seconds, then OPENS times clicks the icon (XTEST), timing each to the first drawing into the mapped
// window with the given title (X DAMAGE), clicks again to hide it, and waits GAP seconds before the next. Prints the
// milliseconds of each open on one line, then ends the program. Usage: tray_open TITLE OPENS SETTLE GAP -- PROGRAM
// [ARGS...]
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t atom) {
  auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
  if (!reply) return {};
  std::string value(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
  std::free(reply);
  return value;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return a;
}

std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t w) {
  std::vector<xcb_window_t> out;
  auto* reply = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
  if (!reply) return out;
  const xcb_window_t* kids = xcb_query_tree_children(reply);
  out.assign(kids, kids + xcb_query_tree_children_length(reply));
  std::free(reply);
  return out;
}

// The tray host's panel ("panel", as trayer names it) and the icon window inside it: the
// deepest window there that has a class (a client's window, not the host's socket).
xcb_window_t findIcon(xcb_connection_t* c, xcb_window_t root) {
  for (xcb_window_t top : children(c, root)) {
    if (property(c, top, XCB_ATOM_WM_NAME) != "panel") continue;
    std::function<xcb_window_t(xcb_window_t)> walk = [&](xcb_window_t w) -> xcb_window_t {
      for (xcb_window_t k : children(c, w)) {
        if (xcb_window_t deeper = walk(k)) return deeper;
        if (!property(c, k, XCB_ATOM_WM_CLASS).empty()) return k;
      }
      return XCB_NONE;
    };
    if (xcb_window_t icon = walk(top)) return icon;
  }
  return XCB_NONE;
}

// A real click (XTEST, as a pointer does; Qt takes pointer input through XInput 2, so a sent
// core event would not reach it): libXtst is loaded at run time, so building needs no headers.
class Clicker {
 public:
  Clicker() {
    x11_ = dlopen("libX11.so.6", RTLD_NOW);
    xtst_ = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11_ || !xtst_) return;
    open_ = reinterpret_cast<void* (*)(const char*)>(dlsym(x11_, "XOpenDisplay"));
    flush_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XFlush"));
    motion_ = reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(dlsym(xtst_, "XTestFakeMotionEvent"));
    button_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(dlsym(xtst_, "XTestFakeButtonEvent"));
    if (open_ && flush_ && motion_ && button_) display_ = open_(nullptr);
  }
  bool usable() const { return display_ != nullptr; }
  void moveTo(int x, int y) {
    motion_(display_, -1, x, y, 0);
    flush_(display_);
  }
  void click() {
    button_(display_, 1, 1, 0);
    button_(display_, 1, 0, 0);
    flush_(display_);
  }

 private:
  void* x11_ = nullptr;
  void* xtst_ = nullptr;
  void* display_ = nullptr;
  void* (*open_)(const char*) = nullptr;
  int (*flush_)(void*) = nullptr;
  int (*motion_)(void*, int, int, int, unsigned long) = nullptr;
  int (*button_)(void*, unsigned, int, unsigned long) = nullptr;
};

// The middle of the icon, in root coordinates.
std::pair<int, int> middleOf(xcb_connection_t* c, xcb_window_t root, xcb_window_t icon) {
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, icon), nullptr);
  auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, icon, root, 0, 0), nullptr);
  std::pair<int, int> middle{0, 0};
  if (geometry && at) middle = {at->dst_x + geometry->width / 2, at->dst_y + geometry->height / 2};
  std::free(geometry);
  std::free(at);
  return middle;
}

}  // namespace

int main(int argc, char** argv) {
  int dash = 1;
  while (dash < argc && std::strcmp(argv[dash], "--") != 0) ++dash;
  if (dash != 5 || dash + 1 >= argc) {
    std::fprintf(stderr, "usage: tray_open TITLE OPENS SETTLE GAP -- PROGRAM [ARGS...]\n");
    return 2;
  }
  const std::string title = argv[1];
  const int opens = std::atoi(argv[2]);
  const double settle = std::atof(argv[3]);
  const double gap = std::atof(argv[4]);

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "tray_open: no X display\n");
    return 2;
  }
  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
  if (!damage || !damage->present) {
    std::fprintf(stderr, "tray_open: the X server has no DAMAGE extension\n");
    return 2;
  }
  std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t netWmName = atom(c, "_NET_WM_NAME");
  xcb_flush(c);

  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[dash + 1], argv + dash + 1);
    _exit(127);
  }
  auto fail = [&](const char* why) {
    std::fprintf(stderr, "tray_open: %s\n", why);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return 1;
  };

  xcb_window_t icon = XCB_NONE;
  for (int i = 0; i < 600 && !icon; ++i) {
    icon = findIcon(c, root);
    if (!icon) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!icon) return fail("no tray icon within 30 s");
  Clicker clicker;
  if (!clicker.usable()) return fail("cannot load libXtst.so.6 (libxtst6) or open the display through it");
  // The pointer rests on the icon from the start, as a user's does before clicking.
  const auto [iconX, iconY] = middleOf(c, root, icon);
  clicker.moveTo(iconX, iconY);
  std::this_thread::sleep_for(std::chrono::duration<double>(settle));

  // Each window's damage object; it reports once until its damage is taken away again.
  std::map<xcb_window_t, xcb_damage_damage_t> watched;
  auto watch = [&](xcb_window_t w) {
    if (watched.count(w)) return;
    const xcb_damage_damage_t d = xcb_generate_id(c);
    xcb_damage_create(c, d, w, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    watched.emplace(w, d);
  };
  // Drops what came in while nothing was timed.
  auto drain = [&] {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      if ((e->response_type & 0x7f) == XCB_CREATE_NOTIFY)
        watch(reinterpret_cast<xcb_create_notify_event_t*>(e)->window);
      std::free(e);
    }
  };
  auto titled = [&](xcb_window_t w) {
    return property(c, w, netWmName) == title || property(c, w, XCB_ATOM_WM_NAME) == title;
  };

  std::vector<double> times;
  for (int round = 0; round < opens; ++round) {
    for (xcb_window_t w : children(c, root)) watch(w);
    for (const auto& [w, d] : watched) xcb_damage_subtract(c, d, XCB_NONE, XCB_NONE);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    drain();
    std::set<xcb_window_t> mapped;
    const auto start = Clock::now();
    clicker.click();
    xcb_window_t shown = XCB_NONE;
    pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
    while (!shown) {
      const double left = 30.0 - std::chrono::duration<double>(Clock::now() - start).count();
      if (left <= 0) return fail("no window painted within 30 s of the click");
      xcb_generic_event_t* event = xcb_poll_for_event(c);
      if (!event) {
        if (xcb_connection_has_error(c)) return fail("the X connection broke");
        poll(&pfd, 1, int(left * 1000) + 1);
        continue;
      }
      const uint8_t type = event->response_type & 0x7f;
      if (type == XCB_CREATE_NOTIFY) {
        watch(reinterpret_cast<xcb_create_notify_event_t*>(event)->window);
        xcb_flush(c);
      } else if (type == XCB_MAP_NOTIFY) {
        mapped.insert(reinterpret_cast<xcb_map_notify_event_t*>(event)->window);
      } else if (type == damage->first_event + XCB_DAMAGE_NOTIFY) {
        const auto* e = reinterpret_cast<xcb_damage_notify_event_t*>(event);
        if (mapped.count(e->drawable) && titled(e->drawable)) {
          times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          shown = e->drawable;
        }
      }
      std::free(event);
    }
    // Hidden again from the tray, as a user does; then the gap before the next open.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    clicker.click();
    const auto hiding = Clock::now();
    bool unmapped = false;
    while (!unmapped) {
      if (std::chrono::duration<double>(Clock::now() - hiding).count() > 10) return fail("the window did not hide");
      xcb_generic_event_t* event = xcb_poll_for_event(c);
      if (!event) {
        poll(&pfd, 1, 100);
        continue;
      }
      if ((event->response_type & 0x7f) == XCB_UNMAP_NOTIFY &&
          reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == shown)
        unmapped = true;
      std::free(event);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(gap));
  }
  for (size_t i = 0; i < times.size(); ++i) std::printf("%s%.1f", i ? " " : "", times[i]);
  std::printf("\n");
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  xcb_disconnect(c);
  return 0;
}
