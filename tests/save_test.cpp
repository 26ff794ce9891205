// The one safe path every save takes (qrv::ByteSink over host::SaveFile), and the opening of
// inputs (host::OpenInputFile): what stands under a name while a save runs, after it fails,
// after a kill; what a replaced file keeps; links, long names, devices; the reasons given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "host/files.h"
#include "image/byte_sink.h"
#include "support/sprite_fixtures.h"

using namespace qrv;

namespace {

using Bytes = std::vector<std::uint8_t>;
using sprite_fixtures::FileExists;
using sprite_fixtures::ReadFile;
using sprite_fixtures::TempDir;

// More than the sink gathers before it writes, so that bytes reach the file before Commit.
Bytes BigContents(int seed) {
  Bytes bytes((3 << 20) / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 12));
  }
  return bytes;
}

// Names in `directory` that a save's temporary would have.
std::vector<std::string> Temporaries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (host::IsTemporaryName(name.c_str())) names.push_back(name);
  }
  return names;
}

// How many temporaries a save in progress shows in `directory`, for a new name and for a file
// that stands there alike: none where the system can make a file without a name there (it gets
// a name only when whole), else one.
std::size_t TemporariesOfASave(const std::string& directory) {
  const int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  close(fd);
  return 0;
}

bool Save(const std::string& name, const Bytes& bytes, int* error = nullptr,
          qrv::ByteSink::Durability durability = qrv::ByteSink::Durability::kKill) {
  qrv::ByteSink sink;
  const bool saved = sink.OpenFile(name.c_str(), durability) &&
                     (sink.Write(bytes.data(), bytes.size()), sink.Commit());
  if (error) *error = sink.error();
  return saved;
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

TEST(SaveTest, NothingStandsUnderTheNameUntilTheFileIsWhole) {
  const Bytes contents = BigContents(1);
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing a file" : "a new name");
    TempDir dir;
    const std::string path = dir.Path("out.pcx");
    const Bytes old(100, 0x11);
    if (existing) dir.Write("out.pcx", old);
    qrv::ByteSink sink;
    ASSERT_TRUE(sink.OpenFile(path.c_str()));
    sink.Write(contents.data(), contents.size());
    ASSERT_TRUE(sink.ok());
    EXPECT_EQ(FileExists(path), existing);
    if (existing) {
      EXPECT_EQ(ReadFile(path), old);
    }
    EXPECT_EQ(Temporaries(dir.path()).size(), TemporariesOfASave(dir.path()));
    ASSERT_TRUE(sink.Commit());
    EXPECT_EQ(ReadFile(path), contents);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"out.pcx"});
  }
}

TEST(SaveTest, AbandonedSaveLeavesNothingOfItself) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing a file" : "a new name");
    TempDir dir;
    const Bytes old(100, 0x22);
    if (existing) dir.Write("out.pcx", old);
    {
      qrv::ByteSink sink;
      ASSERT_TRUE(sink.OpenFile(dir.Path("out.pcx").c_str()));
      const Bytes contents = BigContents(2);
      sink.Write(contents.data(), contents.size());
    }  // never committed
    EXPECT_EQ(dir.List(),
              existing ? std::vector<std::string>{"out.pcx"} : std::vector<std::string>{});
    if (existing) {
      EXPECT_EQ(ReadFile(dir.Path("out.pcx")), old);
    }
  }
}

// A save killed part way (SIGKILL: no clean-up runs) leaves the old file, or no file, under the
// name; what it leaves behind never blocks the next save, nor do leftovers of every name the
// temporaries might have had.
TEST(SaveTest, KillLeavesTheOldFileAndLeftoversNeverBlockTheNextSave) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing a file" : "a new name");
    TempDir dir;
    const std::string path = dir.Path("out.pcx");
    const Bytes old(100, 0x33);
    if (existing) dir.Write("out.pcx", old);
    for (int i = 0; i < 100; ++i) dir.Write("out.pcx.part" + std::to_string(i), {1});
    for (int kill = 0; kill < 3; ++kill) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        qrv::ByteSink sink;
        if (!sink.OpenFile(path.c_str())) _exit(1);
        const Bytes contents = BigContents(3);
        sink.Write(contents.data(), contents.size());
        raise(SIGKILL);
        _exit(2);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
      EXPECT_EQ(FileExists(path), existing);
      if (existing) {
        EXPECT_EQ(ReadFile(path), old);
      }
    }
    // One temporary a kill, or none at all for a save whose file has no name until whole.
    EXPECT_EQ(Temporaries(dir.path()).size(), 3 * TemporariesOfASave(dir.path()));
    const Bytes contents = BigContents(4);
    ASSERT_TRUE(Save(path, contents));
    EXPECT_EQ(ReadFile(path), contents);
  }
}

// Temporaries that killed saves left (a name of ours with its check, unchanged for a minute,
// held by no process, read by none) are removed by the next save in their folder; what a
// running save holds locked, what changed lately, what has another link, a symbolic link, a
// folder, a name of the form whose check is wrong, and people's files whose names merely begin
// like ours stay.
TEST(SaveTest, LeftoversOfKilledSavesGoWithTheNextSaveInTheirFolder) {
  TempDir dir;
  auto ours = [] { return host::MakeTemporaryName(); };
  const std::string left_1 = ours(), left_2 = ours(), held_name = ours(), linked_name = ours(),
                    link_name = ours(), folder_name = ours(), fresh_name = ours();
  ASSERT_TRUE(host::IsTemporaryName(left_1.c_str()));
  std::string wrong_check = ours();
  wrong_check[wrong_check.size() - 5] = wrong_check[wrong_check.size() - 5] == 'a' ? 'b' : 'a';
  ASSERT_FALSE(host::IsTemporaryName(wrong_check.c_str()));
  const std::string held = dir.Write(held_name, {2});
  const std::string linked = dir.Write(linked_name, {4});
  ASSERT_EQ(link(linked.c_str(), dir.Path("other").c_str()), 0);
  const std::string target = dir.Write("target", {5});
  ASSERT_EQ(symlink("target", dir.Path(link_name).c_str()), 0);
  std::filesystem::create_directory(dir.Path(folder_name));
  std::vector<std::string> old = {
      dir.Write(left_1, {1}),      dir.Write(left_2, {1}), held, linked, target,
      dir.Write(wrong_check, {6}), dir.Path(folder_name)};
  // Files of people's, of the form the temporaries once had.
  const std::vector<std::string> peoples = {".qrvconfig", ".qrvignore",
                                            ".qrvsprite", ".qrvANIMAT",
                                            ".qrv-save-", ".qrv-save-0123456789ab-000000.tmp"};
  for (const std::string& name : peoples) old.push_back(dir.Write(name, {7}));
  const timespec an_hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  for (const std::string& path : old) {
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), an_hour_ago, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  dir.Write(fresh_name, {3});
  // A running save's lock: on another open of the file, as another process's would be.
  const int holder = open(held.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  // Each save in a process of its own, as each run of a program is: a process looks at a folder
  // once. `read_first` is a file the process opens as an input before it saves.
  auto save_in_a_child = [&](std::uint8_t byte, const std::string& read_first) {
    const pid_t child = fork();
    if (child == 0) {
      std::FILE* input = read_first.empty() ? nullptr : host::OpenInputFile(read_first.c_str());
      if (!read_first.empty() && !input) _exit(2);
      _exit(Save(dir.Path("out.pcx"), {byte}) ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  };
  ASSERT_TRUE(save_in_a_child(9, dir.Path(left_2)));
  std::vector<std::string> names = dir.List();
  std::sort(names.begin(), names.end());
  std::vector<std::string> stayed = {left_2,     held_name,   linked_name, link_name, folder_name,
                                     fresh_name, wrong_check, "other",     "out.pcx", "target"};
  stayed.insert(stayed.end(), peoples.begin(), peoples.end());
  std::sort(stayed.begin(), stayed.end());
  EXPECT_EQ(names, stayed);
  EXPECT_EQ(ReadFile(target), Bytes{5});
  for (const std::string& name : peoples) EXPECT_EQ(ReadFile(dir.Path(name)), Bytes{7}) << name;
  // Once the save that held it is gone, the next one removes that one too, and the leftover
  // that the last run read.
  close(holder);
  ASSERT_TRUE(save_in_a_child(10, ""));
  EXPECT_FALSE(FileExists(held));
  EXPECT_FALSE(FileExists(dir.Path(left_2)));
  EXPECT_EQ(ReadFile(dir.Path("out.pcx")), Bytes{10});
  for (const std::string& name : peoples) EXPECT_TRUE(FileExists(dir.Path(name))) << name;
}

// Something that comes to stand at a new name while its save runs is dealt with as a rename
// deals with it: a file is replaced, a directory makes the save fail. Nothing of the save stays.
TEST(SaveTest, NameTakenWhileTheSaveRuns) {
  struct Case {
    const char* name;
    bool directory;  // else a file
    bool saved;
    int error;
  };
  const Case cases[] = {
      {"a file", false, true, 0},
      {"a directory", true, false, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Path("out.pcx");
    const Bytes contents = BigContents(7);
    qrv::ByteSink sink;
    ASSERT_TRUE(sink.OpenFile(path.c_str()));
    sink.Write(contents.data(), contents.size());
    if (c.directory) {
      ASSERT_TRUE(std::filesystem::create_directory(path));
    } else {
      dir.Write("out.pcx", Bytes(10, 0x77));
    }
    EXPECT_EQ(sink.Commit(), c.saved);
    EXPECT_EQ(sink.error(), c.error);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"out.pcx"});
    if (c.directory) {
      EXPECT_TRUE(std::filesystem::is_directory(path));
    } else {
      EXPECT_EQ(ReadFile(path), contents);
    }
  }
}

// A save that waits for the disk before the file takes its name ends as any other: new names
// and replaced files alike, nothing else left.
TEST(SaveTest, SaveThatWaitsForTheDiskPutsTheFileInPlace) {
  TempDir dir;
  const std::string path = dir.Path("out.pcx");
  for (int seed : {8, 9}) {  // a new name, then replacing it
    SCOPED_TRACE(seed);
    const Bytes contents = BigContents(seed);
    int error = -1;
    ASSERT_TRUE(Save(path, contents, &error, qrv::ByteSink::Durability::kPowerCut));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ReadFile(path), contents);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"out.pcx"});
  }
}

// A process without privileges saves new names and replaces files as well (a new file is then
// named by its descriptor, or through /proc/self/fd where that asks for a privilege).
TEST(SaveTest, UnprivilegedProcessSaves) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string path = dir.Path("out.pcx");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(100);
    for (int seed : {10, 11}) {  // a new name, then replacing it
      const Bytes contents = BigContents(seed);
      if (!Save(path, contents) || ReadFile(path) != contents) _exit(101);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "100: privileges not dropped, 101: a save failed";
  EXPECT_EQ(dir.List(), std::vector<std::string>{"out.pcx"});
}

// The replacement has the permission bits of the file it replaces; a new file has those a file
// created in place would have (0666 less the umask).
TEST(SaveTest, ReplacedFileKeepsItsPermissionBits) {
  const mode_t kept_umask = umask(027);
  for (mode_t mode : {0600, 0604, 0640, 0644, 0664, 0755, 0700}) {
    SCOPED_TRACE(testing::Message() << std::oct << mode);
    TempDir dir;
    const std::string path = dir.Write("out.pcx", {1, 2, 3});
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(Save(path, {4, 5, 6}));
    EXPECT_EQ(ReadFile(path), (Bytes{4, 5, 6}));
    EXPECT_EQ(ModeOf(path), mode);
  }
  TempDir dir;
  ASSERT_TRUE(Save(dir.Path("new.pcx"), {7}));
  EXPECT_EQ(ModeOf(dir.Path("new.pcx")), 0640u);
  umask(kept_umask);
}

// A name that is a symbolic link replaces the file the link ends at; the link stays as it was.
TEST(SaveTest, SymbolicLinkReplacesTheFileItPointsTo) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
    std::string saved_name;
    std::string file;  // where the bytes must end up
    bool file_exists;
  };
  const Case cases[] = {
      {"relative into a folder", {{"out.pcx", "sub/real.pcx"}}, "out.pcx", "sub/real.pcx", true},
      {"from a folder back up", {{"sub/out.pcx", "../real.pcx"}}, "sub/out.pcx", "real.pcx", true},
      {"absolute", {{"out.pcx", "@/sub/real.pcx"}}, "out.pcx", "sub/real.pcx", true},
      {"a chain of two",
       {{"a.pcx", "b.pcx"}, {"b.pcx", "sub/real.pcx"}},
       "a.pcx",
       "sub/real.pcx",
       true},
      {"dangling", {{"out.pcx", "sub/new.pcx"}}, "out.pcx", "sub/new.pcx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir.Path("sub"));
    if (c.file_exists) dir.Write(c.file, Bytes(50, 0x44));
    for (const auto& [name, to] : c.links) {
      const std::string target = to[0] == '@' ? dir.path() + to.substr(1) : to;
      ASSERT_EQ(symlink(target.c_str(), dir.Path(name).c_str()), 0);
    }
    const Bytes contents = {9, 8, 7, 6};
    ASSERT_TRUE(Save(dir.Path(c.saved_name), contents));
    EXPECT_EQ(ReadFile(dir.Path(c.file)), contents);
    for (const auto& [name, to] : c.links) {
      EXPECT_TRUE(std::filesystem::is_symlink(dir.Path(name))) << name;
    }
    EXPECT_TRUE(Temporaries(dir.path()).empty());
    EXPECT_TRUE(Temporaries(dir.Path("sub")).empty());
  }
}

// A symbolic link in a sticky folder that everyone may write is followed only when it is the
// user's own or the folder owner's, as the kernel's fs.protected_symlinks rule has it, whatever
// the system is set to: another user's link in /tmp never steers a save (or a trace) to a file
// elsewhere. Such a refusal names its reason; the file the link points to keeps its bytes. A
// save through a hard link replaces the name alone: the other link keeps the old bytes.
TEST(SaveTest, LinksInSharedFoldersAreFollowedOnlyAsTheKernelAllows) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner, link_owner;
    bool followed;
  };
  const Case cases[] = {
      {"another user's link in a sticky shared folder", 01777, 0, kOther, false},
      {"our own link there", 01777, 0, 0, true},
      {"the folder owner's link there", 01777, kOther, kOther, true},
      {"another user's link in a shared folder that is not sticky", 0777, 0, kOther, true},
      {"another user's link in a sticky folder only its owner writes", 01755, 0, kOther, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string shared = dir.Path("shared");
    std::filesystem::create_directory(shared);
    ASSERT_EQ(chown(shared.c_str(), c.folder_owner, 0), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folder_mode), 0);
    const std::string victim = dir.Write("victim.pcx", Bytes(10, 0x11));
    const std::string link_path = shared + "/out.pcx";
    ASSERT_EQ(symlink(victim.c_str(), link_path.c_str()), 0);
    ASSERT_EQ(lchown(link_path.c_str(), c.link_owner, 0), 0);
    int error = 0;
    EXPECT_EQ(Save(link_path, {1, 2, 3}, &error), c.followed);
    int stream_error = 0;
    std::FILE* stream = host::OpenOutputStream(link_path.c_str(), &stream_error);
    EXPECT_EQ(stream != nullptr, c.followed);
    if (stream) std::fclose(stream);
    if (c.followed) {
      EXPECT_TRUE(std::filesystem::is_symlink(link_path));
    } else {
      EXPECT_EQ(error, host::kUntrustedLink);
      EXPECT_EQ(stream_error, host::kUntrustedLink);
      EXPECT_NE(std::string(host::FileErrorText(error)).find("symbolic link"), std::string::npos);
      EXPECT_EQ(ReadFile(victim), Bytes(10, 0x11));
      EXPECT_TRUE(std::filesystem::is_symlink(link_path));
    }
  }
  TempDir dir;
  const std::string name = dir.Write("a.pcx", Bytes(5, 0x22));
  ASSERT_EQ(link(name.c_str(), dir.Path("b.pcx").c_str()), 0);
  ASSERT_TRUE(Save(name, {4}));
  EXPECT_EQ(ReadFile(name), Bytes{4});
  EXPECT_EQ(ReadFile(dir.Path("b.pcx")), Bytes(5, 0x22));
}

// A last part of the name as long as the system allows leaves no room for a suffix: the
// temporary's own short name does not need one.
TEST(SaveTest, NameAsLongAsTheSystemAllowsSaves) {
  TempDir dir;
  const long longest = pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(longest, 10);
  const std::string path = dir.Path(std::string(static_cast<std::size_t>(longest), 'n'));
  ASSERT_TRUE(Save(path, {1}));  // a new name
  ASSERT_TRUE(Save(path, {2}));  // replacing it
  EXPECT_EQ(ReadFile(path), Bytes{2});
  EXPECT_EQ(dir.List().size(), 1u);
}

// What is not a regular file is written as it is: nothing to replace, no temporary.
TEST(SaveTest, DevicesAreWrittenDirectly) {
  int error = 0;
  EXPECT_TRUE(Save("/dev/null", BigContents(5), &error));
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(Save("/dev/full", {1, 2, 3}, &error));
  EXPECT_EQ(error, ENOSPC);
}

// A name that stands for a FIFO or a socket is refused at once, by a save and by an output
// stream alike, whether a process reads the FIFO or not (an open for writing of a FIFO without a
// reader would wait for one for ever); nothing is written into it and nothing is left beside it.
// Run in a child under an alarm, so that a save that waits fails the test instead of hanging it.
TEST(SaveTest, NamesThatWouldWaitAreRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir.Path("fifo.pcx");
  const std::string read_fifo = dir.Path("read.pcx");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(read_fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo.pcx", dir.Path("link.pcx").c_str()), 0);
  const int reader = open(read_fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int server = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.Path("socket.pcx");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 1), 0);
  const std::string names[] = {fifo, dir.Path("link.pcx"), read_fifo, socket_path};

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);
    int code = 0;
    for (const std::string& name : names) {
      int error = 0;
      if (Save(name, {1, 2, 3}, &error) || error != host::kNotRegularFile) code |= 1;
      std::FILE* stream = host::OpenOutputStream(name.c_str(), &error);
      if (stream) std::fclose(stream);
      if (stream || error != host::kNotRegularFile) code |= 2;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status)
                                 << " (SIGALRM: an open waited)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a save was not refused, 2: an output stream was not";
  char byte = 0;
  EXPECT_LE(read(reader, &byte, 1), 0) << "bytes reached the FIFO";
  close(reader);
  close(server);
  EXPECT_EQ(dir.List(),
            (std::vector<std::string>{"fifo.pcx", "link.pcx", "read.pcx", "socket.pcx"}));
}

// An output stream opens a regular file (emptied, or made) and a character device, and names
// the reason for anything else.
TEST(SaveTest, OutputStreamsOpenFilesAndCharacterDevices) {
  TempDir dir;
  const std::string old = dir.Write("old.txt", Bytes(10, 'x'));
  std::filesystem::create_directory(dir.Path("folder"));
  struct Case {
    const char* name;
    std::string path;
    int error;
  };
  const Case cases[] = {
      {"a file that stands", old, 0},
      {"a new file", dir.Path("new.txt"), 0},
      {"a character device", "/dev/null", 0},
      {"a directory", dir.Path("folder"), EISDIR},
      {"a missing directory", dir.Path("none/trace.txt"), ENOENT},
      {"an empty name", "", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int error = -100;
    std::FILE* stream = host::OpenOutputStream(c.path.c_str(), &error);
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(stream != nullptr, c.error == 0);
    if (!stream) continue;
    EXPECT_GE(std::fputs("line\n", stream), 0);
    EXPECT_EQ(std::fclose(stream), 0);
    if (c.path != "/dev/null") {
      EXPECT_EQ(ReadFile(c.path), (Bytes{'l', 'i', 'n', 'e', '\n'}));
    }
  }
}

// The sink's error and errno after a failure: the system's reason.
TEST(SaveTest, FailuresGiveTheSystemsReason) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path("folder"));
  struct Case {
    const char* name;
    std::string path;
    int error;
  };
  const Case cases[] = {
      {"a directory in the way", dir.Path("folder"), EISDIR},
      {"a missing directory", dir.Path("none/out.pcx"), ENOENT},
      {"a full device", "/dev/full", ENOSPC},
      {"an empty name", "", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    int error = 0;
    EXPECT_FALSE(Save(c.path, {1, 2, 3}, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(errno, c.error);
  }
  EXPECT_EQ(dir.List(), std::vector<std::string>{"folder"});
  EXPECT_STREQ(host::FileErrorText(EISDIR), "Is a directory");
}

// A write past the file-size limit fails with EFBIG once SIGXFSZ is ignored; the old file stays
// and the temporary goes.
TEST(SaveTest, FileSizeLimitFailsLikeAFullDisk) {
  TempDir dir;
  const Bytes old(100, 0x55);
  const std::string path = dir.Write("out.pcx", old);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    host::IgnoreFileSizeSignal();
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
    int error = 0;
    const bool saved = Save(path, BigContents(6), &error);
    _exit(saved ? 101 : (error == EFBIG ? 0 : 102));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "100: no limit, 101: saved, 102: another reason";
  EXPECT_EQ(ReadFile(path), old);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"out.pcx"});
}

// A protected input is never a save's target, whatever name reaches it.
TEST(SaveTest, ProtectedInputIsNeverReplaced) {
  TempDir dir;
  const Bytes input(64, 0x66);
  const std::string path = dir.Write("in.qrv", input);
  ASSERT_EQ(link(path.c_str(), dir.Path("hard.pcx").c_str()), 0);
  ASSERT_EQ(symlink("in.qrv", dir.Path("soft.pcx").c_str()), 0);
  std::FILE* stream = host::OpenInputFile(path.c_str());
  ASSERT_NE(stream, nullptr);
  host::ProtectFromSaves(host::IdentityOf(stream));
  for (const char* name : {"in.qrv", "hard.pcx", "soft.pcx", "./in.qrv"}) {
    SCOPED_TRACE(name);
    int error = 0;
    EXPECT_FALSE(Save(dir.Path(name), {1}, &error));
    EXPECT_EQ(error, host::kTargetIsInput);
    EXPECT_EQ(ReadFile(path), input);
  }
  EXPECT_TRUE(Save(dir.Path("other.pcx"), {2}));
  host::ProtectFromSaves(host::FileIdentity{});
  std::fclose(stream);
  EXPECT_TRUE(Save(dir.Path("hard.pcx"), {3}));
  EXPECT_STREQ(host::FileErrorText(host::kTargetIsInput), "it is the file being read");
}

// Opening an input never waits: a FIFO without a writer, a device or a directory is refused at
// once with its reason; a regular file opens.
TEST(OpenInputTest, OnlyRegularFilesOpenAndNothingBlocks) {
  TempDir dir;
  const std::string regular = dir.Write("in.qrv", {'Q', 'R', 'V'});
  const std::string fifo = dir.Path("fifo.qrv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    int error;
  };
  const Case cases[] = {
      {"a regular file", regular, 0},
      {"a FIFO without a writer", fifo, host::kNotRegularFile},
      {"a device", "/dev/null", host::kNotRegularFile},
      {"a directory", dir.path(), EISDIR},
      {"a missing file", dir.Path("none.qrv"), ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int error = -100;
    std::FILE* stream = host::OpenInputFile(c.path.c_str(), &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(stream != nullptr, c.error == 0);
    if (stream) {
      char bytes[4] = {};
      EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, stream), 3u);
      EXPECT_STREQ(bytes, "QRV");
      EXPECT_EQ(host::IdentityOf(stream), host::IdentityOf(c.path.c_str()));
      std::fclose(stream);
    }
  }
  EXPECT_STREQ(host::FileErrorText(host::kNotRegularFile), "not a regular file");
}

}  // namespace
