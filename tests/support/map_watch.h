// Whole-program tests and benches on a server of their own (support/xscreen.h): the windows the
// server maps, from its own events.
#pragma once
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace xscreen {

// The top-level windows of the X server as they are mapped and unmapped (no window manager: they
// are the root window's children).
class MapWatch {
 public:
  MapWatch() {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
    netName_ = Atom("_NET_WM_NAME");
    utf8_ = Atom("UTF8_STRING");
    xcb_flush(conn_);
    ok_ = true;
  }
  ~MapWatch() { xcb_disconnect(conn_); }
  bool ok() const { return ok_; }
  xcb_connection_t* connection() const { return conn_; }
  // Returns once the server has handled everything sent on this connection before: every map
  // and unmap that happened before the call is then among the events to come.
  void Sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }
  // The next map or unmap within the time given: true with the window, whether it was mapped, and
  // its title; false when none came.
  bool Next(std::chrono::milliseconds within, uint32_t& window, bool& mapped, std::string& title) {
    for (;;) {
      xcb_generic_event_t* e = xcb_poll_for_event(conn_);
      if (!e) {
        pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
        if (::poll(&p, 1, int(within.count())) <= 0) return false;
        continue;
      }
      const uint8_t type = e->response_type & 0x7f;
      if (type == XCB_MAP_NOTIFY) {
        window = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
        mapped = true;
      } else if (type == XCB_UNMAP_NOTIFY) {
        window = reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window;
        mapped = false;
      }
      std::free(e);
      if (type != XCB_MAP_NOTIFY && type != XCB_UNMAP_NOTIFY) continue;
      title = mapped ? Title(window) : "";
      return true;
    }
  }

 private:
  xcb_atom_t Atom(const char* name) {
    auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }
  std::string Title(uint32_t window) {
    auto* r = xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, window, netName_, utf8_, 0, 256), nullptr);
    std::string t;
    if (r) t.assign(static_cast<const char*>(xcb_get_property_value(r)), std::size_t(xcb_get_property_value_length(r)));
    std::free(r);
    return t;
  }
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t netName_ = XCB_ATOM_NONE, utf8_ = XCB_ATOM_NONE;
  bool ok_ = false;
};

}  // namespace xscreen
