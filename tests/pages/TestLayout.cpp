// Geometry of the layout aids: flowing button rows, the push-down pass of
// the form fit, the audit's overlap and outside rules, captions.

#include <map>

#include "TaviTestSupport.h"
#include "pages/TaviLayout.h"

namespace {

std::vector<TTaviFlowItem> Buttons(std::initializer_list<int> widths, int height = 25) {
  std::vector<TTaviFlowItem> items;
  for (int w : widths) items.push_back({w, height, true, 0, 0});
  return items;
}

}  // namespace

TEST(FlowLayout, WrapsIntoRowsWithMarginAndGap) {
  std::vector<TTaviFlowItem> items = Buttons({100, 100, 100});
  int height = FlowLayoutItems(items, 300, 8, 6);
  EXPECT_EQ(items[0].Left, 8);
  EXPECT_EQ(items[1].Left, 114);
  EXPECT_EQ(items[0].Top, 8);
  EXPECT_EQ(items[2].Left, 8);  // 228 + 100 > 300 - 8: second row
  EXPECT_EQ(items[2].Top, 8 + 25 + 6);
  // A top-aligned panel grows to margin + row + gap + row + margin.
  EXPECT_EQ(height, 8 + 25 + 6 + 25 + 8);
}

TEST(FlowLayout, EdgeCases) {
  // Narrower than its first control: the control stays in the first row.
  std::vector<TTaviFlowItem> narrow = Buttons({100, 50});
  FlowLayoutItems(narrow, 40, 8, 6);
  EXPECT_EQ(narrow[0].Left, 8);
  EXPECT_EQ(narrow[0].Top, 8);
  EXPECT_EQ(narrow[1].Top, 8 + 25 + 6);

  // Hidden controls take no place; a lower control is centred in its row.
  std::vector<TTaviFlowItem> mixed = Buttons({100, 100, 60});
  mixed[1].Visible = false;
  mixed[2].Height = 15;
  int height = FlowLayoutItems(mixed, 1000, 8, 6);
  EXPECT_EQ(mixed[2].Left, 114);
  EXPECT_EQ(mixed[2].Top, 8 + 5);
  EXPECT_EQ(height, 8 + 25 + 8);

  // A panel without width moves nothing.
  std::vector<TTaviFlowItem> none = Buttons({100});
  none[0].Left = 77;
  EXPECT_EQ(FlowLayoutItems(none, 0, 8, 6), -1);
  EXPECT_EQ(none[0].Left, 77);
}

TEST(ScaledValues, FactorsAndFontFit) {
  EXPECT_EQ(ScaleBy(2.0, 8), 16);  // twice the design resolution
  EXPECT_EQ(ScaleBy(1.25, 6), 8);  // 7.5 rounds up
  EXPECT_EQ(ScaleBy(1.0, 8), 8);
  EXPECT_DOUBLE_EQ(ParseFontFitFactor(nullptr), 1.0);
  EXPECT_DOUBLE_EQ(ParseFontFitFactor("1.25"), 1.25);
  EXPECT_DOUBLE_EQ(ParseFontFitFactor(" 1.5 "), 1.5);
  EXPECT_DOUBLE_EQ(ParseFontFitFactor("1,25"), 1.0);  // "." is the separator
  EXPECT_DOUBLE_EQ(ParseFontFitFactor("big"), 1.0);
  TScopedEnv env("TAVI_FONT_FIT", "1.02");
  EXPECT_LT(FontFitFactor(), kFontFitMinimum);  // below the threshold: off
}

TEST(FormFit, OverlappedChildrenMoveDownWithAllLaterOnes) {
  // A label that grew to three lines now reaches into the edit below it.
  std::vector<TTaviFitItem> items(4);
  items[0].Bounds = {8, 60, 200, 48};   // the grown label (was 16 high)
  items[1].Bounds = {8, 80, 200, 21};   // edit below it
  items[2].Bounds = {220, 60, 80, 25};  // button beside the label: no overlap across
  items[3].Bounds = {8, 120, 100, 60};  // list further down, anchored at both edges
  items[3].KeepsBottom = true;
  for (int i = 0; i < 4; ++i) items[i].Tag = i;
  int shift = PushDownOverlaps(items, {});
  EXPECT_EQ(shift, 28);
  std::map<int, TTaviRect> by;
  for (const TTaviFitItem& it : items) by[it.Tag] = it.Bounds;
  EXPECT_EQ(by[1].Top, 108);
  EXPECT_EQ(by[2].Top, 60);  // beside, not below: stays
  // Later children move too; one anchored at the bottom keeps its bottom.
  EXPECT_EQ(by[3].Top, 148);
  EXPECT_EQ(by[3].Bottom(), 180);
}

TEST(FormFit, TopAlignedPanelsPushChildrenBelowThem) {
  std::vector<TTaviFitItem> items(1);
  items[0].Bounds = {8, 10, 100, 20};
  EXPECT_EQ(PushDownOverlaps(items, {{0, 0, 300, 40}}), 30);
  EXPECT_EQ(items[0].Bounds.Top, 40);
  // Within the tolerance of 2 pixels nothing moves.
  std::vector<TTaviFitItem> close(2);
  close[0].Bounds = {8, 0, 100, 22};
  close[1].Bounds = {8, 20, 100, 20};
  EXPECT_EQ(PushDownOverlaps(close, {}), 0);
}

TEST(LayoutAudit, OverlapAndOutsideTolerance) {
  const TTaviRect a{0, 0, 50, 50};
  EXPECT_FALSE(RectsOverlap(a, {48, 0, 50, 50}));   // 2 across
  EXPECT_FALSE(RectsOverlap(a, {0, 48, 50, 50}));   // 2 down
  EXPECT_TRUE(RectsOverlap(a, {47, 47, 50, 50}));   // 3 x 3
  EXPECT_FALSE(RectsOverlap(a, {47, 60, 50, 50}));  // apart
  EXPECT_FALSE(ReachesOutside({-2, 0, 102, 50}, 100, 50));
  EXPECT_TRUE(ReachesOutside({0, 0, 103, 50}, 100, 50));
  EXPECT_TRUE(ReachesOutside({0, -3, 10, 10}, 100, 50));
}

TEST(LayoutAudit, CaptionsAndFindingTexts) {
  EXPECT_EQ(CleanCaption("&File"), "File");
  EXPECT_EQ(CleanCaption("Save && &close"), "Save & close");
  EXPECT_EQ(CleanCaption("Start Tavi&Capture"), "Start TaviCapture");
  EXPECT_EQ(OverlapFinding("Form", "pn.a", {1, 2, 3, 4}, "pn.b", {5, 6, 7, 8}),
            "Form: OVERLAP pn.a (1,2 3x4) x pn.b (5,6 7x8)");
  EXPECT_EQ(OutsideFinding("Form", "pn.a", {-5, 2, 30, 4}, 20, 10),
            "Form: OUTSIDE pn.a (-5,2 30x4) parent client 20x10");
  std::string longText(80, 'x');
  EXPECT_EQ(
      TextCutFinding("Form", "lb", "line", 300, 100, longText),
      "Form: TEXT CUT lb (one line needs 300 px, width 100): \"" + std::string(60, 'x') + "\"");
}
