// qrvtool: looks into sprite files and exports their frames into today's formats.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/program_path.h"
#include "qrvtool/command.h"
#include "qrvtool/report.h"

using namespace qrv;

namespace qrvtool {
namespace {

struct Registered {
  std::string name;
  void (*setup)(CLI::App& app);
};

// A function-local static, so that registrars in other files may run first.
std::vector<Registered>& Registry() {
  static std::vector<Registered> registry;
  return registry;
}

int g_exit_status = kExitOk;

// Where the README is: installed beside the program (share/doc/qrv-sprite-tools/ under the
// prefix of its bin/), else where the package puts it.
std::string ReadmePath(const char* argv0) {
  constexpr const char* kReadme = "share/doc/qrv-sprite-tools/README.md.gz";
  const std::filesystem::path program = host::ProgramPath(argv0);
  const std::filesystem::path beside = program.parent_path().parent_path() / kReadme;
  std::error_code error;
  if (std::filesystem::is_regular_file(beside, error)) return beside.string();
  return std::string("/usr/") + kReadme;
}

// The edit distance of two words (insertions, deletions, changes and swaps of neighbours).
std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The command word of argv (the first word that is no option), when it names no command: a
// line naming it and the nearest command, and true. The parser alone would say only that a
// command is required.
bool RefuseUnknownCommand(const CLI::App& app, int argc, char** argv) {
  std::string word;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') {
      word = argv[i];
      break;
    }
  }
  if (word.empty()) return false;
  std::vector<std::string> commands;
  for (const CLI::App* command : app.get_subcommands({})) commands.push_back(command->get_name());
  std::sort(commands.begin(), commands.end());
  std::string nearest, names;
  std::size_t best = std::string::npos;
  for (const std::string& name : commands) {
    if (name == word) return false;
    names += (names.empty() ? "" : ", ") + name;
    const std::size_t distance = Distance(word, name);
    if (distance < best) {
      best = distance;
      nearest = name;
    }
  }
  // Words too long for a command are shown cut (Say shows the word as a name is shown).
  Say(word.size() > 40 ? word.substr(0, 40) + "..." : word,
      "no such command; the nearest is " + nearest + " (commands: " + names + ")");
  return true;
}

// The parser's own messages in the program's form, "qrvtool: export: --output is required",
// with where the options are told.
std::string FailureMessage(const CLI::App* app, const CLI::Error& error) {
  std::string where = "qrvtool";
  for (const CLI::App* command : app->get_subcommands()) where += " " + command->get_name();
  std::string text = "qrvtool: ";
  if (where != "qrvtool") text += where.substr(8) + ": ";
  return text + error.what() + " (" + where + " --help lists the options)\n";
}

}  // namespace

CommandRegistrar::CommandRegistrar(const char* name, void (*setup)(CLI::App& app)) {
  Registry().push_back({name, setup});
}

void SetExitStatus(int status) {
  g_exit_status = status;
}
int ExitStatus() {
  return g_exit_status;
}

int RunCommands(int argc, char** argv) {
  CLI::App app{"qrvtool: look into QRV sprite files and export their frames", "qrvtool"};
  app.set_version_flag("--version", std::string("qrvtool ") + QRV_VERSION);
  app.require_subcommand(1);
  app.fallthrough(false);
  app.footer(
      "Every command has its own --help. The whole manual, with the JSON keys and the "
      "formats: the README, " +
      ReadmePath(argc > 0 ? argv[0] : nullptr) + " (and qrvtool(1)).");

  // The help lists the commands in a fixed order whatever order the files were linked in.
  std::vector<Registered> commands = Registry();
  std::sort(commands.begin(), commands.end(),
            [](const Registered& a, const Registered& b) { return a.name < b.name; });
  for (const Registered& command : commands) command.setup(app);
  // `qrvtool help [command]` prints what `qrvtool [command] --help` does, as git's help does.
  std::string help_topic;
  CLI::App* help = app.add_subcommand("help", "Show the help of qrvtool or of one command");
  help->add_option("command", help_topic, "The command");
  help->callback([&app, &help_topic] {
    // The formatter itself: App::help() would give the help of the chosen command, this one.
    if (help_topic.empty()) {
      std::fputs(
          app.get_formatter()->make_help(&app, "qrvtool", CLI::AppFormatMode::Normal).c_str(),
          stdout);
      return;
    }
    for (const CLI::App* command : app.get_subcommands({})) {
      if (command->get_name() == help_topic && help_topic != "help") {
        std::fputs(command->get_formatter()
                       ->make_help(command, "qrvtool " + help_topic, CLI::AppFormatMode::Normal)
                       .c_str(),
                   stdout);
        return;
      }
    }
    Say("help " + help_topic, "no such command");
    SetExitStatus(kExitUsage);
  });

  app.failure_message(FailureMessage);

  g_exit_status = kExitOk;
  if (RefuseUnknownCommand(app, argc, argv)) return kExitUsage;
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help, --version
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    // diff exits 1 for files that differ, so its usage errors are trouble, as diff(1)'s are.
    for (const CLI::App* command : app.get_subcommands()) {
      if (command->get_name() == "diff") return kExitFailed;
    }
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "qrvtool: out of memory\n");
    return kExitFailed;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qrvtool: %s\n", e.what());
    return kExitFailed;
  }
  return g_exit_status;
}

}  // namespace qrvtool

int main(int argc, char** argv) {
  // Under ulimit -f a write fails like a full disk and is reported, instead of ending the program.
  host::IgnoreFileSizeSignal();
  // No save of any command replaces a file the command reads, whatever name reaches it.
  host::ProtectEveryInput();
  return qrvtool::RunCommands(argc, argv);
}
