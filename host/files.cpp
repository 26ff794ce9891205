#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <utility>

namespace qrv::host {

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel allows before ELOOP
constexpr int kTemporaryAttempts = 100;
// A temporary's name: the prefix, kTemporaryRandomChars random characters, '-', a check of
// kTemporaryCheckChars computed from them, and the suffix, e.g.
// ".qrv-save-k3v9x0a1m2zq-5rt0ab.tmp". No file a person names by chance has that form, and the
// sweep of leftovers removes only names of it whose check is right (besides the file being ours in
// every other way).
constexpr char kTemporaryPrefix[] = ".qrv-save-";
constexpr char kTemporarySuffix[] = ".tmp";
constexpr int kTemporaryRandomChars = 12;
constexpr int kTemporaryCheckChars = 6;
constexpr char kTemporaryAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// A temporary that no process holds locked and that has not changed for this long is a
// leftover of a save that was killed between naming it and renaming it (or, where the system
// has no unnamed files, while writing it), which a later save in its folder removes.
constexpr std::time_t kLeftoverSeconds = 60;

// Keeps errno across clean-up calls, so that a failure's reason reaches the caller.
class KeepErrno {
 public:
  KeepErrno() : saved_(errno) {}
  ~KeepErrno() { errno = saved_; }

 private:
  int saved_;
};

// The directory part of `path` with its trailing '/', or "" for a name in the current one.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The process's own user and group, asked once: every save compares an old file's with them.
uid_t EffectiveUser() {
  static const uid_t user = geteuid();
  return user;
}
gid_t EffectiveGroup() {
  static const gid_t group = getegid();
  return group;
}

// Whether the symbolic link `path` (whose own status is `link`) may be followed, by the rule
// the kernel applies with fs.protected_symlinks=1, whatever the system is set to: a link in a
// sticky folder that everyone may write (/tmp) is followed only when its owner is the user or
// the folder's owner, so that another user's link there cannot steer a save to a file elsewhere.
bool MayFollowLink(const std::string& path, const struct stat& link) {
  const std::string directory = DirectoryOf(path);
  struct stat folder;
  if (stat(directory.empty() ? "." : directory.c_str(), &folder) != 0) return true;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return !shared || link.st_uid == EffectiveUser() || link.st_uid == folder.st_uid;
}

// Follows symbolic links from `name` to the name of the file they end at, which need not
// exist yet (a dangling link creates the file it points to); `*exists` and `*status` tell
// about that file. False with `*error` on a loop, an unreadable link or one that MayFollowLink
// refuses (kUntrustedLink).
bool FollowLinks(const std::string& name, std::string* target, bool* exists, struct stat* status,
                 int* error) {
  std::string path = name;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    *exists = lstat(path.c_str(), status) == 0;
    if (!*exists || !S_ISLNK(status->st_mode)) {
      *target = path;
      return true;
    }
    if (!MayFollowLink(path, *status)) {
      *error = kUntrustedLink;
      return false;
    }
    std::string link(static_cast<std::size_t>(status->st_size > 0 ? status->st_size : 0) + 256,
                     '\0');
    const ssize_t length = readlink(path.c_str(), link.data(), link.size());
    if (length < 0) {
      *error = errno;
      return false;
    }
    link.resize(static_cast<std::size_t>(length));
    path = (!link.empty() && link[0] == '/') ? link : DirectoryOf(path) + link;
  }
  *error = ELOOP;
  return false;
}

// The check characters of a temporary's random part: FNV-1a of the part and a fixed key,
// written in the same alphabet.
std::string TemporaryCheck(const char* random, std::size_t length) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char* c = "qrv-save"; *c; ++c)
    hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  for (std::size_t i = 0; i < length; ++i) {
    hash = (hash ^ static_cast<unsigned char>(random[i])) * 1099511628211ull;
  }
  std::string check(kTemporaryCheckChars, '0');
  for (char& c : check) {
    c = kTemporaryAlphabet[hash % (sizeof kTemporaryAlphabet - 1)];
    hash /= sizeof kTemporaryAlphabet - 1;
  }
  return check;
}

// A temporary's file name (without its directory), different for every call and, through the
// seed, between threads and processes. Each thread has a generator of its own: saves may run in
// parallel.
std::string TemporaryName() {
  static std::atomic<unsigned> threads{0};
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{
        device(), device(), static_cast<unsigned>(getpid()), threads++,
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seed);
  }();
  std::uint64_t bits = generator();
  std::string random(kTemporaryRandomChars, '0');
  for (char& c : random) {
    c = kTemporaryAlphabet[bits % (sizeof kTemporaryAlphabet - 1)];
    bits /= sizeof kTemporaryAlphabet - 1;
  }
  return kTemporaryPrefix + random + "-" + TemporaryCheck(random.data(), random.size()) +
         kTemporarySuffix;
}

FileIdentity IdentityOfStatus(const struct stat& status) {
  FileIdentity identity;
  identity.known = true;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.inode = static_cast<std::uint64_t>(status.st_ino);
  return identity;
}

// The files no save may replace: one named by ProtectFromSaves, and those OpenInputFile opened
// while ProtectEveryInput holds; and every file OpenInputFile opened, which the sweep of
// leftover temporaries never removes. Saves and opens run on several threads at once.
struct ProtectedFiles {
  std::mutex mutex;
  FileIdentity named;
  bool every_input = false;
  std::set<std::pair<std::uint64_t, std::uint64_t>> inputs;  // device, inode
  std::set<std::pair<std::uint64_t, std::uint64_t>> read;    // device, inode
};
ProtectedFiles& Protected() {
  static ProtectedFiles files;
  return files;
}

bool IsProtected(const FileIdentity& identity) {
  ProtectedFiles& files = Protected();
  std::lock_guard<std::mutex> lock(files.mutex);
  return identity == files.named ||
         (identity.known && files.inputs.count({identity.device, identity.inode}) > 0);
}

// Whether this process may write the file, as an open for writing would find: the owner's
// write bit answers for the file's owner and for root without asking the system again.
bool MayWrite(const std::string& name, const struct stat& status) {
  if (EffectiveUser() == 0) return true;
  if (status.st_uid == EffectiveUser() && (status.st_mode & S_IWUSR)) return true;
  return access(name.c_str(), W_OK) == 0;
}

// Whether an output name that is not a regular file is written as it stands: a character
// device (/dev/null, /dev/full, a terminal) is; a FIFO or a socket, on which an open or every
// write could wait for ever, and a block device are not.
bool WrittenDirectly(const struct stat& status) {
  return S_ISCHR(status.st_mode);
}

}  // namespace

bool IsTemporaryName(const char* name) {
  const std::size_t prefix = sizeof kTemporaryPrefix - 1;
  const std::size_t suffix = sizeof kTemporarySuffix - 1;
  if (!name ||
      std::strlen(name) != prefix + kTemporaryRandomChars + 1 + kTemporaryCheckChars + suffix ||
      std::strncmp(name, kTemporaryPrefix, prefix) != 0) {
    return false;
  }
  const char* random = name + prefix;
  for (int i = 0; i < kTemporaryRandomChars; ++i) {
    if (!std::strchr(kTemporaryAlphabet, random[i]) || random[i] == '\0') return false;
  }
  const char* check = random + kTemporaryRandomChars;
  return check[0] == '-' &&
         std::strncmp(check + 1, TemporaryCheck(random, kTemporaryRandomChars).c_str(),
                      kTemporaryCheckChars) == 0 &&
         std::strcmp(check + 1 + kTemporaryCheckChars, kTemporarySuffix) == 0;
}

std::string MakeTemporaryName() {
  return TemporaryName();
}

bool IsReadByThisRun(const FileIdentity& identity) {
  ProtectedFiles& files = Protected();
  std::lock_guard<std::mutex> lock(files.mutex);
  return identity == files.named ||
         (identity.known && (files.inputs.count({identity.device, identity.inode}) > 0 ||
                             files.read.count({identity.device, identity.inode}) > 0));
}

namespace {

// Every save holds an exclusive lock (flock) on its temporary from its making to its end, and
// the system lets it go when the process ends however it ends. So a temporary in `directory`
// that can be locked is no running save's: removed when it is also ours (a regular file of our
// own user, with that name alone) and has not changed for kLeftoverSeconds. Nothing is ever
// removed that a save is writing, nor a file that another link, a symbolic link or another user
// holds. Once a folder per process: a later save there finds nothing new of an earlier kill.
void RemoveLeftoversOnce(const std::string& directory) {
  static std::mutex mutex;
  static std::set<std::string> done;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!done.insert(directory).second) return;
  }
  KeepErrno keep;
  DIR* folder = opendir(directory.empty() ? "." : directory.c_str());
  if (!folder) return;
  const int folder_fd = dirfd(folder);
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = readdir(folder)) {
    if (!IsTemporaryName(entry->d_name)) continue;
    // O_NOFOLLOW: a symbolic link of that name is not ours; O_NONBLOCK: nor is a FIFO.
    const int fd =
        openat(folder_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat opened, named;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1 &&
        opened.st_uid == EffectiveUser() && now - opened.st_mtime >= kLeftoverSeconds &&
        !IsReadByThisRun(IdentityOfStatus(opened)) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(folder_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      // Held locked, the name is still this file's: no save of ours renames or removes it now.
      unlinkat(folder_fd, entry->d_name, 0);
    }
    close(fd);
  }
  closedir(folder);
}

// Takes the lock every save holds on its file (see RemoveLeftoversOnce). False where the file
// system has no locks: then no remover can lock a temporary there either, and removes none.
bool LockSave(int fd) {
  KeepErrno keep;
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Whether an unnamed file (O_TMPFILE) may still be tried for a save: it stays true until
// the system or the file system turns one down as unknown. Such a file is written in the
// target's directory and given a name only once whole (its own by one link, or a temporary one
// renamed over the file it replaces), so a kill while it is written leaves nothing behind.
std::atomic<bool> unnamed_files{true};
// Whether linking an open file by its descriptor alone (AT_EMPTY_PATH) may still be tried; it
// needs a privilege, without which the link goes through /proc/self/fd.
std::atomic<bool> link_by_descriptor{true};

// Opens an unnamed file in `directory` ("" for the current one) for a save; -1 when the
// system cannot (then the save takes a named temporary).
int OpenUnnamed(const std::string& directory) {
#if defined(O_TMPFILE)
  if (!unnamed_files.load(std::memory_order_relaxed)) return -1;
  // An unnamed file is named through /proc/self/fd (or by its descriptor alone, where the
  // process has the privilege): without /proc it could not be named at all.
  static const bool can_name = access("/proc/self/fd", X_OK) == 0;
  if (!can_name) return -1;
  // 0666 through the umask: the bits a file created in place would get.
  const int fd = open(directory.empty() ? "." : directory.c_str(),
                      O_TMPFILE | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    unnamed_files.store(false, std::memory_order_relaxed);
  }
  return fd;
#else
  (void)directory;
  return -1;
#endif
}

// Gives the unnamed file open as `fd` the name `name`; fails with EEXIST when something stands
// there.
bool LinkUnnamed(int fd, const std::string& name) {
#if defined(AT_EMPTY_PATH)
  if (link_by_descriptor.load(std::memory_order_relaxed)) {
    if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    // ENOENT is also the answer when the privilege is missing: /proc/self/fd tells which.
    if (errno != ENOENT && errno != EPERM) return false;
  }
#endif
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
  // Linking by the descriptor alone was refused for want of the privilege: skip it from now on.
  link_by_descriptor.store(false, std::memory_order_relaxed);
  return true;
}

}  // namespace

const char* FileErrorText(int error) {
  if (error == kNotRegularFile) return "not a regular file";
  if (error == kTargetIsInput) return "it is the file being read";
  if (error == kUntrustedLink) {
    return "it is a symbolic link in a sticky folder that everyone may write, owned by neither "
           "this user nor the folder's owner";
  }
  return std::strerror(error);
}

std::FILE* OpenInputFile(const char* name, int* error) {
  auto fail = [&](int reason) -> std::FILE* {
    if (error) *error = reason;
    return nullptr;
  };
  if (!name) return fail(ENOENT);
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(errno);
  struct stat status;
  int reason = 0;
  if (fstat(fd, &status) != 0) {
    reason = errno;
  } else if (S_ISDIR(status.st_mode)) {
    reason = EISDIR;
  } else if (!S_ISREG(status.st_mode)) {
    reason = kNotRegularFile;
  }
  if (reason != 0) {
    close(fd);
    return fail(reason);
  }
  {
    ProtectedFiles& files = Protected();
    std::lock_guard<std::mutex> lock(files.mutex);
    const std::pair<std::uint64_t, std::uint64_t> identity(
        static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino));
    if (files.every_input) files.inputs.insert(identity);
    files.read.insert(identity);
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* stream = fdopen(fd, "rb");
  if (!stream) {
    const int reason = errno;
    close(fd);
    return fail(reason);
  }
  if (error) *error = 0;
  return stream;
}

std::FILE* OpenOutputStream(const char* name, int* error) {
  auto fail = [&](int reason) -> std::FILE* {
    if (error) *error = reason;
    return nullptr;
  };
  if (!name || name[0] == '\0') return fail(ENOENT);
  {
    std::string target;
    bool exists = false;
    struct stat status;
    int link_error = 0;
    if (!FollowLinks(name, &target, &exists, &status, &link_error) &&
        link_error == kUntrustedLink) {
      return fail(kUntrustedLink);
    }
  }
  // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader; without one it
  // fails at once (ENXIO, as for a socket), with one it opens and is refused below.
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  struct stat status;
  if (fd < 0) {
    const int reason = errno;
    if (reason == ENXIO && stat(name, &status) == 0 && !WrittenDirectly(status)) {
      return fail(kNotRegularFile);
    }
    return fail(reason);
  }
  int reason = 0;
  if (fstat(fd, &status) != 0) {
    reason = errno;
  } else if (!S_ISREG(status.st_mode) && !WrittenDirectly(status)) {
    reason = kNotRegularFile;
  }
  if (reason == 0) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  std::FILE* stream = reason == 0 ? fdopen(fd, "w") : nullptr;
  if (!stream) {
    if (reason == 0) reason = errno;
    close(fd);
    return fail(reason);
  }
  if (error) *error = 0;
  return stream;
}

std::int64_t ReadAt(std::FILE* stream, std::int64_t offset, void* destination, std::int64_t count) {
  if (!stream || offset < 0 || count <= 0) return 0;
  const int fd = fileno(stream);
  if (fd < 0) {
    // A stream with no file behind it (one in memory): through the stream itself.
    if (std::fseek(stream, static_cast<long>(offset), SEEK_SET) != 0) return 0;
    return static_cast<std::int64_t>(
        std::fread(destination, 1, static_cast<std::size_t>(count), stream));
  }
  auto* next = static_cast<std::uint8_t*>(destination);
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd, next + done, static_cast<std::size_t>(count - done),
                              static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  return done;
}

FileIdentity IdentityOf(std::FILE* stream) {
  struct stat status;
  if (!stream || fstat(fileno(stream), &status) != 0) return {};
  return IdentityOfStatus(status);
}

FileIdentity IdentityOf(const char* name) {
  struct stat status;
  if (!name || stat(name, &status) != 0) return {};
  return IdentityOfStatus(status);
}

void ProtectFromSaves(const FileIdentity& input) {
  ProtectedFiles& files = Protected();
  std::lock_guard<std::mutex> lock(files.mutex);
  files.named = input;
}

void ProtectInput(const FileIdentity& input) {
  if (!input.known) return;
  ProtectedFiles& files = Protected();
  std::lock_guard<std::mutex> lock(files.mutex);
  files.inputs.emplace(input.device, input.inode);
}

void ProtectEveryInput(bool protect) {
  ProtectedFiles& files = Protected();
  std::lock_guard<std::mutex> lock(files.mutex);
  files.every_input = protect;
  if (!protect) files.inputs.clear();
}

void IgnoreFileSizeSignal() {
  std::signal(SIGXFSZ, SIG_IGN);
}

SaveFile::~SaveFile() {
  Abandon();
}

void SaveFile::Fail(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
}

bool SaveFile::Begin(const char* name, Sync sync) {
  Abandon();
  error_ = 0;
  sync_ = sync == Sync::kBeforeRename;
  target_.clear();
  if (!name || name[0] == '\0') {
    Fail(ENOENT);
    return false;
  }
  int link_error = 0;
  bool exists = false;
  struct stat status;
  if (!FollowLinks(name, &target_, &exists, &status, &link_error)) {
    Fail(link_error);
    return false;
  }
  if (exists && IsProtected(IdentityOfStatus(status))) {
    Fail(kTargetIsInput);
    return false;
  }
  if (exists && S_ISDIR(status.st_mode)) {
    Fail(EISDIR);
    return false;
  }
  if (exists && !S_ISREG(status.st_mode)) {
    if (!WrittenDirectly(status)) {
      Fail(kNotRegularFile);
      return false;
    }
    // A character device: nothing to replace, so it is written as it is. Opened without
    // blocking, in case a FIFO took the name since it was looked at.
    fd_ = open(target_.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
      Fail(errno == ENXIO ? kNotRegularFile : errno);
      return false;
    }
    struct stat opened;
    if (fstat(fd_, &opened) != 0 || !WrittenDirectly(opened)) {
      Fail(kNotRegularFile);
      close(fd_);
      fd_ = -1;
      return false;
    }
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    return true;
  }
  // A file the user may not write stays, as it would for a save written in place.
  if (exists && !MayWrite(target_, status)) {
    Fail(EACCES);
    return false;
  }

  const std::string directory = DirectoryOf(target_);
  RemoveLeftoversOnce(directory);
  fd_ = OpenUnnamed(directory);
  if (fd_ >= 0) {
    LockSave(fd_);
    // A new name gets the file by one link; a file that stands there is replaced by a rename
    // from a temporary name the file gets only when whole. Either way making the file takes no
    // lock on the directory, where the renames of saves running beside this one wait.
    unnamed_ = !exists;
    unnamed_replacement_ = exists;
  } else if (!NamedTemporary(directory)) {
    Fail(errno);
    return false;
  }
  if (exists) {
    // The replacement keeps the old file's owner where the system allows it (only a privileged
    // program may give a file away) and its permission bits; a file system without them
    // refuses both, which leaves the new file as it was created.
    if ((status.st_uid != EffectiveUser() || status.st_gid != EffectiveGroup()) &&
        fchown(fd_, status.st_uid, status.st_gid) != 0) {
      // Kept with our own owner.
    }
    if (fchmod(fd_, status.st_mode & 07777) != 0) {
      // Kept with the bits it was created with.
    }
  }
  return true;
}

bool SaveFile::Write(const void* data, std::size_t bytes) {
  if (fd_ < 0) Fail(EBADF);
  if (error_ != 0) return false;
  const auto* next = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t written = ::write(fd_, next, bytes);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      Fail(written < 0 ? errno : EIO);
      return false;
    }
    next += written;
    bytes -= static_cast<std::size_t>(written);
  }
  return true;
}

bool SaveFile::Seek(std::int64_t offset) {
  if (fd_ < 0) Fail(EBADF);
  if (error_ != 0) return false;
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    Fail(errno);
    return false;
  }
  return true;
}

bool SaveFile::NamedTemporary(const std::string& directory) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    temporary_ = directory + TemporaryName();
    // 0666 through the umask: a new file gets the bits a file created in place would get.
    fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0) {
      if (errno != EEXIST) break;
      continue;
    }
    // Locked as every save's file is; a leftover remover that opened the new file by its name
    // first lets it go at once, and the name is checked to be still this file's.
    struct stat opened, named;
    if (!LockSave(fd_) || fstat(fd_, &opened) != 0 ||
        (lstat(temporary_.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino)) {
      break;
    }
    // Removed as a leftover before it was locked (it never is when fresh): another name.
    close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) temporary_.clear();
  return fd_ >= 0;
}

bool SaveFile::LinkTemporary() {
  const std::string directory = DirectoryOf(target_);
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    temporary_ = directory + TemporaryName();
    if (LinkUnnamed(fd_, temporary_)) return true;
    if (errno != EEXIST) break;
  }
  temporary_.clear();
  return false;
}

bool SaveFile::Finish() {
  if (fd_ < 0) {
    Fail(EBADF);
    return false;
  }
  if (error_ == 0 && sync_ && (unnamed_ || unnamed_replacement_ || !temporary_.empty()) &&
      fsync(fd_) != 0) {
    Fail(errno);
  }
  if (unnamed_replacement_) {
    unnamed_replacement_ = false;
    if (error_ == 0 && !LinkTemporary()) Fail(errno);
  }
  if (unnamed_) {
    unnamed_ = false;
    if (error_ == 0) {
      if (LinkUnnamed(fd_, target_)) {
        // The whole file is under its name now, in one step.
        const bool closed = close(fd_) == 0;
        fd_ = -1;
        if (!closed) {
          Fail(errno);  // a write failure that only the close reports: the name goes again
          KeepErrno keep;
          unlink(target_.c_str());
        }
        return error_ == 0;
      }
      // A file came to stand at the name since Begin: it is replaced, as a rename replaces,
      // through a named temporary. Otherwise the save fails, and the unnamed file goes with the
      // close.
      if (errno != EEXIST || !LinkTemporary()) Fail(errno);
    }
  }
  if (close(fd_) != 0) Fail(errno);  // some file systems report a failed write only here
  fd_ = -1;
  if (error_ == 0 && !temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    Fail(errno);
  }
  if (error_ != 0 && !temporary_.empty()) {
    KeepErrno keep;
    unlink(temporary_.c_str());
  }
  temporary_.clear();
  return error_ == 0;
}

void SaveFile::Abandon() {
  if (fd_ < 0) return;
  KeepErrno keep;
  close(fd_);  // an unnamed file goes with it
  fd_ = -1;
  unnamed_ = false;
  unnamed_replacement_ = false;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace qrv::host
