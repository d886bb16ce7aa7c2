/*
 * Shows program information in a fixed-size dialog whose controls are placed by hand instead of by
 * a layout. The constructor first makes all controls with their texts and fonts, since
 * PlaceControls derives the row heights and the window's height from the font metrics. The
 * description label gets one more adjustment when the dialog is first shown. ShowAbout runs and
 * frees a form at once, while CreateAboutForm leaves both to the caller.
 */
#include "shell/ui/TaviAboutFormUnit.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <memory>

#include "common/TaviQtText.h"
#include "common/TaviText.h"
#include "pages/ui/TaviFormFit.h"
#include "pages/ui/TaviLabels.h"
#include "shell/TaviAboutRules.h"

namespace {

// These are design units; ScaleValue turns them into pixels for the form. The height is a minimum,
// which PlaceControls exceeds when the column needs more.
constexpr int kDesignWidth = 525;
constexpr int kDesignHeight = 352;
constexpr int kIconSize = 80;
constexpr int kLibraryRows = 7;  // the list scrolls beyond them

// The text is centred across but stands at the top, so spare height of a row stays below it.
QLabel* CentredLabel(QWidget* parent, const char* name, const std::string& text) {
  auto* label = new QLabel(QtText(text), parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
}

// The application's icon in the size nearest to the picture's, else our own.
QImage IconImage(int size) {
  QIcon icon = QApplication::windowIcon();
  if (!icon.isNull()) {
    // An icon that is set can still yield no picture in this size; that case falls through to
    // AppIconImage too.
    QImage image = icon.pixmap(QSize(size, size)).toImage();
    if (!image.isNull()) return image;
  }
  return AppIconImage(size);
}

}  // namespace

TTaviAboutForm::TTaviAboutForm(QWidget* owner, const std::string& title,
                               const std::string& description, const std::string& role,
                               const std::string& version)
    : QDialog(owner) {
  setObjectName("TaviAboutForm");
  setWindowTitle(QtText(AboutCaption(title)));
  ImageIcon = new QLabel(this);
  ImageIcon->setObjectName("ImageIcon");
  ImageIcon->setAlignment(Qt::AlignCenter);
  lbTitle = CentredLabel(this, "lbTitle", title);
  QFont big = lbTitle->font();
  big.setBold(true);
  // Relative to the label's own font: 10 pt becomes 17 pt.
  big.setPointSizeF(big.pointSizeF() * 1.7);
  lbTitle->setFont(big);
  lbVersion = CentredLabel(this, "lbVersion", AboutVersionLine(version));
  QFont bold = lbVersion->font();
  bold.setBold(true);
  lbVersion->setFont(bold);
  lbDescription = CentredLabel(this, "lbDescription", description);
  lbDescription->setWordWrap(true);
  lbLicence = CentredLabel(this, "lbLicence", AboutLicenceLine());
  lbLicence->setWordWrap(true);
  mmLibraries = new QPlainTextEdit(this);
  mmLibraries->setObjectName("mmLibraries");
  mmLibraries->setReadOnly(true);
  mmLibraries->setPlainText(QtText("Libraries used:\n" + JoinText(AboutLibraryLines(), "\n")));
  lbBuild = CentredLabel(this, "lbBuild", AboutBuildLine(role));
  SetGreyText(lbBuild);
  btClose = new QPushButton("Close", this);
  btClose->setObjectName("btClose");
  btClose->setDefault(true);
  // Closing by the button ends with the result Rejected, as Escape does; ShowAbout does not look
  // at the result.
  connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
  // Must come after the last font change, or the rows would be measured with the wrong fonts.
  PlaceControls();
  int size = ScaleValue(this, kIconSize);
  // Uses the window colour of this moment; the finished picture does not follow a later change of
  // the palette.
  ImageIcon->setPixmap(
      QPixmap::fromImage(BlendOntoBackground(IconImage(size), palette().color(QPalette::Window))));
}

// The design's column: the controls stand one below the other, each as high
// as its font needs, and the column is centred in the space above the button.
void TTaviAboutForm::PlaceControls() {
  const int w = ScaleValue(this, kDesignWidth);
  const int margin = ScaleValue(this, 16);
  const int inner = w - 2 * margin;
  const int icon = ScaleValue(this, kIconSize);
  auto lineHeight = [](QWidget* c) { return c->fontMetrics().height() + 4; };
  struct TRow {
    QWidget* Control;
    int Height, GapAfter;
  };
  // The order here is the order on the form. The two wrapping labels get room for two lines, and
  // the last row has no gap, since the space above the button is added separately.
  const TRow rows[] = {{ImageIcon, icon, ScaleValue(this, 10)},
                       {lbTitle, lineHeight(lbTitle), ScaleValue(this, 4)},
                       {lbVersion, lineHeight(lbVersion), ScaleValue(this, 12)},
                       {lbDescription, 2 * lineHeight(lbDescription), ScaleValue(this, 8)},
                       {lbLicence, 2 * lineHeight(lbLicence), ScaleValue(this, 8)},
                       {mmLibraries, LibrariesHeight(), ScaleValue(this, 10)},
                       {lbBuild, lineHeight(lbBuild), 0}};
  int column = 0;
  for (const TRow& r : rows) column += r.Height + r.GapAfter;
  const QSize button = btClose->sizeHint().expandedTo(QSize(ScaleValue(this, 90), 0));
  const int gap = ScaleValue(this, 16);
  // With a scale of 1, a button height of 24 and a column of 260 the need is 32 + 260 + 16 + 24 =
  // 332, so the design height of 352 holds. A column of 300 needs 372 and makes the form higher.
  const int h =
      std::max(ScaleValue(this, kDesignHeight), 2 * margin + column + gap + button.height());
  // Half of the spare height goes above the column: in the case of 332 of 352 it starts at 16 + 10
  // = 26, and without spare height at the margin.
  int y = margin + (h - 2 * margin - column - gap - button.height()) / 2;
  for (const TRow& r : rows) {
    if (r.Control == ImageIcon)
      ImageIcon->setGeometry((w - icon) / 2, y, icon, icon);
    else
      r.Control->setGeometry(margin, y, inner, r.Height);
    y += r.Height + r.GapAfter;
  }
  // Tied to the bottom margin, not to the column, so it keeps its distance from the edge however
  // high the rows are.
  btClose->setGeometry((w - button.width()) / 2, h - margin - button.height(), button.width(),
                       button.height());
  setFixedSize(w, h);
}

// The frame and the document margin lie above and below the text, so both count twice; without
// them the last row would be cut.
int TTaviAboutForm::LibrariesHeight() const {
  const int frame = 2 * mmLibraries->frameWidth() +
                    2 * static_cast<int>(mmLibraries->document()->documentMargin());
  return kLibraryRows * mmLibraries->fontMetrics().lineSpacing() + frame;
}

void TTaviAboutForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The flag is set before the label grows and limits this to the first show, so hiding and
  // showing the form again does not repeat it.
  if (!grown_) {
    grown_ = true;
    GrowLabelToText(lbDescription);
  }
}

TTaviAboutForm* CreateAboutForm(QWidget* owner, const std::string& title,
                                const std::string& description, const std::string& role,
                                const std::string& version) {
  return new TTaviAboutForm(owner, title, description, role, version);
}

// Blocks until the dialog is closed, then frees it before the owner would.
void ShowAbout(QWidget* owner, const std::string& title, const std::string& description,
               const std::string& role, const std::string& version) {
  std::unique_ptr<TTaviAboutForm> form(CreateAboutForm(owner, title, description, role, version));
  form->exec();
}
