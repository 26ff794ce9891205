// make_font <console font .psf or .psf.gz> <output default.fnt>
//
// Writes the English font file from an 8x16 PSF1 console font: the first 256 glyphs of 16
// bytes each, in character-code order. PSF1 glyph rows already have bit 7 leftmost, which is
// the bit order of the font file, so the bytes are copied as they are.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr unsigned char kPsf1Magic0 = 0x36;
constexpr unsigned char kPsf1Magic1 = 0x04;
constexpr int kPsf1HeaderBytes = 4;
constexpr int kGlyphBytes = 16;  // 8x16: one byte per row
constexpr int kFontBytes = 256 * kGlyphBytes;

// Reads exactly `size` bytes (gzip or plain; zlib reads both). False on a short or failed read.
bool ReadExactly(gzFile file, unsigned char* buffer, int size) {
  int got = gzread(file, buffer, static_cast<unsigned>(size));
  return got == size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_font <font.psf.gz> <default.fnt>\n");
    return 2;
  }
  gzFile in = gzopen(argv[1], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "make_font: cannot open %s\n", argv[1]);
    return 1;
  }
  unsigned char header[kPsf1HeaderBytes];
  std::vector<unsigned char> glyphs(kFontBytes);
  bool ok = ReadExactly(in, header, kPsf1HeaderBytes);
  if (!ok) {
    std::fprintf(stderr, "make_font: %s: too short for a PSF1 header\n", argv[1]);
  } else if (header[0] != kPsf1Magic0 || header[1] != kPsf1Magic1) {
    std::fprintf(stderr, "make_font: %s: not a PSF1 font\n", argv[1]);
    ok = false;
  } else if (header[3] != kGlyphBytes) {
    std::fprintf(stderr, "make_font: %s: glyphs are %d bytes, not 8x16\n", argv[1], header[3]);
    ok = false;
  } else if (!ReadExactly(in, glyphs.data(), kFontBytes)) {
    std::fprintf(stderr, "make_font: %s: fewer than 256 glyphs\n", argv[1]);
    ok = false;
  }
  gzclose(in);
  if (!ok) return 1;

  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "make_font: cannot create %s\n", argv[2]);
    return 1;
  }
  bool written = std::fwrite(glyphs.data(), 1, glyphs.size(), out) == glyphs.size();
  written = std::fclose(out) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "make_font: cannot write %s\n", argv[2]);
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
