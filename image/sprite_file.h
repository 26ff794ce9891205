// QRV sprite files: SpriteFile keeps a file open, holds its header and tables and loads one
// frame at a time into its Image part. WriteSpriteFile saves a list of images as a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "byte_source.h"
#include "frame_budget.h"
#include "image.h"

namespace qrv {

class ByteSink;

// SpriteHeader layout (872 bytes); all numbers 32-bit little-endian signed.
struct SpriteHeaderLayout {
  static constexpr int kSize = 872;
  static constexpr int kMagic = 0;        // "QRV" and a byte that is not examined
  static constexpr int kVersion = 4;      // 1
  static constexpr int kDescription = 8;  // "KOVA Sprite File", 16 bytes, no NUL
  static constexpr int kFrameCount = 24;
  static constexpr int kPalette = 28;  // 768 bytes
  static constexpr int kExtraRecordCount = 796;
  static constexpr int kReserved = 800;
  static constexpr int kExtraRecordOffset = 804;
  static constexpr int kReservedTail = 808;  // 64 bytes
};

// FrameHeader layout (80 bytes).
struct FrameHeaderLayout {
  static constexpr int kSize = 80;
  static constexpr int kWidth = 0;
  static constexpr int kHeight = 4;
  static constexpr int kOriginX = 8;
  static constexpr int kOriginY = 12;
  static constexpr int kPaletteOffset = 16;
  static constexpr int kReserved = 20;  // 60 bytes
};

inline constexpr int kFrameOffsetEntryBytes = 4;
inline constexpr int kExtraRecordBytes = 32;

// What SpriteFile::LoadFrame did. Every answer but kLoaded leaves the object as it was, except
// kOutOfMemory, after which the Image part holds no frame (see LoadFrame).
enum class FrameLoad {
  kLoaded,             // the frame is the Image part now
  kNoFile,             // no sprite file is open
  kOutOfRange,         // the index is outside 0..frame count - 1 (or the table read)
  kHeaderOutsideFile,  // the FrameHeader does not lie wholly inside the file
  kNegativeSize,       // width or height below 0
  kLargerThanFile,     // width x height exceeds the file's size: no file can hold it
  kOutOfMemory,        // a buffer could not be allocated
  kTooManyPixels,      // width x height exceeds the limit set with SetMaxFramePixels
  // Its pixels lie past the end of the file or on bytes that other frames or the file's tables
  // already use, more than the file's size allows (FrameBudget, measured at Open).
  kOverBudget,
};

// A short lower-case phrase for a result, e.g. "frame header lies outside the file".
const char* FrameLoadReason(FrameLoad result);
inline const char* Reason(FrameLoad result) {
  return FrameLoadReason(result);
}

// Why SpriteFile::Open refused a file.
enum class OpenFailure {
  kNone,               // it did not: the file is open
  kCannotOpen,         // the file cannot be opened (open_error() tells why) or is no regular file
  kNotSpriteFile,      // its first three bytes are not "QRV"
  kHeaderCutShort,     // it ends inside its 872-byte SpriteHeader
  kTablesOutsideFile,  // a count is negative, or its frame table or extra records reach past it
  kOutOfMemory,        // a table could not be allocated
};

// A short lower-case phrase for a failure, e.g. "not a sprite file".
const char* OpenFailureReason(OpenFailure failure);
inline const char* Reason(OpenFailure failure) {
  return OpenFailureReason(failure);
}

// A frame's FrameHeader as SpriteFile reads it, with the reader's verdict on the frame.
struct FrameHeaderRead {
  // kLoaded when LoadFrame loads the frame (unless memory runs out); else why it does not:
  // kNoFile, kOutOfRange, kHeaderOutsideFile, kNegativeSize, kLargerThanFile, kTooManyPixels,
  // kOverBudget.
  FrameLoad verdict = FrameLoad::kNoFile;
  std::int64_t offset = 0;  // where the FrameHeader stands, from the frame offset table
  // The whole FrameHeader lies inside the file and was read: `bytes` and the fields hold it.
  // Every verdict but kNoFile, kOutOfRange and kHeaderOutsideFile comes with a header.
  bool header_read = false;
  std::uint8_t bytes[FrameHeaderLayout::kSize] = {};
  std::int32_t width = 0, height = 0, origin_x = 0, origin_y = 0, palette_offset = 0;
  // With a header of a size of 0 or more: the bytes of its pixels and of its own palette that
  // lie past the end of the file (or, for the palette, before its start), which load as 0.
  std::int64_t pixel_bytes_missing = 0;
  std::int32_t palette_bytes_missing = 0;
  std::int64_t PixelCount() const { return std::int64_t{width} * height; }
  // The frame is cut short by the end of the file: it loads, with zeros for what is missing.
  bool CutShort() const { return pixel_bytes_missing > 0 || palette_bytes_missing > 0; }
};

class SpriteFile : public Image {
 public:
  SpriteFile();
  ~SpriteFile();

  // Opens the named file: 1 when it is a sprite file whose tables lie inside it. The stream
  // is kept in `file` and read from as frames are loaded.
  int Open(const char* file_name);
  // The same over bytes that stay the caller's: a buffer in memory or an open stream, which
  // must stay valid until the next Open or the object's end. `file` stays null.
  int Open(const qrv::ByteSource& source);
  // Loads frame `index` into the Image part and says whether it did. A frame of the same pixel
  // count as the one held is read into the buffer held; otherwise the old pixels are released
  // before the new ones are allocated, so at most one frame's pixels are in memory. When that
  // allocation fails the Image part is left holding no frame (as constructed), and the result
  // is kOutOfMemory.
  FrameLoad LoadFrame(std::int32_t index);
  // Reads frame `index`'s FrameHeader and gives its fields with the verdict LoadFrame would
  // reach, reading nothing of the pixels or the palette; the object is left as it was.
  FrameHeaderRead ReadFrameHeader(std::int32_t index) const;
  // The specified selection: LoadFrame without its answer.
  void SelectFrame(std::int32_t index) { (void)LoadFrame(index); }
  // Why the last Open returned 0; kNone after a success. For kCannotOpen, open_error() is the
  // system's reason (an errno value or host::kNotRegularFile; host::FileErrorText).
  OpenFailure open_failure() const { return open_failure_; }
  int open_error() const { return open_error_; }

  // The largest frame, in pixels, that LoadFrame (and so Open, for frame 0) loads: a larger one
  // is refused as kTooManyPixels before anything is allocated for it. No limit unless set.
  void SetMaxFramePixels(std::int64_t pixels) { max_frame_pixels_ = pixels; }
  // Whether Open loads frame 0 (it does unless set otherwise). A caller that wants only the
  // header and the tables, or frames' headers, turns it off: Open then leaves the Image part
  // holding no frame, and reads nothing of frame 0.
  void SetOpenLoadsFrame(bool loads) { open_loads_frame_ = loads; }

  // Whether the frame last loaded was cut short by the end of the file (FrameHeaderRead::
  // CutShort): LoadFrame loads such a frame as kLoaded, with zeros for the missing bytes, as the
  // programs show it; a caller that must not take zeros for pixels asks here.
  bool cut_short() const { return cut_short_; }

  // The frame count as the header holds it.
  std::int32_t FrameCount() const;
  // The header's version word and its 16 description bytes (no terminating zero), neither of
  // which the reader examines ("KOVA Sprite File" and 1 in the files WriteSpriteFile makes).
  std::int32_t Version() const;
  std::string_view Description() const {
    return std::string_view(
        reinterpret_cast<const char*>(header) + SpriteHeaderLayout::kDescription, 16);
  }
  // The extra records Open read: ExtraRecordCount() records of kExtraRecordBytes bytes from
  // ExtraRecords() (null when there are none), as the file holds them.
  std::int32_t ExtraRecordCount() const { return extra_record_entries_; }
  const std::uint8_t* ExtraRecords() const { return extra_records; }
  // Size in bytes of the open input (0 before a successful Open).
  std::int64_t FileSize() const { return source_.size(); }
  // Entries of the frame offset table that Open read (frame_offsets holds this many).
  std::int32_t FrameTableEntries() const { return frame_offset_entries_; }
  // Which frames the file's budget refuses (kOverBudget), as measured at Open.
  const FrameBudget& Budget() const { return budget_; }

  std::FILE* file;
  std::int32_t current_frame;
  std::uint8_t header[SpriteHeaderLayout::kSize];
  std::uint8_t* extra_records;  // owned; extra-record count x 32 bytes
  std::uint8_t frame_header[FrameHeaderLayout::kSize];
  std::uint8_t* frame_palette;  // the header palette inside `header`, or an owned 768 bytes
  std::int32_t* frame_offsets;  // owned; frame count entries

 private:
  void ReleaseFramePalette();
  void CloseInput();
  int Accept(const qrv::ByteSource& source);
  // Leaves the Image part and the frame state as constructed: no pixels, size 0 x 0, origin
  // (0, 0), a zero palette and colour table, a zero frame header and no frame palette.
  void ClearFrame();
  // The display draws a chosen frame and restores the current one (the display library).
  friend class SpriteFrameDrawing;
  OpenFailure open_failure_ = OpenFailure::kNone;
  int open_error_ = 0;
  qrv::ByteSource source_;                 // the open input; its size bounds every read
  std::int32_t frame_offset_entries_ = 0;  // entries in frame_offsets, whatever `header` says
  std::int32_t extra_record_entries_ = 0;  // records in extra_records, whatever `header` says
  bool cut_short_ = false;
  FrameBudget budget_;  // the frames refused for what they borrow
  bool open_loads_frame_ = true;
  std::int64_t max_frame_pixels_ = INT64_MAX;
};

// What a sprite file keeps beyond its frames, so that a file read and saved again comes back
// as it was: the header fields that WriteSpriteFile would fill itself, a header palette of its
// own, and the extra records.
struct SpriteFileFields {
  // A SpriteHeader (872 bytes) whose fields the writer does not decide are kept: the magic's
  // fourth byte, the version word, the description, the reserved words, and the extra-record
  // offset of a file without extra records. Null: as WriteSpriteFile writes them.
  const std::uint8_t* header = nullptr;
  // The header palette (768 bytes). Null: the first image's. Every image whose palette differs
  // from it stores a palette of its own, the first image too; with it, a file may have no frames.
  const std::uint8_t* palette = nullptr;
  const std::uint8_t* extra_records = nullptr;  // extra_record_count x 32 bytes, after the frames
  std::int32_t extra_record_count = 0;
};

// Why WriteSpriteFile refuses images before it writes a byte (with errno EINVAL), as
// CheckSpriteSave finds it; Reason() gives it as a phrase.
enum class SaveRefusal {
  kNone,              // they can be saved
  kNoImages,          // no image (a count below 1 without a header palette in the fields)
  kMissingImage,      // no image list, or a null entry in it
  kNegativeSize,      // an image's width or height is below 0
  kPixelsShort,       // an image's pixel buffer holds fewer than width x height bytes
  kBadExtraRecords,   // a negative extra-record count, or a count without records
  kLargerThanFormat,  // the file would reach past the format's 32-bit offsets (2 GiB)
};
const char* Reason(SaveRefusal refusal);
// Whether WriteSpriteFile would save these images with these fields: kNone, or why not.
SaveRefusal CheckSpriteSave(Image* const* images, std::int32_t count,
                            const SpriteFileFields& fields);

// Saves `count` (at least 1) images as a sprite file. 1 when the whole file was written; 0 with
// errno telling why: EINVAL for images that cannot be saved (CheckSpriteSave tells why), else
// the system's reason (host::FileErrorText words it).
int WriteSpriteFile(const char* file_name, Image* const* images, std::int32_t count);
// The same into an open sink (a file or memory); the caller commits a file sink. 1 when every
// byte was accepted.
int WriteSpriteFile(qrv::ByteSink& sink, Image* const* images, std::int32_t count);
// The same with the fields of `fields` (count may be 0 when it gives a palette).
int WriteSpriteFile(const char* file_name, Image* const* images, std::int32_t count,
                    const SpriteFileFields& fields);
int WriteSpriteFile(qrv::ByteSink& sink, Image* const* images, std::int32_t count,
                    const SpriteFileFields& fields);

}  // namespace qrv
