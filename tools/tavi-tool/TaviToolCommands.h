#pragma once
// The subcommands of tavi-tool. Each lives in its own file and registers
// itself with a static TTaviToolCommand object.

#include <functional>
#include <string>
#include <vector>

struct TTaviToolCommand {
  using TRun = std::function<int(const std::vector<std::string>& args)>;

  // name: the word after "tavi-tool"; usage: the argument line; help: what it does.
  TTaviToolCommand(std::string name, std::string usage, std::string help, TRun run);

  std::string Name, Usage, Help;
  TRun Run;
};

const std::vector<const TTaviToolCommand*>& ToolCommands();

// Small helpers for the subcommands' argument lists.
struct TTaviToolArgs {
  explicit TTaviToolArgs(const std::vector<std::string>& args);
  // Removes "--name VALUE" or "--name=VALUE"; true when found.
  bool TakeOption(const std::string& name, std::string& value);
  // Removes a flag "--name"; true when found.
  bool TakeFlag(const std::string& name);
  // What is left after the options were taken; an unknown "--x" is an error.
  bool Positional(std::vector<std::string>& out, std::string& error) const;

  std::vector<std::string> Items;
};
