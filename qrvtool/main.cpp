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

#ifndef QRV_VERSION
#define QRV_VERSION "unknown"
#endif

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
    std::fprintf(stderr, "qrvtool: help %s: no such command\n", help_topic.c_str());
    SetExitStatus(kExitUsage);
  });

  g_exit_status = kExitOk;
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help, --version
  } catch (const CLI::ParseError& e) {
    app.exit(e);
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
