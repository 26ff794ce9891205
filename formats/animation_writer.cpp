/*
 * Puts the GIF and WebP writers behind one interface. A caller gets a writer from Make, calls
 * Begin, codes frames with Encode, passes them to Add in order and ends with Finish. Encode stores
 * its result as the variant alternative of its own format and Add takes that same alternative out,
 * so a coded frame must go to a writer of the format that coded it.
 */
#include "formats/animation_writer.h"

#include "image/byte_sink.h"

namespace qrv::formats {
namespace {

// Lossless effort for WebP, measured on bench/animation.sh: method 5 at quality 70 codes the
// frames 0.8% smaller than ffmpeg's libwebp_anim at its lossless defaults does on the same
// pictures, in about 3 s of processor time, spread over all cores. Quality 75 would code them
// 7% smaller, but takes seven times as long.
constexpr WebpEffort kWebpEffort{5, 70};

// The delay is settled in Encode and travels inside the coded frame, so Add needs no timing.
class GifAnimation : public AnimationWriter {
 public:
  GifAnimation(qrv::ByteSink& sink, double frame_seconds)
      : writer_(sink), frame_seconds_(frame_seconds) {}
  const char* extension() const override { return "gif"; }
  bool Begin(std::int64_t canvas_width, std::int64_t canvas_height,
             const std::uint8_t* palette) override {
    return writer_.Begin(canvas_width, canvas_height, palette);
  }
  void Encode(const IndexedFrame& frame, std::int64_t n, CodedFrame* coded) const override {
    coded->n = n;
    // emplace discards whatever the variant held, so a CodedFrame can be reused for another frame.
    EncodeGifFrame(GifFrame{frame, GifDelayHundredths(n, frame_seconds_)},
                   &coded->data.emplace<EncodedGifFrame>());
  }
  bool Add(const CodedFrame& coded) override {
    // std::get throws std::bad_variant_access when the frame was coded for the other format.
    return writer_.AddEncodedFrame(std::get<EncodedGifFrame>(coded.data));
  }
  bool Finish() override { return writer_.Finish(); }
  const std::string& error() const override { return writer_.error(); }

 private:
  GifWriter writer_;
  double frame_seconds_;
};

// Timing is left to Add, which works it out from the frame number that Encode recorded.
class WebpAnimation : public AnimationWriter {
 public:
  WebpAnimation(qrv::ByteSink& sink, double frame_seconds)
      : writer_(sink), frame_seconds_(frame_seconds) {}
  const char* extension() const override { return "webp"; }
  bool Begin(std::int64_t canvas_width, std::int64_t canvas_height, const std::uint8_t*) override {
    return writer_.Begin(canvas_width, canvas_height);
  }
  void Encode(const IndexedFrame& frame, std::int64_t n, CodedFrame* coded) const override {
    coded->n = n;
    EncodeWebpFrame(frame, kWebpEffort, &coded->data.emplace<EncodedWebpFrame>());
  }
  bool Add(const CodedFrame& coded) override {
    // Taking differences of timestamps keeps rounding from adding up: timestamps 0, 67, 133 and
    // 200 would give durations 67, 66 and 67, which still total 200.
    const int duration =
        WebpTimestampMs(coded.n + 1, frame_seconds_) - WebpTimestampMs(coded.n, frame_seconds_);
    return writer_.AddEncodedFrame(std::get<EncodedWebpFrame>(coded.data), duration);
  }
  bool Finish() override { return writer_.Finish(); }
  const std::string& error() const override { return writer_.error(); }

 private:
  WebpWriter writer_;
  double frame_seconds_;
};

}  // namespace

std::unique_ptr<AnimationWriter> AnimationWriter::Make(AnimationFormat format, qrv::ByteSink& sink,
                                                       double frame_seconds) {
  if (format == AnimationFormat::kGif) return std::make_unique<GifAnimation>(sink, frame_seconds);
  // Any format other than kGif gets the WebP writer.
  return std::make_unique<WebpAnimation>(sink, frame_seconds);
}

}  // namespace qrv::formats
