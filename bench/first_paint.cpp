// Start to first paint of a program's window, without polling: starts the program and watches
// the X server, which reports every new top-level window (SubstructureNotify on the root) and,
// through the DAMAGE extension, the first time anything is drawn into it. Prints the
// milliseconds from the start to the first drawing into a mapped window with the given title,
// then ends the program.
// Usage: first_paint TITLE [TIMEOUT_S] -- PROGRAM [ARGS...]
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  int dash = 1;
  while (dash < argc && std::strcmp(argv[dash], "--") != 0) ++dash;
  if (dash < 2 || dash + 1 >= argc) {
    std::fprintf(stderr, "usage: first_paint TITLE [TIMEOUT_S] -- PROGRAM [ARGS...]\n");
    return 2;
  }
  const std::string title = argv[1];
  const double timeout = dash > 2 ? std::atof(argv[2]) : 30.0;

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "first_paint: no X display\n");
    return 2;
  }
  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
  if (!damage || !damage->present) {
    std::fprintf(stderr, "first_paint: the X server has no DAMAGE extension\n");
    return 2;
  }
  std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t netWmName = atom(c, "_NET_WM_NAME");
  xcb_flush(c);

  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[dash + 1], argv + dash + 1);
    _exit(127);
  }

  std::set<xcb_window_t> mapped;
  int result = 1;
  pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
  while (result == 1) {
    const double left = timeout - std::chrono::duration<double>(Clock::now() - start).count();
    if (left <= 0) {
      std::fprintf(stderr, "first_paint: no window \"%s\" painted within %.0f s\n", title.c_str(), timeout);
      break;
    }
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (!event) {
      if (xcb_connection_has_error(c)) break;
      poll(&pfd, 1, int(left * 1000) + 1);
      continue;
    }
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_CREATE_NOTIFY) {
      // Watched from its creation, so no drawing can slip in before the watch starts.
      const auto* e = reinterpret_cast<xcb_create_notify_event_t*>(event);
      xcb_damage_create(c, xcb_generate_id(c), e->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
      xcb_flush(c);
    } else if (type == XCB_MAP_NOTIFY) {
      mapped.insert(reinterpret_cast<xcb_map_notify_event_t*>(event)->window);
    } else if (type == damage->first_event + XCB_DAMAGE_NOTIFY) {
      const auto* e = reinterpret_cast<xcb_damage_notify_event_t*>(event);
      if (mapped.count(e->drawable)) {
        const std::string name = property(c, e->drawable, netWmName);
        if (name == title || property(c, e->drawable, XCB_ATOM_WM_NAME) == title) {
          std::printf("%.1f\n", std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          result = 0;
        }
      }
    }
    std::free(event);
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  xcb_disconnect(c);
  return result;
}
