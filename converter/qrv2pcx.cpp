// QRV2PCX: writes every frame of a sprite file as a 256-colour PCX file named after the first
// four characters of the argument and the frame number (WALK.QRV gives WALK0000.pcx, ...).
//
// Standard output carries only the usage line and the progress lines. Standard error gets one
// line with the reason beside the usage line, and one for every frame that cannot be read or
// written (the system's reason for a failed save), after which the conversion goes on with the
// next frame. Exit status: 0 when every frame was written, 1 after the usage line, 2 when some
// frame was not written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "host/files.h"
#include "image/sprite_file.h"
#include "pcx/pcx_image.h"
#include "threads/ordered_work.h"

using namespace qrv;

namespace {

constexpr int kNameBufferSize = 256;
constexpr std::size_t kPrefixLength = 4;
constexpr int kExitConverted = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFrameFailed = 2;
constexpr std::int32_t kPcxMaxDimension = 65535;  // the header's 16-bit words

// Why the sprite file was not opened, on standard error beside the usage line.
void ReportOpenFailure(const char* file_name, const SpriteFile& sprite) {
  if (sprite.open_failure() == OpenFailure::kCannotOpen) {
    const int error = sprite.open_error();
    std::fprintf(stderr, "QRV2PCX: cannot open %s: %s%s\n", file_name, host::FileErrorText(error),
                 error == host::kNotRegularFile ? " (a sprite file must be seekable)" : "");
  } else {
    std::fprintf(stderr, "QRV2PCX: cannot load %s: %s\n", file_name,
                 OpenFailureReason(sprite.open_failure()));
  }
}

// Writes the loaded frame as `name`; false after a line on standard error saying why not.
bool WriteFrame(const SpriteFile& sprite, std::int32_t index, const char* name) {
  if (sprite.width == 0 || sprite.height == 0) {
    std::fprintf(stderr,
                 "QRV2PCX: frame %d is empty (%d x %d), %s not written: a PCX file cannot hold "
                 "an image of no pixels\n",
                 index, sprite.width, sprite.height, name);
    return false;
  }
  if (sprite.width > kPcxMaxDimension || sprite.height > kPcxMaxDimension) {
    std::fprintf(stderr,
                 "QRV2PCX: frame %d is %d x %d, %s not written: a PCX file holds at most %d x %d "
                 "pixels\n",
                 index, sprite.width, sprite.height, name, kPcxMaxDimension, kPcxMaxDimension);
    return false;
  }
  if (!ExportPcx(sprite.pixels, sprite.palette, sprite.width, sprite.height, 256, name)) {
    std::fprintf(stderr, "QRV2PCX: cannot write %s: %s\n", name, host::FileErrorText(errno));
    return false;
  }
  return true;
}

// A frame as the reader made it.
struct Frame {
  std::int32_t index = 0;
  FrameLoad load = FrameLoad::kNoFile;
  bool copied = false;  // the frame is in `pixels` and `palette`; otherwise in the sprite file
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t palette[kPaletteBytes] = {};
};

// Reads the frames in order on a second thread, some frames ahead of the main thread, which has
// them saved and says everything the program says: so reading costs no time beside the saving,
// and what the program does and prints is what it would do frame after frame on one thread (the
// reads do not depend on the writes: no save may replace the sprite file).
//
// Only a frame the converter writes, of at most kAheadPixels, is read ahead: its pixels and
// palette are copied out of the sprite file. At any other (refused by the reader, empty, too
// large for PCX, or large) the reader stops with the frame loaded in the sprite file, and the
// main thread deals with it there as it would alone; so memory holds one frame of the sprite
// file and a few small ones, and a large frame's file streams out as it is encoded.
class FramesAhead {
 public:
  static constexpr std::int64_t kAheadPixels = std::int64_t{1} << 18;
  static constexpr std::size_t kAheadFrames = 8;

  FramesAhead(SpriteFile& sprite, std::int32_t count)
      : sprite_(sprite), count_(count), reader_(1, [this](Frame& frame) { Read(frame); }) {
    Refill();
  }

  // The next frame, once read. A frame that is not copied leaves the sprite file to the caller
  // until Release.
  std::unique_ptr<Frame> Take() {
    std::unique_ptr<Frame> frame = reader_.PopOldest();
    // More frames are asked for when half the frames ahead are taken, not at every frame.
    if (reader_.in_flight() <= kAheadFrames / 2) Refill();
    return frame;
  }
  // Gives the sprite file back to the reader after a frame that was not copied.
  void Release() { sprite_free_.release(); }
  // A frame dealt with: its buffer serves a later one.
  void GiveBack(std::unique_ptr<Frame> frame) { spare_.push_back(std::move(frame)); }

 private:
  void Refill() {
    while (next_ < count_ && reader_.in_flight() < kAheadFrames) {
      std::unique_ptr<Frame> frame;
      if (spare_.empty()) {
        frame = std::make_unique<Frame>();
      } else {
        frame = std::move(spare_.back());
        spare_.pop_back();
      }
      frame->index = next_++;
      reader_.Push(std::move(frame));
    }
  }

  // On the reading thread, frame after frame.
  void Read(Frame& frame) {
    sprite_free_.acquire();  // the main thread is done with the frame it had there
    frame.load = sprite_.LoadFrame(frame.index);
    const SpriteFile& s = sprite_;
    frame.copied = frame.load == FrameLoad::kLoaded && s.width > 0 && s.height > 0 &&
                   s.width <= kPcxMaxDimension && s.height <= kPcxMaxDimension &&
                   std::int64_t{s.width} * s.height <= kAheadPixels;
    if (!frame.copied) return;  // held for the main thread until Release
    frame.width = s.width;
    frame.height = s.height;
    frame.pixels.assign(s.pixels, s.pixels + std::int64_t{s.width} * s.height);
    std::memcpy(frame.palette, s.palette, kPaletteBytes);
    sprite_free_.release();
  }

  SpriteFile& sprite_;
  const std::int32_t count_;
  std::int32_t next_ = 0;                      // the next frame to ask for
  std::vector<std::unique_ptr<Frame>> spare_;  // the main thread's
  std::binary_semaphore sprite_free_{1};       // the sprite file is the reader's to load into
  qrv::OrderedWork<Frame> reader_;             // last: it starts once everything it uses is made
};

// Encodes and saves small frames, read ahead, on threads of their own, while the main thread goes
// on and says, in frame order, what became of each: so the files' encoding and writing overlap
// one another and the reading, and the program prints what it would print saving one file after
// another. A save is started (its name resolved, its file opened) on the main thread in frame
// order; only the encoding, the writing and the putting in place run beside it, and only for a
// name that stands for itself: one that is a symbolic link may reach the file another frame's
// name reaches, so it is saved only once every save before it has ended, as one thread would.
class SavesBeside {
 public:
  static constexpr int kThreads = 2;
  static constexpr std::size_t kPending = 8;  // saves started and not yet reported

  // Frames go back to `reader` once saved.
  explicit SavesBeside(FramesAhead& reader)
      : reader_(reader), saves_(kThreads, [](Job& job) {
          if (!job.done) job.saved = EncodeAndSave(job);
        }) {}

  // Saves the copied frame as `name`, whose progress line is `progress`; what becomes of it is
  // said by ReportAll or a later Save, in order.
  void Save(const char* progress, const char* name, std::unique_ptr<Frame> frame, int* failures) {
    if (saves_.in_flight() >= kPending) ReportFirst(failures);
    auto job = std::make_unique<Job>();
    job->progress = progress;
    job->name = name;
    job->frame = std::move(frame);
    if (!job->file.Begin(name, host::SaveFile::Sync::kNone)) {
      job->error = job->file.error();
      job->done = true;
    } else if (job->file.target() != job->name) {
      ReportAll(failures);
      job->saved = EncodeAndSave(*job);
      job->done = true;
      saves_.Push(std::move(job));
      ReportAll(failures);
      return;
    }
    saves_.Push(std::move(job));
  }

  // Says what became of every save started, in order; `failures` counts those that failed.
  void ReportAll(int* failures) {
    while (saves_.in_flight() > 0) ReportFirst(failures);
  }

 private:
  struct Job {
    std::string progress;
    std::string name;
    std::unique_ptr<Frame> frame;
    std::vector<std::uint8_t> bytes;  // the whole file
    host::SaveFile file;
    int error = 0;  // why the save failed
    bool saved = false;
    bool done = false;  // dealt with on the main thread already
  };

  // Encodes the frame and saves it; false with job.error.
  static bool EncodeAndSave(Job& job) {
    const Frame& frame = *job.frame;
    if (EncodePcx256(frame.pixels.data(), frame.palette, frame.width, frame.height, &job.bytes) ==
        0) {
      job.error = errno;  // as ExportPcx would fail on the frame
      return false;
    }
    if (job.file.Write(job.bytes.data(), job.bytes.size()) && job.file.Finish()) return true;
    job.error = job.file.error();
    return false;
  }

  void ReportFirst(int* failures) {
    std::unique_ptr<Job> job = saves_.PopOldest();
    std::fputs(job->progress.c_str(), stdout);
    std::fflush(stdout);
    if (!job->saved) {
      std::fprintf(stderr, "QRV2PCX: cannot write %s: %s\n", job->name.c_str(),
                   host::FileErrorText(job->error));
      ++*failures;
    }
    reader_.GiveBack(std::move(job->frame));
  }

  FramesAhead& reader_;
  qrv::OrderedWork<Job> saves_;  // last: its threads start once everything they use is made
};

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit then fails a write like a full disk, instead of ending the program.
  host::IgnoreFileSizeSignal();
  char name[kNameBufferSize];
  auto sprite = std::make_unique<SpriteFile>();
  if (argc < 2 || !sprite->Open(argv[1])) {
    std::printf(" Usage : QRV2PCX <qrvfile> \n");
    std::fflush(stdout);
    if (argc < 2) {
      std::fprintf(stderr, "QRV2PCX: no sprite file given\n");
    } else {
      ReportOpenFailure(argv[1], *sprite);
    }
    return kExitUsage;
  }
  // No frame may replace the sprite file itself, whatever name reaches it (QRV2PCX WALK0002.pcx
  // on a sprite file of that name, or a link to it).
  host::ProtectFromSaves(host::IdentityOf(sprite->file));

  // The prefix is the argument's first four characters as they stand, directories and dots
  // included.
  char prefix[kPrefixLength + 1] = {};
  std::strncpy(prefix, argv[1], kPrefixLength);

  const std::int32_t frame_count = sprite->FrameCount();
  int failures = 0;
  {
    FramesAhead reader(*sprite, frame_count);
    SavesBeside saves(reader);  // after the reader: ended first, every save reported
    char progress[64];
    for (std::int32_t i = 0; i < frame_count; ++i) {
      std::unique_ptr<Frame> frame = reader.Take();
      std::snprintf(progress, sizeof progress, " Converting : %3d/%3d  \r", i + 1, frame_count);
      std::snprintf(name, sizeof name, "%s%04d.pcx", prefix, i);
      if (frame->copied) {
        saves.Save(progress, name, std::move(frame), &failures);
        continue;
      }
      saves.ReportAll(&failures);
      std::fputs(progress, stdout);
      std::fflush(stdout);
      bool written = false;
      if (frame->load != FrameLoad::kLoaded) {
        // A frame the reader refused leaves the previous frame loaded: its picture must not be
        // written under this frame's name.
        std::fprintf(stderr, "QRV2PCX: frame %d cannot be read (%s), %s not written\n", i,
                     FrameLoadReason(frame->load), name);
      } else {
        written = WriteFrame(*sprite, i, name);
      }
      reader.Release();
      reader.GiveBack(std::move(frame));
      if (!written) ++failures;
    }
    saves.ReportAll(&failures);
  }
  return failures == 0 ? kExitConverted : kExitFrameFailed;
}
