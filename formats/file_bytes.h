// Reading a whole input file into memory, for the readers that decode from bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/byte_source.h"

namespace qrv::formats {

// The bytes of the file at `path`. False with a reason ("cannot be opened: No such file or
// directory") when it cannot be opened or read, is not a regular file, or is larger than
// `limit` bytes.
bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error,
                   std::int64_t limit);

// The same of a source already open (a file is read from its start, whatever its stream's
// position): false with a reason when it is larger than `limit` bytes or cannot be read whole.
bool ReadSourceBytes(const qrv::ByteSource& source, std::vector<std::uint8_t>& bytes,
                     std::string& error, std::int64_t limit);

// Opens the file at `path` without blocking (a FIFO or a device is refused, never waited on),
// hands it to `read` as a source and closes it again: one open for every reader of files. False
// with a reason when it cannot be opened (worded by `open_reason` from the errno value or
// host::kNotRegularFile; by default "cannot be opened: ..." and "not a regular file") or
// cannot be read; else what `read` answers.
bool ReadFileSource(const std::string& path, std::string& error,
                    const std::function<bool(const qrv::ByteSource& source)>& read,
                    std::string (*open_reason)(int open_error) = nullptr);

// The folder part of `path` with its last slash ("a/b/c.json" gives "a/"), or "" for none.
std::string FolderOf(const std::string& path);

}  // namespace qrv::formats
