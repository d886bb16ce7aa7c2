// tavi-tool job: job folders, module sets and module outputs for scripts.

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include "TaviToolCommands.h"
#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviNames.h"
#include "common/TaviText.h"
#include "config/TaviPaths.h"
#include "config/TaviSettings.h"
#include "jobs/TaviJob.h"
#include "jobs/TaviJobCalib.h"
#include "jobs/TaviJobPrep.h"
#include "jobs/TaviJobStack.h"
#include "jobs/TaviSetAdapters.h"
#include "modules/TaviModules.h"
#include "results/TaviRunResult.h"

namespace {

// Returns the exit code, so that an action can end with "return Fail(...)". The message goes to
// standard error, apart from the key=value lines.
int Fail(const std::string& message) {
  std::fprintf(stderr, "tavi-tool job: %s\n", message.c_str());
  return 1;
}

// The one form of output for the actions except stack, whose lines hold several fields separated
// by tabs.
void Print(const std::string& key, const std::string& value) {
  std::printf("%s=%s\n", key.c_str(), value.c_str());
}

// A value that is not known is NaN inside the program and "-" in the output, so its key is still
// printed.
std::string NumberText(double v) { return std::isnan(v) ? "-" : FloatText(v); }

// Line breaks shown as \n, for a message of one line.
std::string OneLineText(const std::string& text) {
  std::string out;
  // The std::string in the last branch makes the whole expression a std::string. The four
  // characters a, CR, LF, b become the six of a\r\nb.
  for (char c : text) out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
  return out;
}

// The profile options of "job new" over the saved profile named by --profile.
bool ProfileFromOptions(TTaviToolArgs& args, TTaviProfile& p, std::string& error) {
  std::string value;
  // The saved profile is loaded before the other options are read, so each of them replaces just
  // its own field of it.
  if (args.TakeOption("--profile", value) && !LoadProfile(value, p)) {
    error = "no saved profile " + value;
    return false;
  }
  if (args.TakeOption("--profile-name", value)) p.Name = value;
  // Each option is paired with the member it sets, which lets one loop do the parsing and the
  // message; another numeric option needs only a line here.
  const std::pair<const char*, double TTaviProfile::*> numbers[] = {
      {"--diameter", &TTaviProfile::DiameterMm},
      {"--focal", &TTaviProfile::FocalMm},
      {"--roc", &TTaviProfile::RocMm},
      {"--conic", &TTaviProfile::ConicTarget},
      {"--obstruction", &TTaviProfile::ObstructionRatio},
      {"--wavelength", &TTaviProfile::WavelengthNm},
      {"--pixel", &TTaviProfile::PixelUm}};
  for (const auto& [option, field] : numbers) {
    // An option that is absent leaves the value of the saved or default profile.
    if (!args.TakeOption(option, value)) continue;
    double v = ParseFloatText(value, kNaN);
    if (std::isnan(v)) {
      error = Format("%s needs a number, not '%s'", option, value);
      return false;
    }
    p.*field = v;
  }
  if (args.TakeOption("--test-type", value)) {
    // -1 is passed as the fallback so that an unknown name can be told from a real test type.
    p.TestType = ParseTestType(value, static_cast<TTaviTestType>(-1));
    if (p.TestType == static_cast<TTaviTestType>(-1)) {
      error = "--test-type is singlepass, autocollimation or coc";
      return false;
    }
  }
  if (args.TakeOption("--channel", value)) p.Channel = value;
  // The check waits until all options are in, because it has to judge the profile as it will be
  // stored, not its single values.
  error = ValidateProfile(p);
  if (!error.empty()) error = "profile: " + error;
  return error.empty();
}

bool TakeModule(const std::string& name, TTaviModuleId& module, std::string& error) {
  if (ModuleIdFromName(name, module)) return true;
  error = "unknown module " + name;
  return false;
}

bool LoadJob(const std::string& folder, TTaviJob& job, std::string& error) {
  return job.Load(folder, error);
}

// The options, the profile and the number of arguments are all checked before CreateFolder, so a
// mistyped option leaves no new job folder behind.
int JobNew(TTaviToolArgs& args) {
  TTaviProfile profile = DefaultProfile();
  std::string error, moduleName;
  TTaviModuleId module = lmRonchi;
  if (args.TakeOption("--module", moduleName) && !TakeModule(moduleName, module, error))
    return Fail(error);
  if (!ProfileFromOptions(args, profile, error)) return Fail(error);
  std::vector<std::string> pos;
  if (!args.Positional(pos, error)) return Fail(error);
  if (pos.size() != 2) return Fail("usage: job new DATADIR NAME [options]");
  TTaviJob job;
  if (!job.CreateFolder(pos[0], pos[1], error)) return Fail(error);
  job.Profile = profile;
  // The module is stored only when it was given; the lmRonchi above is just a starting value and
  // does not reach the job.
  if (!moduleName.empty()) job.Module = ModuleDef(module).Name;
  if (!job.Save(error)) return Fail(error);
  Print("folder", job.Folder);
  return 0;
}

int JobAdd(TTaviToolArgs& args) {
  std::vector<std::string> pos;
  std::string error;
  if (!args.Positional(pos, error)) return Fail(error);
  if (pos.size() < 2) return Fail("usage: job add JOBDIR FILE...");
  TTaviJob job;
  if (!LoadJob(pos[0], job, error)) return Fail(error);
  for (size_t i = 1; i < pos.size(); ++i)
    if (job.AddImage(pos[i], {}) < 0)  // the job is not saved: nothing is added
      return Fail("a file name with a line break cannot be stored in the job: " +
                  OneLineText(pos[i]));
  // Brings the image states up to date before they are saved with the job.
  job.CheckImages();
  if (!job.Save(error)) return Fail(error);
  // Counts the files named on the command line: a folder and three files print added=3. The next
  // line gives the length of the whole list.
  Print("added", std::to_string(pos.size() - 1));
  Print("images", std::to_string(job.Images.size()));
  return 0;
}

std::string StateText(TTaviImageState state) {
  switch (state) {
    case lisMissing: return "missing";
    case lisChanged: return "changed";
    // Every state other than missing and changed is shown as ok.
    default: return "ok";
  }
}

void ShowProfile(const TTaviProfile& p) {
  Print("profile.name", p.Name);
  Print("profile.diameter_mm", NumberText(p.DiameterMm));
  Print("profile.focal_mm", NumberText(p.FocalMm));
  Print("profile.roc_mm", NumberText(p.RocMm));
  // The only value here that is worked out from the profile and not read from one of its fields.
  Print("profile.effective_roc_mm", NumberText(EffectiveRocMm(p)));
  Print("profile.conic", NumberText(p.ConicTarget));
  Print("profile.obstruction", NumberText(p.ObstructionRatio));
  Print("profile.wavelength_nm", NumberText(p.WavelengthNm));
  Print("profile.test_type", TestTypeText(p.TestType));
  Print("profile.pixel_um", NumberText(p.PixelUm));
  Print("profile.channel", p.Channel);
}

int JobShow(TTaviToolArgs& args) {
  std::vector<std::string> pos;
  std::string error;
  if (!args.Positional(pos, error)) return Fail(error);
  if (pos.size() != 1) return Fail("usage: job show JOBDIR");
  TTaviJob job;
  if (!LoadJob(pos[0], job, error)) return Fail(error);
  Print("folder", job.Folder);
  Print("name", job.Name);
  Print("created", DateTimeText(job.Created));
  Print("module", job.Module);
  Print("set_module", job.SetModule);
  Print("state", job.State);
  ShowProfile(job.Profile);
  Print("source_dir", job.SourceDir);
  Print("images", std::to_string(job.Images.size()));
  // CheckImages has to run before the loop below, which prints the states it sets. The job is not
  // saved afterwards.
  Print("images_not_ok", std::to_string(job.CheckImages()));
  for (size_t i = 0; i < job.Images.size(); ++i) {
    const TTaviJobImage& img = job.Images[i];
    // Numbers start at 1, so Images[0] is image1; "job use" expects the same numbers.
    std::string key = "image" + std::to_string(i + 1);
    Print(key + ".path", job.ImagePath(static_cast<int>(i)));
    Print(key + ".state", StateText(img.State));
    Print(key + ".use", ImageUseName(img.Use));
    if (img.Quality.Valid) Print(key + ".quality", QualityToText(img.Quality));
    for (const std::string& s : img.Settings) Print(key + ".setting", s);
  }
  // The index of a master is also the index of its name in MasterKindKeys, so both must keep the
  // same order. Kinds without a master are left out.
  for (size_t kind = 0; kind < job.Masters.size(); ++kind)
    if (!job.Masters[kind].empty())
      Print("master." + LowerCase(MasterKindKeys()[kind]), job.Masters[kind]);
  for (const std::string& line : job.Result) Print("result." + NameOfLine(line), ValueOfLine(line));
  return 0;
}

int JobSet(TTaviToolArgs& args) {
  std::vector<std::string> pos;
  std::string error, path;
  if (!args.Positional(pos, error)) return Fail(error);
  if (pos.size() != 2) return Fail("usage: job set JOBDIR MODULE");
  TTaviJob job;
  TTaviModuleId module;
  // || stops at the first failure, so module is read below only after TakeModule has set it.
  if (!LoadJob(pos[0], job, error) || !TakeModule(pos[1], module, error)) return Fail(error);
  if (!WriteJobSet(job, module, path, error)) {
    Print("refused", error);  // a refusal is an answer, on standard output
    return 1;
  }
  Print("set", path);
  return 0;
}

int JobFromSet(TTaviToolArgs& args) {
  std::vector<std::string> pos;
  std::string error;
  if (!args.Positional(pos, error)) return Fail(error);
  if (pos.size() != 2) return Fail("usage: job from-set SETFILE DATADIR");
  TTaviModuleId module;
  // A set that is missing or of an unknown kind is refused before a job folder is created for it.
  if (!FileExists(pos[0])) return Fail("set not found: " + pos[0]);
  if (!ModuleOfSetFile(pos[0], module)) return Fail("unknown set: " + ExtractFileName(pos[0]));
  TTaviJob job;
  // The steps depend on each other from left to right: the folder, the set read into the job, the
  // save. The job is named after the set file, so m1.set would give m1.
  if (!job.CreateFolder(pos[1], BaseNameWithoutExt(pos[0]), error) ||
      !ReadSet(job, pos[0], error) || !job.Save(error))
    return Fail(error);
  Print("folder", job.Folder);
  Print("module", job.Module);
  Print("images", std::to_string(job.Images.size()));
  return 0;
}

int JobResult(TTaviToolArgs& args) {
  std::vector<std::string> pos;
  std::string error;
  if (!args.Positional(pos, error)) return Fail(error);
  if (pos.size() != 1) return Fail("usage: job result OUTDIR");
  // OUTDIR is a module's output folder and not a job. The exit code is 0 even for a run that
  // failed, so a script has to look at ok=.
  TTaviRunResult r = ReadRunResult(pos[0]);
  Print("ok", r.Ok ? "1" : "0");
  Print("contract", r.ContractRead ? "1" : "0");
  Print("status", r.Status);
  Print("reliability", r.Reliability);
  Print("message", r.Message);
  Print("wft", r.WftFile);
  Print("protocol", r.ProtocolFile);
  Print("rms_nm", NumberText(r.RmsNm));
  Print("pv_nm", NumberText(r.PvNm));
  Print("strehl", NumberText(r.Strehl));
  for (const std::string& line : r.ValueLines) Print("value_line", line);
  Print("summary", RunResultText(r));
  return 0;
}

// The job page's Calibration command: the masters and the report go into
// the job; exit code 1 when no master resulted (the job unchanged), and when
// the frames of a kind gave no master (the others are stored).
int JobCalib(TTaviToolArgs& args) {
  std::string error, dataDir, settingsFile = SettingsFileName();
  args.TakeOption("--settings", settingsFile);
  const bool hasData = args.TakeOption("--data", dataDir);
  std::vector<std::string> pos;
  if (!args.Positional(pos, error)) return Fail(error);
  if (pos.size() != 1) return Fail("usage: job calib JOBDIR [--data DATADIR]");
  // The settings file is read only when --data is absent, since nothing but its data folder is
  // needed here.
  if (!hasData) {
    TTaviSettings settings(settingsFile);
    settings.Load();
    dataDir = settings.DataDir;
  }
  TTaviJob job;
  if (!LoadJob(IncludeTrailingSeparator(ExpandFileName(pos[0])), job, error)) return Fail(error);
  const TTaviCalibSearch search = RunJobCalibration(job, dataDir);
  // The report is printed before any test of the outcome, so a search without a master is
  // explained as well.
  for (const std::string& line : SplitLines(search.Report)) Print("report", line);
  if (!search.AnyMaster()) return 1;
  if (!job.Save(error)) return Fail(error);
  for (const std::string& master : job.Masters)
    if (!master.empty()) Print("master", master);
  // Reached with the masters already saved: a kind that failed adds its message and the exit code
  // 1, but does not undo the others.
  return search.Failed.empty() ? 0 : Fail(search.FailureText());
}

// Groups count from 1 in the output, so index 0 prints group=1. The line break is part of the
// text, which is why JobStack writes it with fputs.
std::string GroupLine(size_t group, bool ok, const std::string& file, const std::string& message) {
  return Format("group=%d\tok=%d\tfile=%s\tmessage=%s\n", static_cast<int>(group) + 1, ok ? 1 : 0,
                file, message);
}

// Stacks every group of the job and puts the stacks into it, as the job page
// does. A group is reported made (ok=1) only once the job that holds its
// stack is saved; when the job cannot be saved, the new stacks are deleted.
int JobStack(TTaviToolArgs& args) {
  std::vector<std::string> pos;
  std::string error, value;
  TTaviStackOptions options = DefaultStackOptions();
  TTaviStackAlign align = lsaAuto;
  if (args.TakeOption("--method", value) && !StackMethodFromName(value, options.Method))
    return Fail("unknown method " + value + " (auto, mean, median, sigma-clip, winsorized, esd)");
  if (args.TakeOption("--align", value) && !StackAlignFromName(value, align))
    return Fail("unknown alignment " + value + " (auto, none, stars, centroid)");
  options.MaskTrails = args.TakeFlag("--trails");
  if (!args.Positional(pos, error)) return Fail(error);
  if (pos.size() != 1) return Fail("usage: job stack JOBDIR [--method M] [--align A] [--trails]");
  TTaviJob job;
  if (!LoadJob(pos[0], job, error)) return Fail(error);
  // The plans are made once, from the job as it was loaded, and the loop below works through them.
  const std::vector<TTaviStackPlan> plans = PlanStackGroups(job);
  if (plans.empty()) return Fail("the job has no used images to stack");
  struct TMade {
    size_t Group;
    TTaviGroupStack Result;
  };
  // One line per plan, filled at different times but printed in plan order at the end.
  std::vector<std::string> lines(plans.size());
  std::vector<TMade> made;
  int failed = 0;
  // A group that fails does not stop the others. With one group already stacked, one failing and
  // one newly made, three lines are printed, the job is saved with the new stack and the exit code
  // is 1.
  for (size_t g = 0; g < plans.size(); ++g) {
    // Nothing is computed for such a group; its last stack is reported with ok=1, and it is not
    // entered in made.
    if (StackedAlready(plans[g])) {
      lines[g] = GroupLine(g, true, job.ImagePath(plans[g].Stacks.back()),
                           StackedAlreadyText(job, plans[g]));
      continue;
    }
    TTaviGroupStack result;
    if (!StackGroup(job, plans[g], options, align, JobHasDefocusedStars(job), result, error)) {
      lines[g] = GroupLine(g, false, "", error);
      ++failed;
      continue;
    }
    // Frees the stack's data before the next group is worked on, so the results of many groups do
    // not add up in memory.
    result.Stack = TTaviStackResult();  // written: only the file and its frames are needed
    made.push_back({g, std::move(result)});
  }
  // The stacks go into the job only after the loop, so that every group is stacked with the job
  // unchanged since the plans were made.
  for (const TMade& m : made)
    AddStackToJob(job, m.Result.Indices, m.Result.FileName, m.Result.Replaced);
  // With nothing new there is nothing to save, and this counts as saved.
  const bool saved = made.empty() || job.Save(error);
  for (const TMade& m : made) {
    lines[m.Group] = saved ? GroupLine(m.Group, true, m.Result.FileName, m.Result.Message)
                           : GroupLine(m.Group, false, "", "the job not saved: " + error);
    // The job on disk does not know these files after a failed save, so they would be left over.
    if (!saved) DeleteStackFiles(m.Result.FileName);
  }
  for (const std::string& line : lines) std::fputs(line.c_str(), stdout);
  if (!saved) return Fail("the job not saved, its new stacks deleted: " + error);
  return failed == 0 ? 0 : 1;
}

// The image preparation of the job page, for scripts: the page's log lines
// as log=LINE, then each image's use (and quality) as job show prints it.
void PrintImageUses(const TTaviJob& job) {
  // Called after a successful save, so the uses printed are the ones stored.
  for (size_t i = 0; i < job.Images.size(); ++i) {
    const TTaviJobImage& img = job.Images[i];
    const std::string key = "image" + std::to_string(i + 1);
    Print(key + ".use", ImageUseName(img.Use));
    if (img.Quality.Valid) Print(key + ".quality", QualityToText(img.Quality));
  }
}

// Loads the job named by the first argument. Only the lower limit of arguments is checked here; an
// action with a fixed number tests the upper one itself.
bool LoadJobOf(TTaviToolArgs& args, size_t minArgs, const char* usage, TTaviJob& job,
               std::vector<std::string>& pos, std::string& error) {
  if (!args.Positional(pos, error)) return false;
  if (pos.size() < minArgs) {
    error = std::string("usage: ") + usage;
    return false;
  }
  return LoadJob(IncludeTrailingSeparator(ExpandFileName(pos[0])), job, error);
}

// Exit code 1 also when the job has images and none of them could be read.
int JobQuality(TTaviToolArgs& args) {
  TTaviJob job;
  std::vector<std::string> pos;
  std::string error;
  // With too many arguments the job loads and error stays empty, which is how the usage message is
  // chosen.
  if (!LoadJobOf(args, 1, "job quality JOBDIR", job, pos, error) || pos.size() != 1)
    return Fail(error.empty() ? "usage: job quality JOBDIR" : error);
  // The two functions print while the evaluation runs: lines for the log as log=, the others as
  // state=.
  const TTaviQualityRun run = EvaluateJobQuality(
      job, [](const std::string& line) { Print("log", line); },
      [](const std::string& line) { Print("state", line); });
  if (!job.Save(error)) return Fail(error);
  Print("log", QualityRunText(run.Evaluated, run.NotReadable));
  PrintImageUses(job);
  // Five images with none evaluated give 1; one evaluated out of five gives 0, and so does a job
  // without images.
  return run.Evaluated == 0 && !job.Images.empty() ? 1 : 0;
}

int JobKeep(TTaviToolArgs& args) {
  TTaviJob job;
  std::vector<std::string> pos;
  std::string error;
  if (!LoadJobOf(args, 2, "job keep JOBDIR PERCENT", job, pos, error) || pos.size() != 2)
    return Fail(error.empty() ? "usage: job keep JOBDIR PERCENT" : error);
  int percent = 0;
  // The number is checked first, so KeepBestImages gets only 1 to 100.
  if (!TryParseInt(pos[1], percent) || percent < 1 || percent > 100)
    return Fail("PERCENT is a whole number from 1 to 100, not '" + pos[1] + "'");
  TTaviKeepRun run;
  // Without quality values to rank by, the refusal is printed on standard output like that of "job
  // set", and the job is not saved.
  if (!KeepBestImages(job, percent, run)) {
    Print("refused", kEvaluateQualityFirst);
    return 1;
  }
  if (!job.Save(error)) return Fail(error);
  Print("log", KeepBestText(percent, run));
  PrintImageUses(job);
  return 0;
}

// INDEX: the image's number in the list (1-based).
int JobUse(TTaviToolArgs& args) {
  TTaviJob job;
  std::vector<std::string> pos;
  std::string error;
  if (!LoadJobOf(args, 2, "job use JOBDIR INDEX...", job, pos, error)) return Fail(error);
  // All numbers are checked before the first use is changed, so with "2 99" in a job of five
  // images neither is applied.
  std::vector<int> indexes;
  for (size_t i = 1; i < pos.size(); ++i) {
    int n = 0;
    if (!TryParseInt(pos[i], n) || n < 1 || n > static_cast<int>(job.Images.size()))
      return Fail(
          Format("no image %s in the job (1 to %d)", pos[i], static_cast<int>(job.Images.size())));
    // From the number shown to the index in the list: image3 is index 2.
    indexes.push_back(n - 1);
  }
  // The use is switched and not set, so running the same command again is not without effect.
  ToggleUse(job, indexes);
  if (!job.Save(error)) return Fail(error);
  PrintImageUses(job);
  return 0;
}

// Chooses the action by its first argument; the action's return value becomes the exit code.
int RunJob(const std::vector<std::string>& all) {
  static const std::map<std::string, std::function<int(TTaviToolArgs&)>> actions = {
      {"new", JobNew},          {"add", JobAdd},       {"show", JobShow},   {"set", JobSet},
      {"from-set", JobFromSet}, {"result", JobResult}, {"stack", JobStack}, {"calib", JobCalib},
      {"quality", JobQuality},  {"keep", JobKeep},     {"use", JobUse}};
  // The empty list is tested first, because all[0] must exist for the lookup. A new action needs
  // its entry in the table, its name in this message and its arguments in the help below.
  if (all.empty() || !actions.count(all[0]))
    return Fail(
        "give one of: new, add, show, set, from-set, result, stack, calib, quality, keep, use");
  // The action's name is dropped, so that the first positional argument of each action is its
  // folder or file.
  TTaviToolArgs args(std::vector<std::string>(all.begin() + 1, all.end()));
  return actions.at(all[0])(args);
}

const TTaviToolCommand kJob(
    "job",
    "new DATADIR NAME [--module M] [--profile SAVED] [--profile-name T] [--diameter MM] "
    "[--focal MM] [--roc MM] [--conic K] [--obstruction R] [--wavelength NM] "
    "[--test-type T] [--pixel UM] [--channel C] | add JOBDIR FILE... | show JOBDIR | "
    "set JOBDIR MODULE | from-set SETFILE DATADIR | result OUTDIR | "
    "stack JOBDIR [--method M] [--align auto|none|stars|centroid] [--trails] | "
    "calib JOBDIR [--data DATADIR] | quality JOBDIR | keep JOBDIR PERCENT | use JOBDIR INDEX...",
    "Creates a job, links images, shows a job, writes a module's set (prints set=PATH or "
    "refused=MESSAGE), makes a job from a set, reads a module's output folder, stacks the "
    "job's groups into its stack folder and adds the stacks to the job (one line per group: "
    "group=, ok=, file=, message=, separated by tabs; the frames calibrated with the job's "
    "masters first; a group beside its stack stacked again from the stack's frames and the new "
    "ones; ok=1 once the job is saved), or finds the job's calibration masters "
    "(report=LINE and master=PATH lines). quality, keep and use prepare the images as the job "
    "page does: log=LINE as the page logs it, then imageN.use= and imageN.quality= per image.",
    RunJob);

}  // namespace
