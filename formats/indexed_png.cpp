#include "formats/indexed_png.h"
#include "formats/picture.h"
#include "image/image.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qrv::formats {
namespace {

constexpr png_byte kGrabName[5] = {'g', 'r', 'A', 'b', '\0'};

void StoreBigEndian32(png_byte* at, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  at[0] = static_cast<png_byte>(bits >> 24);
  at[1] = static_cast<png_byte>(bits >> 16);
  at[2] = static_cast<png_byte>(bits >> 8);
  at[3] = static_cast<png_byte>(bits);
}

struct Output {
  std::vector<std::uint8_t>* bytes;
  bool failed;
};

void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* output = static_cast<Output*>(png_get_io_ptr(png));
  if (output->failed) return;
  try {
    output->bytes->insert(output->bytes->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    output->failed = true;
  }
}

void FlushNothing(png_structp) {}

// libpng and zlib set up about 300 KB of state for every file and free it at the end; freed
// to the system and faulted in again for the next frame, that cost about as much system time as
// the encoding (bench/qrvtool_png.sh). Each encoding thread keeps the blocks of its last files
// instead and hands them out again for requests of the same size.
class BlockCache {
 public:
  ~BlockCache() {
    for (Block& block : blocks_) std::free(block.memory);
  }
  void* Take(std::size_t size) {
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      if (blocks_[i].size == size) {
        void* memory = blocks_[i].memory;
        blocks_[i] = blocks_.back();
        blocks_.pop_back();
        return memory;
      }
    }
    return std::malloc(size);
  }
  void Give(void* memory, std::size_t size) {
    if (blocks_.size() < kBlocks) {
      blocks_.push_back({memory, size});
    } else {
      std::free(memory);
    }
  }

 private:
  struct Block {
    void* memory;
    std::size_t size;
  };
  static constexpr std::size_t kBlocks = 16;  // more than one file's worth
  std::vector<Block> blocks_;
};

thread_local BlockCache t_block_cache;

// Every block carries its size in front, aligned for any type.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

png_voidp CachedMalloc(png_structp, png_alloc_size_t size) {
  auto* block = static_cast<unsigned char*>(t_block_cache.Take(size + kBlockHeader));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  return block + kBlockHeader;
}

void CachedFree(png_structp, png_voidp memory) {
  if (!memory) return;
  unsigned char* block = static_cast<unsigned char*>(memory) - kBlockHeader;
  png_alloc_size_t size;
  std::memcpy(&size, block, sizeof size);
  t_block_cache.Give(block, size + kBlockHeader);
}

// The caller reports a failed frame itself: libpng stays silent.
[[noreturn]] void QuietError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void QuietWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp; no object with a destructor lives in this frame.
bool Encode(png_structp png, png_infop info, const std::uint8_t* pixels, std::int32_t width,
            std::int32_t height, const png_color* palette, const IndexedPngOptions& options,
            Output* output) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, output, WriteToVector, FlushNothing);
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  // Sprite rows are runs of one index: the Sub filter turns every run into one byte and zeros,
  // and deflate's run-length strategy codes those as well as a full search does, several times
  // faster (bench/qrvtool_png.sh: smaller files than ffmpeg's at an eighth of the time).
  png_set_compression_level(png, options.compression_level);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_set_PLTE(png, info, palette, qrv::kPaletteEntries);
  if (options.transparent_zero) {
    png_byte alpha = 0;
    png_set_tRNS(png, info, &alpha, 1, nullptr);
  }
  if (options.offset) {
    png_set_oFFs(png, info, options.offset->x, options.offset->y, PNG_OFFSET_PIXEL);
  }
  png_write_info(png, info);  // IHDR, PLTE, tRNS, oFFs
  if (options.grab) {
    png_byte grab[8];
    StoreBigEndian32(grab, options.grab->x);
    StoreBigEndian32(grab + 4, options.grab->y);
    png_write_chunk(png, kGrabName, grab, sizeof grab);
  }
  for (std::int32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * width));
  }
  png_write_end(png, nullptr);
  return !output->failed;
}

}  // namespace

bool EncodeIndexedPng(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                      const std::uint8_t* palette6, const IndexedPngOptions& options,
                      std::vector<std::uint8_t>* out) {
  out->clear();
  if (!pixels || !palette6 || width <= 0 || height <= 0) return false;
  png_color palette[qrv::kPaletteEntries];
  for (int i = 0; i < qrv::kPaletteEntries; ++i) {
    palette[i].red = To8Bit(palette6[3 * i]);
    palette[i].green = To8Bit(palette6[3 * i + 1]);
    palette[i].blue = To8Bit(palette6[3 * i + 2]);
  }
  png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, QuietError,
                                              QuietWarning, nullptr, CachedMalloc, CachedFree);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  Output output{out, false};
  try {
    // Roughly what a frame of runs compresses to; the vector grows when it needs more.
    out->reserve(static_cast<std::size_t>(width) * height / 2 + 1024);
  } catch (const std::bad_alloc&) {
  }
  const bool ok = Encode(png, info, pixels, width, height, palette, options, &output);
  png_destroy_write_struct(&png, &info);
  if (!ok) out->clear();
  return ok;
}

}  // namespace qrv::formats
