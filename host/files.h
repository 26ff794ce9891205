// Files as the programs need them beyond the C library's fopen: inputs opened so that opening
// never blocks, and saves that put a file under its name only once it is whole.
//
// A save (SaveFile) writes its bytes beside its target and puts them under the name only when
// every byte has gone out, so a kill at any moment leaves the old file or the new one under the
// name, never a part of one. A new name gets an unnamed file in the target's own directory
// (O_TMPFILE, where the system and the file system have it), linked under the name when whole:
// nothing of it is ever seen under another name, and a kill leaves nothing at all. A file that
// stands there is replaced through a temporary in the same directory (IsTemporaryName: a fixed
// form with check characters, which no file a person names has by chance), renamed over it;
// where unnamed files are had, the file takes that name only once whole, so a kill while it is
// written leaves nothing either. The temporary's name is short and does not grow with the
// target's, so a target whose name is as long as the system allows still saves, and temporaries
// that an earlier kill left behind never stand in the way. Every save holds an exclusive flock on
// its file until it ends; the first save of a process into a folder removes the temporaries there
// that no process holds, of that form with the right check, of its own user, with one link,
// unchanged for a minute and not read by this process: a kill's leftovers, never a running save's
// file nor a file of a person's. Replacing keeps what the user set: the new file takes the old
// one's permission bits (and owner, where the system lets it); a save replaces the name, so other
// hard links of the old file keep its old bytes. A name that is a symbolic link replaces the file
// the link points to while the link stays, except that a link in a sticky folder everyone may
// write (/tmp), owned by neither this user nor the folder's owner, is not followed at all
// (kUntrustedLink), as the kernel's fs.protected_symlinks would refuse it. A character device
// (/dev/null, /dev/full, a terminal) is written directly, since there is nothing to replace; any
// other name that is not a regular file (a FIFO, a socket, a block device) is refused at once,
// as inputs are: opening a FIFO for writing would wait for a reader for ever.
//
// Failures are errno values, or kNotRegularFile; FileErrorText gives the reason as a phrase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qrv::host {

// An input that is not a regular file (a FIFO, a device, a directory): the readers seek in
// their files, and opening a FIFO for reading would wait for a writer. An output that is neither
// a regular file nor a character device: opening a FIFO for writing would wait for a reader.
inline constexpr int kNotRegularFile = -1;
// A save whose target is a file the program reads (see ProtectFromSaves).
inline constexpr int kTargetIsInput = -2;
// A name that is a symbolic link the save does not follow: one in a sticky folder that everyone
// may write (/tmp), whose owner is neither this user nor the folder's owner (the kernel's rule
// of fs.protected_symlinks, kept whatever the system is set to).
inline constexpr int kUntrustedLink = -3;

// The reason for a failure as a phrase: the system's text for an errno value ("No space left on
// device"), "not a regular file", "it is the file being read", or why a link is not followed.
const char* FileErrorText(int error);

// Opens an existing regular file for reading in binary mode without ever blocking. nullptr
// when it cannot be opened or is not a regular file; `*error` (when given) then tells why.
std::FILE* OpenInputFile(const char* name, int* error = nullptr);

// Opens `name` for writing from its start, as fopen(name, "w") does (created when missing,
// emptied when it stands), for a stream of lines such as a trace rather than a save, but never
// blocking: a regular file or a character device (a terminal, /dev/null) opens; a FIFO, a socket
// or a block device is refused with kNotRegularFile, a directory with EISDIR. nullptr when it
// cannot be opened; `*error` (when given) then tells why.
std::FILE* OpenOutputStream(const char* name, int* error = nullptr);

// Reads up to `count` bytes from `offset` on of the file behind an open stream, straight from
// the file (one system call for a regular file, whatever the stream's buffer holds) and without
// moving the stream's position. Returns how many bytes were read: fewer when the file ends
// first or a read fails, 0 for a negative offset or count.
std::int64_t ReadAt(std::FILE* stream, std::int64_t offset, void* destination, std::int64_t count);

// Which file a name or an open stream stands for: the same file has the same identity,
// whatever name it is reached by (hard links, symbolic links, relative paths).
struct FileIdentity {
  bool known = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
  }
};
FileIdentity IdentityOf(std::FILE* stream);
FileIdentity IdentityOf(const char* name);  // following symbolic links; unknown when absent

// Makes every later save whose target is this file fail with kTargetIsInput, whatever name it
// is given by: a program never replaces the file it is reading with what it makes of it.
// One file is protected at a time (a later call replaces it); an unknown identity protects
// nothing.
void ProtectFromSaves(const FileIdentity& input);

// Protects one more file as ProtectFromSaves does, beside those protected already: an input
// that a command will read later (qrvtool export's inputs, before the first is exported).
void ProtectInput(const FileIdentity& input);

// Whether the file is one this process reads: protected from saves, or opened by OpenInputFile
// at any time. The sweep of leftover temporaries never removes such a file, nor does a command
// that removes files of its own (qrvtool export --clean).
bool IsReadByThisRun(const FileIdentity& identity);

// Whether `name` (a name in a folder, without the folder) has the form of a save's temporary:
// ".qrv-save-", twelve characters of [0-9a-z], '-', six check characters computed from those
// twelve, ".tmp". MakeTemporaryName gives a new such name.
bool IsTemporaryName(const char* name);
std::string MakeTemporaryName();

// From this call on, every file that OpenInputFile opens is protected as ProtectFromSaves
// protects one, for as long as the setting holds: a program that reads many files (each
// command of qrvtool, with every input, palette and sheet image it reads) never replaces any
// of them with what it makes. False forgets the files protected so far.
void ProtectEveryInput(bool protect = true);

// Makes a write past the file-size limit (ulimit -f) fail with EFBIG, like a full disk,
// instead of ending the program by SIGXFSZ. The programs call it at start.
void IgnoreFileSizeSignal();

// One save in progress; destroying it unfinished abandons it.
class SaveFile {
 public:
  // Whether Finish forces the file's bytes to the disk before the rename. Without, a killed
  // program still leaves the old file or the new one whole (the bytes written are the
  // system's, whatever becomes of the program); with it, a power cut does as well, at the cost
  // of waiting for the disk (about 1.5 ms a file on the machine this was measured on).
  enum class Sync { kNone, kBeforeRename };

  SaveFile() = default;
  ~SaveFile();
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;

  // Starts a save to `name`. False when it cannot be started (a missing directory, a directory
  // standing at the name, a file the user may not write, no permission to create a file in the
  // target's directory, a protected input); error() tells why.
  bool Begin(const char* name, Sync sync);
  // Writes every byte, or fails. A failure sticks: later calls do nothing and Finish fails.
  bool Write(const void* data, std::size_t bytes);
  // Moves the write position to `offset` from the start.
  bool Seek(std::int64_t offset);
  // Ends the save: closes the file and puts it under its name. False when anything failed
  // (then nothing of the save is left and a file that stood there is as it was).
  bool Finish();
  // Ends the save without putting anything in place.
  void Abandon();

  bool active() const { return fd_ >= 0; }
  // The first failure's errno value, 0 while none.
  int error() const { return error_; }
  // The file the save replaces or creates: the name, with symbolic links followed.
  const std::string& target() const { return target_; }

 private:
  void Fail(int error);
  // Creates a named temporary in `directory` and opens it as fd_; false with errno.
  bool NamedTemporary(const std::string& directory);
  // Gives the unnamed file fd_ a temporary name beside the target; false with errno.
  bool LinkTemporary();

  int fd_ = -1;
  bool unnamed_ = false;  // fd_ is a file with no name yet, linked under the target by Finish
  // fd_ is a file with no name yet that replaces the target: Finish gives it a temporary name
  // and renames that over the target
  bool unnamed_replacement_ = false;
  bool sync_ = false;
  int error_ = 0;
  std::string target_;
  std::string temporary_;  // empty for an unnamed file or when writing the target directly
};

}  // namespace qrv::host
