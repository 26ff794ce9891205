// WriteSpriteFile: saves a list of images as one QRV sprite file. The first image's palette
// becomes the header palette; a later image gets a palette of its own, stored behind its
// pixels, only when its palette differs from the first one. Frames follow the frame offset
// table back to back in index order. Given the fields of a file read before (SpriteFileFields),
// it keeps that file's header fields, header palette and extra records (written after the
// frames), so that a file this writer made reads and saves back byte for byte.
#include <cerrno>
#include <cstring>
#include <limits>

#include "image/byte_order.h"
#include "image/byte_sink.h"
#include "image/sprite_file.h"

namespace qrv {

namespace {

constexpr char kDescription[] = "KOVA Sprite File";  // written without its terminating zero
constexpr std::int32_t kVersion = 1;

// The header palette: the one the fields give, else the first image's.
const std::uint8_t* HeaderPalette(Image* const* images, const SpriteFileFields& fields) {
  return fields.palette ? fields.palette : images[0]->palette;
}

// Whether frame i stores a palette of its own: the first frame only when the header palette is
// not its own (the fields give another).
bool HasOwnPalette(Image* const* images, std::int32_t i, const SpriteFileFields& fields) {
  if (i == 0 && !fields.palette) return false;
  return std::memcmp(images[i]->palette, HeaderPalette(images, fields), kPaletteBytes) != 0;
}

// Bytes frame i takes in the file: its FrameHeader, pixels and a palette of its own, if any.
std::int64_t FrameBytes(Image* const* images, std::int32_t i, const SpriteFileFields& fields) {
  const Image& image = *images[i];
  std::int64_t bytes = FrameHeaderLayout::kSize + std::int64_t{image.width} * image.height;
  if (HasOwnPalette(images, i, fields)) bytes += kPaletteBytes;
  return bytes;
}

// Size of the whole file, or -1 when the images cannot be saved, with `*refusal` saying why:
// no image (unless the fields give the header palette), a missing image, a negative size, a
// pixel buffer smaller than the size says (it would be read past its end; a buffer a caller put
// in `pixels` directly is taken to hold width x height), extra records that are missing or
// negative in count, or a file too large for the format's 32-bit offsets.
std::int64_t PlannedFileSize(Image* const* images, std::int32_t count,
                             const SpriteFileFields& fields, SaveRefusal* refusal) {
  auto refuse = [&](SaveRefusal why) {
    *refusal = why;
    return std::int64_t{-1};
  };
  *refusal = SaveRefusal::kNone;
  if (count < 0 || (count == 0 && !fields.palette)) return refuse(SaveRefusal::kNoImages);
  if (count > 0 && !images) return refuse(SaveRefusal::kMissingImage);
  if (fields.extra_record_count < 0 || (fields.extra_record_count > 0 && !fields.extra_records)) {
    return refuse(SaveRefusal::kBadExtraRecords);
  }
  std::int64_t size = SpriteHeaderLayout::kSize + std::int64_t{count} * kFrameOffsetEntryBytes +
                      std::int64_t{fields.extra_record_count} * kExtraRecordBytes;
  if (size > std::numeric_limits<std::int32_t>::max()) {
    return refuse(SaveRefusal::kLargerThanFormat);
  }
  for (std::int32_t i = 0; i < count; ++i) {
    const Image* image = images[i];
    if (!image) return refuse(SaveRefusal::kMissingImage);
    if (image->width < 0 || image->height < 0) return refuse(SaveRefusal::kNegativeSize);
    if (std::int64_t{image->width} * image->height > image->PixelBytesToWrite()) {
      return refuse(SaveRefusal::kPixelsShort);
    }
    size += FrameBytes(images, i, fields);
    if (size > std::numeric_limits<std::int32_t>::max()) {
      return refuse(SaveRefusal::kLargerThanFormat);
    }
  }
  return size;
}

void WriteFrames(qrv::ByteSink& sink, Image* const* images, std::int32_t count,
                 const SpriteFileFields& fields) {
  std::uint8_t header[SpriteHeaderLayout::kSize] = {};
  if (fields.header) {
    std::memcpy(header, fields.header, sizeof header);
  } else {
    qrv::StoreS32(header + SpriteHeaderLayout::kVersion, kVersion);
    std::memcpy(header + SpriteHeaderLayout::kDescription, kDescription, sizeof kDescription - 1);
  }
  std::memcpy(header + SpriteHeaderLayout::kMagic, "QRV", 3);
  qrv::StoreS32(header + SpriteHeaderLayout::kFrameCount, count);
  std::memcpy(header + SpriteHeaderLayout::kPalette, HeaderPalette(images, fields), kPaletteBytes);
  const std::int64_t table_bytes = std::int64_t{count} * kFrameOffsetEntryBytes;
  std::int64_t frames_end = SpriteHeaderLayout::kSize + table_bytes;
  for (std::int32_t i = 0; i < count; ++i) frames_end += FrameBytes(images, i, fields);
  qrv::StoreS32(header + SpriteHeaderLayout::kExtraRecordCount, fields.extra_record_count);
  if (fields.extra_record_count > 0) {
    qrv::StoreS32(header + SpriteHeaderLayout::kExtraRecordOffset,
                  static_cast<std::int32_t>(frames_end));
  }
  sink.Write(header, sizeof header);

  // The table is written once the frame offsets are known; reserve its place first.
  const std::uint8_t zeros[64] = {};
  for (std::int64_t left = table_bytes; left > 0; left -= sizeof zeros) {
    sink.Write(zeros, static_cast<std::size_t>(left < 64 ? left : 64));
  }

  std::int64_t position = SpriteHeaderLayout::kSize + table_bytes;
  for (std::int32_t i = 0; i < count; ++i) {
    const Image& image = *images[i];
    const std::int64_t pixel_count = std::int64_t{image.width} * image.height;
    const bool own_palette = HasOwnPalette(images, i, fields);

    std::uint8_t frame_header[FrameHeaderLayout::kSize] = {};
    qrv::StoreS32(frame_header + FrameHeaderLayout::kWidth, image.width);
    qrv::StoreS32(frame_header + FrameHeaderLayout::kHeight, image.height);
    qrv::StoreS32(frame_header + FrameHeaderLayout::kOriginX, image.origin_x);
    qrv::StoreS32(frame_header + FrameHeaderLayout::kOriginY, image.origin_y);
    if (own_palette) {
      qrv::StoreS32(frame_header + FrameHeaderLayout::kPaletteOffset,
                    static_cast<std::int32_t>(position + FrameHeaderLayout::kSize + pixel_count));
    }
    sink.Write(frame_header, sizeof frame_header);
    if (pixel_count > 0) sink.Write(image.pixels, static_cast<std::size_t>(pixel_count));
    if (own_palette) sink.Write(image.palette, kPaletteBytes);
    position += FrameBytes(images, i, fields);
  }
  if (fields.extra_record_count > 0) {
    sink.Write(fields.extra_records,
               static_cast<std::size_t>(fields.extra_record_count) * kExtraRecordBytes);
  }

  // The offsets follow from the sizes alone, so the table needs no memory of its own.
  sink.Seek(SpriteHeaderLayout::kSize);
  std::uint8_t entry[kFrameOffsetEntryBytes];
  position = SpriteHeaderLayout::kSize + table_bytes;
  for (std::int32_t i = 0; i < count; ++i) {
    qrv::StoreS32(entry, static_cast<std::int32_t>(position));
    sink.Write(entry, sizeof entry);
    position += FrameBytes(images, i, fields);
  }
}

}  // namespace

SaveRefusal CheckSpriteSave(Image* const* images, std::int32_t count,
                            const SpriteFileFields& fields) {
  SaveRefusal refusal;
  PlannedFileSize(images, count, fields, &refusal);
  return refusal;
}

const char* Reason(SaveRefusal refusal) {
  switch (refusal) {
    case SaveRefusal::kNone:
      return "can be saved";
    case SaveRefusal::kNoImages:
      return "no frames to save, and no header palette";
    case SaveRefusal::kMissingImage:
      return "a frame to save is missing";
    case SaveRefusal::kNegativeSize:
      return "a frame's width or height is negative";
    case SaveRefusal::kPixelsShort:
      return "a frame holds fewer pixels than its width x height";
    case SaveRefusal::kBadExtraRecords:
      return "its extra records are missing or negative in count";
    case SaveRefusal::kLargerThanFormat:
      return "the frames make a file larger than a sprite file can be (2 GiB)";
  }
  return "unknown refusal";
}

int WriteSpriteFile(qrv::ByteSink& sink, Image* const* images, std::int32_t count,
                    const SpriteFileFields& fields) {
  if (CheckSpriteSave(images, count, fields) != SaveRefusal::kNone) return 0;
  WriteFrames(sink, images, count, fields);
  return sink.ok() ? 1 : 0;
}

int WriteSpriteFile(const char* file_name, Image* const* images, std::int32_t count,
                    const SpriteFileFields& fields) {
  // Everything is checked before the file is created, so a refused save creates nothing.
  if (!file_name || CheckSpriteSave(images, count, fields) != SaveRefusal::kNone) {
    errno = EINVAL;
    return 0;
  }
  // A sprite file is a piece of work of its own, not made again from anything: it waits for
  // the disk before it takes its name, so that not even a power cut leaves it cut short.
  qrv::ByteSink sink;
  if (!sink.OpenFile(file_name, qrv::ByteSink::Durability::kPowerCut)) return 0;
  WriteFrames(sink, images, count, fields);
  return sink.Commit() ? 1 : 0;
}

int WriteSpriteFile(qrv::ByteSink& sink, Image* const* images, std::int32_t count) {
  return WriteSpriteFile(sink, images, count, SpriteFileFields{});
}

int WriteSpriteFile(const char* file_name, Image* const* images, std::int32_t count) {
  return WriteSpriteFile(file_name, images, count, SpriteFileFields{});
}

}  // namespace qrv
