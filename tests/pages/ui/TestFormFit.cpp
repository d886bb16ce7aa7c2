// Form fit and layout audit on real widgets, and the shipped windows with a
// larger font.

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "TaviFakeUserIo.h"
#include "TaviTestSupport.h"
#include "config/TaviSettings.h"
#include "pages/TaviLayout.h"
#include "pages/ui/TaviFormFit.h"
#include "shell/ui/SettingsFormUnit.h"
#include "shell/ui/TaviAboutFormUnit.h"
#include "shell/ui/TaviGuiTour.h"
#include "shell/ui/TaviMainFormUnit.h"

namespace {

// Ends each finding with a newline, so an empty list gives an empty string. That lets the tests
// compare the result with "" and have gtest print every finding when they fail.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

}  // namespace

TEST(FormFit, GrowLabelToTextMovesTheControlsBelow) {
  QWidget panel;
  panel.resize(200, 100);
  auto* label =
      new QLabel("one two three four five six seven eight nine ten eleven twelve", &panel);
  // Without word wrap the text would ask for one long line, and the height would not have to
  // change. At 120 pixels wide it needs several lines, while the geometry below leaves room for
  // one.
  label->setWordWrap(true);
  label->setGeometry(8, 8, 120, label->fontMetrics().height());
  auto* below = new QPushButton("OK", &panel);
  below->setGeometry(8, 40, 80, 25);
  auto* beside = new QPushButton("X", &panel);
  beside->setGeometry(150, 4, 40, 25);
  panel.show();
  int growth = GrowLabelToText(label);
  // The growth is the height the label gained. More than one line height on top of the line it had
  // means that the text wrapped.
  EXPECT_GT(growth, label->fontMetrics().height());  // at least two more lines
  EXPECT_EQ(below->y(), 40 + growth);
  // This button lies to the right of the label, which ends at x = 128, and starts above it, so the
  // growth must not push it. The one at y = 40 moves by the full growth.
  EXPECT_EQ(beside->y(), 4);
  EXPECT_EQ(panel.height(), 100 + growth);
  EXPECT_EQ(GrowLabelToText(label), 0);  // fits now
}

TEST(FormFit, AuditFindsOverlapOutsideAndCutText) {
  QWidget form;
  form.setObjectName("Form");
  form.resize(300, 200);
  auto* panel = new QWidget(&form);
  panel->setObjectName("pnTest");
  panel->setGeometry(0, 0, 300, 200);
  auto* a = new QPushButton("A", panel);
  a->setObjectName("btA");
  a->setGeometry(10, 10, 50, 25);
  auto* b = new QPushButton("B", panel);
  b->setObjectName("btB");
  b->setGeometry(58, 10, 50, 25);  // 2 pixels: no fault
  auto* c = new QPushButton("C", panel);
  c->setObjectName("btC");
  // btA covers y 10 to 35 and btC starts at 32, so they share a strip 50 wide and 3 high, which is
  // reported. btA ends at x = 60 and btB starts at 58, so those two share 2 columns, which is
  // tolerated.
  c->setGeometry(10, 32, 50, 25);  // 3 x 3 into btA... and more
  auto* wide = new QPushButton("A caption far too long for its button", panel);
  wide->setObjectName("btWide");
  wide->setGeometry(200, 100, 60, 25);
  auto* out = new QLabel("x", panel);
  out->setObjectName("lbOut");
  // The right edge is 280 + 40 = 320, which is 20 past the parent's width of 300. The bottom edge
  // at 170 is still inside.
  out->setGeometry(280, 150, 40, 20);
  auto* check = new QCheckBox("&Close the running modules", panel);
  // It has no object name on purpose of the check below: the finding then shows the class in angle
  // brackets. The mnemonic's ampersand is left out of the quoted caption.
  check->setGeometry(10, 160, 60, 20);
  form.show();
  std::vector<std::string> findings;
  AuditLayout(&form, findings, "Form");
  std::string all = Joined(findings);
  // Positions in a finding are relative to the parent, whose name stands before the dot.
  EXPECT_NE(all.find("Form: OVERLAP pnTest.btA (10,10 50x25) x pnTest.btC (10,32 50x25)"),
            std::string::npos)
      << all;
  EXPECT_EQ(all.find("btA (10,10 50x25) x pnTest.btB"), std::string::npos) << all;
  EXPECT_NE(all.find("Form: OUTSIDE pnTest.lbOut (280,150 40x20) parent client 300x200"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("Form: TEXT CUT pnTest.btWide (needs "), std::string::npos) << all;
  EXPECT_NE(all.find("TEXT CUT pnTest.<QCheckBox> (needs "), std::string::npos) << all;
  EXPECT_NE(all.find("\"Close the running modules\""), std::string::npos) << all;
}

TEST(FormFit, ScaleFormEnlargesAWindowAndItsFreeChildren) {
  QWidget form;
  form.resize(400, 300);
  auto* button = new QPushButton("OK", &form);
  button->setGeometry(100, 200, 80, 24);
  TFontFitMarker* marker = EnsureFontFitMarker(&form);
  EXPECT_EQ(marker->DesignWidth, 400);
  EXPECT_EQ(ScaleValue(&form, 8), ScaleValue(button, 8));
  // Read before the form is scaled, as the value to compare with at the end. ScaleValue already
  // includes the factor of the current font, so 80 itself cannot be expected here.
  int plain = ScaleValue(button, 80);

  // The return value is the factor really applied. A request of 1.02 is dropped and gives 1.0, so
  // the sizes stay exactly as they were.
  EXPECT_DOUBLE_EQ(ScaleForm(&form, 1.02), 1.0);  // below the threshold: nothing changes
  EXPECT_EQ(form.size(), QSize(400, 300));

  FitShownWindow(&form, 1.25);
  EXPECT_EQ(form.size(), QSize(500, 375));
  // Position and size both take the factor: 100, 200, 80 and 24 times 1.25 give 125, 250, 100 and
  // 30.
  EXPECT_EQ(button->geometry(), QRect(125, 250, 100, 30));
  EXPECT_EQ(ScaleValue(button, 80), ScaleBy(1.25, plain));
}

namespace {

// What the program's handler does when a window is first shown.
class TFitOnShow : public QObject {
 protected:
  // A filter sees the show event before the dialog's own handler, in which QDialog places itself
  // over its owner. The new size is therefore known when the position is worked out. Returning
  // false lets the event go on to the dialog; true would swallow it.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) FitShownWindow(static_cast<QWidget*>(watched), 1.25);
    return false;
  }
};

}  // namespace

TEST(FormFit, FittedDialogStaysCentredOnItsOwner) {
  QWidget owner;
  owner.setGeometry(40, 30, 700, 500);
  owner.show();
  QDialog dialog(&owner);
  dialog.resize(300, 200);
  TFitOnShow fit;
  dialog.installEventFilter(&fit);
  dialog.show();
  EXPECT_EQ(dialog.size(), QSize(375, 250));
  QPoint d = dialog.frameGeometry().center(), o = owner.frameGeometry().center();
  // Centres are compared because the size has changed from 300 x 200 to 375 x 250. The 3 pixels
  // leave room for rounding.
  EXPECT_LE(std::abs(d.x() - o.x()), 3) << d.x() << " vs " << o.x();
  EXPECT_LE(std::abs(d.y() - o.y()), 3) << d.y() << " vs " << o.y();
}

TEST(FormFit, FitContainerPushesOverlappedControlsDown) {
  QWidget form;
  form.resize(300, 200);
  auto* panel = new QWidget(&form);
  panel->setGeometry(0, 0, 300, 80);
  auto* label =
      new QLabel("A label that was designed for one short line and got a long text instead", panel);
  label->setWordWrap(true);
  label->setGeometry(8, 8, 150, 16);
  auto* edit = new QPushButton("Next", panel);
  edit->setGeometry(8, 26, 80, 24);
  int extra = 0;
  // The label is 16 high and ends at y = 24, the button starts at 26. Once the wrapped text gets
  // its height, the button has to move down and the panel has to grow with it.
  EXPECT_TRUE(FitContainer(&form, extra));
  EXPECT_GT(label->height(), 16);
  // An overlap of 2 pixels is accepted, the same amount the audit lets pass.
  EXPECT_GE(edit->y(), label->y() + label->height() - 2);
  EXPECT_GE(panel->height(), edit->y() + edit->height());
}

namespace {

// The shipped windows with a system font 1.25 times the design's and the
// font fit switched on for it: no faults anywhere.
class LargeFont : public ::testing::Test {
 protected:
  // Declared before the two environment variables, whose values are paths inside it.
  TTempDir dir;
  TScopedEnv config{"TAVI_CONFIG_DIR", (dir / "cfg").c_str()};
  TScopedEnv home{"HOME", (dir / "home").c_str()};
  // Taken before SetUp changes the font. The application font belongs to the whole process, so
  // without the restore in TearDown later tests would run with the enlarged one.
  QFont oldFont = QApplication::font();

  void SetUp() override {
    QFont big = oldFont;
    big.setPointSizeF(oldFont.pointSizeF() * 1.25);
    QApplication::setFont(big);
  }
  void TearDown() override { QApplication::setFont(oldFont); }

  // Pending layout passes run now, so a busy machine cannot leave a page
  // half laid out when it is audited.
  static void Settle() {
    // Handling one layout request can post another, for example for a parent, so a single round
    // might not be enough.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QCoreApplication::processEvents();
    }
  }

  // The window is shown at its design size first and then fitted. The findings are returned as a
  // list so that a caller can add those of further pages.
  std::vector<std::string> Fitted(QWidget& w, const std::string& name) {
    w.show();
    FitShownWindow(&w, 1.25);
    QTest::qWait(20);
    Settle();
    std::vector<std::string> findings;
    AuditLayout(&w, findings, name);
    return findings;
  }
};

}  // namespace

TEST_F(LargeFont, MainWindowPagesHaveNoFaults) {
  TTaviFakeUserIo io;
  TTaviMainFormOptions o;
  o.Io = &io;
  TTaviMainForm form(o);
  std::vector<std::string> findings = Fitted(form, "TaviMainForm");
  for (const TTaviTourPage& page : CollectTourPages(&form)) {
    page.Show();
    QTest::qWait(10);
    Settle();
    // The whole window is audited again for each page, and the findings pile up in one list. The
    // single comparison at the end therefore covers the first view and every page of the tour.
    AuditLayout(&form, findings, "TaviMainForm");
  }
  EXPECT_EQ(Joined(findings), "");
}

TEST_F(LargeFont, DialogsHaveNoFaults) {
  TTaviFakeUserIo io;
  TTaviSettings settings(dir / "cfg/TaviAnalyser.cfg");
  TSettingsForm settingsForm(nullptr, settings, io);
  settingsForm.SetRawLine({"RAW of cameras: libraw.so.20 (LibRaw 0.20.2)", ""});
  EXPECT_EQ(Joined(Fitted(settingsForm, "SettingsForm")), "");
  TTaviAboutForm about(nullptr, "Tavi Analyser",
                       "Optics evaluation suite: capture in TaviCapture, evaluation in "
                       "TaviRonchi, TaviIF, TaviSHartman, TaviFoucault and TaviRoddier.",
                       "Parent of the analyser modules", "1.0.0.1");
  EXPECT_EQ(Joined(Fitted(about, "TaviAboutForm")), "");
}
