/*
 * Computes positions and checks them on plain rectangles, without touching any window.
 * FlowLayoutItems wraps controls into rows, while PushDownOverlaps sorts freely placed ones and
 * moves them down until earlier ones no longer cover them. The checking functions apply the same
 * pixel tolerance, and the finding functions put their numbers into text. Results depend on the
 * arguments alone, except for the font factor, which comes from the environment.
 */
#include "pages/TaviLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/TaviText.h"
#include "common/TaviTypes.h"

namespace {

// Compared strictly throughout: 2 pixels of overlap or overhang are accepted, 3 are not.
constexpr int kTolerance = 2;

std::string Cut60(const std::string& text) { return text.substr(0, 60); }

void MoveDown(TTaviFitItem& item, int shift) {
  if (item.KeepsBottom) {
    // Taken before Top changes. With Top 10, Height 30 and shift 12 the item becomes Top 22,
    // Height 18, and its bottom stays at 40. Once the shift uses up the height, 1 pixel remains
    // and the bottom does move.
    int bottom = item.Bounds.Bottom();
    item.Bounds.Top += shift;
    item.Bounds.Height = std::max(1, bottom - item.Bounds.Top);
  } else {
    item.Bounds.Top += shift;
  }
}

// Negative when there is a gap between the two, 0 when they just touch.
int HorizontalOverlap(const TTaviRect& a, const TTaviRect& b) {
  return std::min(a.Right(), b.Right()) - std::max(a.Left, b.Left);
}

// How far an earlier child reaches into c from above (0 when it does not).
int OverlapFromAbove(const TTaviRect& earlier, const TTaviRect& c) {
  if (HorizontalOverlap(earlier, c) <= kTolerance) return 0;
  // A child starting above the middle of the smaller height counts as standing in the same row and
  // is not pushed. With an earlier child at Top 10, Height 20 and c of Height 20, the middle is
  // 20: c at 15 gives 0, c at 25 gives 30 - 25 = 5.
  int middle = earlier.Top + std::min(earlier.Height, c.Height) / 2;
  if (middle > c.Top) return 0;
  int reach = earlier.Bottom() - c.Top;
  return reach > kTolerance ? reach : 0;
}

}  // namespace

// Halves round away from zero: 1.25 x 10 = 12.5 gives 13, and -12.5 gives -13.
int ScaleBy(double factor, int v) { return static_cast<int>(std::lround(factor * v)); }

double ParseFontFitFactor(const char* text) {
  if (!text) return 1.0;
  // NaN marks unreadable text, so one test sends both that and infinities to 1.
  double f = ParseFloatText(text, kNaN);
  return std::isfinite(f) ? f : 1.0;
}

double FontFitFactor() { return ParseFontFitFactor(std::getenv("TAVI_FONT_FIT")); }

int FlowLayoutItems(std::vector<TTaviFlowItem>& items, int clientWidth, int m, int g) {
  if (clientWidth <= 0) return -1;
  int x = m, rowTop = m, rowHeight = 0;
  size_t rowStart = 0;
  // Centring needs the height of the finished row, so tops are set here and not in the loop; call
  // it before rowTop, rowHeight and rowStart move on.
  auto closeRow = [&](size_t end) {
    for (size_t i = rowStart; i < end; ++i)
      if (items[i].Visible) items[i].Top = rowTop + (rowHeight - items[i].Height) / 2;
  };
  for (size_t i = 0; i < items.size(); ++i) {
    TTaviFlowItem& item = items[i];
    if (!item.Visible) continue;
    // The test x > m keeps an item wider than the panel from wrapping forever or leaving an empty
    // row. Three 80 x 25 items in width 200 with m 8 and g 6 start at 8, 94 and 180; the third
    // would end at 260, beyond 192, so it opens a row at 8 + 25 + 6 = 39, and the result is 8 + 39
    // + 25 = 72.
    if (x > m && clientWidth - m < x + item.Width) {
      closeRow(i);
      rowTop += g + rowHeight;
      rowHeight = 0;
      x = m;
      rowStart = i;
    }
    item.Left = x;
    rowHeight = std::max(rowHeight, item.Height);
    x += g + item.Width;
  }
  closeRow(items.size());
  return m + rowTop + rowHeight;
}

int PushDownOverlaps(std::vector<TTaviFitItem>& items, const std::vector<TTaviRect>& topAligned) {
  std::stable_sort(items.begin(), items.end(), [](const TTaviFitItem& a, const TTaviFitItem& b) {
    if (a.Bounds.Top != b.Bounds.Top) return a.Bounds.Top < b.Bounds.Top;
    return a.Bounds.Left < b.Bounds.Left;
  });
  int total = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const TTaviRect& c = items[i].Bounds;
    int shift = 0;
    // Obstacles are taken to span the full width, so no horizontal test is made.
    for (const TTaviRect& t : topAligned)
      if (t.Bottom() - c.Top > kTolerance) shift = std::max(shift, t.Bottom() - c.Top);
    for (size_t j = 0; j < i; ++j) shift = std::max(shift, OverlapFromAbove(items[j].Bounds, c));
    if (shift <= 0) continue;
    // Later children move by the same amount, which keeps the sort order and their spacing. In one
    // column, A at 0 (height 40), B at 30 and C at 60 (height 20 each) give a shift of 10: B goes
    // to 40, C to 70, and C needs no further push.
    for (size_t k = i; k < items.size(); ++k) MoveDown(items[k], shift);
    total += shift;
  }
  return total;
}

bool ReachesOutside(const TTaviRect& r, int clientWidth, int clientHeight) {
  return r.Left < -kTolerance || r.Top < -kTolerance || r.Right() > clientWidth + kTolerance ||
         r.Bottom() > clientHeight + kTolerance;
}

bool RectsOverlap(const TTaviRect& a, const TTaviRect& b) {
  int across = HorizontalOverlap(a, b);
  int down = std::min(a.Bottom(), b.Bottom()) - std::max(a.Top, b.Top);
  // Both directions must exceed the tolerance, so a long edge shared by 2 pixels is no overlap.
  return across > kTolerance && down > kTolerance;
}

std::string CleanCaption(std::string_view caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] != '&') {
      out += caption[i];
    } else if (i + 1 < caption.size() && caption[i + 1] == '&') {
      out += '&';
      // Skips the second of the pair, or it would be examined again as a mark of its own. "&Save
      // && exit" gives "Save & exit".
      ++i;
    }
  }
  return out;
}

std::string OutsideFinding(const std::string& window, const std::string& path, const TTaviRect& r,
                           int clientWidth, int clientHeight) {
  return Format("%s: OUTSIDE %s (%d,%d %dx%d) parent client %dx%d", window, path, r.Left, r.Top,
                r.Width, r.Height, clientWidth, clientHeight);
}

std::string OverlapFinding(const std::string& window, const std::string& pathA, const TTaviRect& a,
                           const std::string& pathB, const TTaviRect& b) {
  return Format("%s: OVERLAP %s (%d,%d %dx%d) x %s (%d,%d %dx%d)", window, pathA, a.Left, a.Top,
                a.Width, a.Height, pathB, b.Left, b.Top, b.Width, b.Height);
}

// Wrapped text is measured by height, the other kinds by width; an unknown kind gets the last
// wording.
std::string TextCutFinding(const std::string& window, const std::string& path,
                           const std::string& kind, int needed, int have, const std::string& text) {
  if (kind == "wrapped")
    return Format("%s: TEXT CUT %s (wrapped text needs %d px, height %d): \"%s\"", window, path,
                  needed, have, Cut60(text));
  if (kind == "line")
    return Format("%s: TEXT CUT %s (one line needs %d px, width %d): \"%s\"", window, path, needed,
                  have, Cut60(text));
  return Format("%s: TEXT CUT %s (needs %d px, width %d): \"%s\"", window, path, needed, have,
                Cut60(text));
}

std::string ComboFinding(const std::string& window, const std::string& path, int needed,
                         int width) {
  return Format("%s: combo items wider than %s (needs %d px, width %d)", window, path, needed,
                width);
}

std::string GroupCaptionFinding(const std::string& window, const std::string& path, int needed,
                                int width) {
  return Format("%s: TEXT CUT %s caption (needs %d px, width %d)", window, path, needed, width);
}
