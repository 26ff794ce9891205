// Where the writers put their bytes: a file, written beside its final name and moved into
// place only when every byte has gone out, or a memory buffer for round trips in tests.
// Every write, seek and close is checked; the first failure sticks and makes Commit fail.
//
// A file sink is the one safe path for every save of the system (PCX files, sprite files, what
// the tools write): a kill at any moment leaves the file that stood under the name or the new
// one, whole; a failed save leaves nothing of itself. host/files.h tells how.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../host/files.h"

namespace qrv {

class ByteSink {
 public:
  // What a committed file survives. Every save survives a kill of the program; kPowerCut also
  // waits for the disk to hold the bytes before the file takes its name, which costs a wait
  // for the disk per file (the converter's hundreds of PCX files, which it can make again from
  // the sprite file, do without it).
  enum class Durability { kKill, kPowerCut };

  // A sink into memory: bytes land in `*buffer`, which the sink clears first.
  explicit ByteSink(std::vector<std::uint8_t>* buffer);
  // A sink that has no target yet; OpenFile gives it one.
  ByteSink();
  ~ByteSink();  // an uncommitted file is abandoned; a file that stood there stays untouched
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  // Starts the output for `name`: a temporary beside the file the name stands for, renamed
  // over it by Commit. A device such as /dev/full or /dev/null, or a pipe, is written
  // directly. False when the output cannot be started; error() and errno tell why.
  bool OpenFile(const char* name, Durability durability = Durability::kKill);

  void Write(const void* data, std::size_t count);
  void WriteByte(std::uint8_t value) { Write(&value, 1); }
  // Moves the write position to `offset` from the start.
  void Seek(std::int64_t offset);
  bool ok() const { return ok_; }
  // Why the sink failed: an errno value (host::FileErrorText gives it as text), 0 while
  // it has not.
  int error() const { return error_; }

  // Finishes the output: writes what is gathered and puts the file in place. True only when
  // every write, seek and the close succeeded; otherwise nothing of the save is left, and
  // error() and errno tell why.
  bool Commit();

 private:
  static constexpr std::size_t kPendingLimit = 1 << 20;  // bytes gathered before a write

  void Fail(int error);
  void FlushPending();

  std::vector<std::uint8_t>* memory_ = nullptr;
  std::size_t memory_position_ = 0;
  host::SaveFile file_;
  std::vector<std::uint8_t> pending_;  // bytes of the file not yet written
  bool ok_ = true;
  int error_ = 0;
};

}  // namespace qrv
