// The two title lines the viewer draws over every picture.
#pragma once

#include <cstdint>

// The product title line and the credit line (which names the keys), each within 624 pixels
// right of column 16. They are passed as formats without arguments: no '%' in them.
inline constexpr const char* kTitleLineText = "QRVVIEW - QRV sprite viewer";
inline constexpr const char* kCreditLineText =
    "Backspace: back  0-9: speed  Tab/F4: zoom  arrows: move  Esc: quit";

inline constexpr int kTitleLineX = 16;
inline constexpr int kTitleLineY = 10;
inline constexpr std::uint16_t kTitleLineColour = 31050;  // (30,10,10)
inline constexpr int kCreditLineX = 16;
inline constexpr int kCreditLineY = 24;
inline constexpr std::uint16_t kCreditLineColour = 10590;  // (10,10,30)

// Draws both lines into the screen buffer, left-aligned with a transparent background.
void DrawTitleLines();
