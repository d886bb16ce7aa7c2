// tavi-tool average: the results of jobs of one mirror averaged into a new
// result job, as "Average..." of the results page makes it.

#include <cstdio>

#include "TaviToolCommands.h"
#include "TaviToolResultSource.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviJobAverage.h"
#include "jobs/TaviJobResults.h"

namespace {

// Checks the arguments, has a new job made from the average of the given ones, loads that job back
// and prints its figures as name=value lines. The printed figures thus come from the stored result
// and not from the averaging in memory. Wrong arguments end with code 2 and the usage, a failed
// averaging or loading with code 1.
int Usage(const std::string& error) {
  std::fprintf(stderr, "usage: tavi-tool average JOBDIR... -o DATADIR [--reject K]\n");
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  return 2;
}

// The name becomes the prefix of four keys, so "mirror" gives mirror_astig_nm, mirror_astig_deg
// and their standard errors with _se.
void PrintTerm(const char* name, const TTaviAstigTerm& t) {
  std::printf("%s_astig_nm=%s\n%s_astig_nm_se=%s\n%s_astig_deg=%s\n%s_astig_deg_se=%s\n", name,
              FloatText(t.Magnitude).c_str(), name, FloatText(t.MagnitudeSe).c_str(), name,
              FloatText(t.AngleDeg).c_str(), name, FloatText(t.AngleSe).c_str());
}

void PrintAverage(const TTaviResult& r) {
  const TTaviAverageFacts& f = r.Average;
  std::printf("folder=%s\nwft=%s\nprotocol=%s\n", r.JobDir.c_str(), r.WftFile.c_str(),
              r.ProtocolFile.c_str());
  if (!f.StandMapFile.empty()) std::printf("stand_map=%s\n", f.StandMapFile.c_str());
  std::printf("mirror=%s\ntests=%zu\n", MirrorNameOf(r.Profile).c_str(), f.Sources.size());
  // Counts while printing, so the keys start at left_out.1. The loop has to run before the totals:
  // with 5 sources of which 2 have a reason in LeftOut, used is 3.
  int left = 0;
  for (const TTaviAverageSource& s : f.Sources)
    if (!s.LeftOut.empty())
      std::printf("left_out.%d=%s: %s\n", ++left, ExcludeTrailingSeparator(s.Folder).c_str(),
                  s.LeftOut.c_str());
  std::printf("used=%zu\nleft_out=%d\nmedian_rms_nm=%s\n", f.Sources.size() - left, left,
              FloatText(f.MedianRmsNm).c_str());
  std::printf("rms_nm=%s\npv_nm=%s\nstrehl=%s\n", FloatText(r.MapRms).c_str(),
              FloatText(r.MapPv).c_str(), FloatText(r.Optics.Strehl).c_str());
  const TTaviAstigFit& fit = f.Astig;
  std::printf("astig_separated=%d\n", fit.Valid);
  // Without a valid fit the note takes the place of the astigmatism figures, so a reader must look
  // at astig_separated first.
  if (!fit.Valid) {
    std::printf("astig_note=%s\n", fit.Note.c_str());
    return;
  }
  PrintTerm("mirror", fit.Mirror);
  PrintTerm("stand", fit.Stand);
  std::printf("astig_residual_nm=%s\nastig_freedom=%d\n", FloatText(fit.Residual).c_str(),
              fit.Freedom);
}

int RunAverage(const std::vector<std::string>& argv) {
  TTaviToolArgs args(argv);
  // The default limit is kept as text, so it passes through the same parsing and range check as a
  // given one.
  std::string dataDir, rejectText = FloatText(kDefaultRejectK), error;
  // --out is only tried when -o is absent. With both given, --out stays in the list and Positional
  // refuses it as unknown.
  if (!args.TakeOption("-o", dataDir)) args.TakeOption("--out", dataDir);
  args.TakeOption("--reject", rejectText);
  std::vector<std::string> jobs;
  // Must come after all options were taken, since what remains is read as job folders.
  if (!args.Positional(jobs, error)) return Usage(error);
  if (jobs.size() < 2) return Usage("give two job folders or more");
  if (dataDir.empty()) return Usage("give the data folder of the new job with -o DATADIR");
  const double k = ParseFloatText(rejectText, kNaN);
  // Written as a negation because text that is no number gives NaN, for which both comparisons are
  // false. The plain opposite test would let it through.
  if (!(k >= kMinRejectK && k <= kMaxRejectK))
    return Usage(Format("--reject wants a number %s .. %s, not %s", FloatText(kMinRejectK),
                        FloatText(kMaxRejectK), rejectText));
  std::string folder;
  if (!AverageResultJobs(jobs, dataDir, k, folder, error)) {
    std::fprintf(stderr, "tavi-tool average: %s\n", error.c_str());
    return 1;
  }
  TTaviResult r;
  // The folder name was filled in by the averaging, and everything printed is read from there.
  if (!LoadResult(folder, r, error)) {
    std::fprintf(stderr, "%s: %s\n", folder.c_str(), error.c_str());
    return 1;
  }
  PrintAverage(r);
  return 0;
}

const TTaviToolCommand kAverage(
    "average", "JOBDIR... -o DATADIR [--reject K]",
    "averages the results of jobs of one mirror (each map without piston, tilt and defocus, "
    "turned back by its job's angle) into a new job of DATADIR, leaving out maps whose RMS is "
    "above K (default 2) x the median; with tests at angles that tell them apart, the mirror's "
    "astigmatism and the stand's (magnitude nm RMS and axis deg, with standard errors)",
    RunAverage);

}  // namespace
