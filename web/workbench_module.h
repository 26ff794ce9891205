// The calls of the workbench's sprite module (web/workbench_module.cpp), which the page's script
// makes into WebAssembly and the fuzz target makes natively.
#pragma once

#include <cstdint>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#else
#define EMSCRIPTEN_KEEPALIVE
#endif

// What wb_frame_info writes, one signed 32-bit number each.
enum InfoField {
  kInfoLoad,  // the reader's verdict (FrameLoad), from the header alone
  kInfoWidth,
  kInfoHeight,
  kInfoOriginX,
  kInfoOriginY,
  kInfoPaletteOffset,  // 0: the header palette
  kInfoOffset,         // where the FrameHeader lies
  kInfoFields,
};

// How wb_save made the file.
enum SaveHow {
  kSaveFailed = 0,
  kSaveWriter = 1,     // written by WriteSpriteFile, and every byte but the origins is the input's
  kSaveKept = 2,       // the input's own layout, only the origin fields changed
  kSaveRewritten = 3,  // written by WriteSpriteFile though the input was laid out otherwise
};

extern "C" {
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
