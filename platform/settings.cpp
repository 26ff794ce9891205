// The settings of the stand-in, as the environment gives them (QRV_DISPLAY, QRV_KEYS,
// QRV_CAPTURE, QRV_TRACE, QRV_VESA, QRV_VESA_GRANULARITY), like an emulator's configuration.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/machine.h"
#include "platform/shown_text.h"

namespace platform {

// Starts from the defaults in Settings and lets each variable override one field. A value that is
// not understood is reported on stderr and leaves its default, so a typing error never stops the
// start.
Settings SettingsFromEnvironment() {
  Settings s;
  // A variable set to the empty string counts as unset, so it draws no complaint.
  const auto get = [](const char* name) -> const char* {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
  };
  const auto complain = [](const char* name, const char* value) {
    std::fprintf(stderr, "%s=%s not understood, default kept\n", name,
                 ShownText(value, /*quoted=*/false).c_str());
  };
  if (const char* v = get("QRV_DISPLAY")) {
    if (std::strcmp(v, "headless") == 0) {
      s.display = Display::kHeadless;
    } else if (std::strcmp(v, "sdl") != 0) {
      // "sdl" reaches neither branch: it is accepted but leaves the default display as it is.
      complain("QRV_DISPLAY", v);
    }
  }
  if (const char* v = get("QRV_KEYS")) s.keys = v;
  if (const char* v = get("QRV_CAPTURE")) s.capture_dir = v;
  if (const char* v = get("QRV_TRACE")) s.trace_path = v;
  if (const char* v = get("QRV_VESA")) {
    if (std::strcmp(v, "none") == 0) {
      s.vesa = Vesa::kNone;
    } else if (std::strcmp(v, "no110") == 0) {
      s.vesa = Vesa::kNo110;
    } else if (std::strcmp(v, "yes") != 0) {
      complain("QRV_VESA", v);
    }
  }
  if (const char* v = get("QRV_VESA_GRANULARITY")) {
    // Whole strings are compared before atoi runs, so "064" and "64k" are refused and the
    // granularity taken from here is never zero or negative.
    static constexpr const char* kAllowed[] = {"64", "32", "16", "8", "4", "2", "1"};
    bool known = false;
    for (const char* allowed : kAllowed) {
      if (std::strcmp(v, allowed) == 0) {
        s.granularity_kb = std::atoi(v);
        known = true;
      }
    }
    if (!known) complain("QRV_VESA_GRANULARITY", v);
  }
  return s;
}

}  // namespace platform
