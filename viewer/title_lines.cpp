/*
 * Overlays two fixed captions, so it must run after the sprite is drawn and before the buffer is
 * shown.
 */
#include "viewer/title_lines.h"

#include "text/font.h"

using namespace qrv;

void DrawTitleLines() {
  DrawTextColourF(kTitleLineX, kTitleLineY, kTitleLineColour, 0, kTitleLineText);
  DrawTextColourF(kCreditLineX, kCreditLineY, kCreditLineColour, 0, kCreditLineText);
}
