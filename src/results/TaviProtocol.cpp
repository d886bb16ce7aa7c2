/*
 * Writes the summary of one result, or of two compared, as a list of text lines.
 * BuildSummaryProtocol puts the parts in order: heading and date, a block for each result, the
 * terms left out of the maps, the difference where there are two, and the table of Zernike modes.
 * The helpers only append to the shared list, so the order of the calls is the order of the text.
 * Control characters are made visible in one pass at the end, so the helpers can add names and
 * paths as they come.
 */
#include "results/TaviProtocol.h"

#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "results/TaviZernike.h"

namespace {

// What the map figures and pictures leave out of the maps as stored.
std::string RemovedTermsLine(const TTaviMapRemoval& removed) {
  // With a reference among the removals the remark says "the terms", so that it is not read as
  // covering the reference map too.
  return "Map and Zernike fit figures: " + MapRemovalText(removed) +
         (removed.Reference ? " (the terms depend on the alignment)"
                            : " (they depend on the alignment)");
}

// The profile's reference map: what was subtracted, and the figures before.
void AppendReference(const TTaviResultReference& ref, const std::string& prefix,
                     std::vector<std::string>& lines) {
  // No file means that the profile has no reference, and the block gets no line about one.
  if (ref.File.empty()) return;
  std::string named = ExtractFileName(ref.File) + (ref.Date.empty() ? "" : " (" + ref.Date + ")");
  // A reference that was not subtracted is still named, with the reason. The raw figures are left
  // out, since the figures above are then not reduced by it.
  if (!ref.Subtracted) {
    lines.push_back(prefix + "Reference:    " + named + " NOT subtracted: " + ref.Problem);
    return;
  }
  lines.push_back(prefix +
                  Format("Reference:    %s, RMS %s nm, subtracted before the figures above", named,
                         FmtNum(ref.Rms, 1)));
  lines.push_back(prefix + Format("Raw map:      RMS %s nm, PV %s nm, Strehl (PSF) %s, Zernike fit "
                                  "RMS %s nm (as measured)",
                                  FmtNum(ref.RawMapRms, 1), FmtNum(ref.RawMapPv, 1),
                                  FmtNum(ref.RawStrehl, 3), FmtNum(ref.RawZernikeRms, 1)));
}

// Without b the table has one column of values; with it, A, B and their difference. The headings
// use the same field widths as the rows, so a width has to be changed in both.
void AppendZernikeTable(const TTaviResult& a, const TTaviResult* b,
                        std::vector<std::string>& lines) {
  lines.push_back(
      "ZERNIKE MODES of the map [nm RMS] (ANSI order and signs: angle counter-clockwise from +x, "
      "y up; circle polynomials, unit RMS; piston / tilt / defocus depend on the alignment)");
  const TDoubleVector& ca = a.Wft.Coefficients;
  size_t count = ca.size();
  if (b) {
    // Only modes that both results have are listed: 28 coefficients against 15 give 15 rows.
    count = std::min(count, b->Wft.Coefficients.size());
    lines.push_back(
        Format("%4s %3s %3s  %-24s %10s %10s %10s", "j", "n", "m", "mode", "A", "B", "A - B"));
  } else {
    lines.push_back(Format("%4s %3s %3s  %-24s %10s", "j", "n", "m", "mode", "value"));
  }
  for (size_t j = 0; j < count; ++j) {
    int n, m;
    // Sets n and m from the running index, which starts at 0; in the ANSI order j = 4 is n = 2, m
    // = 0, the defocus.
    ZernikeIndex(static_cast<int>(j), n, m);
    std::string name = ZernikeName(static_cast<int>(j));
    if (b) {
      double cb = b->Wft.Coefficients[j];
      // The difference is taken before rounding, so it can be 0.01 off the printed columns: 1.006
      // and 0.994 print as 1.01 and 0.99, their difference as 0.01.
      lines.push_back(Format("%4d %3d %3d  %-24s %10s %10s %10s", j, n, m, name, FmtNum(ca[j], 2),
                             FmtNum(cb, 2), FmtNum(ca[j] - cb, 2)));
    } else {
      lines.push_back(Format("%4d %3d %3d  %-24s %10s", j, n, m, name, FmtNum(ca[j], 2)));
    }
  }
}

// The note has two uses: the reason when there is no valid difference, otherwise an optional
// remark below the figures.
void AppendDifference(const TTaviComparison& c, std::vector<std::string>& lines) {
  if (!c.Valid) {
    lines.push_back("Difference A - B: " + c.Note);
    return;
  }
  lines.push_back(Format("Difference A - B (piston, tilt and defocus removed): RMS %s nm, PV %s nm",
                         FmtNum(c.DiffRms, 1), FmtNum(c.DiffPv, 1)));
  if (!c.Note.empty()) lines.push_back("Note: " + c.Note);
}

}  // namespace

std::string ProtocolTestTypeName(TTaviTestType type) {
  switch (type) {
    case lttSinglePass: return "single pass";
    case lttCoc: return "centre of curvature";
    default: return "autocollimation";
  }
}

// The prefix goes before each line, so that the blocks of two results can be told apart. The
// labels are padded to 14 characters to line up the values.
void ResultBlock(std::vector<std::string>& lines, const TTaviResult& r, const std::string& prefix) {
  const TTaviProfile& p = r.Profile;
  lines.push_back(prefix + "Job:          " + r.JobName);
  lines.push_back(prefix + "Folder:       " + ExcludeTrailingSeparator(r.JobDir));
  lines.push_back(prefix + "Module:       " + r.Module + ", evaluated " + r.Time);
  // The obstruction is stored as a fraction and printed in per cent: 0.25 becomes 25.0 %.
  lines.push_back(prefix + Format("Optics:       %s, D %s mm, f %s mm, ROC %s mm, conic %s, "
                                  "obstruction %s %%, %s nm, %s",
                                  p.Name, FmtNum(p.DiameterMm, 1), FmtNum(p.FocalMm, 1),
                                  FmtNum(EffectiveRocMm(p), 1), FmtNum(p.ConicTarget, 3),
                                  FmtNum(100 * p.ObstructionRatio, 1), FmtNum(p.WavelengthNm, 1),
                                  ProtocolTestTypeName(p.TestType)));
  // The 14 spaces stand in for a label and put the note under the values.
  if (!r.ProfileNote.empty()) lines.push_back(prefix + std::string(14, ' ') + r.ProfileNote);
  lines.push_back(prefix + Format("Protocol:     RMS %s nm, PV %s nm, Strehl %s",
                                  FmtNum(r.RmsNm, 1), FmtNum(r.PvNm, 1), FmtNum(r.Strehl, 3)));
  lines.push_back(prefix +
                  Format("Map:          RMS %s nm, PV %s nm, Strehl (PSF) %s, lambda %s nm "
                         "(map without the outermost 1.5 px)",
                         FmtNum(r.MapRms, 1), FmtNum(r.MapPv, 1), FmtNum(r.Optics.Strehl, 3),
                         FmtNum(r.Lambda, 1)));
  lines.push_back(prefix + Format("Zernike fit:  RMS %s nm (28 modes on the whole pupil)",
                                  FmtNum(r.ZernikeRms, 1)));
  // Has to follow the lines with the figures, as its text refers to "the figures above".
  AppendReference(r.Reference, prefix, lines);
  std::string files = prefix + "Files:        out" + kPathSep + r.Module + kPathSep + ": " +
                      ExtractFileName(r.WftFile);
  if (!r.ProtocolFile.empty()) files += ", " + ExtractFileName(r.ProtocolFile);
  lines.push_back(files);
}

// Works on the bytes of UTF-8 text. Tabs and line breaks are replaced as well, a tab by <U+0009>;
// other characters pass unchanged.
std::string ProtocolVisibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, the bytes of non-ASCII letters are negative and would count as below
    // 0x20 without the cast.
    const auto c = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080 .. U+009F) are 0xC2 0x80 .. 0xC2 0x9F in UTF-8.
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F) {
      out += Format("<U+%04X>", static_cast<unsigned>(c));
    } else if (c1) {
      // After 0xC2 the second byte equals the code point: 0xC2 0x85 gives <U+0085>. The increment
      // skips that byte, which would otherwise follow on its own as broken UTF-8.
      out += Format("<U+%04X>", static_cast<unsigned>(static_cast<unsigned char>(text[++i])));
    } else {
      out += text[i];
    }
  }
  return out;
}

// A null b asks for the summary of a single result, and the comparison is then not read. Earlier
// contents of lines are dropped.
void BuildSummaryProtocol(const TTaviResult& a, const TTaviResult* b,
                          const TTaviComparison& comparison, std::vector<std::string>& lines,
                          double now) {
  lines.clear();
  lines.push_back(b ? "TAVI ANALYSER - COMPARISON OF TWO RESULTS" : "TAVI ANALYSER - RESULT");
  lines.push_back("Date: " + DateTimeText(now).substr(0, 16));
  lines.push_back("");
  if (b) {
    ResultBlock(lines, a, "A  ");
    lines.push_back("");
    ResultBlock(lines, *b, "B  ");
    lines.push_back(RemovedTermsLine(a.Removed));
    // The line above serves for both results unless B had other terms removed.
    if (b->Removed != a.Removed) lines.push_back("B: " + RemovedTermsLine(b->Removed));
    lines.push_back("");
    AppendDifference(comparison, lines);
  } else {
    ResultBlock(lines, a, "");
    lines.push_back(RemovedTermsLine(a.Removed));
  }
  lines.push_back("");
  AppendZernikeTable(a, b, lines);
  // Names and paths come from outside: a control character in them must
  // neither steer a terminal nor break the file's lines.
  for (std::string& line : lines) line = ProtocolVisibleText(line);
}

// The same summary, dated with the current local time.
void BuildSummaryProtocol(const TTaviResult& a, const TTaviResult* b,
                          const TTaviComparison& comparison, std::vector<std::string>& lines) {
  BuildSummaryProtocol(a, b, comparison, lines, NowLocal());
}
