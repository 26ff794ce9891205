// The compiled part of the `qrv` module: frames with their pixels behind the buffer protocol, a
// reader on SpriteFile, the writer with its safe save, and the quantiser of formats/. The
// Pythonic layer (qrv/__init__.py) builds on these names; they are not its public interface.
//
// Reading and writing release the interpreter lock; a reader serialises its own calls with a
// mutex, so threads may share one as well as read files of their own.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
  if (error == 0) error = EIO;  // a failure that left no reason
  if (error > 0) {
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  } else {
    py::object text = py::str(host::FileErrorText(error));
    py::object exception = py::reinterpret_steal<py::object>(PyObject_CallFunctionObjArgs(
        PyExc_OSError, py::none().ptr(), text.ptr(), path.ptr(), nullptr));
    if (exception) PyErr_SetObject(PyExc_OSError, exception.ptr());
  }
  throw py::error_already_set();
}

// The bytes of any contiguous buffer (bytes, bytearray, memoryview, a numpy array).
struct BorrowedBytes {
  py::buffer_info info;
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(info.ptr); }
  std::int64_t size() const { return info.size * info.itemsize; }
};

BorrowedBytes Borrow(const py::handle& object, const char* what) {
  if (!PyObject_CheckBuffer(object.ptr())) {
    throw py::type_error(std::string(what) + " must be a bytes-like object");
  }
  py::buffer buffer = py::reinterpret_borrow<py::buffer>(object);
  py::buffer_info info = buffer.request();
  std::int64_t expected = info.itemsize;
  for (py::ssize_t i = info.ndim; i-- > 0;) {
    if (info.shape[i] > 1 && info.strides[i] != expected) {
      throw py::value_error(std::string(what) + " must be a contiguous buffer");
    }
    expected *= info.shape[i];
  }
  return {std::move(info)};
}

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

py::bytes BytesOf(const std::uint8_t* data, std::size_t size) {
  return py::bytes(reinterpret_cast<const char*>(data), size);
}

// One frame: palette indices, row by row from the top, with its size, origin and palette.
struct Frame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::vector<std::uint8_t> pixels;  // width x height; never resized, so views stay valid
  std::optional<Palette> palette;    // none: the file's header palette, whatever it is
  bool own_palette = false;          // the file it was read from gave it a palette of its own

  std::uint8_t* data() {
    // A view of no pixels still needs an address.
    static std::uint8_t none = 0;
    return pixels.empty() ? &none : pixels.data();
  }
};

std::unique_ptr<Frame> MakeFrame(std::int64_t width, std::int64_t height, const py::object& pixels,
                                 std::pair<std::int64_t, std::int64_t> origin,
                                 const py::object& palette) {
  constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
  if (width < 0 || height < 0) throw py::value_error("width and height must not be negative");
  if (width > kMax32 || height > kMax32 || width * height > kMax32) {
    throw py::value_error("a frame of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels is larger than a sprite file can hold");
  }
  for (std::int64_t value : {origin.first, origin.second}) {
    if (value < kMin32 || value > kMax32) {
      throw py::value_error("origin components must be 32-bit signed integers");
    }
  }
  auto frame = std::make_unique<Frame>();
  frame->width = static_cast<std::int32_t>(width);
  frame->height = static_cast<std::int32_t>(height);
  frame->origin_x = static_cast<std::int32_t>(origin.first);
  frame->origin_y = static_cast<std::int32_t>(origin.second);
  frame->pixels.assign(static_cast<std::size_t>(width * height), 0);
  if (!pixels.is_none()) {
    const BorrowedBytes bytes = Borrow(pixels, "pixels");
    if (bytes.size() != width * height) {
      throw py::value_error("pixels must hold width x height = " + std::to_string(width * height) +
                            " bytes, not " + std::to_string(bytes.size()));
    }
    if (bytes.size() > 0) std::memcpy(frame->pixels.data(), bytes.data(), bytes.size());
  }
  if (!palette.is_none()) frame->palette = PaletteFrom(palette, "palette");
  return frame;
}

// A sprite file opened for reading: from a path (kept open) or from bytes (copied, so that the
// caller may change its buffer).
class Reader {
 public:
  // What the source of a reader is: the file's bytes, its path, or a file descriptor open on a
  // regular file (duplicated: the caller keeps its own), read at offsets from its start.
  enum class Kind { kBytes = 0, kPath = 1, kDescriptor = 2 };

  Reader(const py::object& path_or_bytes, int kind, std::int64_t max_pixels)
      : max_pixels_(max_pixels) {
    sprite_.SetMaxFramePixels(max_pixels);
    if (kind == static_cast<int>(Kind::kDescriptor)) {
      const int fd = dup(path_or_bytes.cast<int>());
      if (fd < 0 || !(stream_ = fdopen(fd, "rb"))) {
        const int error = errno;
        if (fd >= 0) close(fd);
        RaiseOsError(error, py::none());
      }
      source_ = qrv::ByteSource::File(stream_);
    } else if (kind == static_cast<int>(Kind::kPath)) {
      const std::string path = py::str(path_or_bytes);
      py::object name = path_or_bytes;
      int error = 0;
      {
        py::gil_scoped_release release;
        stream_ = host::OpenInputFile(path.c_str(), &error);
      }
      if (!stream_) RaiseOsError(error, name);
      source_ = qrv::ByteSource::File(stream_);
    } else {
      const BorrowedBytes bytes = Borrow(path_or_bytes, "data");
      bytes_.assign(bytes.data(), bytes.data() + bytes.size());
      source_ = qrv::ByteSource::Memory(bytes_.data(), bytes_.size());
    }
    int opened = 0;
    {
      py::gil_scoped_release release;
      opened = sprite_.Open(source_);
    }
    if (!opened) {
      const OpenFailure failure = sprite_.open_failure();
      Close();
      if (failure == OpenFailure::kCannotOpen) RaiseOsError(host::kNotRegularFile, path_or_bytes);
      throw QrvError(OpenFailureReason(failure));
    }
  }
  ~Reader() { Close(); }

  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    source_ = qrv::ByteSource();
  }
  bool closed() const { return closed_; }

  std::int32_t FrameCount() const { return sprite_.FrameTableEntries(); }
  std::int64_t Size() const { return source_.size(); }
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
  // Runs without the interpreter lock.
  std::unique_ptr<Frame> Load(std::int32_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    CheckOpen();
    if (index < 0 || index >= FrameCount()) throw py::index_error("frame index out of range");
    const FrameLoad result = sprite_.LoadFrame(index);
    if (result == FrameLoad::kTooManyPixels) {
      std::uint8_t header[FrameHeaderLayout::kSize];
      source_.ReadZeroFilled(sprite_.frame_offsets[index], header, sizeof header);
      throw QrvError("frame " + std::to_string(index) + ": " +
                     std::to_string(qrv::LoadS32(header + FrameHeaderLayout::kWidth)) + " x " +
                     std::to_string(qrv::LoadS32(header + FrameHeaderLayout::kHeight)) +
                     " pixels is more than max_pixels (" + std::to_string(max_pixels_) + ")");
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
    if (count > 0) frame->pixels.assign(sprite_.pixels, sprite_.pixels + count);
    frame->palette.emplace();
    std::memcpy(frame->palette->data(), sprite_.palette, kPaletteBytes);
    frame->own_palette =
        qrv::LoadS32(sprite_.frame_header + FrameHeaderLayout::kPaletteOffset) != 0;
    return frame;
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
    return problems;
  }

 private:
  void CheckOpen() const {
    if (closed_) throw py::value_error("the sprite file is closed");
  }

  std::mutex mutex_;
  std::int64_t max_pixels_;
  bool closed_ = false;
  std::FILE* stream_ = nullptr;
  std::vector<std::uint8_t> bytes_;
  qrv::ByteSource source_;
  SpriteFile sprite_;
};

// An Image that borrows a frame's pixels for the writer and gives them back before it goes.
struct BorrowedImage : Image {
  ~BorrowedImage() { pixels = nullptr; }
};

// Writes `frames` as a sprite file: to `path` through the safe save (None is returned), or,
// when path is None, into bytes that are returned. `header` (872 bytes) keeps the fields the
// writer does not decide, `palette` is the header palette (else the first frame's), and
// `extra_records` 32-byte records.
py::object Write(const py::object& path, const py::list& frames, const py::object& header,
                 const py::object& palette, const py::list& extra_records) {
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
  // The frames are held by the list for the whole call; their pixel buffers never change size.
  std::vector<Frame*> sources;
  for (const py::handle item : frames) {
    if (!py::isinstance<Frame>(item)) throw py::type_error("frames must be qrv.Frame objects");
    sources.push_back(item.cast<Frame*>());
  }
  if (sources.empty() && !header_palette) header_palette.emplace();
  // A frame without a palette of its own takes the header palette.
  const Palette* fallback = header_palette ? &*header_palette : nullptr;
  for (const Frame* frame : sources) {
    if (!fallback && frame->palette) fallback = &*frame->palette;
  }
  static const Palette kZeroPalette{};
  if (!fallback) fallback = &kZeroPalette;

  std::vector<BorrowedImage> images(sources.size());
  std::vector<Image*> list;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Frame& frame = *sources[i];
    BorrowedImage& image = images[i];
    image.SetPalette(frame.palette ? frame.palette->data() : fallback->data());
    image.width = frame.width;
    image.height = frame.height;
    image.origin_x = frame.origin_x;
    image.origin_y = frame.origin_y;
    image.pixels = frame.pixels.empty() ? nullptr : frame.pixels.data();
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
  const std::string name = py::str(path);
  int written = 0;
  int error = 0;
  {
    py::gil_scoped_release release;
    written = WriteSpriteFile(name.c_str(), list.data(), count, fields);
    error = errno;
  }
  if (!written) {
    if (error == EINVAL) throw QrvError("the frames make a file larger than a sprite file can be");
    RaiseOsError(error, path);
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
    if (entry.size() != 3) throw py::value_error("each frame is (rgba, width, height)");
    const auto width = entry[1].cast<std::int64_t>();
    const auto height = entry[2].cast<std::int64_t>();
    if (width < 0 || height < 0 || width > qrv::formats::kMaxPictureSide ||
        height > qrv::formats::kMaxPictureSide) {
      throw py::value_error("a frame's sides must be 0.." +
                            std::to_string(qrv::formats::kMaxPictureSide));
    }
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
  m.attr("MAX_PIXELS") = kMaxPixels;
  py::register_exception<QrvError>(m, "Error", PyExc_ValueError);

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
           py::arg("pixels") = py::none(), py::arg("origin") = std::make_pair(0, 0),
           py::arg("palette") = py::none())
      .def_buffer([](Frame& frame) {
        return py::buffer_info(frame.data(), 1, py::format_descriptor<std::uint8_t>::format(), 2,
                               {py::ssize_t{frame.height}, py::ssize_t{frame.width}},
                               {py::ssize_t{frame.width}, py::ssize_t{1}}, false);
      })
      .def_readonly("width", &Frame::width, "Pixels in a row.")
      .def_readonly("height", &Frame::height, "Rows.")
      .def_property(
          "origin",
          [](const Frame& frame) { return std::make_pair(frame.origin_x, frame.origin_y); },
          [](Frame& frame, std::pair<std::int64_t, std::int64_t> origin) {
            for (std::int64_t value : {origin.first, origin.second}) {
              if (value < std::numeric_limits<std::int32_t>::min() ||
                  value > std::numeric_limits<std::int32_t>::max()) {
                throw py::value_error("origin components must be 32-bit signed integers");
              }
            }
            frame.origin_x = static_cast<std::int32_t>(origin.first);
            frame.origin_y = static_cast<std::int32_t>(origin.second);
          },
          "The origin offset (x, y) that a viewer adds to the drawing position.")
      .def_property(
          "pixels",
          [](const Frame& frame) { return BytesOf(frame.pixels.data(), frame.pixels.size()); },
          [](Frame& frame, const py::object& pixels) {
            const BorrowedBytes bytes = Borrow(pixels, "pixels");
            if (bytes.size() != static_cast<std::int64_t>(frame.pixels.size())) {
              throw py::value_error("pixels must hold width x height = " +
                                    std::to_string(frame.pixels.size()) + " bytes");
            }
            if (bytes.size() > 0) std::memcpy(frame.pixels.data(), bytes.data(), bytes.size());
          },
          "The pixels as bytes (a copy); setting it replaces them with width x height bytes.")
      .def_property(
          "palette",
          [](const Frame& frame) -> py::object {
            if (!frame.palette) return py::none();
            return BytesOf(frame.palette->data(), kPaletteBytes);
          },
          [](Frame& frame, const py::object& palette) {
            if (palette.is_none()) {
              frame.palette.reset();
            } else {
              frame.palette = PaletteFrom(palette, "palette");
            }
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
          "copy", [](const Frame& frame) { return std::make_unique<Frame>(frame); },
          "A frame of its own with the same pixels, origin and palette.")
      .def(
          "__eq__",
          [](const Frame& a, const py::object& other) -> py::object {
            if (!py::isinstance<Frame>(other))
              return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            const Frame& b = other.cast<const Frame&>();
            return py::bool_(a.width == b.width && a.height == b.height &&
                             a.origin_x == b.origin_x && a.origin_y == b.origin_y &&
                             a.pixels == b.pixels && a.palette == b.palette);
          },
          py::is_operator())
      .def("__repr__",
           [](const Frame& frame) {
             return "<qrv.Frame " + std::to_string(frame.width) + "x" +
                    std::to_string(frame.height) + " origin (" + std::to_string(frame.origin_x) +
                    ", " + std::to_string(frame.origin_y) + ")" +
                    (frame.palette ? "" : " without a palette") + ">";
           })
      .attr("__hash__") = py::none();

  py::class_<Reader>(m, "Reader", "A sprite file open for reading (qrv.SpriteFile wraps it).")
      .def(py::init<const py::object&, int, std::int64_t>())
      .def("close", &Reader::Close)
      .def_property_readonly("closed", &Reader::closed)
      .def_property_readonly("frame_count", &Reader::FrameCount)
      .def_property_readonly("size", &Reader::Size)
      .def_property_readonly("header", &Reader::Header)
      .def_property_readonly("palette", &Reader::HeaderPalette)
      .def_property_readonly("version", &Reader::Version)
      .def_property_readonly("description", &Reader::Description)
      .def_property_readonly("extra_records", &Reader::ExtraRecords)
      .def("load", &Reader::Load, py::arg("index"), py::call_guard<py::gil_scoped_release>())
      .def("problems", &Reader::Problems, py::call_guard<py::gil_scoped_release>());

  m.def("write", &Write, py::arg("path"), py::arg("frames"), py::arg("header"), py::arg("palette"),
        py::arg("extra_records"));
  m.def("quantise", &Quantise, py::arg("frames"), py::arg("dither") = false);
}
