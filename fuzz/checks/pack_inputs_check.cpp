/*
 * Feeds arbitrary bytes to the readers of PNG files, palettes, sheets and general inputs, and
 * tests each result against rules that hold for any input, so no expected output is stored.
 * RunPackInputs strips the selector byte and passes the rest to one of four runners. The runners
 * that read pictures put them through CheckPicture and end in CheckPacked, which writes a sprite
 * file into memory and loads it back. CheckPicture has to come first, because the later steps pass
 * raw pixel pointers and trust the sizes to match. An empty string means no finding, also where a
 * step gave up early.
 */
#include "fuzz/checks/pack_inputs_check.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "formats/indexed_png.h"
#include "formats/input_frames.h"
#include "formats/palette_file.h"
#include "formats/png_reader.h"
#include "formats/quantise.h"
#include "formats/sheet_reader.h"
#include "image/byte_order.h"
#include "image/byte_sink.h"
#include "image/byte_source.h"
#include "image/sprite_file.h"

using namespace qrv;

namespace qrv_fuzz {
namespace {

using qrv::formats::Picture;

// The readers are given this limit, so that they refuse larger frames themselves (the default
// limit is the unit tests'): a few bytes that describe more are refused cheaply, or they are a
// finding of the bound on cost.
constexpr std::int64_t kFuzzMaxPixels = 1 << 20;

// Keeps the reader's other defaults and replaces only the pixel count, with 1 << 20 = 1048576. The
// two PNG paths must get the same limits, or CompareWithLibpng would report a difference that
// comes from the limit and not from the decoding.
qrv::formats::ReadLimits FuzzLimits() {
  qrv::formats::ReadLimits limits;
  limits.max_pixels = kFuzzMaxPixels;
  return limits;
}
// True-colour pictures up to this size are also quantised.
constexpr std::int64_t kMaxQuantisedPixels = 1 << 12;

// `sprite_frame`: a frame copied from a sprite file as it stands, which may be of any width and
// height whose pixels its file holds, and keeps palette bytes above 63 that the file has.
std::string CheckPicture(const Picture& picture, const char* where, bool sprite_frame = false) {
  // For a sprite frame the bound is the largest 32-bit value, so only a negative side can fail the
  // next test.
  const std::int32_t side = sprite_frame ? INT32_MAX : qrv::formats::kMaxPictureSide;
  if (picture.width < 0 || picture.height < 0 || picture.width > side || picture.height > side) {
    return std::string(where) + ": size " + std::to_string(picture.width) + " x " +
           std::to_string(picture.height);
  }
  // The product is widened to 64 bits before multiplying. A 3 x 2 picture needs 6 bytes when
  // indexed and 24 as RGBA; an empty one needs none. The match must be exact, since later code
  // walks width times height pixels from the raw pointer.
  const std::int64_t needed =
      std::int64_t{picture.width} * picture.height * (picture.indexed ? 1 : 4);
  if (static_cast<std::int64_t>(picture.pixels.size()) != needed) {
    return std::string(where) + ": " +
           Describe("pixel bytes", needed, static_cast<std::int64_t>(picture.pixels.size()));
  }
  // The count is tested only for indexed pictures; 0 and 256 are both allowed.
  if (picture.indexed && (picture.palette_entries < 0 || picture.palette_entries > 256)) {
    return std::string(where) + ": palette entries " + std::to_string(picture.palette_entries);
  }
  // Components are 6-bit values, so 63 is the top. True-colour pictures are held to this as well.
  for (std::uint8_t component : picture.palette) {
    if (component > 63 && !sprite_frame) return std::string(where) + ": palette component above 63";
  }
  return "";
}

// Indexed pictures go out as a PNG again and must come back the same.
std::string CheckIndexedRoundTrip(const Picture& picture) {
  // The encoder takes palette indices, so true-colour and empty pictures pass untested.
  if (!picture.indexed || picture.width == 0 || picture.height == 0) return "";
  qrv::formats::IndexedPngOptions options;
  // The grab offset has the opposite sign to the origin: an origin of (5, 7) goes out as (-5, -7),
  // and the reader has to negate it again for the origin comparison below to hold.
  if (picture.has_origin) {
    options.grab = qrv::formats::GrabOffset{-picture.origin_x, -picture.origin_y};
  }
  // Deflate is lossless, so the level cannot change the pixels compared; 1 is the fastest that
  // still compresses.
  options.compression_level = 1;
  std::vector<std::uint8_t> png;
  if (!qrv::formats::EncodeIndexedPng(picture.pixels.data(), picture.width, picture.height,
                                      picture.palette.data(), options, &png)) {
    return "";  // no memory: nothing to compare
  }
  Picture again;
  std::string error;
  // The bytes are the encoder's own output, so a refusal here is a finding whatever the fuzz input
  // was. No limits are passed, so the reader's defaults apply.
  if (!qrv::formats::ReadPng(png.data(), png.size(), again, error)) {
    return "re-encoded PNG does not read back: " + error;
  }
  // A transparent entry other than 0 is moved; the export marks only 0, so nothing moves.
  if (again.pixels != picture.pixels) return "re-encoded PNG gives other indices";
  if (again.palette != picture.palette) return "re-encoded PNG gives another palette";
  // The coordinates are compared even when neither picture has an origin, so they must then hold
  // the same values too.
  if (again.has_origin != picture.has_origin || again.origin_x != picture.origin_x ||
      again.origin_y != picture.origin_y) {
    return "re-encoded PNG gives another origin";
  }
  return "";
}

// Maps true-colour pictures, writes all as a sprite file into memory and reads it back.
std::string CheckPacked(std::vector<Picture>& pictures) {
  // `views`, `true_colour` and later `indices` run in parallel: entry i of each belongs to the
  // same picture. The views point into the pictures' own pixel buffers, so `pictures` must not be
  // resized while they are in use.
  std::vector<qrv::formats::RgbaView> views;
  std::vector<Picture*> true_colour;
  std::int64_t true_colour_pixels = 0;
  for (Picture& picture : pictures) {
    if (picture.indexed) continue;
    true_colour_pixels += std::int64_t{picture.width} * picture.height;
    views.push_back({picture.pixels.data(), picture.width, picture.height});
    true_colour.push_back(&picture);
  }
  // The limit is on the sum over the true-colour frames, 4096 pixels: one frame of 64 x 64 goes
  // on, two of them (8192) end the whole check, indexed frames included.
  if (true_colour_pixels > kMaxQuantisedPixels) return "";
  if (!views.empty()) {
    qrv::formats::Palette6 palette{};
    std::vector<std::vector<std::uint8_t>> indices;
    std::string error;
    // The flag follows from whether the number of true-colour frames is odd, so both settings get
    // exercised without spending an input byte on the choice.
    if (!qrv::formats::QuantiseFrames(views, (views.size() & 1) != 0, palette, indices, error)) {
      return "";  // the quantiser may fail; pack then writes nothing
    }
    for (std::size_t i = 0; i < views.size(); ++i) {
      const std::uint8_t* rgba = views[i].rgba;
      for (std::size_t p = 0; p < indices[i].size(); ++p) {
        // The rule is tested in both directions: alpha 127 must give index 0, and alpha 128 must
        // give some other index.
        if ((rgba[4 * p + 3] < 128) != (indices[i][p] == 0)) {
          return "quantised pixel " + std::to_string(p) + ": index 0 is not transparency";
        }
      }
      // Replacing the pixels leaves views[i] dangling, so this comes after its last use. From here
      // on the picture holds one byte a pixel, and the quantised pictures share one palette.
      true_colour[i]->pixels = std::move(indices[i]);
      true_colour[i]->indexed = true;
      true_colour[i]->palette = palette;
    }
  }
  if (pictures.empty()) return "";
  // `images` owns the objects and `pointers` lists them in the same order for the writer. The raw
  // pointers stay valid while `images` grows, because only the unique_ptrs move, not the images.
  std::vector<std::unique_ptr<Image>> images;
  std::vector<Image*> pointers;
  for (const Picture& picture : pictures) {
    auto image = std::make_unique<Image>();
    image->Assign(picture.pixels.data(), picture.width, picture.height, picture.palette.data());
    // Assign is not given the origin, so it is set separately; the comparison after loading
    // depends on it.
    image->origin_x = picture.origin_x;
    image->origin_y = picture.origin_y;
    pointers.push_back(image.get());
    images.push_back(std::move(image));
  }
  std::vector<std::uint8_t> file;
  qrv::ByteSink sink(&file);
  // A writer that reports failure ends the check without a finding; only a file it claims to have
  // written is read back.
  if (!WriteSpriteFile(sink, pointers.data(), static_cast<std::int32_t>(pointers.size()))) {
    return "";
  }
  SpriteFile sprite;
  if (!sprite.Open(qrv::ByteSource::Memory(file.data(), file.size()))) {
    return "the packed sprite file does not open";
  }
  // Frames are loaded in the order they were written, and each is compared before the next load.
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    if (sprite.LoadFrame(static_cast<std::int32_t>(i)) != FrameLoad::kLoaded) {
      return "packed frame " + std::to_string(i) + " does not load";
    }
    const Picture& picture = pictures[i];
    // The order of these tests matters: std::equal reads as many bytes from the sprite as the
    // picture has, which is right only once width and height agree. A frame without pixel bytes
    // skips that comparison, so its pixel pointer is not read.
    if (sprite.width != picture.width || sprite.height != picture.height ||
        sprite.origin_x != picture.origin_x || sprite.origin_y != picture.origin_y ||
        !std::equal(picture.palette.begin(), picture.palette.end(), sprite.palette) ||
        (sprite.PixelBytes() > 0 &&
         !std::equal(picture.pixels.begin(), picture.pixels.end(), sprite.pixels))) {
      return "packed frame " + std::to_string(i) + " differs from its picture";
    }
  }
  return "";
}

// The direct path of the common kinds and libpng's give the same answer.
std::string CompareWithLibpng(const std::uint8_t* data, std::size_t size, bool read,
                              const Picture& picture, const std::string& error) {
  Picture other;
  std::string other_error;
  const bool other_read =
      qrv::formats::ReadPngThroughLibpng(data, size, other, other_error, FuzzLimits());
  // A difference in verdict is a finding in either direction, before any field is looked at.
  if (read != other_read) return read ? "libpng refuses what ReadPng reads" : "libpng reads it";
  // When both refuse, the error texts must be identical, so a reworded message on one path has to
  // be reworded on the other.
  if (!read) return error == other_error ? "" : "libpng refuses it for another reason";
  const bool same =
      picture.width == other.width && picture.height == other.height &&
      picture.indexed == other.indexed && picture.pixels == other.pixels &&
      picture.palette == other.palette && picture.palette_entries == other.palette_entries &&
      picture.has_origin == other.has_origin && picture.origin_x == other.origin_x &&
      picture.origin_y == other.origin_y && picture.other_origin == other.other_origin &&
      picture.other_origin_x == other.other_origin_x &&
      picture.other_origin_y == other.other_origin_y &&
      picture.made_transparent == other.made_transparent &&
      picture.made_opaque == other.made_opaque;
  return same ? "" : "libpng reads another picture";
}

// Takes a picture through the whole chain: both decoders, the reader's own promises, the PNG round
// trip and the sprite file. The comparison with libpng runs before the verdict is looked at, so
// refused files are compared too.
std::string RunPng(const std::uint8_t* data, std::size_t size) {
  Picture picture;
  std::string error;
  const bool read = qrv::formats::ReadPng(data, size, picture, error, FuzzLimits());
  if (std::string problem = CompareWithLibpng(data, size, read, picture, error); !problem.empty()) {
    return problem;
  }
  if (!read) {
    if (error.empty()) return "ReadPng failed without a reason";
    // `picture` was freshly constructed, so a refusal must leave it without pixels and with width
    // 0.
    if (!picture.pixels.empty() || picture.width != 0) return "a failed read changed the picture";
    return "";
  }
  if (std::string problem = CheckPicture(picture, "png"); !problem.empty()) return problem;
  if (std::string problem = CheckIndexedRoundTrip(picture); !problem.empty()) return problem;
  std::vector<Picture> pictures;
  // The picture is moved from here and CheckPacked may turn it into an indexed one, so the steps
  // that need it as read come before.
  pictures.push_back(std::move(picture));
  return CheckPacked(pictures);
}

// A refusal passes as long as it gives a reason. An accepted palette must have 1 to 256 colours.
std::string RunPalette(const std::uint8_t* data, std::size_t size) {
  qrv::formats::PaletteColours colours;
  std::string error;
  if (!qrv::formats::ReadPaletteSource(qrv::ByteSource::Memory(data, size), colours, error)) {
    return error.empty() ? "ReadPaletteSource failed without a reason" : "";
  }
  if (colours.count < 1 || colours.count > 256) {
    return "palette of " + std::to_string(colours.count) + " colours";
  }
  for (int i = 0; i < kPaletteBytes; ++i) {
    if (colours.palette[i] > 63) return "palette component above 63";
    // Each colour takes three bytes, so with a count of 16 the bytes from 48 to the end must be 0.
    if (i >= 3 * colours.count && colours.palette[i] != 0) return "entry past the count not 0";
  }
  return "";
}

// Splits the bytes into length, JSON and image, and parses the sheet with a loader that serves the
// image from memory. Any split is valid, because the declared length is cut to what is there.
std::string RunSheet(const std::uint8_t* data, std::size_t size) {
  // A length of 65535 says that four more bytes hold it, for longer JSON.
  std::size_t length_bytes = 2;
  std::size_t declared = size < 2 ? 0 : qrv::LoadU16(data);
  // With fewer than six bytes the long form cannot be read, so 65535 stands as a plain length and
  // is cut below.
  if (declared == 0xFFFF && size >= 6) {
    length_bytes = 6;
    // The cast to unsigned 32 bits comes before the widening: four bytes of FF give 4294967295,
    // where a signed value would be sign-extended.
    declared = static_cast<std::uint32_t>(qrv::LoadS32(data + 2));
  }
  // With 10 bytes and a declared length of 100, the JSON gets the 8 bytes after the length and the
  // image gets none. An input too short for its length field has both parts empty, starting at its
  // end.
  const std::size_t json_size =
      size < length_bytes ? 0 : std::min<std::size_t>(size - length_bytes, declared);
  const std::uint8_t* json = data + (size < length_bytes ? size : length_bytes);
  const std::uint8_t* image = json + json_size;
  const std::size_t image_size = size - (image - data);
  int loads = 0;
  // The loader ignores the name asked for and always succeeds, so a bad image shows up in the
  // decoding and not in the loading. It captures locals by reference and must not be called after
  // this function returns.
  const qrv::formats::SheetImageLoader loader =
      [&](const std::string&, std::vector<std::uint8_t>& bytes, std::string&) {
        ++loads;
        bytes.assign(image, image + image_size);
        return true;
      };
  std::vector<Picture> frames;
  std::string error;
  if (!qrv::formats::ParseSheet(json, json_size, loader, frames, error, FuzzLimits())) {
    if (error.empty()) return "ParseSheet failed without a reason";
    if (!frames.empty()) return "a failed sheet left frames";
    return "";
  }
  // One load is required however many frames the sheet has.
  if (loads != 1) return "the sheet image was loaded " + std::to_string(loads) + " times";
  Picture sheet;
  std::string sheet_error;
  // The image is decoded again on its own, under the same limits, to give the kind and area that
  // the frames are measured against.
  if (!qrv::formats::ReadPng(image, image_size, sheet, sheet_error, FuzzLimits()))
    return "sheet read without its image";
  // Frames may add up to more than the sheet, but only by 16 << 20 pixels: a 100 x 100 sheet
  // allows 10000 + 16777216.
  std::int64_t pixels = 0;
  for (const Picture& frame : frames) {
    if (std::string problem = CheckPicture(frame, "sheet frame"); !problem.empty()) return problem;
    if (frame.indexed != sheet.indexed) return "sheet frame of another kind than its sheet";
    pixels += std::int64_t{frame.width} * frame.height;
  }
  // Frames together stay within the budget the reader promises.
  if (pixels > std::int64_t{sheet.width} * sheet.height + (std::int64_t{16} << 20)) {
    return "sheet frames hold far more pixels than the sheet";
  }
  return CheckPacked(frames);
}

// An input told by its first bytes, as pack reads a file: every frame it gives must be sound
// and pack into a sprite file that gives them back.
std::string RunInput(const std::uint8_t* data, std::size_t size) {
  // Only the head of the input decides the kind; an input shorter than the head is passed whole.
  const qrv::formats::InputKind kind =
      qrv::formats::InputKindOf(data, std::min(size, qrv::formats::kInputHeadBytes));
  if (kind == qrv::formats::InputKind::kSheet) return "";
  const qrv::ByteSource source = qrv::ByteSource::Memory(data, size);
  std::vector<Picture> frames;
  std::vector<std::uint32_t> order;
  std::string error;
  if (!qrv::formats::ReadInputFrames("input", source, frames, error, FuzzLimits(), &order)) {
    if (error.empty()) return "ReadInputFrames failed without a reason";
    return "";
  }
  // The kind found here and the reader's verdict must agree: bytes of unknown kind have to be
  // refused.
  if (kind == qrv::formats::InputKind::kUnknown) return "an input of no kind gave frames";
  const bool sprite_frames = kind == qrv::formats::InputKind::kSpriteFile;
  for (const Picture& frame : frames) {
    if (std::string problem = CheckPicture(frame, "input frame", sprite_frames); !problem.empty()) {
      return problem;
    }
  }
  // `order` gives, for each entry of a sprite file, the index of its frame in `frames`, so several
  // entries can share one frame. Other kinds must leave it empty.
  if (!sprite_frames && !order.empty()) return "an input other than a sprite file gave an order";
  for (std::uint32_t index : order) {
    if (index >= frames.size()) return "an entry's frame is not among the frames read";
  }
  if (sprite_frames) {
    // Every entry has its frame, each distinct offset read once.
    SpriteFile sprite;
    // Only the frame count and the offset table are used below, so opening need not load a frame.
    // This has to be set before Open to have an effect there.
    sprite.SetOpenLoadsFrame(false);
    // The count is read only after a successful open. Its equality with the size of `order` also
    // keeps the copy of the offsets below within the table.
    if (!sprite.Open(source) || sprite.FrameCount() != static_cast<std::int64_t>(order.size())) {
      return "a sprite file gave another number of frames than it holds";
    }
    // A copy is sorted, so the sprite's own table keeps its order. std::unique drops only
    // neighbouring duplicates, hence the sort: offsets 40, 90, 40 become 40, 40, 90 and leave 2
    // distinct, so `frames` must hold 2 while `order` holds 3.
    std::vector<std::int32_t> offsets(sprite.frame_offsets, sprite.frame_offsets + order.size());
    std::sort(offsets.begin(), offsets.end());
    const std::size_t distinct =
        static_cast<std::size_t>(std::unique(offsets.begin(), offsets.end()) - offsets.begin());
    if (distinct != frames.size()) return "a frame of a shared offset was read more than once";
  }
  return CheckPacked(frames);
}

}  // namespace

std::string RunPackInputs(const FileBytes& input) {
  // Without a first byte there is nothing to choose a reader by.
  if (input.size() == 0) return "";
  const std::uint8_t* rest = input.data() + 1;
  const std::size_t size = static_cast<std::size_t>(input.size() - 1);
  // A first byte of 7 gives 3 and goes to RunInput. A single-byte input reaches its runner with
  // size 0, so the readers meet empty data too.
  switch (input.At(0) % 4) {
    case 0:
      return RunPng(rest, size);
    case 1:
      return RunPalette(rest, size);
    case 2:
      return RunSheet(rest, size);
    default:
      return RunInput(rest, size);
  }
}

}  // namespace qrv_fuzz
