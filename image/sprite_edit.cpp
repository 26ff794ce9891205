// Every frame of a sprite file in memory, and its save with the fields the file keeps.
#include "image/sprite_edit.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "image/byte_sink.h"

namespace qrv {

namespace {

// The frames as the list of images WriteSpriteFile takes: 0, or why it cannot be had (EINVAL
// for more frames than a file can hold, ENOMEM).
int PointersOf(const SpriteFrames& frames, std::vector<Image*>& list) {
  if (frames.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return EINVAL;
  }
  try {
    list.reserve(frames.size());
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  for (const std::unique_ptr<Image>& frame : frames) list.push_back(frame.get());
  return 0;
}

}  // namespace

SpriteFileFields FieldsOf(const SpriteFile& sprite) {
  SpriteFileFields fields;
  fields.header = sprite.header;
  fields.palette = sprite.header + SpriteHeaderLayout::kPalette;
  fields.extra_records = sprite.ExtraRecords();
  fields.extra_record_count = sprite.ExtraRecords() ? sprite.ExtraRecordCount() : 0;
  return fields;
}

FrameLoad LoadFrames(SpriteFile& sprite, SpriteFrames& frames) {
  frames.clear();
  const std::int32_t count = sprite.FrameCount() < sprite.FrameTableEntries()
                                 ? sprite.FrameCount()
                                 : sprite.FrameTableEntries();
  if (sprite.FileSize() == 0) return FrameLoad::kNoFile;  // an open input holds its header
  const std::int64_t budget = 3 * sprite.FileSize();
  std::int64_t held = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    // Each frame is weighed on its header before anything is allocated for it.
    const FrameHeaderRead header = sprite.ReadFrameHeader(i);
    if (header.verdict != FrameLoad::kLoaded) return header.verdict;
    if (header.PixelCount() > budget - held) return FrameLoad::kOverBudget;
    const FrameLoad result = sprite.LoadFrame(i);
    if (result != FrameLoad::kLoaded) return result;
    std::unique_ptr<Image> image(new (std::nothrow) Image);
    if (!image) return FrameLoad::kOutOfMemory;
    const std::int64_t bytes = sprite.PixelBytes();
    if (bytes > 0) {
      std::uint8_t* copy = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)];
      if (!copy) return FrameLoad::kOutOfMemory;
      std::memcpy(copy, sprite.pixels, static_cast<std::size_t>(bytes));
      image->AdoptPixels(copy, bytes);
    }
    image->width = sprite.width;
    image->height = sprite.height;
    image->SetPalette(sprite.palette);
    image->origin_x = sprite.origin_x;
    image->origin_y = sprite.origin_y;
    try {
      frames.push_back(std::move(image));
    } catch (const std::bad_alloc&) {
      return FrameLoad::kOutOfMemory;
    }
    held += bytes;
  }
  return FrameLoad::kLoaded;
}

int WriteSpriteFile(const char* file_name, const SpriteFrames& frames,
                    const SpriteFileFields& fields) {
  std::vector<Image*> list;
  if (const int error = PointersOf(frames, list); error != 0) {
    errno = error;
    return 0;
  }
  return WriteSpriteFile(file_name, list.data(), static_cast<std::int32_t>(list.size()), fields);
}

int WriteSpriteFile(qrv::ByteSink& sink, const SpriteFrames& frames,
                    const SpriteFileFields& fields) {
  std::vector<Image*> list;
  if (PointersOf(frames, list) != 0) return 0;
  return WriteSpriteFile(sink, list.data(), static_cast<std::int32_t>(list.size()), fields);
}

}  // namespace qrv
