// Entries a backend fills when it has nothing to do there: no window to hide or close, or a
// display that is always there, so no advice about a missing one.
#pragma once

namespace platform::backend {

// For hide_window and close.
inline void NothingToDo() {}
// For advice.
inline const char* NoAdvice() {
  return nullptr;
}

}  // namespace platform::backend
