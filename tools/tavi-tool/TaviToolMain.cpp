// tavi-tool: the program's core operations for scripts and benchmarks.

#include <algorithm>
#include <cstdio>
#include <exception>

#include "TaviToolCommands.h"
#include "config/TaviPaths.h"

namespace {

// The commands are namespace-scope objects in several files, and the order in which those are
// initialized is not fixed. A function-local static is built on the first call, so the list exists
// whichever command registers first.
std::vector<const TTaviToolCommand*>& Registry() {
  static std::vector<const TTaviToolCommand*> commands;
  return commands;
}

void PrintHelp() {
  std::printf(
      "usage: tavi-tool COMMAND [ARGS...]\n"
      "       tavi-tool --help | --version\n\n"
      "Output lines are stable key=value texts (or one line per file) for scripts.\n");
  // Sorted as a copy, since registration order follows static initialization and would give the
  // help no stable order.
  std::vector<const TTaviToolCommand*> sorted = Registry();
  std::sort(sorted.begin(), sorted.end(),
            [](const TTaviToolCommand* a, const TTaviToolCommand* b) { return a->Name < b->Name; });
  if (!sorted.empty()) std::printf("\ncommands:\n");
  for (const TTaviToolCommand* c : sorted)
    std::printf("  %s %s\n      %s\n", c->Name.c_str(), c->Usage.c_str(), c->Help.c_str());
}

}  // namespace

TTaviToolCommand::TTaviToolCommand(std::string name, std::string usage, std::string help, TRun run)
    : Name(std::move(name)), Usage(std::move(usage)), Help(std::move(help)), Run(std::move(run)) {
  // Keeps the address, not a copy, so a command must stay in place for as long as the list is
  // used.
  Registry().push_back(this);
}

const std::vector<const TTaviToolCommand*>& ToolCommands() { return Registry(); }

TTaviToolArgs::TTaviToolArgs(const std::vector<std::string>& args) : Items(args) {}

// Takes the first match out of Items, so that Positional later sees what is left: from "a.fits -o
// b.fits" value becomes b.fits and a.fits stays. Without a match value is untouched, which lets
// callers preset a default.
bool TTaviToolArgs::TakeOption(const std::string& name, std::string& value) {
  for (size_t i = 0; i < Items.size(); ++i) {
    // The next item is the value whatever it looks like. A name in last place has no value and
    // stays in Items.
    if (Items[i] == name && i + 1 < Items.size()) {
      value = Items[i + 1];
      Items.erase(Items.begin() + static_cast<long>(i), Items.begin() + static_cast<long>(i) + 2);
      return true;
    }
    // The joined form may have an empty value: "--out=" succeeds and sets value to "".
    if (Items[i].rfind(name + "=", 0) == 0) {
      value = Items[i].substr(name.size() + 1);
      Items.erase(Items.begin() + static_cast<long>(i));
      return true;
    }
  }
  return false;
}

// Removes one occurrence; a repeated "--pdf" stays behind and Positional then refuses it.
bool TTaviToolArgs::TakeFlag(const std::string& name) {
  auto it = std::find(Items.begin(), Items.end(), name);
  if (it == Items.end()) return false;
  Items.erase(it);
  return true;
}

// Call this after every TakeOption and TakeFlag, as an option still in Items counts as unknown.
// Just items that start with "--" and go on after it are refused; "-x" or "--" alone pass as
// positional.
bool TTaviToolArgs::Positional(std::vector<std::string>& out, std::string& error) const {
  out.clear();
  for (const std::string& item : Items) {
    if (item.size() > 2 && item.rfind("--", 0) == 0) {
      error = "unknown option " + item;
      return false;
    }
    out.push_back(item);
  }
  return true;
}

int main(int argc, char* argv[]) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp();
    // Help that was asked for is a success; a call without arguments prints the same text but
    // returns 2, the code for wrong usage.
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    std::printf("%s\n", VersionLine("tavi-tool").c_str());
    return 0;
  }
  for (const TTaviToolCommand* c : Registry()) {
    if (c->Name != args[0]) continue;
    try {
      return c->Run(std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tavi-tool %s: %s\n", c->Name.c_str(), e.what());
      return 1;
    }
  }
  std::fprintf(stderr, "tavi-tool: unknown command '%s' (see tavi-tool --help)\n", args[0].c_str());
  return 2;
}
