#pragma once
// The results page's rules that need no widget: a list row of a job, which
// folders a selection shows, the state line, and the arguments of the
// command-line protocol run.

#include <string>
#include <vector>

class TTaviJob;

// One row of the results list: job, module, RMS [nm], evaluated.
struct TTaviResultRow {
  std::string Job, Module, RmsNm, Time;
  bool operator==(const TTaviResultRow&) const = default;
};
TTaviResultRow ResultRowOf(const TTaviJob& job);

// The folders of the selected rows, in row order, at most two (A and B).
std::vector<std::string> ChosenFolders(const std::vector<std::string>& folders,
                                       const std::vector<int>& selectedRows);
// What the display shows, as a key: each folder followed by a line break.
std::string ShownKeyOf(const std::vector<std::string>& chosen);
// "%d result(s) in %s"
std::string ResultsStateText(int rows, const std::string& dataDir);

// The text after "--test-results=": one or two job folders, the output
// folder, optionally a printer, separated by ";".
struct TTaviResultsRunArgs {
  std::vector<std::string> Jobs;  // absolute, with a trailing separator
  std::string OutDir;             // with a trailing separator
  std::string Printer;            // empty: no printout
};
// false with a message naming the item at fault when the text names no job
// folder (a folder with "job.ini"), more than two, no output folder after
// them, an output folder that is neither an existing folder nor one that
// may be made (a mistyped job would be made inside the data folder's Jobs
// folder: never), or more items than a printer after it.
[[nodiscard]] bool ParseResultsRunArgs(const std::string& text, const std::string& dataDir,
                                       TTaviResultsRunArgs& args, std::string& error);
// The rows whose folder is one of the jobs (a folder given through a
// symbolic link is the folder it leads to).
std::vector<int> RowsOfJobs(const std::vector<std::string>& folders,
                            const std::vector<std::string>& jobs);
// The jobs that no row of the list shows.
std::vector<std::string> JobsNotListed(const std::vector<std::string>& folders,
                                       const std::vector<std::string>& jobs);
// The printer of the list with that name in any letter case; empty when none.
std::string FindPrinter(const std::vector<std::string>& printers, const std::string& name);
