// SpriteFile: an open QRV sprite file whose Image part holds the current frame.
//
// The file is read through a byte source, so the same code reads a file on disk or bytes in
// memory. Every count, size and offset in a sprite file is untrusted. Open accepts a file only
// when its frame offset table and extra records lie inside it; LoadFrame loads a frame only
// when its FrameHeader lies inside the file and its width x height is no larger than the file,
// and says which of these kept it from loading. Bytes of a frame or frame palette that lie past
// the end of the file read as 0. So no buffer is ever larger than the file, and nothing is read
// or written outside one. Open also measures what the frames' pixels borrow (FrameBudget):
// frames that take past the file's end or from bytes something else of it holds more than the
// file's size allows are refused, so that a reader holding every frame holds about the file.
#include <cstring>
#include <new>

#include "host/files.h"
#include "image/byte_order.h"
#include "image/sprite_file.h"

namespace qrv {

namespace {

constexpr char kMagic[3] = {'Q', 'R', 'V'};

}  // namespace

SpriteFile::SpriteFile()
    : file(nullptr),
      current_frame(0),
      header{},
      extra_records(nullptr),
      frame_header{},
      frame_palette(nullptr),
      frame_offsets(nullptr) {}

SpriteFile::~SpriteFile() {
  CloseInput();
  delete[] extra_records;
  delete[] frame_offsets;
  ReleaseFramePalette();
}

std::int32_t SpriteFile::FrameCount() const {
  return qrv::LoadS32(header + SpriteHeaderLayout::kFrameCount);
}

std::int32_t SpriteFile::Version() const {
  return qrv::LoadS32(header + SpriteHeaderLayout::kVersion);
}

void SpriteFile::ReleaseFramePalette() {
  if (frame_palette && frame_palette != header + SpriteHeaderLayout::kPalette) {
    delete[] frame_palette;
  }
  frame_palette = nullptr;
}

void SpriteFile::CloseInput() {
  if (file) std::fclose(file);
  file = nullptr;
  source_ = qrv::ByteSource();
}

int SpriteFile::Open(const char* file_name) {
  CloseInput();
  open_failure_ = OpenFailure::kCannotOpen;
  open_error_ = 0;
  if (!file_name) return 0;
  // Opened so that a FIFO or a device at the name cannot make the open wait: such a file is
  // refused, as a sprite file is read by seeking in it.
  std::FILE* stream = host::OpenInputFile(file_name, &open_error_);
  if (!stream) return 0;
  if (!Accept(qrv::ByteSource::File(stream))) {
    std::fclose(stream);
    return 0;
  }
  file = stream;
  return 1;
}

int SpriteFile::Open(const qrv::ByteSource& source) {
  CloseInput();
  return Accept(source);
}

// Reads the header and the tables from `source` and, when they are sound, makes it the input
// and loads frame 0. 0, with the tables and the Image part as they were, when they are not.
int SpriteFile::Accept(const qrv::ByteSource& source) {
  auto refuse = [&](OpenFailure failure) {
    open_failure_ = failure;
    return 0;
  };
  if (!source.valid()) {
    open_error_ = host::kNotRegularFile;
    return refuse(OpenFailure::kCannotOpen);
  }
  const std::int64_t size = source.size();
  const std::int64_t got = source.Read(0, header, sizeof header);
  if (got < static_cast<std::int64_t>(sizeof kMagic) ||
      std::memcmp(header + SpriteHeaderLayout::kMagic, kMagic, sizeof kMagic) != 0) {
    return refuse(OpenFailure::kNotSpriteFile);
  }
  if (size < SpriteHeaderLayout::kSize || got != static_cast<std::int64_t>(sizeof header)) {
    return refuse(OpenFailure::kHeaderCutShort);
  }

  // The table and the records must lie inside the file, which also bounds their allocation.
  const std::int32_t frame_count = qrv::LoadS32(header + SpriteHeaderLayout::kFrameCount);
  const std::int32_t extra_count = qrv::LoadS32(header + SpriteHeaderLayout::kExtraRecordCount);
  const std::int32_t extra_offset = qrv::LoadS32(header + SpriteHeaderLayout::kExtraRecordOffset);
  if (frame_count < 0 || extra_count < 0) return refuse(OpenFailure::kTablesOutsideFile);
  const std::int64_t table_bytes = std::int64_t{frame_count} * kFrameOffsetEntryBytes;
  if (table_bytes > size - SpriteHeaderLayout::kSize) {
    return refuse(OpenFailure::kTablesOutsideFile);
  }
  const std::int64_t extra_bytes = std::int64_t{extra_count} * kExtraRecordBytes;
  if (extra_count != 0 && (extra_offset < 0 || extra_bytes > size - extra_offset)) {
    return refuse(OpenFailure::kTablesOutsideFile);
  }

  std::int32_t* offsets = nullptr;
  if (frame_count > 0) {
    offsets = new (std::nothrow) std::int32_t[static_cast<std::size_t>(frame_count)];
    if (!offsets) return refuse(OpenFailure::kOutOfMemory);
  }
  std::uint8_t* records = nullptr;
  if (extra_count > 0) {
    records = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(extra_bytes)];
    if (!records) {
      delete[] offsets;
      return refuse(OpenFailure::kOutOfMemory);
    }
  }

  // The table follows the header directly; read it as bytes and load each entry.
  if (frame_count > 0) {
    std::uint8_t* table = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(table_bytes)];
    if (!table) {
      delete[] offsets;
      delete[] records;
      return refuse(OpenFailure::kOutOfMemory);
    }
    source.ReadZeroFilled(SpriteHeaderLayout::kSize, table, table_bytes);
    for (std::int32_t i = 0; i < frame_count; ++i) {
      offsets[i] = qrv::LoadS32(table + std::int64_t{i} * kFrameOffsetEntryBytes);
    }
    delete[] table;
  }
  if (records) source.ReadZeroFilled(extra_offset, records, extra_bytes);
  // Frames whose pixels borrow more than the file holds are refused from here on.
  FrameBudget budget;
  if (!budget.Measure(source, offsets, frame_count, extra_offset, records ? extra_bytes : 0)) {
    delete[] offsets;
    delete[] records;
    return refuse(OpenFailure::kOutOfMemory);
  }

  delete[] frame_offsets;
  frame_offsets = offsets;
  frame_offset_entries_ = frame_count;
  budget_.Take(budget);
  delete[] extra_records;
  extra_records = records;
  extra_record_entries_ = records ? extra_count : 0;
  source_ = source;
  open_failure_ = OpenFailure::kNone;
  current_frame = 0;
  // A frame 0 that cannot be loaded leaves no frame at all, rather than one of an earlier file.
  if (!open_loads_frame_ || (frame_count > 0 && LoadFrame(0) != FrameLoad::kLoaded)) ClearFrame();
  return 1;
}

const char* OpenFailureReason(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::kNone:
      return "opened";
    case OpenFailure::kCannotOpen:
      return "cannot be opened";
    case OpenFailure::kNotSpriteFile:
      return "not a sprite file (its first three bytes are not \"QRV\")";
    case OpenFailure::kHeaderCutShort:
      return "not a sprite file (it ends inside its 872-byte header)";
    case OpenFailure::kTablesOutsideFile:
      return "its frame table or extra records lie outside it";
    case OpenFailure::kOutOfMemory:
      return "out of memory for its tables";
  }
  return "unknown failure";
}

const char* FrameLoadReason(FrameLoad result) {
  switch (result) {
    case FrameLoad::kLoaded:
      return "loaded";
    case FrameLoad::kNoFile:
      return "no sprite file is open";
    case FrameLoad::kOutOfRange:
      return "frame index is out of range";
    case FrameLoad::kHeaderOutsideFile:
      return "frame header lies outside the file";
    case FrameLoad::kNegativeSize:
      return "frame width or height is negative";
    case FrameLoad::kLargerThanFile:
      return "width x height is larger than the file";
    case FrameLoad::kOutOfMemory:
      return "out of memory";
    case FrameLoad::kTooManyPixels:
      return "width x height is more than the largest frame allowed";
    case FrameLoad::kOverBudget:
      return "its pixels lie past the end of the file or on bytes that other frames or the "
             "file's tables already use, more than the file's size allows";
  }
  return "unknown result";
}

void SpriteFile::ClearFrame() {
  ReleasePixels();
  ReleaseFramePalette();
  cut_short_ = false;
  origin_x = 0;
  origin_y = 0;
  std::memset(frame_header, 0, sizeof frame_header);
  std::memset(palette, 0, sizeof palette);
  std::memset(colour_table, 0, sizeof colour_table);
}

FrameHeaderRead SpriteFile::ReadFrameHeader(std::int32_t index) const {
  FrameHeaderRead frame;
  if (!source_.valid()) return frame;  // kNoFile
  if (!frame_offsets || index < 0 || index >= FrameCount() || index >= frame_offset_entries_) {
    frame.verdict = FrameLoad::kOutOfRange;
    return frame;
  }
  // The FrameHeader must lie inside the file. Reads name their offset and leave a file's
  // position where it was.
  const std::int64_t file_size = source_.size();
  frame.offset = frame_offsets[index];
  if (frame.offset < 0 || frame.offset > file_size - FrameHeaderLayout::kSize ||
      source_.Read(frame.offset, frame.bytes, sizeof frame.bytes) != FrameHeaderLayout::kSize) {
    frame.verdict = FrameLoad::kHeaderOutsideFile;
    return frame;
  }
  frame.header_read = true;
  frame.width = qrv::LoadS32(frame.bytes + FrameHeaderLayout::kWidth);
  frame.height = qrv::LoadS32(frame.bytes + FrameHeaderLayout::kHeight);
  frame.origin_x = qrv::LoadS32(frame.bytes + FrameHeaderLayout::kOriginX);
  frame.origin_y = qrv::LoadS32(frame.bytes + FrameHeaderLayout::kOriginY);
  frame.palette_offset = qrv::LoadS32(frame.bytes + FrameHeaderLayout::kPaletteOffset);
  // No frame can hold more pixels than the file has bytes; the product cannot overflow 64 bits.
  if (frame.width < 0 || frame.height < 0) {
    frame.verdict = FrameLoad::kNegativeSize;
  } else if (frame.PixelCount() > file_size) {
    frame.verdict = FrameLoad::kLargerThanFile;
  } else if (frame.PixelCount() > max_frame_pixels_) {
    frame.verdict = FrameLoad::kTooManyPixels;
  } else if (budget_.Refuses(index)) {
    frame.verdict = FrameLoad::kOverBudget;
  } else {
    frame.verdict = FrameLoad::kLoaded;
  }
  // What of the frame lies outside the file: read as zeros, so a caller can tell.
  if (frame.width >= 0 && frame.height >= 0) {
    const std::int64_t pixels_present = file_size - (frame.offset + FrameHeaderLayout::kSize);
    if (frame.PixelCount() > pixels_present) {
      frame.pixel_bytes_missing = frame.PixelCount() - pixels_present;
    }
    if (frame.palette_offset != 0) {
      const std::int64_t palette_present =
          frame.palette_offset < 0 ? 0 : file_size - frame.palette_offset;
      if (palette_present < kPaletteBytes) {
        frame.palette_bytes_missing =
            static_cast<std::int32_t>(kPaletteBytes - (palette_present < 0 ? 0 : palette_present));
      }
    }
  }
  return frame;
}

FrameLoad SpriteFile::LoadFrame(std::int32_t index) {
  const FrameHeaderRead frame = ReadFrameHeader(index);
  if (frame.verdict != FrameLoad::kLoaded) return frame.verdict;
  const std::int64_t pixel_count = frame.PixelCount();

  // The palette buffer is small: get it first, so that its failure leaves the frame untouched.
  std::uint8_t* const header_palette = header + SpriteHeaderLayout::kPalette;
  const bool owns_palette = frame_palette && frame_palette != header_palette;
  std::uint8_t* own_palette = nullptr;
  if (frame.palette_offset != 0) {
    // One owned palette buffer at most: reuse the one held, if any.
    own_palette = owns_palette ? frame_palette : new (std::nothrow) std::uint8_t[kPaletteBytes];
    if (!own_palette) return FrameLoad::kOutOfMemory;
  }

  // The pixels: a buffer of the same size is read into again (reselecting a frame costs no
  // allocation); otherwise the old one goes before the new one comes.
  std::uint8_t* new_pixels = nullptr;
  if (pixel_count > 0 && pixels && PixelBytes() == pixel_count) {
    new_pixels = pixels;
  } else {
    ReleasePixels();
    if (pixel_count > 0) {
      new_pixels = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(pixel_count)];
      if (!new_pixels) {
        if (own_palette != frame_palette) delete[] own_palette;
        ClearFrame();
        return FrameLoad::kOutOfMemory;
      }
    }
  }

  // Nothing can fail from here on.
  source_.ReadZeroFilled(frame.offset + FrameHeaderLayout::kSize, new_pixels, pixel_count);
  current_frame = index;
  std::memcpy(frame_header, frame.bytes, sizeof frame_header);
  if (frame.palette_offset == 0) {
    ReleaseFramePalette();
    frame_palette = header_palette;
  } else {
    source_.ReadZeroFilled(frame.palette_offset, own_palette, kPaletteBytes);
    frame_palette = own_palette;
  }
  // The buffer read becomes the image's pixels directly: no second copy of the frame.
  if (new_pixels != pixels) AdoptPixels(new_pixels, pixel_count);
  width = frame.width;
  height = frame.height;
  SetPalette(frame_palette);
  origin_x = frame.origin_x;
  origin_y = frame.origin_y;
  cut_short_ = frame.CutShort();
  return FrameLoad::kLoaded;
}

}  // namespace qrv
