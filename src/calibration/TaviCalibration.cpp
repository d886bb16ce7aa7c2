/*
 * Makes calibration masters in two ways and applies them to images. BuildMaster stacks a series
 * into a FITS file named after its signature, so a later call with the same frames finds and
 * reuses it. PrepareCalibration instead loads the frames into a TTaviCalibMasters set in memory,
 * in the order dark, bias, flat, because the flats may need the bias and are checked against both.
 * ApplyCalibration then asks CalibApplier for a prepared applier, which subtracts the dark and
 * divides by the flat in place. The set remembers its file list and its appliers, so repeated
 * calls are cheap, and changed files start it afresh.
 */
#include "calibration/TaviCalibration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "analysis/TaviStack.h"
#include "analysis/TaviStackFrames.h"
#include "common/TaviError.h"
#include "common/TaviFiles.h"
#include "common/TaviRowLoop.h"
#include "common/TaviText.h"
#include "imaging/TaviFitsCards.h"
#include "imaging/TaviFitsReader.h"
#include "imaging/TaviFitsWriter.h"
#include "imaging/TaviImageStats.h"

namespace {

constexpr int kRowChunk = 16;

// Tests that the card is there, whatever its value: a card with a blank value counts too, unlike
// the tests on the text of CardValue.
bool HasCard(const std::vector<std::string>& cards, std::string_view key) {
  for (const std::string& c : cards)
    if (NameOfLine(c) == key) return true;
  return false;
}

// A FITS string card of at most 60 value characters; quotes in the value are
// doubled (and count twice) so that the card stays readable.
std::string StringCard(const std::string& key, const std::string& value) {
  std::string quoted;
  for (char c : value) {
    const std::string piece = c == '\'' ? "''" : std::string(1, c);
    // Stops before a piece that does not fit, so a doubled quote is never cut in half: after 59
    // characters a quote needs two more, and the value ends at 59.
    if (quoted.size() + piece.size() > 60) break;
    quoted += piece;
  }
  return Format("%-8s= '%s'", key, quoted);
}

// Right-justifies the value in 20 columns after the ten characters of key and "= ", which is the
// fixed FITS layout for numbers. The text goes in unchecked, so callers pass something that parses
// as a number.
std::string NumberCard(const std::string& key, const std::string& value) {
  return Format("%-8s= %20s", key, value);
}

std::string NumberText(double value) { return Format("%.8g", value); }

// ---- building a master file ----------------------------------------------------

struct TFramePlane {
  TDoubleImage Plane;
  std::string Pattern;
  TTaviImageFacts Facts;
};

// Worded to stand alone as a reason and also to follow "the image has " or "the combined frames
// have "; a new wording must read well in these places.
constexpr const char* kNoValues = "no values: every pixel is NaN or infinite";

// One frame as one plane: FITS through the plane reader, anything else as its
// colour-filter mosaic. reason says why not, without the file's name.
bool LoadFramePlane(const std::string& file, TFramePlane& frame, std::string& reason) {
  if (!IsFitsFile(file)) {
    TTaviCfaImage cfa;
    if (!LoadCfaPlane(file, cfa, reason)) return false;
    frame = {std::move(cfa.Plane), std::move(cfa.Pattern), std::move(cfa.Facts)};
  } else {
    try {
      TFitsSource source(file);
      TFitsHeader header;
      ReadFitsPlaneHeader(source, header);
      // Refused on the header alone, before any sample is read. A calibration master built here is
      // one plane, so a frame with three or more planes has no place in it.
      if (header.NAxis3 >= 3) {
        reason = "colour planes";
        return false;
      }
      if (!ReadFitsPlane(source, frame.Plane, header)) {
        reason = "cannot read it";
        return false;
      }
      frame.Pattern = header.BayerPat;
      // The cards are moved out of the source, so this has to stay the last use of them.
      frame.Facts = FactsFromCards(std::move(source.Cards));
    } catch (const TTaviError& e) {
      reason = e.what();
      return false;
    }
  }
  // One finite pixel is enough to pass. Both the FITS and the mosaic branch end here, so neither
  // can hand on a frame without values.
  if (!HasValues(frame.Plane)) {
    reason = kNoValues;
    return false;
  }
  return true;
}

// A FITS frame for the stacker, read by rows from its file: the header
// checks of the plane reader and a first value, without holding the plane.
bool OpenFitsFrame(const std::string& file, const std::string& folder, TFitsHeader& header,
                   int64_t& dataStart, TFramePlane& facts, std::string& reason) {
  try {
    TFitsSource source(file);
    ReadFitsPlaneHeader(source, header);
    if (header.NAxis3 >= 3) {
      reason = "colour planes";
      return false;
    }
    dataStart = source.DataStart;
    // A temporary set holding just this frame lets FrameHasValues look for a value through the
    // same row reading the stacker will use. The plane in facts stays empty; pattern and facts are
    // all that is filled in.
    TTaviFrameFiles one(folder);
    one.AddFitsRows(file, header, dataStart);
    if (!FrameHasValues(one, 0)) {
      reason = kNoValues;
      return false;
    }
    facts.Pattern = header.BayerPat;
    facts.Facts = FactsFromCards(std::move(source.Cards));
  } catch (const TTaviError& e) {
    reason = e.what();
    return false;
  }
  return true;
}

// The frames that could be read, all of the first usable frame's size, as
// the stacker reads them: FITS planes by rows from their files, other frames
// (their colour-filter mosaics) kept in a frame cache in the master's
// folder; the others are left out with their reasons.
struct TFrameSet {
  explicit TFrameSet(const std::string& folder) : Frames(folder) {}
  TTaviFrameFiles Frames;
  std::string FirstFile;
  TFramePlane First;                 // pattern and facts of the first usable frame
  std::vector<std::string> LeftOut;  // "d9.fits (Unexpected end of FITS data.)"

  // "d9.fits (...), d12.fits (...)", the first three named.
  std::string LeftOutText() const {
    // With five frames left out, three are named and " and 2 more" follows; with three or fewer
    // the list is complete.
    const size_t named = std::min<size_t>(LeftOut.size(), 3);
    std::string text =
        JoinText({LeftOut.begin(), LeftOut.begin() + static_cast<long>(named)}, ", ");
    if (LeftOut.size() > named)
      text += Format(" and %d more", static_cast<int>(LeftOut.size() - named));
    return text;
  }

  // One frame, or its reason for being left out (empty when taken).
  std::string Add(const std::string& file, const std::string& folder) {
    TFramePlane frame;
    TFitsHeader header;
    int64_t dataStart = 0;
    std::string reason;
    const bool fits = IsFitsFile(file);
    if (fits ? !OpenFitsFrame(file, folder, header, dataStart, frame, reason)
             : !LoadFramePlane(file, frame, reason))
      return reason.empty() ? "unreadable" : reason;
    const int w = fits ? header.NAxis1 : frame.Plane.Width();
    const int h = fits ? header.NAxis2 : frame.Plane.Height();
    // The first usable frame sets the size for the whole set. If it is the odd one in a series of
    // five, the other four are left out here and LoadFramePlanes then fails with 1 of 5 usable.
    if (Frames.Count() > 0 && (w != Frames.Width() || h != Frames.Height()))
      return "other size than " + ExtractFileName(FirstFile);
    if (fits)
      Frames.AddFitsRows(file, header, dataStart);
    else
      Frames.AddPlane(frame.Plane);
    // The count is 1 just after the first frame was taken, so this runs once. The samples are
    // already in Frames by now; dropping the plane keeps a full image from staying in memory for
    // the sake of its pattern and facts.
    if (Frames.Count() == 1) {
      FirstFile = file;
      First = std::move(frame);
      First.Plane = TDoubleImage();
    }
    return std::string();
  }
};

// A master needs more than half of its frames: a folder where most frames
// fail to read holds something else than a series of one kind.
bool LoadFramePlanes(const TStringArray& frames, TFrameSet& set, const std::string& folder,
                     std::string& error) {
  for (const std::string& file : frames) {
    const std::string reason = set.Add(file, folder);
    if (!reason.empty()) set.LeftOut.push_back(ExtractFileName(file) + " (" + reason + ")");
  }
  const size_t used = static_cast<size_t>(set.Frames.Count());
  // Strictly more than half: of 10 frames 6 are enough and 5 are not. Multiplying instead of
  // halving keeps odd counts exact, so 3 of 5 pass.
  if (2 * used > frames.size()) return true;
  error = Format("%d of %d frames usable: %s", static_cast<int>(used),
                 static_cast<int>(frames.size()), set.LeftOutText());
  return false;
}

void AddRow(double* target, const double* source, int width, double sign) {
  for (int x = 0; x < width; ++x) target[x] += sign * source[x];
}

// Adds with sign 1 and subtracts with -1. The target's size drives the loops, so the source must
// be as large; LoadSubtracted and the SameGeometry tests see to that before the calls.
void AddPlane(TDoubleImage& target, const TDoubleImage& source, double sign) {
  ForEachRowRange(0, target.Height() - 1, kRowChunk, [&](int y0, int y1) {
    for (int y = y0; y <= y1; ++y) AddRow(target[y], source[y], target.Width(), sign);
  });
}

// Cards copied from the first frame's header, with the fallbacks for a frame
// that is not FITS.
std::vector<std::string> FirstFrameCards(const std::string& file, const TFramePlane& first) {
  static const char* const stringKeys[] = {"INSTRUME", "BAYERPAT", "FILTER",
                                           "ROWORDER", "IMAGETYP", "CAMERA"};
  static const char* const numberKeys[] = {"XBAYROFF", "YBAYROFF", "XBINNING", "YBINNING",
                                           "GAIN",     "OFFSET",   "CCD-TEMP", "SET-TEMP",
                                           "EXPTIME",  "XPIXSZ",   "YPIXSZ"};
  const TTaviImageFacts& facts = first.Facts;
  std::vector<std::string> cards;
  for (const char* key : stringKeys) {
    const std::string v = Trim(CardValue(facts.Cards, key));
    if (!v.empty()) cards.push_back(StringCard(key, v));
  }
  for (const char* key : numberKeys) {
    const std::string v = Trim(CardValue(facts.Cards, key));
    double number = 0;
    // A value that is not a number would make the master's header invalid.
    if (!v.empty() && ParseFitsDouble(v, number)) cards.push_back(NumberCard(key, v));
  }
  // A FITS frame gives what its own cards say and nothing more. The fallbacks below serve other
  // formats, whose facts may come from elsewhere than cards.
  if (IsFitsFile(file)) return cards;
  // Looks at the cards gathered so far, not at the frame's own, so a number card dropped above
  // because it did not parse counts as missing and can still get its fallback.
  auto given = [&](const char* key) {
    for (const std::string& c : cards)
      if (Trim(c.substr(0, 8)) == key) return true;
    return false;
  };
  if (!given("BAYERPAT") && !first.Pattern.empty())
    cards.push_back(StringCard("BAYERPAT", first.Pattern));
  if (!given("EXPTIME") && facts.Exposure > 0)
    cards.push_back(NumberCard("EXPTIME", NumberText(facts.Exposure)));
  if (!HasCard(facts.Cards, "INSTRUME")) {
    if (!facts.Camera.empty()) cards.push_back(StringCard("INSTRUME", facts.Camera));
    if (!std::isnan(facts.Gain) && !given("GAIN"))
      cards.push_back(NumberCard("GAIN", NumberText(facts.Gain)));
  }
  return cards;
}

// Swaps from both ends towards the middle, in place: with 5 rows, 0 and 4 then 1 and 3 change
// places and row 2 stays.
void ReverseRows(TDoubleImage& plane) {
  for (int top = 0, bottom = plane.Height() - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(plane[top], plane[top] + plane.Width(), plane[bottom]);
}

// The master of these frames when it is there and reads completely; a
// damaged one (cut short, no values) is named in damage and made again.
bool ReuseMaster(TTaviCalibKind kind, const std::string& path, uint32_t signature,
                 std::string& message, std::string& damage) {
  std::vector<std::string> cards;
  if (!FileExists(path) || !ReadHeaderCards(path, cards)) return false;
  // The file name already carries the signature, but the card inside must agree before the file is
  // taken for this master. A missing file or another signature leaves damage empty, so the new
  // master's message mentions no damage.
  if (CardValue(cards, "CALSIG") != Format("%.8x", signature)) return false;
  TFramePlane whole;
  std::string reason;
  // Reads the whole plane, since a file cut short can still have a complete header. The plane is
  // then dropped; the caller needs the path and the message.
  if (!LoadFramePlane(path, whole, reason)) {
    damage = Format("; the earlier %s was damaged (%s)", ExtractFileName(path), reason);
    return false;
  }
  message = Format("%s master of %s frames reused (%s)", CalibKindName(kind),
                   CardValue(cards, "CALFRAMS"), ExtractFileName(path));
  return true;
}

// The master subtracted from every frame as the stacker reads it; the
// master is kept for adding back.
bool LoadSubtracted(const std::string& master, const TTaviStackFrames& frames, TDoubleImage& plane,
                    std::string& error) {
  TFramePlane sub;
  std::string reason;
  // Compares with the size of the frame set, so LoadFramePlanes must have run first. The
  // subtraction later indexes this plane by the frames' rows and columns and relies on this test.
  if (!LoadFramePlane(master, sub, reason) || sub.Plane.Width() != frames.Width() ||
      sub.Plane.Height() != frames.Height()) {
    error = "flat dark / bias master does not fit the flats: " +
            (reason.empty() ? std::string() : ExtractFileName(master) + ": " + reason);
    return false;
  }
  plane = std::move(sub.Plane);
  return true;
}

// The bytes are complete in memory before the target is touched, so a failure in making them
// leaves an existing file as it was. A failed write also removes the temporary file beside the
// target.
bool WriteMaster(const std::string& path, const TDoubleImage& plane,
                 const std::vector<std::string>& cards, std::string& error) {
  std::string bytes;
  try {
    bytes = FitsFloatBytes(plane, cards);
  } catch (const std::exception& e) {
    error = std::string("master not written: ") + e.what();
    return false;
  }
  std::string commitError;
  if (!WriteFileThroughTemp(path, bytes, commitError)) {
    DeleteFileIfExists(path + ".tmp");
    error = "master not written: " + commitError;
    return false;
  }
  return true;
}

// ---- the in-memory master set ---------------------------------------------------

bool FiniteSample(double v) { return std::isfinite(v); }

// Reorders the caller's values. After nth_element nothing before mid is larger than the value at
// mid, so the lower middle value is the maximum of that front part: 4, 1, 3, 2 gives 3 and 2,
// hence 2.5. The values must be free of NaN, which has no place in an ordering; an empty list
// gives 0, which the flat code rejects as a level.
double MedianOf(std::vector<double>& values) {
  if (values.empty()) return 0;
  const size_t n = values.size(), mid = n / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(mid), values.end());
  const double upper = values[mid];
  if (n % 2 == 1) return upper;
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<long>(mid));
  return (lower + upper) / 2;
}

int PlaneCount(const TTaviRawImage& image) { return image.IsColour ? 3 : 1; }

TDoubleImage CombinePlane(const std::vector<TTaviRawImage>& images, int p) {
  const TDoubleImage& first = images[0].Planes[static_cast<size_t>(p)];
  // Starts unfilled, because the loops below write every pixel.
  TDoubleImage out(first.Width(), first.Height(), TPlaneNoFill{});
  const size_t n = images.size();
  ForEachRowRange(0, first.Height() - 1, kRowChunk, [&](int y0, int y1) {
    // Each row range has its own buffer, so ranges can run at the same time without sharing it.
    // nth_element shuffles it, which is why it is filled again for every pixel.
    std::vector<float> values(n);
    for (int y = y0; y <= y1; ++y)
      for (int x = 0; x < first.Width(); ++x) {
        // The median of two values is their mean, so two frames take this shorter way. From three
        // on an outlier drops out: 100, 102 and 4000 give 102. An even count averages the two
        // middle values as MedianOf does.
        if (n == 2) {
          out[y][x] = (images[0].Planes[p][y][x] + images[1].Planes[p][y][x]) / 2.0;
          continue;
        }
        for (size_t i = 0; i < n; ++i) values[i] = static_cast<float>(images[i].Planes[p][y][x]);
        const size_t mid = n / 2;
        std::nth_element(values.begin(), values.begin() + static_cast<long>(mid), values.end());
        double v = values[mid];
        if (n % 2 == 0)
          v = (static_cast<double>(
                   *std::max_element(values.begin(), values.begin() + static_cast<long>(mid))) +
               v) /
              2;
        out[y][x] = v;
      }
  });
  return out;
}

// Resets the set but carries the count of loaded files over, so that FilesLoaded keeps counting
// across preparations.
void ClearMasters(TTaviCalibMasters& m) {
  const int64_t loaded = m.FilesLoaded;
  m = TTaviCalibMasters();
  m.FilesLoaded = loaded;
}

// The plane set subtracted from every flat; null when none.
const TTaviRawImage* FlatSubtraction(const TTaviCalibFiles& files, TTaviCalibMasters& m,
                                     const TTaviRawImage& firstFlat, TTaviRawImage& flatDark,
                                     std::string& flatDarkText) {
  // Flat darks win over the bias. The result points at the caller's flatDark or at m.Bias, so both
  // must outlive its use. A flat dark of another size throws here; a bias of another size gives
  // null, and PrepareFlat throws for it once the flats are combined.
  const TStringArray& darkFiles = files.Files[lckFlatDark];
  if (!darkFiles.empty()) {
    double exposure = 0;
    std::vector<TTaviRawImage> images = LoadCalibKind(darkFiles, lckFlatDark, exposure);
    m.FilesLoaded += static_cast<int64_t>(images.size());
    flatDark = CombineCalibFrames(std::move(images), flatDarkText);
    if (!SameGeometry(flatDark, firstFlat))
      throw TTaviError("Flat dark " + GeometryText(flatDark) + " differs from the flat " +
                       GeometryText(firstFlat));
    return &flatDark;
  }
  if (m.HasBias && SameGeometry(m.Bias, firstFlat)) return &m.Bias;
  return nullptr;
}

// Brings each flat to a median of 1 per plane, so that flats of different brightness can be
// combined: medians of 20000 and 30000 both become 1. The subtraction has to come first, since the
// offset is not light; a flat at 21000 over an offset of 1000 must be divided by 20000. A median
// of 0 or less throws, naming the file.
void LevelFlat(TTaviRawImage& flat, const TTaviRawImage* sub, const std::string& file) {
  for (int p = 0; p < PlaneCount(flat); ++p) {
    TDoubleImage& plane = flat.Planes[static_cast<size_t>(p)];
    if (sub) AddPlane(plane, sub->Planes[static_cast<size_t>(p)], -1);
    const double level = MedianLevel(plane);
    if (level <= 0)
      throw TTaviError(Format(
          "Flat %s: level (median %.4g) not positive - flat dark brighter than the flat, or an "
          "empty flat?",
          ExtractFileName(file), level));
    for (double& v : plane.Samples()) v /= level;
  }
}

std::string PrepareFlat(const TTaviCalibFiles& files, TTaviCalibMasters& m, bool& subtracted) {
  const TStringArray& flatFiles = files.Files[lckFlat];
  double exposure = 0;
  std::vector<TTaviRawImage> flats = LoadCalibKind(flatFiles, lckFlat, exposure);
  m.FilesLoaded += static_cast<int64_t>(flats.size());
  TTaviRawImage flatDark;
  std::string flatDarkText;
  const TTaviRawImage* sub = FlatSubtraction(files, m, flats[0], flatDark, flatDarkText);
  subtracted = sub != nullptr;
  // Pairs image i with file i for the error text. This holds because LoadCalibKind keeps the order
  // of the files and throws rather than skip one.
  for (size_t i = 0; i < flats.size(); ++i) LevelFlat(flats[i], sub, flatFiles[i]);
  std::string text;
  m.Flat = CombineCalibFrames(std::move(flats), text);
  // The samples are now ratios around 1, so the maximum value of the raw frames no longer applies
  // to them.
  m.Flat.MaxValue = 0;
  for (int p = 0; p < PlaneCount(m.Flat); ++p) {
    double level = 0;
    int32_t uncorrected = 0;
    // Levels once more after combining, because the median of frames that each have a median of 1
    // need not be exactly 1 itself. The uncorrected pixels are summed over the planes for the
    // description.
    NormaliseFlat(m.Flat.Planes[static_cast<size_t>(p)], level, uncorrected);
    m.FlatUncorrected += uncorrected;
  }
  m.HasFlat = true;
  if (m.HasDark && !SameGeometry(m.Flat, m.Dark))
    throw TTaviError("Flat " + GeometryText(m.Flat) + " differs from the dark " +
                     GeometryText(m.Dark));
  if (m.HasBias && !SameGeometry(m.Flat, m.Bias))
    throw TTaviError("Flat " + GeometryText(m.Flat) + " differs from the bias " +
                     GeometryText(m.Bias));
  if (!files.Files[lckFlatDark].empty()) return text + ", flat dark " + flatDarkText;
  return text + (m.HasBias ? ", minus bias" : ", no flat dark");
}

}  // namespace

// Returns false with error set, or true with masterPath and message set. masterPath is filled only
// once a master was reused or completely written, so a caller never gets the path of a failed one.
// Frames that cannot be read are left out and named, whereas LoadCalibKind throws on the first.
bool BuildMaster(TTaviCalibKind kind, const TStringArray& frames,
                 const std::string& subtractedMaster, const std::string& targetFolder,
                 std::string& masterPath, std::string& message, std::string& error) {
  masterPath.clear();
  message.clear();
  error.clear();
  if (frames.empty()) {
    error = "no frames";
    return false;
  }
  const uint32_t signature = MasterSignature(kind, frames, subtractedMaster);
  // The folder has to exist before the frame set is made, since the set keeps its frame cache
  // there as well as the master.
  if (!ForceDirectories(targetFolder)) {
    error = "cannot create the folder " + targetFolder;
    return false;
  }
  const std::string path = IncludeTrailingSeparator(targetFolder) + MasterFileName(kind, signature);
  std::string damage;
  if (ReuseMaster(kind, path, signature, message, damage)) {
    masterPath = path;
    return true;
  }
  TFrameSet set(targetFolder);
  TTaviStackResult stack;
  TDoubleImage subtracted;
  // A subtracted master counts for flats alone; for other kinds the name still enters the
  // signature but no samples are touched.
  const bool subtract = kind == lckFlat && !subtractedMaster.empty();
  try {
    if (!LoadFramePlanes(frames, set, targetFolder, error)) return false;
    if (subtract && !LoadSubtracted(subtractedMaster, set.Frames, subtracted, error)) return false;
    TTaviStackOptions options = DefaultStackOptions();
    options.Method = lsmAuto;
    options.Normalize = kind == lckFlat ? 2 : 0;
    const int width = set.Frames.Width();
    // Subtracts row by row as the stacker reads, leaving the frames themselves unchanged. The
    // filter is built even when there is nothing to subtract, but then the plain set is stacked
    // and the lambda, which would index an empty plane, does not run.
    const TTaviFilteredFrames minusMaster(
        set.Frames, [&](int, int y, double* row) { AddRow(row, subtracted[y], width, -1); });
    TTaviStackRun run;
    run.Maps = false;  // a master is its image alone
    const TTaviStackFrames& stacked =
        subtract ? static_cast<const TTaviStackFrames&>(minusMaster) : set.Frames;
    if (!StackFrames(stacked, options, stack, error, run)) return false;
  } catch (const TTaviError& e) {  // the frame cache could not be written
    error = e.what();
    return false;
  }
  const int used = set.Frames.Count();
  if (!HasValues(stack.Image)) {
    error = std::string("the combined frames have ") + kNoValues;
    return false;
  }
  // The stored flat keeps its offset, as a raw flat does, and the CALSUB card names what was taken
  // off during stacking. This must come before the rows are reversed, because the subtracted plane
  // has the row order of the stack.
  if (subtract) AddPlane(stack.Image, subtracted, 1);

  std::vector<std::string> cards = FirstFrameCards(set.FirstFile, set.First);
  cards.push_back(StringCard("CALKIND", CalibKindName(kind)));
  cards.push_back(NumberCard("CALFRAMS", std::to_string(used)));
  cards.push_back(StringCard("CALMETH", StackMethodName(stack.Method)));
  cards.push_back(StringCard("CALSIG", Format("%.8x", signature)));
  if (subtract) cards.push_back(StringCard("CALSUB", ExtractFileName(subtractedMaster)));
  if (set.First.Facts.RowOrder == "BOTTOM-UP") ReverseRows(stack.Image);
  if (!WriteMaster(path, stack.Image, cards, error)) return false;
  masterPath = path;
  message =
      Format("%s master of %d frames (%s, rejected %.2f %%) -> %s", CalibKindName(kind), used,
             StackMethodName(stack.Method), 100 * stack.RejectedFraction, ExtractFileName(path));
  if (!set.LeftOut.empty())
    message += Format("; %d left out: %s", static_cast<int>(set.LeftOut.size()), set.LeftOutText());
  message += damage;
  return true;
}

// One set for the whole process, made at the first call. Appliers point into its planes, so
// preparing it with other files must wait until work with the earlier appliers is done.
TTaviCalibMasters& ProcessCalibMasters() {
  static TTaviCalibMasters masters;
  return masters;
}

// All or nothing: a file that is missing, unreadable, without values or of another geometry than
// the first throws, so the result holds one image per file in the same order. The mean exposure
// covers the frames that state a positive one: 300, 300 and unknown give 300, and none at all
// gives 0, which DarkScale treats as unknown for a dark.
std::vector<TTaviRawImage> LoadCalibKind(const TStringArray& files, TTaviCalibKind kind,
                                         double& meanExposure) {
  std::vector<TTaviRawImage> images;
  double sum = 0;
  int counted = 0;
  for (const std::string& file : files) {
    const std::string name = ExtractFileName(file);
    if (!FileExists(file)) throw TTaviError(KindLabel(kind) + ": file not found - " + name);
    TTaviRawImage image;
    std::string error;
    if (!LoadRawImage(file, image, error))
      throw TTaviError(KindLabel(kind) + ": " + error + " - " + name);
    if (!images.empty() && !SameGeometry(image, images[0]))
      throw TTaviError(KindLabel(kind) + ": " + name + " is " + GeometryText(image) +
                       ", the first file " + GeometryText(images[0]));
    for (int p = 0; p < PlaneCount(image); ++p)
      if (!HasValues(image.Planes[static_cast<size_t>(p)]))
        throw TTaviError(KindLabel(kind) + ": " + kNoValues + " - " + name);
    if (image.Facts.Exposure > 0) {
      sum += image.Facts.Exposure;
      ++counted;
    }
    images.push_back(std::move(image));
  }
  meanExposure = counted > 0 ? sum / counted : 0;
  return images;
}

// Takes the images by value so that a single frame passes through by move, with its facts. A
// combined image carries planes, colour flag and maximum value only, which is why the exposure
// comes separately from LoadCalibKind.
TTaviRawImage CombineCalibFrames(std::vector<TTaviRawImage> images, std::string& text) {
  if (images.empty()) {
    text.clear();
    return TTaviRawImage();
  }
  if (images.size() == 1) {
    text = "1 file";
    return std::move(images[0]);
  }
  const int n = static_cast<int>(images.size());
  TTaviRawImage out;
  out.IsColour = images[0].IsColour;
  out.MaxValue = images[0].MaxValue;
  for (int p = 0; p < PlaneCount(out); ++p)
    out.Planes[static_cast<size_t>(p)] = CombinePlane(images, p);
  text = Format(n == 2 ? "%d files, mean" : "%d files, median", n);
  return out;
}

// Samples a grid to keep the sort small. For 4144 x 2822 the root of 11.69 is 3.42, so every third
// row and column is taken, about 1.3 million samples; below 4 million pixels the step is 1. Values
// that are not finite are skipped, and a plane with none left gives 0.
double MedianLevel(const TDoubleImage& plane) {
  const float cells = static_cast<float>(plane.Width()) * static_cast<float>(plane.Height());
  const int step = std::max(1, static_cast<int>(std::sqrt(cells / 1000000.0f)));
  std::vector<double> samples;
  for (int y = 0; y < plane.Height(); y += step)
    for (int x = 0; x < plane.Width(); x += step)
      if (FiniteSample(plane[y][x])) samples.push_back(plane[y][x]);
  return MedianOf(samples);
}

void NormaliseFlat(TDoubleImage& plane, double& level, int32_t& uncorrected) {
  level = MedianLevel(plane);
  uncorrected = 0;
  if (level <= 0)
    throw TTaviError(Format(
        "The flat level (median %.4g) is not positive - flat dark brighter than the flat, or an "
        "empty flat?",
        level));
  for (double& v : plane.Samples()) {
    v /= level;
    // A flat value of 0.04 would multiply the image by 25, so values below 0.05 and NaN become 1
    // and leave the image pixel undivided. With a level of 20000, a sample of 800 is replaced and
    // counted, while one of 2000 stays as 0.1.
    if (std::isnan(v) || v < 0.05) {
      v = 1;
      ++uncorrected;
    }
  }
}

// Lists every kind with its files, so moving a file from one kind to another changes the key, and
// so does a new order within a kind. The labels are written even without files; the key is thus
// never empty. A file without a stamp gets -1, so the key changes when it gains one.
std::string CalibStateKey(const TTaviCalibFiles& files) {
  std::string key;
  for (TTaviCalibKind kind : {lckDark, lckFlat, lckFlatDark, lckBias}) {
    key += KindStateLabel(kind) + ":";
    for (const std::string& file : files.Files[kind]) {
      const std::string stamp = FileStamp(file);
      const std::string age = stamp.empty() ? "-1" : stamp.substr(0, stamp.find(':'));
      key += ExpandFileName(file) + "@" + age + "|";
    }
  }
  return key;
}

std::string GeometryText(const TTaviRawImage& image) {
  return Format("%d x %d %s", image.Planes[0].Width(), image.Planes[0].Height(),
                image.IsColour ? "colour" : "mono");
}

// Compares plane 0 alone, which stands for the other planes of a colour image.
bool SameGeometry(const TTaviRawImage& a, const TTaviRawImage& b) {
  return a.IsColour == b.IsColour && a.Planes[0].SameSize(b.Planes[0]);
}

namespace {

std::string DescribeMasters(const TTaviCalibMasters& m, const std::string& darkText,
                            const std::string& biasText, const std::string& flatText,
                            bool flatSubtracted) {
  std::vector<std::string> parts;
  if (m.HasDark) parts.push_back("dark (" + darkText + ")");
  if (m.HasBias) parts.push_back("bias (" + biasText + ")");
  if (m.HasFlat) parts.push_back("flat (" + flatText + ")");
  std::string text = JoinText(parts, ", ");
  // Warns when a flat was divided with its offset still in it: an offset of 1000 turns a corner at
  // 50 % of 20000 into 11000 / 21000, or 52 %, so dividing by it brightens the corner too little.
  if (m.HasFlat && !flatSubtracted)
    text +=
        " - WARNING: flat without flat dark or bias, the vignetting is under-corrected "
        "(add flat darks or bias frames)";
  if (m.HasFlat && m.FlatUncorrected > 0)
    text += Format(", %d flat pixels not corrected", m.FlatUncorrected);
  return text;
}

// The order matters: the bias is compared with the dark, and PrepareFlat reads m.HasBias to choose
// what to subtract. Each count is taken before its images are moved into the combination, which
// leaves the vector empty.
void PrepareMasters(const TTaviCalibFiles& files, TTaviCalibMasters& m) {
  std::string darkText, biasText, flatText;
  if (!files.Files[lckDark].empty()) {
    std::vector<TTaviRawImage> darks = LoadCalibKind(files.Files[lckDark], lckDark, m.DarkExposure);
    m.FilesLoaded += static_cast<int64_t>(darks.size());
    m.Dark = CombineCalibFrames(std::move(darks), darkText);
    m.HasDark = true;
  }
  if (!files.Files[lckBias].empty()) {
    std::vector<TTaviRawImage> biases =
        LoadCalibKind(files.Files[lckBias], lckBias, m.BiasExposure);
    m.FilesLoaded += static_cast<int64_t>(biases.size());
    m.Bias = CombineCalibFrames(std::move(biases), biasText);
    m.HasBias = true;
    if (m.HasDark && !SameGeometry(m.Bias, m.Dark))
      throw TTaviError("Bias " + GeometryText(m.Bias) + " differs from the dark " +
                       GeometryText(m.Dark));
  }
  bool flatSubtracted = false;
  if (!files.Files[lckFlat].empty()) flatText = PrepareFlat(files, m, flatSubtracted);
  m.Description = DescribeMasters(m, darkText, biasText, flatText, flatSubtracted);
}

}  // namespace

std::string PrepareCalibration(const TTaviCalibFiles& files, TTaviCalibMasters& masters) {
  const std::string key = CalibStateKey(files);
  // The same files with the same stamps return the earlier result, an error included, so a failing
  // choice is not loaded again until a file or the selection changes.
  if (key == masters.StateKey) return masters.LastError;
  ClearMasters(masters);
  masters.StateKey = key;
  try {
    PrepareMasters(files, masters);
    masters.Valid = masters.HasDark || masters.HasBias || masters.HasFlat;
    if (!masters.Valid) masters.LastError = "No calibration frame chosen.";
  } catch (const std::exception& e) {
    // Drops whatever was loaded before the failure, so that no half-made set remains, but puts the
    // key back so the failure itself is remembered.
    const int64_t loaded = masters.FilesLoaded;
    masters = TTaviCalibMasters();
    masters.StateKey = key;
    masters.FilesLoaded = loaded;
    masters.LastError = e.what();
  }
  return masters.LastError;
}

// ---- applying ---------------------------------------------------------------------

double DarkScale(double darkExposure, double biasExposure, double lightExposure) {
  // Dark current grows with time on top of the bias, so the part above the bias is scaled by the
  // ratio of the times beyond the bias exposure. A 300 s dark with a 0 s bias gives 120 / 300 =
  // 0.4 for a 120 s light. The tests are written as negations because a comparison with NaN is
  // false, and so an unknown time returns 1.
  const double td = darkExposure, tb = biasExposure, tl = lightExposure;
  // An unknown (NaN) exposure counts as none.
  if (!(td > 0) || !(tl > 0) || !(tb >= 0) || td <= tb) return 1;
  // Within 2 % of the light's exposure the dark is used as it is: 300 s against 305 s differs by
  // 5, below the 6.1 allowed.
  if (std::fabs(td - tl) <= 0.02 * tl) return 1;
  // A light shorter than the bias exposure gives 0, which leaves the bias alone as the effective
  // dark, instead of a negative scale.
  return std::max(0.0, tl - tb) / (td - tb);
}

TDoubleImage MasterPlane(const TTaviRawImage& master, TTaviChannel channel) {
  if (!master.IsColour) return master.Planes[0];
  TDoubleImage plane;
  TTaviChannel used = channel;
  ChannelPlane(master, channel == lcAuto ? lcLuminance : channel, plane, used);
  return plane;
}

namespace {

// The master's plane for the channel without a copy where none is needed.
const TDoubleImage& MasterPlaneOf(const TTaviRawImage& master, TTaviChannel channel,
                                  TDoubleImage& storage) {
  if (!master.IsColour) return master.Planes[0];
  storage = MasterPlane(master, channel);
  return storage;
}

// Scales just the part above the bias: dark 1100, bias 1000 and scale 0.4 give 1040. Scale 0 gives
// the bias and scale 1 the dark.
double ScaledValue(double dark, double bias, double s) { return (dark - bias) * s + bias; }

std::string SizeError(const char* what, const TDoubleImage& master, int width, int height) {
  return Format("the %s has a different size (%d x %d, image %d x %d)", what, master.Width(),
                master.Height(), width, height);
}

}  // namespace

// The appliers made so far, by what they depend on.
struct TTaviCalibMemo {
  struct TKey {
    TTaviChannel Channel;
    double Scale, Saturation;
    int Width, Height;
    bool operator==(const TKey&) const = default;
  };
  // Guards Appliers. CalibApplier holds it through Prepare as well, so a second thread wanting the
  // same applier waits and then finds it instead of making its own.
  std::mutex Lock;
  std::vector<std::pair<TKey, std::shared_ptr<const TTaviCalibApplier>>> Appliers;
};

TTaviCalibMemoSlot::TTaviCalibMemoSlot() : memo_(std::make_shared<TTaviCalibMemo>()) {}

// Assignment starts an empty memo rather than sharing the other one. The remembered appliers point
// at the planes of the set they were made for and would be wrong for the set that receives the new
// values.
TTaviCalibMemoSlot& TTaviCalibMemoSlot::operator=(const TTaviCalibMemoSlot&) {
  memo_ = std::make_shared<TTaviCalibMemo>();
  return *this;
}

// Keeps pointers, not copies: for mono masters into the set's planes, for colour ones into this
// object's own stores. The set must therefore outlive the applier and stay unchanged, and the
// applier is used where it was prepared. Returns false with error set when the set is not valid or
// its colour or size differs from the image.
bool TTaviCalibApplier::Prepare(const TTaviCalibMasters& masters, bool colour, TTaviChannel channel,
                                double maxValue, double exposure, int width, int height,
                                std::string& error) {
  *this = TTaviCalibApplier();
  error.clear();
  if (!masters.Valid) {
    error = masters.LastError.empty() ? "no calibration frame" : masters.LastError;
    return false;
  }
  // One master's colour flag speaks for all, since preparing the set threw if dark, bias and flat
  // differed in geometry.
  const TTaviRawImage& reference = masters.HasDark   ? masters.Dark
                                   : masters.HasBias ? masters.Bias
                                                     : masters.Flat;
  if (reference.IsColour != colour) {
    error = "colour / mono differs from the image";
    return false;
  }
  colour_ = colour;
  width_ = width;
  if (masters.HasDark && masters.HasBias) {
    const TDoubleImage& dark = MasterPlaneOf(masters.Dark, channel, darkStore_);
    const TDoubleImage& bias = MasterPlaneOf(masters.Bias, channel, biasStore_);
    const double s = DarkScale(masters.DarkExposure, masters.BiasExposure, exposure);
    dark_ = &dark;
    // The bias is kept only for scaling. At scale 1 the dark already contains it, and subtracting
    // both would take the bias off twice.
    if (s != 1 && bias.SameSize(dark)) {
      bias_ = &bias;
      scale_ = s;
    }
  } else if (masters.HasDark) {
    dark_ = &MasterPlaneOf(masters.Dark, channel, darkStore_);
  } else if (masters.HasBias) {
    // Without a dark the bias takes its place, so the rest of the code has a single thing to
    // subtract.
    dark_ = &MasterPlaneOf(masters.Bias, channel, biasStore_);
  }
  if (masters.HasFlat) flat_ = &MasterPlaneOf(masters.Flat, channel, flatStore_);
  if (dark_ && (dark_->Width() != width || dark_->Height() != height || width <= 0)) {
    error = SizeError("dark frame", *dark_, width, height);
    return false;
  }
  if (flat_ && (flat_->Width() != width || flat_->Height() != height)) {
    error = SizeError("flat", *flat_, width, height);
    return false;
  }
  // Pixels from 99.5 % of the maximum up are left alone, 65207 and more for a maximum of 65535.
  // Without a known maximum the limit is infinite and no finite pixel counts as saturated.
  sat_ = maxValue > 0 ? 0.995 * maxValue : std::numeric_limits<double>::infinity();
  // Has to come last, because Pedestal reads dark_, bias_ and scale_ as set above.
  pedestal_ = dark_ ? Pedestal() : 0;
  return true;
}

// The 50 % percentile of the effective dark. A scaled dark is evaluated only
// on the sampling grid of Percentile (every step-th row and column for about
// 200,000 samples), whose own grid over that small plane is then every
// sample: the same estimate without a pass over the whole dark.
double TTaviCalibApplier::Pedestal() const {
  const TDoubleImage& dark = *dark_;
  if (!bias_) return Percentile(dark, 50);
  const float cells = static_cast<float>(dark.Width()) * static_cast<float>(dark.Height());
  // For 4144 x 2822 the root of 58.5 rounds to a step of 8, and the grid becomes 518 x 353, about
  // 183,000 samples. The grid size is rounded up, so its last row and column still fall inside the
  // dark.
  const int step = std::max(1, static_cast<int>(std::lround(std::sqrt(cells / 200000.0f))));
  TDoubleImage grid((dark.Width() + step - 1) / step, (dark.Height() + step - 1) / step,
                    TPlaneNoFill{});
  for (int gy = 0; gy < grid.Height(); ++gy)
    for (int gx = 0; gx < grid.Width(); ++gx)
      grid[gy][gx] =
          ScaledValue(dark[gy * step][gx * step], (*bias_)[gy * step][gx * step], scale_);
  return Percentile(grid, 50);
}

TDoubleImage TTaviCalibApplier::EffectiveDarkPlane() const {
  if (!dark_) return TDoubleImage();
  if (!bias_) return *dark_;
  const TDoubleImage &dark = *dark_, &bias = *bias_;
  TDoubleImage out(dark.Width(), dark.Height(), TPlaneNoFill{});
  ForEachRowRange(0, dark.Height() - 1, kRowChunk, [&](int y0, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = 0; x < dark.Width(); ++x)
        out[y][x] = ScaledValue(dark[y][x], bias[y][x], scale_);
  });
  return out;
}

// v -> (v - D) / F + p over the pixels below the saturation limit; D or F
// may be missing (then 0 and 1), a negative result with a dark becomes 0.
void TTaviCalibApplier::Rows(int y0, int rows, double* values) const {
  const double s = scale_, pedestal = pedestal_, sat = sat_;
  const int w = width_;
  for (int r = 0; r < rows; ++r) {
    const int y = y0 + r;
    double* v = values + static_cast<size_t>(r) * static_cast<size_t>(w);
    const double* d = dark_ ? (*dark_)[y] : nullptr;
    const double* b = bias_ ? (*bias_)[y] : nullptr;
    const double* f = flat_ ? (*flat_)[y] : nullptr;
    // The cases are split so that the pixel loops need not test for missing masters. Example:
    // value 1500, dark 1100, flat 0.8 and pedestal 1100 give 400 / 0.8 + 1100 = 1600; the pedestal
    // is added after the division, so the flat does not alter it. std::max keeps its first
    // argument when that is NaN, so a NaN in a master reaches the result instead of turning into
    // 0.
    if (b && f) {
      for (int x = 0; x < w; ++x)
        if (v[x] < sat) v[x] = std::max((v[x] - ScaledValue(d[x], b[x], s)) / f[x] + pedestal, 0.0);
    } else if (b) {
      for (int x = 0; x < w; ++x)
        if (v[x] < sat) v[x] = std::max(v[x] - ScaledValue(d[x], b[x], s) + pedestal, 0.0);
    } else if (d && f) {
      for (int x = 0; x < w; ++x)
        if (v[x] < sat) v[x] = std::max((v[x] - d[x]) / f[x] + pedestal, 0.0);
    } else if (d) {
      for (int x = 0; x < w; ++x)
        if (v[x] < sat) v[x] = std::max(v[x] - d[x] + pedestal, 0.0);
    } else if (f) {
      for (int x = 0; x < w; ++x)
        if (v[x] < sat) v[x] = v[x] / f[x];
    }
  }
}

std::shared_ptr<const TTaviCalibApplier> CalibApplier(const TTaviCalibMasters& masters, bool colour,
                                                      TTaviChannel channel, double maxValue,
                                                      double exposure, int width, int height,
                                                      std::string& error) {
  // The key holds what Prepare depends on besides the set: the channel, the
  // scale of the dark that the exposure gives, the saturation and the size.
  const double scale = DarkScale(masters.DarkExposure, masters.BiasExposure, exposure);
  // The scale stands in for the exposure, so lights of different exposures share an applier when
  // their dark scale is the same, for instance 1 for both. The colour flag is not in the key and
  // is compared separately below.
  const TTaviCalibMemo::TKey key{channel, scale, maxValue, width, height};
  TTaviCalibMemo* memo = masters.Memo.get();
  std::unique_lock<std::mutex> guard;
  if (memo) {
    guard = std::unique_lock<std::mutex>(memo->Lock);
    for (const auto& [k, applier] : memo->Appliers)
      if (k == key && applier->Colour() == colour) return applier;
  }
  // A failed preparation is not remembered: the next call tries again and sets error again.
  auto applier = std::make_shared<TTaviCalibApplier>();
  if (!applier->Prepare(masters, colour, channel, maxValue, exposure, width, height, error))
    return nullptr;
  if (memo) memo->Appliers.emplace_back(key, applier);
  return applier;
}

// Both planes are emptied first and stay empty if the preparation fails. The results are assigned
// to the caller's planes because the applier, which may own the originals, ends with this
// function. No pixel is calibrated here, so the maximum value is passed as 0.
void EffectiveDark(const TTaviCalibMasters& masters, TTaviChannel channel, double exposure,
                   TDoubleImage& dark, TDoubleImage& flat) {
  dark = TDoubleImage();
  flat = TDoubleImage();
  const TTaviRawImage& reference = masters.HasDark   ? masters.Dark
                                   : masters.HasBias ? masters.Bias
                                                     : masters.Flat;
  TTaviCalibApplier applier;
  std::string error;
  if (!applier.Prepare(masters, reference.IsColour, channel, 0, exposure,
                       reference.Planes[0].Width(), reference.Planes[0].Height(), error))
    return;
  dark = applier.EffectiveDarkPlane();
  if (applier.HasFlat()) flat = applier.FlatPlane();
}

bool ApplyCalibration(TDoubleImage& plane, const TTaviCalibMasters& masters, bool colour,
                      TTaviChannel channel, double maxValue, double exposure, std::string& error) {
  const std::shared_ptr<const TTaviCalibApplier> applier = CalibApplier(
      masters, colour, channel, maxValue, exposure, plane.Width(), plane.Height(), error);
  if (!applier) return false;
  if (!applier->Changes()) return true;
  // Checked before the masters touch the plane, so that an image already without values is not
  // blamed on them. An applier that changes nothing has returned above, without this check.
  error = CalibrationValuesError(HasValues(plane), true);
  if (!error.empty()) return false;
  // Rows treats the block as consecutive rows of the image width, so the rows of a plane must
  // follow each other in memory without gaps.
  ForEachRowRange(0, plane.Height() - 1, kRowChunk,
                  [&](int y0, int y1) { applier->Rows(y0, y1 - y0 + 1, plane[y0]); });
  // The plane was changed in place by now, so on this failure the caller no longer has the
  // original values.
  error = CalibrationValuesError(true, HasValues(plane));
  return error.empty();
}

std::string CalibrationValuesError(bool valuesBefore, bool valuesAfter) {
  if (!valuesBefore) return std::string("the image has ") + kNoValues;
  if (valuesAfter) return std::string();
  return "no values after calibration: every pixel is NaN or infinite (the masters have none "
         "where the image has)";
}

bool ApplyCalibration(TDoubleImage& plane, const TTaviCalibMasters& masters,
                      const TTaviRawImage& light, TTaviChannel channel, std::string& error) {
  // The maximum value and exposure come from the light itself and set the saturation limit and the
  // dark scale, so light must be the image the plane was taken from.
  return ApplyCalibration(plane, masters, light.IsColour, channel, light.MaxValue,
                          light.Facts.Exposure, error);
}
