#include "formats/gif_lzw.h"

#include <algorithm>

namespace qrv::formats {

GifLzwEncoder::GifLzwEncoder(std::vector<std::uint8_t>* out)
    : out_(out),
      keys_(std::size_t{1} << kHashBits),
      codes_(std::size_t{1} << kHashBits),
      stamps_(std::size_t{1} << kHashBits, 0) {
  Output(kClearCode);
}

void GifLzwEncoder::PutByte(std::uint8_t byte) {
  if (!block_open_) {
    block_start_ = out_->size();
    out_->push_back(0);
    block_open_ = true;
  }
  out_->push_back(byte);
  if (++(*out_)[block_start_] == 255) block_open_ = false;
}

void GifLzwEncoder::Output(int code) {
  bit_buffer_ |= static_cast<std::uint32_t>(code) << bit_count_;
  bit_count_ += code_bits_;
  while (bit_count_ >= 8) {
    PutByte(static_cast<std::uint8_t>(bit_buffer_));
    bit_buffer_ >>= 8;
    bit_count_ -= 8;
  }
  // A decoder adds its table entry one code later than the encoder and widens its codes when
  // its next entry needs the wider field: widen after the code that filled the field.
  if (next_code_ >= code_limit_ && code_bits_ < 12) {
    ++code_bits_;
    code_limit_ = 1 << code_bits_;
  }
}

void GifLzwEncoder::ResetTable() {
  next_code_ = kFirstFreeCode;
  code_bits_ = kMinCodeSize + 1;
  code_limit_ = 1 << code_bits_;
  if (++generation_ == 0) {  // the stamps wrapped: clear them once
    std::fill(stamps_.begin(), stamps_.end(), 0);
    generation_ = 1;
  }
}

void GifLzwEncoder::Add(const std::uint8_t* pixels, std::size_t count) {
  std::size_t i = 0;
  if (current_ < 0 && count > 0) current_ = pixels[i++];
  int current = current_;
  for (; i < count; ++i) {
    const std::uint8_t pixel = pixels[i];
    const std::uint32_t key = (static_cast<std::uint32_t>(current) << 8) | pixel;
    std::uint32_t slot = ((key * 2654435761u) >> (32 - kHashBits)) & kHashMask;
    bool found = false;
    while (stamps_[slot] == generation_) {
      if (keys_[slot] == key) {
        current = codes_[slot];
        found = true;
        break;
      }
      slot = (slot + 1) & kHashMask;
    }
    if (found) continue;
    Output(current);
    current = pixel;
    if (next_code_ >= kMaxCode) {
      // The table is full: start again, and tell the decoder so.
      Output(kClearCode);
      ResetTable();
    } else {
      stamps_[slot] = generation_;
      keys_[slot] = key;
      codes_[slot] = static_cast<std::uint16_t>(next_code_++);
    }
  }
  current_ = current;
}

void GifLzwEncoder::Finish() {
  if (current_ >= 0) Output(current_);
  Output(kEndCode);
  if (bit_count_ > 0) PutByte(static_cast<std::uint8_t>(bit_buffer_));
  bit_buffer_ = 0;
  bit_count_ = 0;
}

}  // namespace qrv::formats
