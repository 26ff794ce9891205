// QRV2PCX: writes every frame of a sprite file as a 256-colour PCX file named after the first
// four characters of the argument and the frame number (WALK.QRV gives WALK0000.pcx, ...).
//
// Standard output carries only the usage line and the progress lines. Standard error gets one
// line with the reason beside the usage line, and one for every frame that cannot be read or
// written (the system's reason for a failed save), after which the conversion goes on with the
// next frame. Exit status: 0 when every frame was written, 1 after the usage line, 2 when some
// frame was not written.
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/sprite_file.h"
#include "pcx/pcx_image.h"
#include "host/files.h"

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
    std::fprintf(stderr, "QRV2PCX: cannot open %s: %s%s\n", file_name,
                 host::FileErrorText(error),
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

  // What the reader has made of a frame.
  struct Frame {
    FrameLoad load = FrameLoad::kNoFile;
    bool copied = false;  // the frame is in `pixels` and `palette`; otherwise in the sprite file
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
    std::uint8_t palette[kPaletteBytes] = {};
  };

  FramesAhead(SpriteFile& sprite, std::int32_t count)
      : sprite_(sprite), count_(count), thread_([this] { Run(); }) {}
  ~FramesAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    reader_wakes_.notify_one();
    thread_.join();
  }
  FramesAhead(const FramesAhead&) = delete;
  FramesAhead& operator=(const FramesAhead&) = delete;

  // Waits for the next frame and takes it into `frame` (its old buffer goes back to the
  // reader). A frame that is not copied leaves the sprite file to the caller until Release.
  void Take(Frame* frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    taker_waits_ = true;
    taker_wakes_.wait(lock, [this] { return made_ > taken_; });
    taker_waits_ = false;
    Frame& slot = ring_[taken_ % kAheadFrames];
    frame->load = slot.load;
    frame->copied = slot.copied;
    frame->width = slot.width;
    frame->height = slot.height;
    frame->pixels.swap(slot.pixels);
    std::memcpy(frame->palette, slot.palette, kPaletteBytes);
    ++taken_;
    // The reader is woken when half the ring is free, not at every frame.
    if (reader_waits_ && frame->copied && made_ - taken_ <= kAheadFrames / 2) {
      reader_wakes_.notify_one();
    }
  }
  // Gives the sprite file back to the reader after a frame that was not copied.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sprite_held_ = false;
    }
    reader_wakes_.notify_one();
  }

 private:
  void Run() {
    for (std::int32_t i = 0; i < count_; ++i) {
      std::size_t slot_index;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        reader_waits_ = true;
        reader_wakes_.wait(
            lock, [this] { return stop_ || (!sprite_held_ && made_ - taken_ < kAheadFrames); });
        reader_waits_ = false;
        if (stop_) return;
        slot_index = made_ % kAheadFrames;
      }
      Frame& slot = ring_[slot_index];  // the taker keeps away from it until it is made
      slot.load = sprite_.LoadFrame(i);
      const SpriteFile& s = sprite_;
      slot.copied = slot.load == FrameLoad::kLoaded && s.width > 0 && s.height > 0 &&
                    s.width <= kPcxMaxDimension && s.height <= kPcxMaxDimension &&
                    std::int64_t{s.width} * s.height <= kAheadPixels;
      if (slot.copied) {
        slot.width = s.width;
        slot.height = s.height;
        slot.pixels.assign(s.pixels, s.pixels + std::int64_t{s.width} * s.height);
        std::memcpy(slot.palette, s.palette, kPaletteBytes);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++made_;
        if (!slot.copied) sprite_held_ = true;  // until the taker has dealt with it
        if (taker_waits_) taker_wakes_.notify_one();
      }
    }
  }

  SpriteFile& sprite_;
  const std::int32_t count_;
  std::mutex mutex_;
  std::condition_variable reader_wakes_;
  std::condition_variable taker_wakes_;
  Frame ring_[kAheadFrames];
  std::size_t made_ = 0;      // frames the reader has put in the ring
  std::size_t taken_ = 0;     // frames the taker has taken out
  bool sprite_held_ = false;  // the taker deals with a frame in the sprite file
  bool reader_waits_ = false;
  bool taker_waits_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once everything it uses is made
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
  static constexpr std::size_t kThreads = 2;
  static constexpr std::size_t kPending = 8;  // saves started and not yet reported

  SavesBeside() {
    for (std::thread& thread : threads_) thread = std::thread([this] { Run(); });
  }
  ~SavesBeside() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  SavesBeside(const SavesBeside&) = delete;
  SavesBeside& operator=(const SavesBeside&) = delete;

  // Saves the copied frame (its pixels taken, and an empty buffer given back) as `name`, whose
  // progress line is `progress`; what becomes of it is said by ReportAll or a later Save, in
  // order.
  void Save(const char* progress, const char* name, FramesAhead::Frame* frame, int* failures) {
    if (pending_.size() >= kPending) ReportFirst(failures);
    auto job = std::make_unique<Job>();
    job->progress = progress;
    job->name = name;
    if (job->file.Begin(name, host::SaveFile::Sync::kNone)) {
      job->pixels.swap(frame->pixels);
      std::memcpy(job->palette, frame->palette, kPaletteBytes);
      job->width = frame->width;
      job->height = frame->height;
      if (spare_.size() > 0) {
        frame->pixels.swap(spare_.back());
        spare_.pop_back();
      }
      if (job->file.target() != job->name) {
        ReportAll(failures);
        Finish(*job);
        pending_.push_back(std::move(job));
        ReportAll(failures);
        return;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(job.get());
      work_.notify_one();
    } else {
      job->error = job->file.error();
      job->done = true;
    }
    pending_.push_back(std::move(job));
  }

  // Says what became of every save started, in order; `failures` counts those that failed.
  void ReportAll(int* failures) {
    while (!pending_.empty()) ReportFirst(failures);
  }

 private:
  struct Job {
    std::string progress;
    std::string name;
    std::vector<std::uint8_t> pixels;
    std::uint8_t palette[kPaletteBytes] = {};
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bytes;  // the whole file
    host::SaveFile file;
    int error = 0;  // why the save failed
    bool saved = false;
    bool done = false;  // guarded by the mutex once queued
  };

  // Encodes the frame and saves it; false with job.error.
  static bool EncodeAndSave(Job& job) {
    if (EncodePcx256(job.pixels.data(), job.palette, job.width, job.height, &job.bytes) == 0) {
      job.error = errno;  // as ExportPcx would fail on the frame
      return false;
    }
    if (job.file.Write(job.bytes.data(), job.bytes.size()) && job.file.Finish()) return true;
    job.error = job.file.error();
    return false;
  }
  static void Finish(Job& job) {
    job.saved = EncodeAndSave(job);
    job.done = true;
  }

  void ReportFirst(int* failures) {
    Job& job = *pending_.front();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      finished_.wait(lock, [&job] { return job.done; });
    }
    std::fputs(job.progress.c_str(), stdout);
    std::fflush(stdout);
    if (!job.saved) {
      std::fprintf(stderr, "QRV2PCX: cannot write %s: %s\n", job.name.c_str(),
                   host::FileErrorText(job.error));
      ++*failures;
    }
    job.pixels.clear();
    if (spare_.size() < kPending) spare_.push_back(std::move(job.pixels));
    pending_.pop_front();
  }

  void Run() {
    for (;;) {
      Job* job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = queue_.front();
        queue_.pop_front();
      }
      const bool saved = EncodeAndSave(*job);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        job->saved = saved;
        job->done = true;
      }
      finished_.notify_all();
    }
  }

  std::deque<std::unique_ptr<Job>> pending_;      // the main thread's, in frame order
  std::vector<std::vector<std::uint8_t>> spare_;  // buffers given back to the reader
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
  std::deque<Job*> queue_;  // saves waiting for a thread
  bool stop_ = false;
  std::thread threads_[kThreads];  // last: they start once everything they use is made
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
    SavesBeside saves;  // after the reader: ended first, every save reported
    FramesAhead::Frame frame;
    char progress[64];
    for (std::int32_t i = 0; i < frame_count; ++i) {
      reader.Take(&frame);
      std::snprintf(progress, sizeof progress, " Converting : %3d/%3d  \r", i + 1, frame_count);
      std::snprintf(name, sizeof name, "%s%04d.pcx", prefix, i);
      if (frame.copied) {
        saves.Save(progress, name, &frame, &failures);
        continue;
      }
      saves.ReportAll(&failures);
      std::fputs(progress, stdout);
      std::fflush(stdout);
      bool written = false;
      if (frame.load != FrameLoad::kLoaded) {
        // A frame the reader refused leaves the previous frame loaded: its picture must not be
        // written under this frame's name.
        std::fprintf(stderr, "QRV2PCX: frame %d cannot be read (%s), %s not written\n", i,
                     FrameLoadReason(frame.load), name);
      } else {
        written = WriteFrame(*sprite, i, name);
      }
      reader.Release();
      if (!written) ++failures;
    }
    saves.ReportAll(&failures);
  }
  return failures == 0 ? kExitConverted : kExitFrameFailed;
}
