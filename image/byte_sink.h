// Where the writers put their bytes: a file, written beside its final name and moved into
// place only when every byte has gone out, or a memory buffer for round trips in tests.
// Every write, seek and close is checked; the first failure sticks and makes Commit fail.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qrv {

class ByteSink {
 public:
  // A sink into memory: bytes land in `*buffer`, which the sink clears first.
  explicit ByteSink(std::vector<std::uint8_t>* buffer);
  // A sink that has no target yet; OpenFile gives it one.
  ByteSink();
  ~ByteSink();  // an uncommitted file is removed; a file that stood there stays untouched
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  // Creates the output for `name`. An existing regular file is replaced by a temporary file
  // written in the same directory and renamed over `name` by Commit, so a failed save never
  // destroys the one that was there; a new name is written directly and removed again if the
  // save fails, so no truncated file is left behind. Anything else (a device such as
  // /dev/full or /dev/null, a pipe) is written directly. False when the output cannot be
  // created.
  bool OpenFile(const char* name);

  void Write(const void* data, std::size_t count);
  void WriteByte(std::uint8_t value) { Write(&value, 1); }
  // Moves the write position to `offset` from the start.
  void Seek(std::int64_t offset);
  bool ok() const { return ok_; }

  // Finishes the output: flushes and closes the file and puts it in place. True only when
  // every write, seek and the close succeeded. After a failure the temporary is removed.
  bool Commit();

 private:
  static constexpr std::size_t kPendingLimit = 1 << 20;  // bytes gathered before a write

  void Discard();
  void Unbuffer();
  void FlushPending();

  std::vector<std::uint8_t>* memory_ = nullptr;
  std::size_t memory_position_ = 0;
  std::FILE* file_ = nullptr;
  std::vector<std::uint8_t> pending_;  // bytes of the file not yet written
  std::string final_name_;
  std::string temporary_name_;  // empty when writing directly to the final name
  bool created_final_ = false;  // the final name was created by this sink: remove it on failure
  bool ok_ = true;
};

}  // namespace qrv
