/*
 * Lists the evaluated jobs on the left, shows three pictures and the protocol text on the right,
 * and prints the protocol. Selection changes, commands and settled resizes go to page_, which
 * fills the list, the text and the button states through the view methods. Those methods name a
 * result by its row number in the list. One QPrinter lives as long as the frame, so a printer or
 * output file set by ChoosePrinter, UsePrinter or a PDF print still applies to the next print
 * until something changes it.
 */
#include "pages/ui/ResultsFrameUnit.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "common/TaviQtText.h"
#include "config/TaviUserIo.h"
#include "pages/ui/TaviFormFit.h"
#include "results/TaviProtocolPrint.h"

namespace {

// SetRows fills the columns in this order, and kRmsColumn counts from 0 into it; a caption added
// or moved must be followed in both.
constexpr const char* kColumns[] = {"Job", "Module", "RMS [nm]", "Evaluated"};
constexpr int kRmsColumn = 2;

}  // namespace

// A given outputFile turns the job into an A4 portrait PDF, whatever the printer was set to. An
// empty one prints with the printer's current settings, which can include a file chosen in the
// dialog. The changes stay on the caller's printer after the return. error is cleared first, so an
// old message cannot pass for a new one.
bool PrintProtocol(QPrinter& printer, const TTaviProtocolLayout& layout,
                   const std::string& outputFile, std::string& error) {
  error.clear();
  if (!outputFile.empty()) {
    printer.setOutputFileName(QtText(outputFile));
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
  }
  // The layout's millimetres count from the paper's corner.
  printer.setFullPage(true);
  printer.setDocName("TaviAnalyser - summary protocol");
  QPainter p;
  if (!p.begin(&printer)) {
    // The printer is asked for the file instead of using outputFile, because the dialog may have
    // set one too; only without a file does the message name the printer.
    const std::string file = StdText(printer.outputFileName());
    error = file.empty() ? "cannot start printing on " + StdText(printer.printerName())
                         : "cannot write " + file;
    return false;
  }
  if (!PaintProtocol(p, printer, layout, error)) {
    // A partly painted protocol is to be dropped, not printed; the message is left to
    // PaintProtocol.
    printer.abort();
    return false;
  }
  // Ending the painter finishes the document, so a job painted without trouble can still fail
  // here.
  if (!p.end()) {
    error = "the printer did not finish the document";
    return false;
  }
  return true;
}

TResultsFrame::TResultsFrame(const TTaviPageContext& context, QWidget* parent)
    : TTaviPageFrame(context, parent),
      printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
  setObjectName("ResultsFrame");
  printer_->setPageSize(QPageSize(QPageSize::A4));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildLeft();
  BuildRight();
  layout->addWidget(pnResLeft);
  layout->addWidget(pnResRight, 1);
  redraw_ = new QTimer(this);
  redraw_->setSingleShot(true);
  // Each start() begins the wait anew, so a run of resizes ends in one redraw: events at 0, 40 and
  // 80 ms give a single one at about 180 ms.
  redraw_->setInterval(100);
  TTaviResultsPageView& view = *this;
  page_ = std::make_unique<TTaviResultsPage>(view, *context.Settings, *context.Io, context.Log);
  // Has to come after page_ is made: the lambdas and the resize handling set up there use it
  // without a check.
  ConnectControls();
}

TResultsFrame::~TResultsFrame() = default;

// x and width are design pixels; the button starts in the first row, 6 from the top and 32 high.
// The callers leave gaps of 4: Refresh covers 4 to 104, Save 108 to 228 and Print 232 to 326 of
// the panel's 330.
QPushButton* TResultsFrame::Button(QWidget* parent, const char* name, const char* caption,
                                   const char* hint, int x, int width) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setToolTip(hint);
  b->setGeometry(ScaleValue(this, x), ScaleValue(this, 6), ScaleValue(this, width),
                 ScaleValue(this, 32));
  return b;
}

void TResultsFrame::BuildLeft() {
  pnResLeft = new QWidget(this);
  pnResLeft->setObjectName("pnResLeft");
  pnResLeft->setFixedWidth(ScaleValue(this, 330));
  auto* column = new QVBoxLayout(pnResLeft);
  const int gap = ScaleValue(this, 4);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  lbResList =
      new QLabel("Results of the jobs (select one, or two to compare - Ctrl + click):", pnResLeft);
  lbResList->setObjectName("lbResList");
  lbResList->setWordWrap(true);
  lbResList->setFixedHeight(ScaleValue(this, 40));
  lbResList->setContentsMargins(gap, gap, gap, gap);
  column->addWidget(lbResList);

  lvResults = new QTreeWidget(pnResLeft);
  lvResults->setObjectName("lvResults");
  lvResults->setRootIsDecorated(false);
  lvResults->setUniformRowHeights(true);
  lvResults->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The list itself allows more than two selected rows, and SelectedRows reports them all, so the
  // page has to cope with any number.
  lvResults->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvResults->setAllColumnsShowFocus(true);
  QStringList captions;
  for (const char* c : kColumns) captions << c;
  lvResults->setHeaderLabels(captions);
  // The narrow list shows every column whole: the job's name takes what the
  // module, the RMS and the time leave.
  QHeaderView* header = lvResults->header();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int i = 1; i < static_cast<int>(std::size(kColumns)); ++i)
    header->setSectionResizeMode(i, QHeaderView::ResizeToContents);
  lvResults->headerItem()->setTextAlignment(kRmsColumn, Qt::AlignRight | Qt::AlignVCenter);
  // The selection stays visible when the list loses the focus.
  QPalette pal = lvResults->palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight,
               pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
               pal.color(QPalette::Active, QPalette::HighlightedText));
  lvResults->setPalette(pal);
  auto* listRow = new QHBoxLayout;
  listRow->setContentsMargins(gap, 0, gap, 0);
  listRow->addWidget(lvResults);
  column->addLayout(listRow, 1);

  pnResButtons = new QWidget(pnResLeft);
  pnResButtons->setObjectName("pnResButtons");
  // Holds two button rows and the state text: 6 to 38, 44 to 76 and 82 to 126, which leaves 4 at
  // the bottom.
  pnResButtons->setFixedHeight(ScaleValue(this, 130));
  btResRefresh =
      Button(pnResButtons, "btResRefresh", "Refresh", "Read the results of the jobs again", 4, 100);
  btResSave = Button(pnResButtons, "btResSave", "Save protocol...",
                     "Save the summary protocol (text) and the pictures (PNG)", 108, 120);
  btResPrint = Button(pnResButtons, "btResPrint", "Print...",
                      "Print the summary protocol (pictures and text)", 232, 94);
  btResSaveMap = Button(pnResButtons, "btResSaveMap", "Save difference as map...",
                        "Save the difference of the two results compared (A - B or B - A) as a "
                        "new map (.wft) in DFTFringe's text format, which the viewer and "
                        "DFTFringe open",
                        4, 224);
  // Button puts everything into the first row, so this one is moved down to the second.
  btResSaveMap->move(btResSaveMap->x(), ScaleValue(this, 44));
  lbResState = new QLabel(pnResButtons);
  lbResState->setObjectName("lbResState");
  lbResState->setWordWrap(true);
  lbResState->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lbResState->setGeometry(ScaleValue(this, 4), ScaleValue(this, 82), ScaleValue(this, 322),
                          ScaleValue(this, 44));
  column->addWidget(pnResButtons);
}

void TResultsFrame::ConnectControls() {
  pnResRight->installEventFilter(this);
  pnResImages->installEventFilter(this);
  connect(redraw_, &QTimer::timeout, this, [this] { page_->ImagesResized(); });
  connect(lvResults, &QTreeWidget::itemSelectionChanged, this, [this] { page_->ShowSelection(); });
  BindCommand(cmResRefresh, btResRefresh);
  BindCommand(cmResSave, btResSave);
  BindCommand(cmResPrint, btResPrint);
  BindCommand(cmResSaveMap, btResSaveMap);
}

void TResultsFrame::PageCommand(TTaviCommandId command) { page_->RunCommand(command); }

void TResultsFrame::BuildRight() {
  pnResRight = new QWidget(this);
  pnResRight->setObjectName("pnResRight");
  auto* column = new QVBoxLayout(pnResRight);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  pnResImages = new QWidget(pnResRight);
  pnResImages->setObjectName("pnResImages");
  pnResImages->setFixedHeight(ScaleValue(this, 250));
  TTaviPictureBox** boxes[] = {&imgRes1, &imgRes2, &imgRes3};
  const char* names[] = {"imgRes1", "imgRes2", "imgRes3"};
  for (int i = 0; i < 3; ++i) {
    *boxes[i] = new TTaviPictureBox(pnResImages);
    (*boxes[i])->setObjectName(names[i]);
    (*boxes[i])->setGeometry(ScaleValue(this, 220 * i), 0, ScaleValue(this, 220),
                             ScaleValue(this, 250));
  }
  column->addWidget(pnResImages);
  mmResText = new QPlainTextEdit(pnResRight);
  mmResText->setObjectName("mmResText");
  mmResText->setReadOnly(true);
  mmResText->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmResText->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mmResText->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A fixed pitch, together with the wrapping turned off, keeps text aligned with spaces in its
  // columns; the style hint asks for another typewriter font where Courier New is absent.
  QFont mono("Courier New");
  mono.setStyleHint(QFont::TypeWriter);
  mono.setPixelSize(ScaleValue(this, 13));
  mmResText->setFont(mono);
  column->addWidget(mmResText, 1);
}

// One resize can run through both handlers: a new height of pnResRight makes FitImagesHeight
// resize pnResImages, whose own event then places the pictures. The events are only watched and go
// on to the base class.
bool TResultsFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pnResImages && event->type() == QEvent::Resize) pnResImagesResize();
  if (watched == pnResRight && event->type() == QEvent::Resize) FitImagesHeight();
  return TTaviPageFrame::eventFilter(watched, event);
}

// The pictures keep their designed height while the memo keeps a few lines
// below them; on a short window they give way first.
void TResultsFrame::FitImagesHeight() {
  const int room = pnResRight->height() - ScaleValue(this, 90);
  // With unscaled values, a panel 500 high leaves 410, cut to 250; 300 leaves 210, used as it is;
  // 120 leaves 30, raised to 80.
  pnResImages->setFixedHeight(std::clamp(room, ScaleValue(this, 80), ScaleValue(this, 250)));
}

void TResultsFrame::pnResImagesResize() {
  const int w = pnResImages->width(), h = pnResImages->height(), third = w / 3;
  imgRes1->setGeometry(0, 0, third, h);
  imgRes2->setGeometry(third, 0, third, h);
  // The last picture takes the remainder of the division: a width of 500 gives 166, 166 and 168.
  imgRes3->setGeometry(2 * third, 0, w - 2 * third, h);
  if (page_->ShownCount() > 0) redraw_->start();
}

void TResultsFrame::ShutdownPage() { page_->ShutdownPage(); }

void TResultsFrame::PageActivated() { page_->RefreshResults(); }

int TResultsFrame::RunCommandLine(const std::string& text) { return page_->RunCommandLine(text); }

void TResultsFrame::SetRows(const std::vector<TTaviResultRow>& rows) {
  // Clearing a list with a selection would otherwise run page_->ShowSelection before the new rows
  // are in. In return, the caller has to restore the selection and update the right side itself.
  QSignalBlocker blocker(lvResults);
  lvResults->setUpdatesEnabled(false);
  lvResults->clear();
  for (const TTaviResultRow& row : rows) {
    auto* item = new QTreeWidgetItem(
        lvResults, {QtText(row.Job), QtText(row.Module), QtText(row.RmsNm), QtText(row.Time)});
    item->setTextAlignment(kRmsColumn, Qt::AlignRight | Qt::AlignVCenter);
    // The narrow list cuts the name and the time; the hint shows them whole.
    QString hint =
        QtText(row.Job + " - " + row.Module + ", RMS " + row.RmsNm + " nm, evaluated " + row.Time);
    for (int c = 0; c < item->columnCount(); ++c) item->setToolTip(c, hint);
  }
  lvResults->setUpdatesEnabled(true);
}

// Walks the list from the top, so the indexes ascend and match the order given to SetRows; which
// row was clicked first is not kept. No selection gives an empty vector.
std::vector<int> TResultsFrame::SelectedRows() {
  std::vector<int> rows;
  for (int i = 0; i < lvResults->topLevelItemCount(); ++i)
    if (lvResults->topLevelItem(i)->isSelected()) rows.push_back(i);
  return rows;
}

// Sets the selection silently: ShowSelection does not run, so whatever should follow is up to the
// caller. A row outside the list is skipped, since topLevelItem gives null for it.
void TResultsFrame::SelectRows(const std::vector<int>& rows) {
  QSignalBlocker blocker(lvResults);
  lvResults->clearSelection();
  for (int row : rows)
    if (QTreeWidgetItem* item = lvResults->topLevelItem(row)) item->setSelected(true);
  // The first row also becomes the current one, where the keyboard continues. NoUpdate keeps the
  // others selected: for rows 1 and 3, a plain setCurrentItem would leave only row 1.
  if (!rows.empty())
    if (QTreeWidgetItem* item = lvResults->topLevelItem(rows.front()))
      lvResults->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
}

void TResultsFrame::SetProtocolLines(const std::vector<std::string>& lines) {
  QStringList text;
  for (const std::string& line : lines) text << QtText(line);
  mmResText->setPlainText(text.join('\n'));
}

// Indexes 0 and 1 give the first two boxes; every other value gives the third.
TTaviPictureControl& TResultsFrame::Picture(int index) {
  return index == 0 ? *imgRes1 : index == 1 ? *imgRes2 : *imgRes3;
}

void TResultsFrame::SetStateText(const std::string& text) { lbResState->setText(QtText(text)); }

void TResultsFrame::SetProtocolButtons(bool enabled) {
  btResSave->setEnabled(enabled);
  btResPrint->setEnabled(enabled);
}

void TResultsFrame::SetDifferenceButton(bool enabled) { btResSaveMap->setEnabled(enabled); }

std::vector<std::string> TResultsFrame::PrinterNames() {
  std::vector<std::string> names;
  for (const QString& name : QPrinterInfo::availablePrinterNames()) names.push_back(StdText(name));
  return names;
}

// The dialog opens with the last choice, a "print to file" included.
bool TResultsFrame::ChoosePrinter() {
  // The dialog works on printer_ itself, so an accepted choice needs no copying and is there for
  // the next print.
  QPrintDialog dialog(printer_.get(), this);
  return dialog.exec() == QDialog::Accepted;
}

void TResultsFrame::UsePrinter(const std::string& name) {
  // An output file left by an earlier PDF or by the dialog is removed first; otherwise the job
  // would go to that file instead of the named printer.
  printer_->setOutputFileName(QString());
  printer_->setPrinterName(QtText(name));
}

std::string TResultsFrame::CurrentPrinter() { return StdText(printer_->printerName()); }

std::string TResultsFrame::PrintFile() { return StdText(printer_->outputFileName()); }

bool TResultsFrame::PrintProtocol(const TTaviProtocolLayout& layout, const std::string& outputFile,
                                  std::string& error) {
  // The :: is needed: inside the class the bare name finds this method, which hides the free
  // function.
  return ::PrintProtocol(*printer_, layout, outputFile, error);
}
