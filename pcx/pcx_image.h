// PCX images: PcxImage extends Image with a planar buffer for 16-colour saves, a copy of the
// 128-byte file header and the name of the file last saved or loaded.
#pragma once

#include <cstdint>
#include <vector>

#include "../image/image.h"

namespace qrv {

class ByteSink;
class ByteSource;

// The 128-byte PCX file header as a byte layout; fields are read and written at their
// offsets, little-endian.
struct PcxHeader {
  static constexpr int kSize = 128;
  static constexpr int kManufacturer = 0;
  static constexpr int kVersion = 1;
  static constexpr int kEncoding = 2;
  static constexpr int kBitsPerPixel = 3;
  static constexpr int kXMin = 4;
  static constexpr int kYMin = 6;
  static constexpr int kXMax = 8;
  static constexpr int kYMax = 10;
  static constexpr int kHorizontalResolution = 12;
  static constexpr int kVerticalResolution = 14;
  static constexpr int kColourMap = 16;  // 16 entries of red, green, blue
  static constexpr int kReserved = 64;
  static constexpr int kPlanes = 65;
  static constexpr int kBytesPerLine = 66;
  static constexpr int kPaletteInfo = 68;
  static constexpr int kFiller = 70;  // screen size words and filler, 58 bytes

  std::uint8_t bytes[kSize];
};
static_assert(sizeof(PcxHeader) == PcxHeader::kSize);

// What PcxImage::Load or ReadHeader made of a file (PcxImage::load_failure()), and what
// CheckPcxHeader finds in a header. Reason() gives each as a phrase.
enum class PcxLoad {
  kLoaded,              // the image holds the file's picture (ReadHeader: its header was read)
  kBadName,             // the name is null or longer than PcxImage::kFileNameSize - 1
  kCannotOpen,          // the file cannot be opened (errno tells why)
  kHeaderCutShort,      // the file is shorter than its 128-byte header
  kUnsupportedKind,     // bits per pixel and planes are no kind that is read: Load returns 1
                        // with the header copy filled and the image as it was
  kEmptyWindow,         // width or height below 1, or bytes per line 0
  kPlaneLinesTooShort,  // 16-colour plane lines shorter than the window's width
  kNoRoomForPalette,    // a 256-colour file too short for its 768-byte palette
  kDataTooShort,        // the encoded data cannot decode to the image the header gives
  kOutOfMemory,         // a buffer could not be allocated
  // Found by CheckPcxHeader alone: PcxImage::Load reads such files as their kinds say.
  kNotPcx,               // the manufacturer byte is not 10
  kUnknownVersion,       // the version is none of 0, 2, 3, 4 and 5
  kNotRunLengthEncoded,  // the encoding is not 1 (0: uncompressed lines, read by nobody here)
  kBitsAndPlanes,        // bits per pixel and planes other than 1 x 4, 8 x 1 and 8 x 3
};

// A short lower-case phrase for a result, e.g. "the encoded data is shorter than the image".
const char* Reason(PcxLoad result);

// Whether a file of this header is one the reader decodes as its fields mean it: manufacturer
// 10, version 0, 2, 3, 4 or 5, encoding 1 (run-length), and 1 bit x 4 planes (16 colours),
// 8 bits x 1 plane (256) or 8 x 3 (24-bit); kLoaded when it is, else the first field at fault,
// in that order. PcxImage::Load looks at bits per pixel and planes alone (a 1-bit file of any
// plane count is read as four planes); a reader of files from elsewhere checks this first.
PcxLoad CheckPcxHeader(const PcxHeader& header);

// Why a PCX writer refused an image before writing a byte (errno EINVAL); Reason() words it.
// A save the system fails (a file that cannot be created, a full disk) is kNone, with errno.
enum class PcxSaveRefusal {
  kNone,       // nothing was refused
  kBadSize,    // width or height outside 1..65535, which the header's words hold
  kNoPixels,   // no pixel buffer, or one of fewer than width x height bytes
  kNoPlanes,   // 16 colours written without planes packed for this size (PackPlanes)
  kBadName,    // no file name, or one longer than PcxImage::kFileNameSize - 1
  kNoPalette,  // ExportPcx or EncodePcx256 given no palette
};
const char* Reason(PcxSaveRefusal refusal);

class PcxImage : public Image {
 public:
  static constexpr int kFileNameSize = 256;  // names of up to 255 characters

  PcxImage();
  explicit PcxImage(const char* file_name);  // constructs empty, then Load(file_name)
  ~PcxImage();

  // Writing.
  int Save(int colours, const char* file_name);
  void PackPlanes();
  int Write256();
  int Write16();
  // The same two writers into an open sink (a file or memory); the caller commits a file sink.
  // 1 when every byte was accepted.
  int Write256(qrv::ByteSink& sink);
  int Write16(qrv::ByteSink& sink);
  // Why the last Save, Write256 or Write16 refused the image (errno EINVAL or ENAMETOOLONG);
  // kNone after one that wrote or that the system failed.
  PcxSaveRefusal save_refusal() const { return save_refusal_; }

  // Reading. Load gives 1 when the file was read (or is of a kind that is not read:
  // load_failure() then says kUnsupportedKind), 0 when it was refused, with the image as it
  // was; load_failure() tells why.
  int Load(const char* file_name);
  // The same from bytes in memory or an open stream, which stay the caller's; the file name
  // buffer is emptied. 0 when the source is shorter than a header or its file is refused.
  int Load(const qrv::ByteSource& source);
  int ReadHeader(const char* file_name);
  // What the last Load or ReadHeader made of its file: kLoaded after a load of the picture
  // (or of the header by ReadHeader), else why not.
  PcxLoad load_failure() const { return load_failure_; }
  void Decode16();
  void Decode256();
  void Decode24();

  std::uint8_t* planar;  // owned; four 1-bit plane lines per row, or null
  PcxHeader header;
  char file_name[kFileNameSize];

 private:
  std::int64_t planar_bytes_ = 0;  // size of the buffer `planar` points to
  PcxLoad load_failure_ = PcxLoad::kLoaded;
  PcxSaveRefusal save_refusal_ = PcxSaveRefusal::kNone;
};

// Copies `name` into a file name buffer of PcxImage::kFileNameSize characters when it fits
// with its terminating zero; false, with the buffer untouched, when it does not or is null.
bool StorePcxFileName(char* buffer, const char* name);

// Writes width x height palette indices with a 768-byte palette as a PCX file through the
// program's single export image: 16 colours for colours == 16, else 256. 1 on success; 0
// with errno telling why (EINVAL for what cannot be written, else the failing call's reason).
int ExportPcx(const std::uint8_t* pixels, const std::uint8_t* palette, int width, int height,
              int colours, const char* file_name);

// Why ExportPcx and EncodePcx256 refuse these arguments before writing (errno EINVAL), or kNone.
PcxSaveRefusal CheckPcxExport(const std::uint8_t* pixels, const std::uint8_t* palette, int width,
                              int height);

// The file ExportPcx would write, made in memory: `*bytes` gets it whole (its capacity is kept
// for the next call). 256 colours only, as the converter writes them. 1 on success; 0 with
// errno EINVAL for what cannot be written (as ExportPcx refuses it) or ENOMEM.
int EncodePcx256(const std::uint8_t* pixels, const std::uint8_t* palette, int width, int height,
                 std::vector<std::uint8_t>* bytes);

// Library interface only: no program of ours writes 16-colour files (ExportPcx with 16, Write16,
// PackPlanes) or calls these two.
// Whether `count` pixels fit 16 colours; flags bit 0 collects the set, bit 2 reserves colour 0.
int BuildColourSet(const std::uint8_t* pixels, int count, std::uint8_t* set, int flags);
// 16 when palette entries 16..249 are all zero, else 256.
int PaletteColourCount(const std::uint8_t* palette);

}  // namespace qrv
