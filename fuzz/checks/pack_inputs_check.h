// What `qrvtool pack` reads from outside, from memory: PNG files, sheet JSON with its image,
// palette files, and any input told by its first bytes (PCX and sprite files among them); each
// result checked against its own promises, and the frames written as a sprite file and read back,
// so a failed input never leaves output behind.
#pragma once

#include <string>

#include "fuzz/checks/common.h"
#include "fuzz/checks/cost.h"

namespace qrv_fuzz {
using namespace qrv;

// What a run may hold at once: frames of at most kFuzzMaxPixels as RGBA with a sprite file of them;
// a sheet's tree of values; a frame a distinct sprite-file offset.
inline constexpr CostBound kPackInputsCost{std::int64_t{32} << 20, 48};

// The input: byte 0 chooses what is read, modulo 4.
//   0: the rest is a PNG file.
//   1: the rest is a palette file (PNG, GIMP, JASC, or the palette alone of a PCX or sprite
//      file).
//   2: bytes 1..2 are n (little-endian; 65535: bytes 3..6 hold it, for longer JSON); the next
//      n bytes are the sheet JSON, and the rest is the PNG that its meta.image names (any name).
//   3: the rest is an input of the kind its first bytes tell (a PNG, a PCX or a sprite file;
//      sheets, which name a file of their own, are case 2).
// "" when every check held, else the first check that failed.
std::string RunPackInputs(const FileBytes& input);

}  // namespace qrv_fuzz
