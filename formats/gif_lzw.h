// The LZW coding of GIF image data for 8-bit pixels (minimum code size 8), in the sub-blocks
// the file stores: each a length byte (1..255) and that many bytes. Codes grow from 9 to 12
// bits and a clear code restarts the table when it is full, in the same steps as giflib's own
// encoder, so any GIF decoder reads it. Frames are coded separately and on several threads,
// which giflib's encoder, one per file, cannot do.
#pragma once

#include <cstdint>
#include <vector>

namespace qrv::formats {

class GifLzwEncoder {
 public:
  // The coded bytes go to `*out` (appended), in sub-blocks without the terminating empty one.
  explicit GifLzwEncoder(std::vector<std::uint8_t>* out);
  // Codes `count` more pixels of the image.
  void Add(const std::uint8_t* pixels, std::size_t count);
  // Ends the image: the last code, the end code, the bits still pending.
  void Finish();

 private:
  static constexpr int kMinCodeSize = 8;
  static constexpr int kClearCode = 1 << kMinCodeSize;
  static constexpr int kEndCode = kClearCode + 1;
  static constexpr int kFirstFreeCode = kClearCode + 2;
  static constexpr int kMaxCode = 4095;
  static constexpr int kHashBits = 13;  // 8192 slots for at most 3838 strings
  static constexpr std::uint32_t kHashMask = (1u << kHashBits) - 1;

  void Output(int code);
  void ResetTable();
  void PutByte(std::uint8_t byte);

  std::vector<std::uint8_t>* out_;
  // The string table as a hash of (prefix code << 8 | pixel) -> code. A slot is in use when
  // its stamp is the current generation, so a reset needs no clearing.
  std::vector<std::uint32_t> keys_;
  std::vector<std::uint16_t> codes_;
  std::vector<std::uint16_t> stamps_;
  std::uint16_t generation_ = 1;
  int current_ = -1;  // the code of the string matched so far; -1 before the first pixel
  int next_code_ = kFirstFreeCode;
  int code_bits_ = kMinCodeSize + 1;
  int code_limit_ = 1 << (kMinCodeSize + 1);
  std::uint32_t bit_buffer_ = 0;
  int bit_count_ = 0;
  std::size_t block_start_ = 0;  // where the length byte of the open sub-block is
  bool block_open_ = false;
};

}  // namespace qrv::formats
