// The compiled part of the `qrv` module: frames with their pixels behind the buffer protocol, a
// reader on SpriteFile, the writer with its safe save, and the quantiser of formats/. The
// Pythonic layer (qrv/__init__.py) builds on these names; they are not its public interface.
//
// Reading and writing release the interpreter lock; a reader serialises its own calls with a
// mutex, so threads may share one as well as read files of their own.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/picture.h"
#include "formats/quantise.h"
#include "formats/sprite_report.h"
#include "host/files.h"
#include "image/byte_order.h"
#include "image/byte_sink.h"
#include "image/byte_source.h"
#include "image/sprite_file.h"

using namespace qrv;

namespace py = pybind11;

namespace {

// Frames larger than this are refused before any memory is taken for them: the limit of
// `qrvtool pack`, Pillow's own point for refusing a picture as a decompression bomb.
constexpr std::int64_t kMaxPixels = qrv::formats::kDefaultMaxPixels;

using Palette = std::array<std::uint8_t, kPaletteBytes>;

// The exception qrv.Error: a file that is not a sprite file, a frame the reader refuses.
class QrvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raises OSError (its subclass for the errno value, e.g. FileNotFoundError) for `path`.
[[noreturn]] void RaiseOsError(int error, const py::object& path) {
  // Callers pass either a positive errno value or one of host's own codes, which are negative. The
  // interpreter lock must be held here, since each branch creates Python objects.
  if (error == 0) error = EIO;  // a failure that left no reason
  if (error > 0) {
    // PyErr_SetFromErrnoWithFilenameObject takes the code from errno and not from an argument, so
    // the saved value is put back just before the call.
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  } else {
    // A negative code means nothing to strerror, so the exception is built by hand as
    // OSError(None, text, path): its errno is None and its strerror is the text from host.
    py::object text = py::str(host::FileErrorText(error));
    py::object exception = py::reinterpret_steal<py::object>(PyObject_CallFunctionObjArgs(
        PyExc_OSError, py::none().ptr(), text.ptr(), path.ptr(), nullptr));
    // A null result means that building the exception failed and has already set a Python error of
    // its own. That error is then the one the throw below carries.
    if (exception) PyErr_SetObject(PyExc_OSError, exception.ptr());
  }
  throw py::error_already_set();
}

// The bytes of any contiguous buffer (bytes, bytearray, memoryview, a numpy array).
struct BorrowedBytes {
  // Holds the exporter's buffer until this struct is destroyed, so a bytearray cannot be resized
  // while it is borrowed. Releasing it touches Python objects, so the struct must be destroyed
  // with the interpreter lock held.
  py::buffer_info info;
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(info.ptr); }
  // In bytes, not elements: a numpy array of 384 uint16 values has size 384 and itemsize 2, and
  // counts as 768.
  std::int64_t size() const { return info.size * info.itemsize; }
};

// An integer argument in [low, high]: TypeError for what is no integer, ValueError for one out
// of range, each naming the argument and what it takes.
std::int64_t IntegerArgument(const py::handle& object, const char* what, std::int64_t low,
                             std::int64_t high) {
  py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(object.ptr()));
  if (!number) {
    PyErr_Clear();
    throw py::type_error(std::string(what) + " must be an integer, not " +
                         std::string(py::str(py::type::handle_of(object).attr("__name__"))));
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow != 0 || value < low || value > high) {
    throw py::value_error(std::string(what) + " must be from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not " + std::string(py::str(number)));
  }
  return value;
}

// An origin (x, y): two integers, each a 32-bit signed one.
std::pair<std::int32_t, std::int32_t> OriginArgument(const py::handle& object) {
  constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
  if (py::isinstance<py::str>(object) || py::isinstance<py::bytes>(object) ||
      !PySequence_Check(object.ptr()) || PySequence_Size(object.ptr()) != 2) {
    PyErr_Clear();
    throw py::type_error("origin must be a pair of integers (x, y)");
  }
  const py::sequence pair = py::reinterpret_borrow<py::sequence>(object);
  return {static_cast<std::int32_t>(IntegerArgument(pair[0], "origin x", kMin32, kMax32)),
          static_cast<std::int32_t>(IntegerArgument(pair[1], "origin y", kMin32, kMax32))};
}

// Gives a view of the object's memory without a copy. `what` names the argument in the error
// messages. Element type and shape are free; callers compare only the total number of bytes.
BorrowedBytes Borrow(const py::handle& object, const char* what) {
  if (!PyObject_CheckBuffer(object.ptr())) {
    throw py::type_error(std::string(what) + " must be a bytes-like object");
  }
  py::buffer buffer = py::reinterpret_borrow<py::buffer>(object);
  py::buffer_info info = buffer.request();
  // Walks from the last dimension to the first, with `expected` as the stride that row-major data
  // without gaps has there. For 2 x 3 bytes it goes 1, 3, 6, so strides (3, 1) pass, while a
  // column-major array with strides (1, 2) fails at the last dimension. A dimension of length 1 is
  // never stepped along, so its stride does not matter.
  std::int64_t expected = info.itemsize;
  for (py::ssize_t i = info.ndim; i-- > 0;) {
    if (info.shape[i] > 1 && info.strides[i] != expected) {
      throw py::value_error(std::string(what) + " must be a contiguous buffer");
    }
    expected *= info.shape[i];
  }
  return {std::move(info)};
}

// Only the length is checked. The components are copied as they are, including values above 63,
// and the result does not depend on the caller's buffer.
Palette PaletteFrom(const py::handle& object, const char* what) {
  const BorrowedBytes bytes = Borrow(object, what);
  if (bytes.size() != kPaletteBytes) {
    throw py::value_error(std::string(what) + " must hold 768 components, not " +
                          std::to_string(bytes.size()));
  }
  Palette palette;
  std::memcpy(palette.data(), bytes.data(), palette.size());
  return palette;
}

// Copies the data into a new Python object, so the interpreter lock must be held and the source
// may change afterwards.
py::bytes BytesOf(const std::uint8_t* data, std::size_t size) {
  return py::bytes(reinterpret_cast<const char*>(data), size);
}

// What the frames of the module hold, for the suite's memory checks: the frame objects alive,
// and the bytes of the pixel buffers and palettes they hold, each shared one counted once.
std::atomic<std::int64_t> frames_alive{0};
std::atomic<std::int64_t> frame_data_bytes{0};

using Pixels = std::vector<std::uint8_t>;

// Held while a reader takes a new reference to pixels it gave out before, and while a frame
// checks that it alone holds such pixels to take them over: no reference appears in between.
std::mutex reader_pixels_mutex;

// A pixel buffer of `count` bytes, copied from `from` (else zero), counted while some frame
// holds it.
std::shared_ptr<Pixels> NewPixels(std::size_t count, const std::uint8_t* from = nullptr) {
  auto* pixels = from ? new Pixels(from, from + count) : new Pixels(count, 0);
  frame_data_bytes += static_cast<std::int64_t>(count);
  return std::shared_ptr<Pixels>(pixels, [](Pixels* gone) {
    frame_data_bytes -= static_cast<std::int64_t>(gone->size());
    delete gone;
  });
}

std::shared_ptr<const Palette> NewPalette(const std::uint8_t* components) {
  auto* palette = new Palette;
  std::memcpy(palette->data(), components, kPaletteBytes);
  frame_data_bytes += kPaletteBytes;
  return std::shared_ptr<const Palette>(palette, [](const Palette* gone) {
    frame_data_bytes -= kPaletteBytes;
    delete gone;
  });
}

// One frame: palette indices, row by row from the top, with its size, origin and palette.
//
// Frames share their pixels and palette: the entries of a file that name one frame, and a
// frame and its copies, hold one buffer of each. A frame that changes its pixels first takes
// a buffer of its own (copy on write), so a change is never seen by another frame; palettes
// are never changed in place, only replaced.
struct Frame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::shared_ptr<Pixels> pixels;          // width x height; never null
  std::shared_ptr<const Palette> palette;  // null: the file's header palette, whatever it is
  bool own_palette = false;                // the file it was read from gave it a palette of its own
  // The reader may hand these pixels to other frames: they are never written in place.
  bool pixels_from_reader = false;
  // A buffer of the pixels was given out (numpy.asarray, memoryview): they are this frame's
  // alone from then on, never resized or shared, so that the views stay valid and their
  // writes reach this frame only.
  bool pixels_given_out = false;
  // Called as keeper(keeper_index, frame) before the frame can change: its setters, and a
  // buffer given out of its pixels. A sprite file sets it on the frames it gives, to keep
  // those that may be edited; None for frames of no file.
  py::object keeper;
  std::int32_t keeper_index = -1;

  Frame() { ++frames_alive; }
  Frame(const Frame& other)
      : width(other.width),
        height(other.height),
        origin_x(other.origin_x),
        origin_y(other.origin_y),
        pixels(other.pixels),
        palette(other.palette),
        own_palette(other.own_palette),
        pixels_from_reader(other.pixels_from_reader) {
    ++frames_alive;
    if (other.pixels_given_out) {
      // The original's views may still write: the copy takes pixels of its own.
      pixels = NewPixels(other.pixels->size(), other.pixels->data());
      pixels_from_reader = false;
    }
  }
  Frame& operator=(const Frame&) = delete;
  ~Frame() { --frames_alive; }

  void Edited(Frame& self) {
    if (keeper && !keeper.is_none()) {
      keeper(keeper_index, py::cast(&self, py::return_value_policy::reference));
    }
  }

  // The pixels, for writing: a buffer no other frame holds, copied from the shared one first
  // when they are shared.
  // Pixels the reader gave that no other frame holds are taken over as they are: the reader
  // is left an empty buffer, which it no longer hands out.
  Pixels& WritablePixels() {
    if (pixels_from_reader) {
      std::lock_guard<std::mutex> lock(reader_pixels_mutex);
      if (pixels.use_count() == 1) {
        std::shared_ptr<Pixels> own = NewPixels(0);
        own->swap(*pixels);
        pixels = std::move(own);
        pixels_from_reader = false;
      }
    }
    if (pixels_from_reader || pixels.use_count() > 1) {
      pixels = NewPixels(pixels->size(), pixels->data());
      pixels_from_reader = false;
    }
    return *pixels;
  }

  std::uint8_t* GiveOutPixels() {
    Pixels& own = WritablePixels();
    pixels_given_out = true;
    // A view of no pixels still needs an address.
    static std::uint8_t none = 0;
    return own.empty() ? &none : own.data();
  }
};

std::unique_ptr<Frame> MakeFrame(const py::object& width_object, const py::object& height_object,
                                 const py::object& pixels, const py::object& origin_object,
                                 const py::object& palette) {
  constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
  const std::int64_t width = IntegerArgument(width_object, "width", 0, kMax32);
  const std::int64_t height = IntegerArgument(height_object, "height", 0, kMax32);
  if (width * height > kMax32) {
    throw py::value_error("a frame of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels is larger than a sprite file can hold");
  }
  const std::pair<std::int32_t, std::int32_t> origin = OriginArgument(origin_object);
  auto frame = std::make_unique<Frame>();
  frame->width = static_cast<std::int32_t>(width);
  frame->height = static_cast<std::int32_t>(height);
  frame->origin_x = origin.first;
  frame->origin_y = origin.second;
  const auto count = static_cast<std::size_t>(width * height);
  if (pixels.is_none()) {
    frame->pixels = NewPixels(count);
  } else {
    const BorrowedBytes bytes = Borrow(pixels, "pixels");
    if (bytes.size() != width * height) {
      throw py::value_error("pixels must hold width x height = " + std::to_string(width * height) +
                            " bytes, not " + std::to_string(bytes.size()));
    }
    frame->pixels = NewPixels(count, count > 0 ? bytes.data() : nullptr);
  }
  if (!palette.is_none()) frame->palette = NewPalette(PaletteFrom(palette, "palette").data());
  return frame;
}

// What the source of a reader is: the file's bytes (copied, so that the caller may change its
// buffer), its path (the file system's bytes; kept open), a file descriptor open on a regular
// file (duplicated: the caller keeps its own) read at offsets from its start, or a binary file
// object read through its read() and seek() from where it stood.
enum class SourceKind { kBytes, kPath, kDescriptor, kStream };

// A Python exception raised by a file object's read() or seek() while the reader ran without
// the interpreter lock; raised again once the lock is held (see the translator in the module).
struct StreamError {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
};

// A binary file object as a C stream (glibc's fopencookie), so that the reader reads it as it
// reads a file: offsets from where the object stood, up to the size found when it was opened.
// Each read takes the interpreter lock for the object's seek() and read(); the first exception
// they raise is kept and ends the reading.
class StreamCookie {
 public:
  StreamCookie(py::object stream, std::int64_t start, std::int64_t size)
      : stream_(std::move(stream)), start_(start), size_(size) {}

  std::FILE* Open() {
    cookie_io_functions_t functions{};
    functions.read = [](void* cookie, char* buffer, std::size_t count) -> ssize_t {
      return static_cast<StreamCookie*>(cookie)->Read(buffer, count);
    };
    functions.seek = [](void* cookie, off64_t* offset, int whence) -> int {
      return static_cast<StreamCookie*>(cookie)->Seek(offset, whence);
    };
    return fopencookie(this, "rb", functions);
  }

  // The kept exception, handed over once (its references are the caller's then).
  bool failed() const { return error_.type != nullptr; }
  StreamError TakeError() { return std::exchange(error_, StreamError{}); }
  // Releases the file object; with the interpreter lock held.
  void Release() { stream_ = py::object(); }

 private:
  ssize_t Read(char* buffer, std::size_t count) {
    if (failed() || position_ >= size_) return 0;
    count = static_cast<std::size_t>(std::min<std::int64_t>(count, size_ - position_));
    py::gil_scoped_acquire acquire;
    std::size_t done = 0;
    try {
      stream_.attr("seek")(start_ + position_);
      while (done < count) {
        py::object data = stream_.attr("read")(count - done);
        if (data.is_none()) throw py::value_error("the file object gave no bytes (None)");
        const std::string bytes = py::bytes(data);
        if (bytes.empty()) break;
        const std::size_t taken = std::min(bytes.size(), count - done);
        std::memcpy(buffer + done, bytes.data(), taken);
        done += taken;
      }
    } catch (py::error_already_set& error) {
      error.restore();
      PyErr_Fetch(&error_.type, &error_.value, &error_.traceback);
      return -1;
    }
    position_ += static_cast<std::int64_t>(done);
    return static_cast<ssize_t>(done);
  }

  int Seek(off64_t* offset, int whence) {
    std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position_ : size_;
    if (*offset < -base) return -1;
    position_ = base + *offset;
    *offset = position_;
    return 0;
  }

  py::object stream_;
  std::int64_t start_, size_, position_ = 0;
  StreamError error_;
};

// A sprite file opened for reading from one of the sources of SourceKind.
class Reader {
 public:
  Reader(const py::object& source, SourceKind kind, const py::object& max_pixels_object,
         const py::object& name, std::int64_t stream_size)
      : max_pixels_(IntegerArgument(max_pixels_object, "max_pixels", 0,
                                    std::numeric_limits<std::int64_t>::max())) {
    sprite_.SetMaxFramePixels(max_pixels_);
    if (kind == SourceKind::kDescriptor) {
      const int fd = dup(static_cast<int>(
          IntegerArgument(source, "fileno()", 0, std::numeric_limits<int>::max())));
      if (fd < 0 || !(stream_ = fdopen(fd, "rb"))) {
        const int error = errno;
        if (fd >= 0) close(fd);
        RaiseOsError(error, name);
      }
      source_ = qrv::ByteSource::File(stream_);
    } else if (kind == SourceKind::kPath) {
      const std::string path = py::bytes(source);
      int error = 0;
      {
        py::gil_scoped_release release;
        stream_ = host::OpenInputFile(path.c_str(), &error);
      }
      if (!stream_) RaiseOsError(error, name);
      source_ = qrv::ByteSource::File(stream_);
    } else if (kind == SourceKind::kStream) {
      const std::int64_t start = source.attr("tell")().cast<std::int64_t>();
      cookie_ = std::make_unique<StreamCookie>(source, start, stream_size);
      if (!(stream_ = cookie_->Open())) RaiseOsError(errno, name);
      source_ = qrv::ByteSource::File(stream_);
    } else {
      const BorrowedBytes bytes = Borrow(source, "data");
      bytes_.assign(bytes.data(), bytes.data() + bytes.size());
      source_ = qrv::ByteSource::Memory(bytes_.data(), bytes_.size());
    }
    size_ = source_.size();
    int opened = 0;
    {
      py::gil_scoped_release release;
      opened = sprite_.Open(source_);
    }
    if (cookie_ && cookie_->failed()) {
      const StreamError error = cookie_->TakeError();
      Close();
      PyErr_Restore(error.type, error.value, error.traceback);
      throw py::error_already_set();
    }
    if (!opened) {
      const OpenFailure failure = sprite_.open_failure();
      Close();
      if (failure == OpenFailure::kCannotOpen) RaiseOsError(host::kNotRegularFile, name);
      throw QrvError(OpenFailureReason(failure));
    }
  }
  ~Reader() {
    Close();
    if (cookie_) cookie_->Release();
  }

  // Closes the source. Without the interpreter lock: a load of a file object, which takes it,
  // may hold the reader's mutex.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    loaded_.clear();
    header_palette_.reset();
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    source_ = qrv::ByteSource();
  }
  bool closed() const { return closed_.load(); }

  std::int32_t FrameCount() const { return sprite_.FrameTableEntries(); }
  std::int64_t Size() const { return size_; }
  py::bytes Header() const { return BytesOf(sprite_.header, SpriteHeaderLayout::kSize); }
  py::bytes HeaderPalette() const {
    return BytesOf(sprite_.header + SpriteHeaderLayout::kPalette, kPaletteBytes);
  }
  std::int32_t Version() const {
    return qrv::LoadS32(sprite_.header + SpriteHeaderLayout::kVersion);
  }
  py::bytes Description() const {
    return BytesOf(sprite_.header + SpriteHeaderLayout::kDescription,
                   qrv::formats::kDescriptionBytes);
  }
  py::list ExtraRecords() const {
    py::list records;
    const std::int32_t count = qrv::LoadS32(sprite_.header + SpriteHeaderLayout::kExtraRecordCount);
    for (std::int32_t i = 0; sprite_.extra_records && i < count; ++i) {
      records.append(
          BytesOf(sprite_.extra_records + std::int64_t{i} * kExtraRecordBytes, kExtraRecordBytes));
    }
    return records;
  }

  // Frame `index` (0..FrameCount() - 1), or qrv.Error with the reader's reason. A frame of more
  // than max_pixels pixels is refused from its FrameHeader, before anything is allocated.
  // Entries of one offset are one frame: while a frame of it is alive, another entry of it gets
  // that frame's pixels and palette, neither read nor copied again. Runs without the
  // interpreter lock.
  std::unique_ptr<Frame> Load(std::int32_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    CheckOpen();
    if (index < 0 || index >= FrameCount()) throw py::index_error("frame index out of range");
    const std::int64_t offset = sprite_.frame_offsets[index];
    if (const auto known = loaded_.find(offset); known != loaded_.end()) {
      std::shared_ptr<Pixels> pixels;
      {
        std::lock_guard<std::mutex> taking(reader_pixels_mutex);
        pixels = known->second.pixels.lock();
      }
      std::shared_ptr<const Palette> palette = known->second.palette.lock();
      // Pixels a frame has taken over are left empty.
      if (pixels && palette &&
          pixels->size() == static_cast<std::size_t>(known->second.width) *
                                static_cast<std::size_t>(known->second.height)) {
        auto frame = std::make_unique<Frame>();
        frame->width = known->second.width;
        frame->height = known->second.height;
        frame->origin_x = known->second.origin_x;
        frame->origin_y = known->second.origin_y;
        frame->pixels = std::move(pixels);
        frame->palette = std::move(palette);
        frame->own_palette = known->second.own_palette;
        frame->pixels_from_reader = true;
        return frame;
      }
    }
    const FrameLoad result = sprite_.LoadFrame(index);
    RaiseStreamError();
    if (result == FrameLoad::kTooManyPixels) {
      const FrameHeaderRead header = sprite_.ReadFrameHeader(index);
      throw QrvError("frame " + std::to_string(index) + ": " + std::to_string(header.width) +
                     " x " + std::to_string(header.height) + " pixels is more than max_pixels (" +
                     std::to_string(max_pixels_) + ")");
    }
    if (result != FrameLoad::kLoaded) {
      throw QrvError("frame " + std::to_string(index) + ": " + FrameLoadReason(result));
    }
    auto frame = std::make_unique<Frame>();
    frame->width = sprite_.width;
    frame->height = sprite_.height;
    frame->origin_x = sprite_.origin_x;
    frame->origin_y = sprite_.origin_y;
    const std::int64_t count = std::int64_t{sprite_.width} * sprite_.height;
    frame->pixels = NewPixels(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)),
                              count > 0 ? sprite_.pixels : nullptr);
    frame->pixels_from_reader = true;
    // Frames that take the header palette share one copy of it.
    const std::uint8_t* header_palette = sprite_.header + SpriteHeaderLayout::kPalette;
    if (std::memcmp(sprite_.palette, header_palette, kPaletteBytes) == 0) {
      if (!header_palette_) header_palette_ = NewPalette(header_palette);
      frame->palette = header_palette_;
    } else {
      frame->palette = NewPalette(sprite_.palette);
    }
    frame->own_palette =
        qrv::LoadS32(sprite_.frame_header + FrameHeaderLayout::kPaletteOffset) != 0;
    Remember(offset, *frame);
    return frame;
  }

  // Every frame's (width, height, origin x, origin y) from its FrameHeader alone, or None for
  // a frame the reader refuses: where the frames stand, without reading their pixels. Runs
  // without the interpreter lock but for the list it gives.
  py::list FrameBoxes() {
    struct Box {
      bool loads;
      std::int32_t width, height, origin_x, origin_y;
    };
    std::vector<Box> found;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      CheckOpen();
      found.reserve(static_cast<std::size_t>(FrameCount()));
      for (std::int32_t i = 0; i < FrameCount(); ++i) {
        const FrameHeaderRead header = sprite_.ReadFrameHeader(i);
        found.push_back({header.verdict == FrameLoad::kLoaded, header.width, header.height,
                         header.origin_x, header.origin_y});
      }
      RaiseStreamError();
    }
    py::list boxes;
    for (const Box& box : found) {
      if (box.loads) {
        boxes.append(py::make_tuple(box.width, box.height, box.origin_x, box.origin_y));
      } else {
        boxes.append(py::none());
      }
    }
    return boxes;
  }

  // Where frame `index`'s header stands: entries of one offset are one frame, which a save of
  // the file loads once.
  std::int64_t Offset(std::int32_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    CheckOpen();
    if (index < 0 || index >= FrameCount()) throw py::index_error("frame index out of range");
    return sprite_.frame_offsets[index];
  }

  // What `qrvtool info` names as wrong with the file, one phrase a problem.
  std::vector<std::string> Problems() {
    std::lock_guard<std::mutex> lock(mutex_);
    CheckOpen();
    std::vector<std::string> problems;
    const qrv::formats::SpriteReport report = qrv::formats::DescribeSprite(sprite_, source_);
    if (report.header_palette_above_63 > 0) {
      problems.push_back("header palette: " + std::to_string(report.header_palette_above_63) +
                         " components above 63 (shown as 63)");
    }
    for (std::int32_t i = 0; i < report.frames; ++i) {
      const qrv::formats::FrameReport frame = qrv::formats::DescribeFrame(sprite_, source_, i);
      const std::string name = "frame " + std::to_string(i) + ": ";
      if (!frame.refused.empty())
        problems.push_back(name + "refused by the reader: " + frame.refused);
      for (const std::string& problem : frame.problems) problems.push_back(name + problem);
    }
    qrv::formats::SharedGroups(
        sprite_, report,
        [&problems](std::int64_t offset, const std::int32_t* indices, std::size_t count) {
          std::string text = "frames ";
          for (std::size_t i = 0; i < count; ++i) {
            text += (i ? ", " : "") + std::to_string(indices[i]);
          }
          problems.push_back(text + " share offset " + std::to_string(offset));
        });
    RaiseStreamError();
    return problems;
  }

 private:
  void CheckOpen() const {
    if (closed_) throw py::value_error("the sprite file is closed");
  }
  // Files a frame just read under its offset. Entries whose frames are all gone are dropped
  // whenever the map has doubled, so it holds no more than twice the offsets of live frames.
  void Remember(std::int64_t offset, const Frame& frame) {
    if (loaded_.size() >= prune_at_) {
      for (auto entry = loaded_.begin(); entry != loaded_.end();) {
        entry = entry->second.pixels.expired() ? loaded_.erase(entry) : std::next(entry);
      }
      prune_at_ = std::max<std::size_t>(1024, 2 * loaded_.size());
    }
    loaded_[offset] = {frame.pixels,   frame.palette,  frame.width,      frame.height,
                       frame.origin_x, frame.origin_y, frame.own_palette};
  }
  // Ends a read that a file object's exception cut short with that exception.
  void RaiseStreamError() {
    if (cookie_ && cookie_->failed()) throw cookie_->TakeError();
  }

  std::mutex mutex_;
  std::int64_t max_pixels_;
  std::int64_t size_ = 0;
  std::atomic<bool> closed_{false};
  std::unique_ptr<StreamCookie> cookie_;
  std::FILE* stream_ = nullptr;
  std::vector<std::uint8_t> bytes_;
  qrv::ByteSource source_;
  SpriteFile sprite_;
  // The frames read and still held somewhere, by offset (Load), and the header palette they
  // share.
  struct Loaded {
    std::weak_ptr<Pixels> pixels;
    std::weak_ptr<const Palette> palette;
    std::int32_t width, height, origin_x, origin_y;
    bool own_palette;
  };
  std::unordered_map<std::int64_t, Loaded> loaded_;
  std::size_t prune_at_ = 1024;
  std::shared_ptr<const Palette> header_palette_;
};

// An Image that borrows a frame's pixels for the writer and gives them back before it goes. It
// holds the buffer, so that a frame given other pixels while the writer runs without the
// interpreter lock does not free them under it.
struct BorrowedImage : Image {
  std::shared_ptr<const Pixels> held;
  // This body runs before the destructor of Image, which thus finds no pixels. The memory belongs
  // to the vector in Frame.
  ~BorrowedImage() { pixels = nullptr; }
};

// Writes `frames` as a sprite file: to `path` (the file system's bytes; `name` is the path as
// given, for errors) through the safe save (None is returned), or, when path is None, into bytes
// that are returned. `header` (872 bytes) keeps the fields the writer does not decide, `palette` is
// the header palette (else the first frame's), and `extra_records` 32-byte records.
py::object Write(const py::object& path, const py::list& frames, const py::object& header,
                 const py::object& palette, const py::list& extra_records, const py::object& name) {
  std::optional<std::vector<std::uint8_t>> header_bytes;
  if (!header.is_none()) {
    const BorrowedBytes bytes = Borrow(header, "header");
    if (bytes.size() != SpriteHeaderLayout::kSize) {
      throw py::value_error("header must hold 872 bytes");
    }
    header_bytes.emplace(bytes.data(), bytes.data() + bytes.size());
  }
  std::optional<Palette> header_palette;
  if (!palette.is_none()) header_palette = PaletteFrom(palette, "palette");
  std::vector<std::uint8_t> records;
  for (const py::handle record : extra_records) {
    const BorrowedBytes bytes = Borrow(record, "an extra record");
    if (bytes.size() != kExtraRecordBytes) {
      throw py::value_error("every extra record must hold 32 bytes");
    }
    records.insert(records.end(), bytes.data(), bytes.data() + bytes.size());
  }
  if (frames.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) {
    throw py::value_error("too many frames for a sprite file");
  }
  // The frames are held by the list for the whole call, and each image below holds the pixels
  // it borrows.
  std::vector<Frame*> sources;
  for (const py::handle item : frames) {
    if (!py::isinstance<Frame>(item)) throw py::type_error("frames must be qrv.Frame objects");
    sources.push_back(item.cast<Frame*>());
  }
  if (sources.empty() && !header_palette) header_palette.emplace();
  // A frame without a palette of its own takes the header palette.
  const Palette* fallback = header_palette ? &*header_palette : nullptr;
  for (const Frame* frame : sources) {
    if (!fallback && frame->palette) fallback = frame->palette.get();
  }
  static const Palette kZeroPalette{};
  if (!fallback) fallback = &kZeroPalette;

  // One image for frames that hold the same pixels and palette at the same origin, however
  // many places of the list name them (the entries of a file that share a frame, read or
  // listed, and their copies): the bytes written are the same, the images held one.
  using Key = std::tuple<const Pixels*, const Palette*, std::int32_t, std::int32_t, std::int32_t>;
  std::map<Key, Image*> image_of;
  std::vector<std::unique_ptr<BorrowedImage>> images;
  std::vector<Image*> list;
  list.reserve(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Frame& frame = *sources[i];
    const Key key{frame.pixels.get(), frame.palette.get(), frame.width, frame.origin_x,
                  frame.origin_y};
    if (const auto known = image_of.find(key); known != image_of.end()) {
      list.push_back(known->second);
      continue;
    }
    images.push_back(std::make_unique<BorrowedImage>());
    BorrowedImage& image = *images.back();
    image_of.emplace(key, &image);
    image.SetPalette(frame.palette ? frame.palette->data() : fallback->data());
    image.width = frame.width;
    image.height = frame.height;
    image.origin_x = frame.origin_x;
    image.origin_y = frame.origin_y;
    image.held = frame.pixels;
    image.pixels = frame.pixels->empty() ? nullptr : frame.pixels->data();
    list.push_back(&image);
  }
  SpriteFileFields fields;
  fields.header = header_bytes ? header_bytes->data() : nullptr;
  fields.palette = header_palette ? header_palette->data() : nullptr;
  fields.extra_records = records.empty() ? nullptr : records.data();
  fields.extra_record_count = static_cast<std::int32_t>(records.size() / kExtraRecordBytes);
  const auto count = static_cast<std::int32_t>(list.size());

  if (path.is_none()) {
    std::vector<std::uint8_t> out;
    int written = 0;
    {
      py::gil_scoped_release release;
      qrv::ByteSink sink(&out);
      written = WriteSpriteFile(sink, list.data(), count, fields) && sink.Commit();
    }
    if (!written) throw QrvError("the frames make a file larger than a sprite file can be");
    return BytesOf(out.data(), out.size());
  }
  const std::string file_name = py::bytes(path);
  int written = 0;
  int error = 0;
  {
    py::gil_scoped_release release;
    written = WriteSpriteFile(file_name.c_str(), list.data(), count, fields);
    error = errno;
  }
  if (!written) {
    if (error == EINVAL) throw QrvError("the frames make a file larger than a sprite file can be");
    RaiseOsError(error, name);
  }
  return py::none();
}

// One palette for true-colour frames (RGBA bytes with their sizes) and their indices, as
// `qrvtool pack` makes them: entry 0 stays for transparent pixels.
py::tuple Quantise(const py::list& frames, bool dither) {
  std::vector<BorrowedBytes> held;
  std::vector<qrv::formats::RgbaView> views;
  for (const py::handle item : frames) {
    const auto entry = item.cast<py::tuple>();
    if (entry.size() != 3) throw py::value_error("each picture is (rgba, width, height)");
    const std::int64_t width =
        IntegerArgument(entry[1], "a picture's width", 0, qrv::formats::kMaxPictureSide);
    const std::int64_t height =
        IntegerArgument(entry[2], "a picture's height", 0, qrv::formats::kMaxPictureSide);
    held.push_back(Borrow(entry[0], "rgba"));
    if (held.back().size() != width * height * 4) {
      throw py::value_error("rgba must hold width x height x 4 bytes");
    }
    views.push_back(
        {held.back().data(), static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)});
  }
  qrv::formats::Palette6 palette{};
  std::vector<std::vector<std::uint8_t>> indices;
  std::string error;
  bool ok = false;
  {
    py::gil_scoped_release release;
    ok = qrv::formats::QuantiseFrames(views, dither, palette, indices, error);
  }
  if (!ok) throw QrvError(error);
  py::list results;
  for (const auto& frame : indices) results.append(BytesOf(frame.data(), frame.size()));
  return py::make_tuple(BytesOf(palette.data(), palette.size()), results);
}

}  // namespace

PYBIND11_MODULE(_qrv, m) {
  m.doc() = "The compiled part of qrv: use the names of the qrv package.";
  // The classes are the package's: help() and the signatures name them qrv.Frame, qrv.Error.
  m.attr("__name__") = "qrv";
  m.attr("MAX_PIXELS") = kMaxPixels;
  py::register_exception<QrvError>(m, "Error", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      if (pointer) std::rethrow_exception(pointer);
    } catch (const StreamError& error) {
      PyErr_Restore(error.type, error.value, error.traceback);
    }
  });

  py::enum_<SourceKind>(m, "SourceKind", "What a Reader reads from.")
      .value("BYTES", SourceKind::kBytes, "the file's bytes, copied")
      .value("PATH", SourceKind::kPath, "a path as the file system's bytes, kept open")
      .value("DESCRIPTOR", SourceKind::kDescriptor,
             "the descriptor of a regular file, duplicated, read from its start")
      .value("STREAM", SourceKind::kStream,
             "a binary file object, read through read() and seek() from where it stands");

  py::class_<Frame>(m, "Frame", py::buffer_protocol(), R"doc(
One frame of a sprite file: 8-bit palette indices, height rows of width bytes from the top
row down, with an origin offset and a palette of 256 entries of red, green and blue (0..63).

Frame(width, height, pixels=None, origin=(0, 0), palette=None) makes one; pixels is any
bytes-like object of width x height bytes (None: all zero), palette 768 components (None: the
frame takes the palette of the file it is saved in). The pixels are the frame's buffer:
memoryview(frame) and numpy.asarray(frame) give a writable height x width uint8 view of them
without a copy.
)doc")
      .def(py::init(&MakeFrame), py::arg("width"), py::arg("height"),
           py::arg("pixels") = py::none(), py::arg("origin") = py::make_tuple(0, 0),
           py::arg("palette") = py::none())
      .def_buffer([](Frame& frame) {
        frame.Edited(frame);
        return py::buffer_info(frame.GiveOutPixels(), 1,
                               py::format_descriptor<std::uint8_t>::format(), 2,
                               {py::ssize_t{frame.height}, py::ssize_t{frame.width}},
                               {py::ssize_t{frame.width}, py::ssize_t{1}}, false);
      })
      .def_readonly("width", &Frame::width, "Pixels in a row.")
      .def_readonly("height", &Frame::height, "Rows.")
      .def_property(
          "origin",
          [](const Frame& frame) { return std::make_pair(frame.origin_x, frame.origin_y); },
          [](Frame& frame, const py::object& value) {
            const std::pair<std::int32_t, std::int32_t> origin = OriginArgument(value);
            frame.Edited(frame);
            frame.origin_x = origin.first;
            frame.origin_y = origin.second;
          },
          "The origin offset (x, y) that a viewer adds to the drawing position.")
      .def_property(
          "pixels",
          [](const Frame& frame) { return BytesOf(frame.pixels->data(), frame.pixels->size()); },
          [](Frame& frame, const py::object& pixels) {
            const BorrowedBytes bytes = Borrow(pixels, "pixels");
            if (bytes.size() != static_cast<std::int64_t>(frame.pixels->size())) {
              throw py::value_error("pixels must hold width x height = " +
                                    std::to_string(frame.pixels->size()) + " bytes");
            }
            frame.Edited(frame);
            // Pixels given out as a buffer are overwritten, so that the views see the change;
            // other pixels are replaced, leaving frames that shared them as they were.
            if (frame.pixels_given_out) {
              if (bytes.size() > 0) std::memcpy(frame.pixels->data(), bytes.data(), bytes.size());
            } else {
              frame.pixels =
                  NewPixels(frame.pixels->size(), bytes.size() > 0 ? bytes.data() : nullptr);
              frame.pixels_from_reader = false;
            }
          },
          "The pixels as bytes (a copy); setting it replaces them with width x height bytes.")
      .def_property(
          "palette",
          [](const Frame& frame) -> py::object {
            if (!frame.palette) return py::none();
            return BytesOf(frame.palette->data(), kPaletteBytes);
          },
          [](Frame& frame, const py::object& palette) {
            std::shared_ptr<const Palette> value;
            if (!palette.is_none()) value = NewPalette(PaletteFrom(palette, "palette").data());
            frame.Edited(frame);
            frame.palette = std::move(value);
            frame.own_palette = false;
          },
          "768 components (red, green, blue of 256 entries, 0..63) as bytes, or None for a "
          "frame that takes the palette of the file it is saved in.")
      .def_readonly("own_palette", &Frame::own_palette,
                    "Whether the file the frame was read from gave it a palette of its own. A "
                    "save gives a frame its own palette when it differs from the file's.")
      .def(
          "rgb_palette",
          [](const Frame& frame) -> py::object {
            if (!frame.palette) return py::none();
            std::uint8_t rgb[kPaletteBytes];
            for (int i = 0; i < kPaletteBytes; ++i)
              rgb[i] = qrv::formats::To8Bit((*frame.palette)[i]);
            return BytesOf(rgb, sizeof rgb);
          },
          "The palette as 768 8-bit components, each v shown as (v << 2) | (v >> 4) (above 63 "
          "as 63), as Image.putpalette takes them; None without a palette.")
      .def(
          "copy",
          [](const Frame& frame) {
            auto copy = std::make_unique<Frame>(frame);
            copy->keeper = py::object();
            copy->keeper_index = -1;
            return copy;
          },
          "A frame of its own with the same pixels, origin and palette (which it shares with "
          "this one until either changes them).")
      .def(
          "__eq__",
          [](const Frame& a, const py::object& other) -> py::object {
            if (!py::isinstance<Frame>(other))
              return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            const Frame& b = other.cast<const Frame&>();
            return py::bool_(
                a.width == b.width && a.height == b.height && a.origin_x == b.origin_x &&
                a.origin_y == b.origin_y && (a.pixels == b.pixels || *a.pixels == *b.pixels) &&
                (a.palette == b.palette || (a.palette && b.palette && *a.palette == *b.palette)));
          },
          py::is_operator())
      .def("__repr__",
           [](const Frame& frame) {
             return "<qrv.Frame " + std::to_string(frame.width) + "x" +
                    std::to_string(frame.height) + " origin (" + std::to_string(frame.origin_x) +
                    ", " + std::to_string(frame.origin_y) + ")" +
                    (frame.palette ? "" : " without a palette") + ">";
           })
      .def(
          "_keep_with",
          [](Frame& frame, const py::object& keeper, std::int32_t index) {
            frame.keeper = keeper;
            frame.keeper_index = index;
          },
          py::arg("keeper"), py::arg("index"),
          "Has keeper(index, frame) called before the frame can change.")
      .attr("__hash__") = py::none();

  py::class_<Reader>(m, "Reader", "A sprite file open for reading (qrv.SpriteFile wraps it).")
      .def(py::init<const py::object&, SourceKind, const py::object&, const py::object&,
                    std::int64_t>(),
           py::arg("source"), py::arg("kind"), py::arg("max_pixels"), py::arg("name") = py::none(),
           py::arg("stream_size") = -1)
      .def("close", &Reader::Close, py::call_guard<py::gil_scoped_release>())
      .def_property_readonly("closed", &Reader::closed)
      .def_property_readonly("frame_count", &Reader::FrameCount)
      .def_property_readonly("size", &Reader::Size)
      .def_property_readonly("header", &Reader::Header)
      .def_property_readonly("palette", &Reader::HeaderPalette)
      .def_property_readonly("version", &Reader::Version)
      .def_property_readonly("description", &Reader::Description)
      .def_property_readonly("extra_records", &Reader::ExtraRecords)
      .def("load", &Reader::Load, py::arg("index"), py::call_guard<py::gil_scoped_release>())
      .def("offset", &Reader::Offset, py::arg("index"), py::call_guard<py::gil_scoped_release>())
      .def("problems", &Reader::Problems, py::call_guard<py::gil_scoped_release>())
      .def("frame_boxes", &Reader::FrameBoxes);

  m.def("write", &Write, py::arg("path"), py::arg("frames"), py::arg("header"), py::arg("palette"),
        py::arg("extra_records"), py::arg("name") = py::none());
  m.def("quantise", &Quantise, py::arg("frames"), py::arg("dither") = false);
  m.def(
      "_held",
      [] { return py::make_tuple(frames_alive.load(), sizeof(Frame), frame_data_bytes.load()); },
      "(frames alive, bytes of a frame object's own part, bytes of the pixel buffers and "
      "palettes they hold, each shared one once): for the suite's memory checks.");
  m.attr("__name__") = "qrv._qrv";
}
