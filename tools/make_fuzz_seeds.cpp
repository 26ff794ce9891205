// Makes the seed corpora of the fuzz targets with our own writers: sprite files with and
// without frame palettes and extra records, 256- and 16-colour PCX files, a font input and a
// Hangul glyph input, each also cut short. PCX files of other kinds come from netpbm and
// ImageMagick (fuzz/make_seeds.sh), which read the PPM picture written here. Key scripts for the
// stand-in's QRV_KEYS parser come last.
//
// usage: make_fuzz_seeds <corpus directory> <font file of 4096 bytes> <picture.ppm to write>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "image/byte_order.h"
#include "image/byte_sink.h"
#include "image/image.h"
#include "image/sprite_file.h"
#include "pcx/pcx_image.h"
#include "tests/support/overlapping_sprites.h"

using namespace qrv;

namespace {

using Bytes = std::vector<std::uint8_t>;

bool Save(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

Bytes Load(const std::string& path) {
  Bytes bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(file);
  }
  return bytes;
}

Bytes CutShort(const Bytes& bytes, std::size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + std::min(size, bytes.size()));
}

void MakePalette(std::uint8_t* palette, int seed) {
  for (int i = 0; i < kPaletteBytes; ++i)
    palette[i] = static_cast<std::uint8_t>((i * 7 + seed * 13) % 64);
}

// A small picture with runs of every length, single bytes of 192 and more, and a border.
std::unique_ptr<Image> MakeImage(int width, int height, int origin_x, int origin_y, int seed,
                                 int colours) {
  auto image = std::make_unique<Image>();
  Bytes pixels(static_cast<std::size_t>(width * height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int v = (x / (1 + y % 5) + seed) % colours;
      if (x == 0 || y == 0 || x == width - 1 || y == height - 1) v = colours - 1;
      pixels[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(v);
    }
  }
  std::uint8_t palette[kPaletteBytes];
  MakePalette(palette, seed);
  image->Assign(pixels.data(), width, height, palette);
  image->origin_x = origin_x;
  image->origin_y = origin_y;
  return image;
}

Bytes WriteSprite(const std::vector<Image*>& images) {
  Bytes bytes;
  qrv::ByteSink sink(&bytes);
  if (!WriteSpriteFile(sink, images.data(), static_cast<std::int32_t>(images.size()))) return {};
  return bytes;
}

// Appends `count` extra records of 32 bytes and points the header at them.
void AddExtraRecords(Bytes& sprite, int count) {
  const auto offset = static_cast<std::int32_t>(sprite.size());
  for (int i = 0; i < count * kExtraRecordBytes; ++i) {
    sprite.push_back(static_cast<std::uint8_t>(i * 3 + 1));
  }
  qrv::StoreS32(sprite.data() + SpriteHeaderLayout::kExtraRecordCount, count);
  qrv::StoreS32(sprite.data() + SpriteHeaderLayout::kExtraRecordOffset, offset);
}

Bytes WritePcx(const Image& source, int colours) {
  PcxImage pcx;
  pcx.Assign(source.pixels, source.width, source.height, source.palette);
  Bytes bytes;
  qrv::ByteSink sink(&bytes);
  if (colours == 16) {
    pcx.PackPlanes();
    if (!pcx.Write16(sink)) return {};
  } else if (!pcx.Write256(sink)) {
    return {};
  }
  return bytes;
}

bool WritePpm(const std::string& path, int width, int height) {
  std::string text = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  Bytes bytes(text.begin(), text.end());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int band = (x / 3 + y) % 6;  // a few colours in runs, so every converter packs them
      bytes.push_back(static_cast<std::uint8_t>(band * 51));
      bytes.push_back(static_cast<std::uint8_t>(255 - band * 40));
      bytes.push_back(static_cast<std::uint8_t>((x * 16) & 0xFF));
    }
  }
  return Save(path, bytes);
}

// Hangul glyph sets whose glyphs all differ, drawn as strokes so that they look like glyphs.
Bytes MakeHangulGlyphs() {
  constexpr int kBytes = 4864 + 2688 + 3456;
  Bytes glyphs(kBytes, 0);
  for (int g = 0; g < kBytes / 32; ++g) {
    for (int row = 0; row < 16; ++row) {
      const unsigned bits = (row == g % 16) ? 0xFFFFu : (1u << (g % 13)) | (1u << (15 - row));
      qrv::StoreU16(&glyphs[static_cast<std::size_t>(g * 32 + 2 * row)],
                    static_cast<std::uint16_t>(bits));
    }
  }
  return glyphs;
}

// The examples of letters the composition must handle: ㄴㅏ, ㄴㅏㄱ, ㄴㅗ, ㅎㅣㅎ, a vowel alone, a
// consonant alone, a final alone, the fill code, and ㄱ and ㅋ with a vowel.
const std::uint8_t kHangulCodes[] = {0x90, 0x61, 0x90, 0x62, 0x91, 0xA1, 0xD3, 0xBD,
                                     0x84, 0x61, 0x88, 0x41, 0x84, 0x42, 0x84, 0x41,
                                     0x88, 0x61, 0xC4, 0x62, 0x88, 0xA2, 0xFF, 0xFF};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes TextInput(const std::string& text) {
  Bytes bytes(text.size() + 1);
  bytes[0] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + 1);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_fuzz_seeds <corpus directory> <font file> <picture.ppm>\n");
    return 2;
  }
  const std::string corpus = argv[1];
  bool ok = true;
  auto put = [&](const std::string& name, const Bytes& bytes) {
    if (bytes.empty() || !Save(corpus + "/" + name, bytes)) {
      std::fprintf(stderr, "cannot make %s\n", name.c_str());
      ok = false;
    }
  };

  // Sprite files.
  auto a = MakeImage(12, 9, -6, -9, 1, 256);
  auto b = MakeImage(7, 15, 3, -15, 2, 256);
  auto c = MakeImage(20, 4, -10, 0, 3, 256);
  auto same = MakeImage(5, 5, 0, 0, 1, 256);  // the first image's palette: no frame palette
  const Bytes plain = WriteSprite({a.get(), same.get()});
  const Bytes palettes = WriteSprite({a.get(), b.get(), c.get(), same.get()});
  Bytes extra = WriteSprite({b.get(), a.get()});
  AddExtraRecords(extra, 3);
  Image empty_image;
  const Bytes empty_frame = WriteSprite({&empty_image});
  Bytes no_frames = WriteSprite({a.get()});
  qrv::StoreS32(no_frames.data() + SpriteHeaderLayout::kFrameCount, 0);
  no_frames.resize(SpriteHeaderLayout::kSize);
  // Frames drawn at the screen centre that run past row 479, into the hidden columns, and
  // above the storage.
  auto bottom = MakeImage(30, 45, 300, 200, 6, 256);
  auto above = MakeImage(9, 8, -322, -343, 7, 256);
  put("sprite_file/past_the_edges.qrv", WriteSprite({bottom.get(), above.get()}));
  put("sprite_file/plain.qrv", plain);
  put("sprite_file/frame_palettes.qrv", palettes);
  put("sprite_file/extra_records.qrv", extra);
  put("sprite_file/empty_frame.qrv", empty_frame);
  put("sprite_file/no_frames.qrv", no_frames);
  put("sprite_file/cut_in_table.qrv", CutShort(palettes, SpriteHeaderLayout::kSize + 6));
  put("sprite_file/cut_in_frame_header.qrv",
      CutShort(palettes, SpriteHeaderLayout::kSize + 16 + 40));
  put("sprite_file/cut_in_pixels.qrv", CutShort(palettes, palettes.size() / 2));
  put("sprite_file/cut_in_palette.qrv", CutShort(palettes, palettes.size() - 500));
  // Frame headers back to back, each frame the file's size: their pixels run over the headers
  // behind them and past the end, so the frames describe many times the file. The workbench's
  // are long enough that holding every frame would pass its bound on cost, as would a table of
  // one frame held once an entry.
  put("sprite_file/overlapping_frames.qrv", overlapping_sprites::HeadersBackToBack(150));
  put("sprite_file/overlapping_frames_few.qrv", overlapping_sprites::HeadersBackToBack(12, 600));
  put("workbench_module/overlapping_frames.qrv", overlapping_sprites::HeadersBackToBack(450));
  put("workbench_module/one_frame_many_entries.qrv",
      overlapping_sprites::OneFrameEveryEntry(25000));

  // PCX files of ours.
  auto wide = MakeImage(67, 5, 0, 0, 4, 256);  // runs past 63, odd width
  auto small16 = MakeImage(21, 6, 0, 0, 5, 16);
  const Bytes pcx256 = WritePcx(*wide, 256);
  const Bytes pcx16 = WritePcx(*small16, 16);
  put("pcx_image/ours_256.pcx", pcx256);
  put("pcx_image/ours_16.pcx", pcx16);
  put("pcx_image/ours_256_cut.pcx", CutShort(pcx256, pcx256.size() - 800));
  put("pcx_image/ours_16_cut.pcx", CutShort(pcx16, 128 + 40));
  put("pcx_image/header_only.pcx", CutShort(pcx16, 128));

  // Fonts: text with every kind of byte, then the English font; the same text with a Hangul
  // glyph file; and a font cut short.
  const Bytes font = Load(argv[2]);
  if (font.size() < 4096) {
    std::fprintf(stderr, "%s: not a font file of 4096 bytes\n", argv[2]);
    return 1;
  }
  const Bytes english(font.begin(), font.begin() + 4096);
  const Bytes hangul = MakeHangulGlyphs();
  std::string text = "Frame  12/345 \t*~";
  text.append(reinterpret_cast<const char*>(kHangulCodes), sizeof kHangulCodes);
  text +=
      "\x7f"
      "A\x90";  // a control code, and a lead byte right before the end
  put("font/english.bin", Concat({TextInput(text), english}));
  put("font/hangul.bin", Concat({TextInput(text), hangul}));
  put("font/cut_short.bin", Concat({TextInput("Q"), CutShort(english, 700)}));
  put("font/no_text.bin", Concat({TextInput(""), CutShort(english, 64)}));

  Bytes codes = {static_cast<std::uint8_t>(sizeof kHangulCodes / 2)};
  codes.insert(codes.end(), std::begin(kHangulCodes), std::end(kHangulCodes));
  put("compose_hangul/glyphs.bin", Concat({codes, hangul}));
  put("compose_hangul/glyphs_cut.bin", Concat({codes, CutShort(hangul, 5000)}));

  // Key scripts of QRV_KEYS.
  auto text_bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  put("key_script/viewer_keys.txt", text_bytes("Space,Backspace,9,idle,idle,0,Tab,Enter,Esc"));
  put("key_script/names_and_words.txt",
      text_bytes("esc ESCAPE f1 F10 up,Down left Right 0x4D00 0X1c0d z"));
  put("key_script/refused.txt", text_bytes("Enter,F11,Esc"));

  if (!WritePpm(argv[3], 37, 11)) {
    std::fprintf(stderr, "cannot write %s\n", argv[3]);
    ok = false;
  }
  return ok ? 0 : 1;
}
