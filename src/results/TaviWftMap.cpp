/*
 * Reads a .wft wavefront map, plain or in the internal form, and resamples it from the file's
 * pixels to a square grid in nm with a mask of the valid pixels. ReadText runs the steps in a
 * fixed order: decode, parse samples and trailer, settle outline, obstruction and wavelength, take
 * out the conic null, resample, and fit the Zernike terms. Each step reads what earlier ones left
 * in TWftFile and TTaviWftData. The helpers report trouble by throwing TTaviError, which
 * ReadWftMapText turns into a message and an emptied result.
 */
#include "results/TaviWftMap.h"

#include <QByteArray>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

#include "common/TaviError.h"
#include "common/TaviFiles.h"
#include "common/TaviParallel.h"
#include "common/TaviText.h"
#include "results/TaviWftKey.h"
#include "results/TaviZernike.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Lines of a text without copying; LF, CR LF and a lone CR end a line, and a
// final line break adds no empty line. Lines come trimmed of blanks.
class TLineCursor {
 public:
  // Nothing is copied, so the text must outlive the cursor and the lines it hands out.
  explicit TLineCursor(std::string_view text)
      : text_(text), hasCr_(text.find('\r') != std::string_view::npos) {}

  // For "a", CR LF, CR LF, "b" the calls give "a", an empty line and "b", then false.
  bool Next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    size_t end = pos_;
    if (!hasCr_) {  // only LF ends a line: the library's search is faster
      end = text_.find('\n', pos_);
      if (end == std::string_view::npos) end = text_.size();
    }
    while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r') ++end;
    line = TrimView(text_.substr(pos_, end - pos_));
    pos_ = end;
    if (pos_ < text_.size() && text_[pos_] == '\r') {
      ++pos_;
      if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    } else if (pos_ < text_.size()) {
      ++pos_;
    }
    return true;
  }

  // ReadText reads the header line with Next and passes what this returns on as the Base64 body.
  std::string_view Rest() const { return text_.substr(std::min(pos_, text_.size())); }

 private:
  std::string_view text_;
  bool hasCr_;
  size_t pos_ = 0;
};

// Has to count exactly as TLineCursor steps: ParseWftText relies on the number to know that the
// sample lines are there before they are taken.
size_t CountLines(std::string_view text) {
  // Without CR only LF ends a line: counted by the library (a final line
  // break adds no line, a last line without one counts).
  if (text.find('\r') == std::string_view::npos)
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) +
           (!text.empty() && text.back() != '\n' ? 1 : 0);
  TLineCursor cursor(text);
  std::string_view line;
  size_t n = 0;
  while (cursor.Next(line)) ++n;
  return n;
}

// Step 2 of the reader: the internal variant becomes the plain text.
std::string DecodeInternal(std::string_view body) {
  // The decoder is told to stop at any character outside Base64, line breaks included, so the
  // lines are joined first.
  std::string joined;
  joined.reserve(body.size());
  TLineCursor cursor(body);
  std::string_view line;
  while (cursor.Next(line)) joined.append(line);
  // fromRawData only points into joined, which therefore has to live until the decoding is done.
  auto decoded = QByteArray::fromBase64Encoding(
      QByteArray::fromRawData(joined.data(), static_cast<qsizetype>(joined.size())),
      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw TTaviError("not a .wft file (bad internal data)");
  std::string text(decoded.decoded.constData(), static_cast<size_t>(decoded.decoded.size()));
  // The same XOR that scrambled the text restores it, provided it starts at the first byte, as the
  // keystream begins anew with each call.
  ApplyWftKeystream(text);
  return text;
}

bool IsNonNumberWord(std::string_view s) {
  static const char* const words[] = {"nan",  "-nan", "+nan",     "inf",
                                      "-inf", "+inf", "infinity", "-infinity"};
  // Lower case first, so "NaN" and "-INF" match too; only whole words count.
  std::string lower = LowerCase(s);
  for (const char* w : words)
    if (lower == w) return true;
  return false;
}

// A sample in waves; NaN, infinite and out-of-range values read as 0.
bool ParseSample(std::string_view s, double& v) {
  std::string_view digits = s;
  // from_chars takes no leading "+", so one is removed here; "+-1" is emptied so that it does not
  // pass as -1.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits = {};
  }
  if (!digits.empty()) {
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v,
                             std::chars_format::general);
    // The number has to use up the whole line: "1.5abc" is a bad value, not 1.5.
    if (r.ptr == digits.data() + digits.size()) {
      if (r.ec == std::errc()) {
        if (!std::isfinite(v)) v = 0;
        return true;
      }
      // from_chars leaves v untouched for a number such as 1e999, so the 0 is set by hand.
      if (r.ec == std::errc::result_out_of_range) {
        v = 0;
        return true;
      }
    }
  }
  // An empty line ends up here and is refused, since it is neither a number nor one of the words.
  v = 0;
  return IsNonNumberWord(s);
}

// Infinite values become NaN as well, so callers need a single test for an unusable number.
double ParseFinite(const std::string& token) {
  double v = ParseFloatText(token, kNaN);
  return std::isfinite(v) ? v : kNaN;
}

// Needs at least six tokens, which the caller checks. A failure can leave out partly filled, so
// the caller copies it only after success.
bool ParseEllipse(const std::vector<std::string>& tokens, double out[4]) {
  for (int i = 0; i < 4; ++i) {
    out[i] = ParseFinite(tokens[2 + i]);
    if (std::isnan(out[i])) return false;
  }
  return true;
}

// Lengths are in pixels of the file, and sample (x, y) lies at y * W + x.
struct TWftFile {
  int W = 0, H = 0;
  std::vector<double> Samples;  // waves, row by row, first row at the bottom
  bool HasOutline = false, HasObstruction = false;
  double Outline[4] = {0, 0, 0, 0};      // cx, cy, rx, ry
  double Obstruction[4] = {0, 0, 0, 0};  // ox, oy, orx, ory
};

std::vector<std::string> Tokens(std::string_view line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > start) tokens.emplace_back(line.substr(start, i - start));
  }
  return tokens;
}

// Unknown keys and unusable values are ignored without an error, and of repeated lines the last
// usable one counts.
void ParseTrailerLine(std::string_view line, TWftFile& file, TTaviWftData& data) {
  std::vector<std::string> tokens = Tokens(line);
  if (tokens.size() < 2) return;
  std::string key = LowerCase(tokens[0]);
  bool ellipse = tokens.size() >= 6 && LowerCase(tokens[1]) == "ellipse";
  double v = ParseFinite(tokens[1]);
  if (key == "outside" && ellipse) {
    double e[4];
    if (ParseEllipse(tokens, e)) {
      std::copy(e, e + 4, file.Outline);
      file.HasOutline = true;
    }
  } else if (key == "obstruction" && ellipse) {
    double e[4];
    if (ParseEllipse(tokens, e)) {
      std::copy(e, e + 4, file.Obstruction);
      file.HasObstruction = true;
    }
  } else if (key == "diam") {
    if (!std::isnan(v)) data.Diameter = v;
  } else if (key == "roc") {
    if (!std::isnan(v)) data.Roc = v;
  } else if (key == "lambda") {
    if (!std::isnan(v)) data.Wavelength = v;
  } else if (StartsWithText(line, "do not use null")) {
    // Tested on the whole line, because the mark is several words and the first token alone would
    // be just "do".
    data.DoNotUseNull = true;
  }
}

// The sample lines, found by the cursor a batch at a time and parsed by the
// workers of the parallel loop (reading numbers is most of the work); the
// first bad line of the file is the one reported.
void ParseSampleLines(TLineCursor& cursor, std::vector<double>& samples) {
  constexpr size_t kBatch = 65536;
  std::vector<std::string_view> lines;
  for (size_t first = 0; first < samples.size(); first += kBatch) {
    lines.resize(std::min(kBatch, samples.size() - first));
    // The result of Next can be ignored: ParseWftText has already checked that the text has enough
    // lines.
    for (std::string_view& line : lines) cursor.Next(line);
    // The batch size stands for "no bad line", as it is one past the last index.
    std::atomic<size_t> bad{lines.size()};
    ParallelFor(
        0, static_cast<int>(lines.size()) - 1,
        [&](int from, int to) {
          for (int i = from; i <= to; ++i)
            if (!ParseSample(lines[static_cast<size_t>(i)], samples[first + i])) {
              size_t seen = bad.load();
              // Lowers bad to i unless another worker has already stored a smaller index; a failed
              // exchange reloads seen, and the test is made again.
              while (static_cast<size_t>(i) < seen && !bad.compare_exchange_weak(seen, i)) {
              }
              // Later lines of this range could only give higher indices, so the range can stop
              // here.
              return;
            }
        },
        4096);
    if (bad < lines.size())
      throw TTaviError(Format("bad value on line %d", static_cast<long long>(first + bad) + 3));
  }
}

TWftFile ParseWftText(std::string_view text, TTaviWftData& data) {
  TLineCursor cursor(text);
  std::string_view first, second;
  size_t lines = CountLines(text);
  if (lines < 3) throw TTaviError("not a .wft file");
  cursor.Next(first);
  cursor.Next(second);
  TWftFile file;
  // A size that is no integer becomes 0 and fails the range test below.
  if (!TryParseInt(first, file.W)) file.W = 0;
  if (!TryParseInt(second, file.H)) file.H = 0;
  // Comparing the line count with W * H before the samples are allocated keeps a short text with
  // huge sizes from claiming memory. The smallest map, 4 x 4, needs 18 lines.
  if (file.W < 4 || file.W > 20000 || file.H < 4 || file.H > 20000 ||
      lines < static_cast<size_t>(file.W) * static_cast<size_t>(file.H) + 2)
    throw TTaviError("not a .wft file (size)");
  size_t count = static_cast<size_t>(file.W) * static_cast<size_t>(file.H);
  file.Samples.resize(count);
  // Takes exactly W * H lines, which leaves the cursor at the start of the trailer.
  ParseSampleLines(cursor, file.Samples);
  std::string_view line;
  while (cursor.Next(line)) ParseTrailerLine(line, file, data);
  return file;
}

struct TPupil {
  double Cx, Cy, Rx, Ry;
};

TPupil PupilOutline(const TWftFile& file) {
  // Without an outline the pupil touches the outermost pixel centres: for W = 256, Cx and Rx are
  // both 127.5, reaching from 0 to 255.
  TPupil p{(file.W - 1) / 2.0, (file.H - 1) / 2.0, file.W / 2.0 - 0.5, file.H / 2.0 - 0.5};
  if (file.HasOutline) p = {file.Outline[0], file.Outline[1], file.Outline[2], file.Outline[3]};
  // Later steps divide by these radii, so the test comes after the file's own outline has been
  // taken.
  if (p.Rx <= 1 || p.Ry <= 1) throw TTaviError("bad outline");
  return p;
}

void TakeObstruction(const TWftFile& file, const TPupil& p, TTaviWftData& data) {
  if (!file.HasObstruction || !(file.Obstruction[2] > 0)) return;
  // The mean of the two relative radii: 30 pixels in a pupil of 120 give 0.25.
  double ratio = (file.Obstruction[2] / p.Rx + file.Obstruction[3] / p.Ry) / 2;
  data.ObstructionRatio = std::clamp(ratio, 0.0, 0.95);
  // Uses the same scale of Rx + 0.5 as Resample, so the centre fits the grid's coordinates. With
  // Cx = 127.5 and Rx = 120, an obstruction at 187.75 lies at 60.25 / 120.5 = 0.5.
  data.ObstructionX = (file.Obstruction[0] - p.Cx) / (p.Rx + 0.5);
  data.ObstructionY = (file.Obstruction[1] - p.Cy) / (p.Ry + 0.5);
}

int AutomaticGrid(const TPupil& p) {
  // A radius of 127.5 rounds to 128 and gives a grid of 256; 20 gives 40, raised to 64, and 300
  // gives 600, cut to 512. The limits act on the double, so the cast cannot overflow.
  double n = 2 * std::round(std::max(p.Rx, p.Ry));
  if (n < 63) n = 64;
  if (n > 512) n = 512;
  int grid = static_cast<int>(n);
  return grid % 2 ? grid + 1 : grid;
}

int FileGrid(const TPupil& p) {
  // One grid pixel per file pixel across the larger diameter: 2 * 127.5 + 1 = 256.
  return static_cast<int>(std::clamp(std::round(2 * std::max(p.Rx, p.Ry) + 1), 8.0, 2048.0));
}

// A sample of 0 outside the outline (or inside the obstruction) marks a point
// without data, as DFTFringe writes them, not a wavefront of zero.
bool OffPupil(const TWftFile& file, const TPupil& p, int x, int y) {
  // Only an exact 0 can mean "no data"; any other value counts even outside the outline.
  if (file.Samples[static_cast<size_t>(y) * file.W + x] != 0) return false;
  auto inside = [&](double cx, double cy, double rx, double ry) {
    const double dx = (x - cx) / rx, dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1;
  };
  if (!inside(p.Cx, p.Cy, p.Rx, p.Ry)) return true;
  const double* o = file.Obstruction;
  // Both radii must be positive, as inside divides by them.
  return file.HasObstruction && o[2] > 0 && o[3] > 0 && inside(o[0], o[1], o[2], o[3]);
}

// Bilinear interpolation at (X, Y); points without data next to the rim are
// left out rather than pulling the value towards zero.
double Interpolate(const TWftFile& file, const TPupil& p, double X, double Y) {
  const int w = file.W, h = file.H;
  auto s = [&](int x, int y) { return file.Samples[static_cast<size_t>(y) * w + x]; };
  // The caller keeps X within 0 and w - 1, so the cast rounds down. The limit of w - 2 keeps x0 +
  // 1 inside the file: for w = 256 and X = 255, x0 is 254 and fx is 1.
  int x0 = std::min(static_cast<int>(X), w - 2), y0 = std::min(static_cast<int>(Y), h - 2);
  double fx = X - x0, fy = Y - y0;
  const int xs[4] = {x0, x0 + 1, x0, x0 + 1}, ys[4] = {y0, y0, y0 + 1, y0 + 1};
  const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  double sum = 0, weight = 0;
  bool dropped = false;
  for (int k = 0; k < 4; ++k) {
    if (OffPupil(file, p, xs[k], ys[k])) {
      // A corner of weight 0 adds nothing, so leaving it out is no reason to rescale.
      dropped = dropped || weights[k] > 0;
      continue;
    }
    sum += weights[k] * s(xs[k], ys[k]);
    weight += weights[k];
  }
  // Rescales to the corners that remain: with four weights of 0.25, one corner off the pupil and
  // the others at 10, 7.5 / 0.75 gives 10 instead of 7.5.
  if (dropped && weight > 0) return sum / weight;
  // Also reached when each corner with weight was dropped; those samples are 0, and so is the
  // result.
  return (s(x0 + 1, y0 + 1) * fx + s(x0, y0 + 1) * (1 - fx)) * fy +
         (s(x0 + 1, y0) * fx + s(x0, y0) * (1 - fx)) * (1 - fy);
}

void Resample(const TWftFile& file, const TPupil& p, double lambda, TTaviWftData& data) {
  int n = data.GridSize;
  data.Map = TDoubleImage(n, n, 0.0);
  data.Mask = TByteMask(n, n, 0);
  double rMax = std::max(p.Rx, p.Ry);
  // Leaves out a band at the rim, where samples may be disturbed by the edge: for a radius of
  // 127.5 the limit is 1 - 1.5 / 127.5 = 0.988. The obstruction grows by the same margin.
  double limit = 1 - 1.5 / rMax;
  double obstructionLimit = 1.5 / rMax + data.ObstructionRatio;
  const int w = file.W, h = file.H;
  for (int i = 0; i < n; ++i) {
    double v = PupilY(i, n);
    for (int j = 0; j < n; ++j) {
      double u = PupilX(j, n);
      if (std::sqrt(u * u + v * v) > limit) continue;
      if (data.ObstructionRatio > 0 &&
          std::hypot(u - data.ObstructionX, v - data.ObstructionY) < obstructionLimit)
        continue;
      // The two axes are scaled separately, so an elliptical outline becomes the round pupil of
      // the grid.
      double X = (p.Rx + 0.5) * u + p.Cx, Y = (p.Ry + 0.5) * v + p.Cy;
      // An outline may reach past the file's samples; such points stay out of the mask. Written as
      // a negation, the test refuses NaN too.
      if (!(X >= 0 && Y >= 0 && X <= w - 1 && Y <= h - 1)) continue;
      // The samples are in waves, so the factor in nm makes the map nm: 0.1 waves at 550 nm are 55
      // nm.
      data.Map[i][j] = Interpolate(file, p, X, Y) * lambda;
      data.Mask[i][j] = 1;
    }
  }
}

void FitZernike(int order, TTaviWftData& data, TTaviZernikeCache* cache) {
  order = std::clamp(order, 2, kZernikeMaxOrder);
  // The number of modes up to the order: order 6 gives 7 * 8 / 2 = 28, and the lowest order
  // allowed, 2, gives 6.
  data.TermCount = (order + 1) * (order + 2) / 2;
  if (!FitMapZernike(data.Map, data.Mask, data.TermCount, data.Coefficients, cache))
    throw TTaviError("too small map");
}

// The null of a raw map comes out of the samples themselves, in the file's
// own pupil (the outline's radius is rho = 1, as the file's writer counts it;
// the resampled grid reaches half a sample further). Then the PV over that
// whole pupil, its rim included.
void TakeNullAndRim(TWftFile& file, const TPupil& p, bool internal, double conic,
                    TTaviWftData& data) {
  TTaviWftNull& null = data.Null;
  // Needs the trailer's diameter and radius of curvature and the settled wavelength, so it cannot
  // move ahead of those steps.
  null.State = FileNullState(internal, data.DoNotUseNull, data.Diameter, data.Roc);
  null.DiameterMm = data.Diameter;
  null.RocMm = data.Roc;
  null.WavelengthNm = data.ScaleWavelength;
  const TTaviFilePupil pupil{file.W, file.H, file.Samples, p.Cx, p.Cy, p.Rx, p.Ry};
  ApplyConicNull(pupil, conic, null);
  // Taken after the null, so the PV describes the samples as Resample will see them.
  data.PvWithRim = FilePupilPv(pupil) * data.ScaleWavelength;
}

void ReadText(std::string_view text, int gridSize, int zernikeOrder, double defaultLambda,
              double nullConic, TTaviZernikeCache* cache, TTaviWftData& data) {
  // Declared out here because text becomes a view into it and is read until the parsing ends.
  std::string decoded;
  TLineCursor head(text);
  std::string_view first;
  const bool internal = head.Next(first) && first == kWftInternalHeader && CountLines(text) >= 2;
  if (internal) {
    decoded = DecodeInternal(head.Rest());
    text = decoded;
  }
  TWftFile file = ParseWftText(text, data);
  data.FileWidth = file.W;
  data.FileHeight = file.H;
  TPupil pupil = PupilOutline(file);
  TakeObstruction(file, pupil, data);
  if (!(defaultLambda > 0) || !std::isfinite(defaultLambda))
    defaultLambda = kWftDefaultWavelengthNm;
  // A usable wavelength in the file wins over the caller's default.
  bool ownLambda = data.Wavelength > 0 && std::isfinite(data.Wavelength);
  data.ScaleWavelength = ownLambda ? data.Wavelength : defaultLambda;
  TakeNullAndRim(file, pupil, internal, nullConic, data);
  // A positive size is used as given, kWftFileGrid follows the file's pixels, and any other value
  // picks the automatic size.
  data.GridSize = gridSize > 0               ? gridSize
                  : gridSize == kWftFileGrid ? FileGrid(pupil)
                                             : AutomaticGrid(pupil);
  Resample(file, pupil, data.ScaleWavelength, data);
  // An order of 0 or less reads the map without fitting coefficients.
  if (zernikeOrder > 0) FitZernike(zernikeOrder, data, cache);
}

}  // namespace

bool HasGridMap(const TTaviWftData& w) {
  const int n = w.GridSize;
  return n > 0 && w.Map.Width() == n && w.Map.Height() == n && w.Mask.Width() == n &&
         w.Mask.Height() == n;
}

bool ReadWftMapText(std::string_view text, int gridSize, int zernikeOrder, TTaviWftData& data,
                    std::string& error, double defaultWavelengthNm, double nullConic,
                    TTaviZernikeCache* cache) {
  // Starts from a fresh structure, since the trailer sets only the fields it names and values of
  // an earlier read would otherwise stay.
  data = TTaviWftData();
  error.clear();
  try {
    ReadText(text, gridSize, zernikeOrder, defaultWavelengthNm, nullConic, cache, data);
    return true;
  } catch (const TTaviError& e) {
    error = e.what();
  } catch (const std::bad_alloc&) {
    error = "not enough memory for the map";
  }
  // Nothing half read is left for a caller that overlooks the false.
  data = TTaviWftData();
  return false;
}

bool ReadWftMap(const std::string& fileName, int gridSize, int zernikeOrder, TTaviWftData& data,
                std::string& error, double defaultWavelengthNm, double nullConic,
                TTaviZernikeCache* cache) {
  data = TTaviWftData();
  if (!IsRegularFile(fileName)) {
    error = "file not found" + NotRegularFileNote(fileName);
    return false;
  }
  std::string bytes;
  if (!ReadFileBytes(fileName, bytes)) {
    error = FileReadProblem(fileName);
    // Makes sure that a failure carries a reason even when FileReadProblem finds none.
    if (error.empty()) error = "cannot read the file";
    return false;
  }
  return ReadWftMapText(bytes, gridSize, zernikeOrder, data, error, defaultWavelengthNm, nullConic,
                        cache);
}
