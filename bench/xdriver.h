// The driver of the whole-program benchmarks: it learns of every window from the X server's own
// map events, the moment the window is mapped, instead of asking the server again and again with a
// new xdotool process (that polling took the processors the program under test needed), and it
// types and clicks through the server's test extension from the benchmark's own process.
#pragma once
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/map_watch.h"

namespace xdriver {

using xscreen::MapWatch;

// Keys and clicks sent through the server's test extension on the watch's connection, as a
// user's would come. Sync() returns once the server has taken everything sent before it.
class Input {
 public:
  static constexpr xcb_keysym_t kControl = 0xffe3, kAlt = 0xffe9, kBackSpace = 0xff08, kReturn = 0xff0d;

  // The keys the driver needs must be on the server's keyboard: each of them, else not ok().
  Input(const MapWatch& watch, std::initializer_list<xcb_keysym_t> needed) : conn_(watch.connection()) {
    if (!watch.ok()) return;
    const xcb_query_extension_reply_t* test = xcb_get_extension_data(conn_, &xcb_test_id);
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    first_ = setup->min_keycode;
    auto* map = xcb_get_keyboard_mapping_reply(
        conn_, xcb_get_keyboard_mapping(conn_, first_, uint8_t(setup->max_keycode - first_ + 1)), nullptr);
    if (!test || !test->present || !map) {
      std::free(map);
      return;
    }
    perCode_ = map->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    syms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map));
    std::free(map);
    ok_ = perCode_ > 0;
    for (xcb_keysym_t key : needed) ok_ = ok_ && Code(key) != 0;
  }
  bool ok() const { return ok_; }

  void Focus(uint32_t window) { xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME); }
  // The key (unshifted: a small letter, Return, ...), with a modifier held when one is given.
  void Key(xcb_keysym_t key, xcb_keysym_t modifier = 0) {
    if (modifier) Fake(XCB_KEY_PRESS, Code(modifier));
    Fake(XCB_KEY_PRESS, Code(key));
    Fake(XCB_KEY_RELEASE, Code(key));
    if (modifier) Fake(XCB_KEY_RELEASE, Code(modifier));
  }
  // The left button at x, y of the window.
  void Click(uint32_t window, int x, int y) {
    xcb_warp_pointer(conn_, XCB_NONE, window, 0, 0, 0, 0, int16_t(x), int16_t(y));
    Fake(XCB_BUTTON_PRESS, 1);
    Fake(XCB_BUTTON_RELEASE, 1);
  }
  void Sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }
  // A box answered with Return, as taken by the server.
  void Answer(uint32_t window) {
    Focus(window);
    Key(kReturn);
    Sync();
  }

 private:
  uint8_t Code(xcb_keysym_t key) const {
    for (std::size_t i = 0; i < syms_.size(); ++i)
      if (syms_[i] == key) return uint8_t(first_ + i / perCode_);
    return 0;
  }
  void Fake(uint8_t type, uint8_t detail) {
    xcb_test_fake_input(conn_, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  xcb_connection_t* conn_;
  std::vector<xcb_keysym_t> syms_;
  uint8_t first_ = 0, perCode_ = 0;
  bool ok_ = false;
};

}  // namespace xdriver
