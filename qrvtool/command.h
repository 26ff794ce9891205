// The subcommand registry of qrvtool: every command lives in a file of its own and registers
// itself from a static object, so that adding a command touches no other file.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "host/files.h"

namespace qrvtool {
using namespace qrv;

// In a command's .cpp:  static qrvtool::CommandRegistrar registrar("info", SetUpInfo);
// `setup` adds the subcommand to `app`; its callback reports the result with SetExitStatus.
struct CommandRegistrar {
  CommandRegistrar(const char* name, void (*setup)(CLI::App& app));
};

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitFailed = 2;  // some input or frame failed; the rest was done

// Sets the status the program exits with (0 ok, 1 usage, 2 some input or frame failed).
void SetExitStatus(int status);
int ExitStatus();

// ": " and the system's reason for a failure (an errno value, as host::FileErrorText words it),
// or "" when there is none: "cannot write a.png" + SystemReason(EFBIG).
inline std::string SystemReason(int error) {
  return error != 0 ? std::string(": ") + host::FileErrorText(error) : std::string();
}

// Runs the program: parses argv, runs the chosen subcommand, returns the exit status.
int RunCommands(int argc, char** argv);

}  // namespace qrvtool
