// The calls of the workbench's sprite module (web/workbench_module.cpp), which the page's script
// makes into WebAssembly and the fuzz target makes natively.
#pragma once

#include <cstdint>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#else
#define EMSCRIPTEN_KEEPALIVE
#endif

// What wb_frame_info writes, one signed 32-bit number each, in this order:
//   kInfoLoad           the reader's verdict (FrameLoad), from the header alone
//   kInfoWidth, kInfoHeight, kInfoOriginX, kInfoOriginY
//   kInfoPaletteOffset  0: the header palette
//   kInfoOffset         where the FrameHeader lies
//   kInfoPixelBytes     the frame's pixel bytes inside the file: fewer than width x height when
//                       the end of the file cuts the frame short (the rest reads as colour 0)
//   kInfoPaletteBytes   of its own palette's 768 bytes, those inside the file (768 for the
//                       header palette)
// The page's script reads them by name (wb_names), so the one list makes both.
#define QRV_WB_INFO_FIELDS(X)                                                        \
  X(kInfoLoad)                                                                       \
  X(kInfoWidth) X(kInfoHeight) X(kInfoOriginX) X(kInfoOriginY) X(kInfoPaletteOffset) \
      X(kInfoOffset) X(kInfoPixelBytes) X(kInfoPaletteBytes)

// How wb_save made the file:
//   kSaveFailed
//   kSaveWriter     written by WriteSpriteFile, and every byte but the origins is the input's
//   kSaveKept       the input's own layout, only the origin fields changed
//   kSaveRewritten  written by WriteSpriteFile though the input was laid out otherwise
#define QRV_WB_SAVE_HOWS(X) X(kSaveFailed) X(kSaveWriter) X(kSaveKept) X(kSaveRewritten)

#define QRV_WB_ENUMERATOR(name) name,
enum InfoField { QRV_WB_INFO_FIELDS(QRV_WB_ENUMERATOR) kInfoFields };
enum SaveHow { QRV_WB_SAVE_HOWS(QRV_WB_ENUMERATOR) };
#undef QRV_WB_ENUMERATOR

extern "C" {
// "NAME VALUE" lines of InfoField, SaveHow and FrameLoad, for the page's script.
const char* wb_names();
int wb_open(std::uint8_t* data, int size);
const char* wb_open_reason();
int wb_frames();
int wb_frame_info(int index, std::int32_t* out);
const char* wb_load_reason(int load);
const std::uint8_t* wb_frame_rgba(int index);
const std::uint8_t* wb_thumbnail(int index, int box, std::int32_t* size);
const std::uint8_t* wb_save(const std::int32_t* origins);
int wb_saved_size();
int wb_saved_how();
}
