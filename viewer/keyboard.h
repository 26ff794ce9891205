// The keyboard routines of the viewer, on the keyboard BIOS (INT 16h).
#pragma once

// Key codes as ReadKey returns them: the ASCII code when it is non-zero, else 256 plus the
// scan code (arrows, function keys).
inline constexpr int kKeyCodeScanBase = 256;

// 1 when the keyboard BIOS holds a waiting key whose key word is non-zero, else 0. The key
// stays in the buffer (INT 16h function 01h; the zero flag set means no key).
int KeyPressed();

// Waits for a key and removes it from the buffer (INT 16h function 00h). The ASCII code when
// it is non-zero, else 256 + scan code.
int ReadKey();
