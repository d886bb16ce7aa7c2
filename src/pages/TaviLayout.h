#pragma once
// The geometry behind the windows' layout aids, free of widgets: scaled
// values, the flowing button rows, the push-down pass of the form fit, and
// the rules and messages of the layout audit.

#include <string>
#include <string_view>
#include <vector>

struct TTaviRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int Right() const { return Left + Width; }
  int Bottom() const { return Top + Height; }
  bool operator==(const TTaviRect&) const = default;
};

// The pixels per inch the windows are designed at.
constexpr double kDesignDpi = 96.0;
// Font-fit factors below this leave every window as designed.
constexpr double kFontFitMinimum = 1.03;

// The nearest integer to factor × v.
int ScaleBy(double factor, int v);

// "TAVI_FONT_FIT" read with "." as decimal separator; 1 when unset or not a
// number. ParseFontFitFactor is the rule on a given text (nullptr = unset).
double FontFitFactor();
double ParseFontFitFactor(const char* text);

// One control of a flowing panel.
struct TTaviFlowItem {
  int Width = 0, Height = 0;
  bool Visible = true;
  int Left = 0, Top = 0;  // set by FlowLayoutItems for visible items
};

// Arranges the visible items in wrapping rows inside a client width with
// margin m and gap g; a row always takes at least one item, and items lower
// than their row are centred in it. Returns the height a top- or
// bottom-aligned panel needs (m + last row's top + its height), or -1 when
// the client width is not positive (nothing is moved then).
int FlowLayoutItems(std::vector<TTaviFlowItem>& items, int clientWidth, int m, int g);

// One freely placed child of a container in the push-down pass.
struct TTaviFitItem {
  TTaviRect Bounds;
  bool KeepsBottom = false;  // anchored to the bottom as well: keeps its bottom, gets shorter
  int Tag = -1;              // the caller's index of the child
};

// Sorts items by top, then left (stable), and pushes every child that an
// earlier child (or a top-aligned obstacle) overlaps downwards together with
// all later children. Returns the total shift; items end up sorted.
int PushDownOverlaps(std::vector<TTaviFitItem>& items, const std::vector<TTaviRect>& topAligned);

// Layout audit rules (tolerance 2 pixels).
bool ReachesOutside(const TTaviRect& r, int clientWidth, int clientHeight);
bool RectsOverlap(const TTaviRect& a, const TTaviRect& b);

// "&&" is one literal "&"; every other "&" is removed.
std::string CleanCaption(std::string_view caption);

// The audit's finding texts.
std::string OutsideFinding(const std::string& window, const std::string& path, const TTaviRect& r,
                           int clientWidth, int clientHeight);
std::string OverlapFinding(const std::string& window, const std::string& pathA, const TTaviRect& a,
                           const std::string& pathB, const TTaviRect& b);
// kind: "wrapped" (word-wrapping label), "line" (one-line label), "caption"
// (check box, radio button, button).
std::string TextCutFinding(const std::string& window, const std::string& path,
                           const std::string& kind, int needed, int have, const std::string& text);
std::string ComboFinding(const std::string& window, const std::string& path, int needed, int width);
std::string GroupCaptionFinding(const std::string& window, const std::string& path, int needed,
                                int width);
