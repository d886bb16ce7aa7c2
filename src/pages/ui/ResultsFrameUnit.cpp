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

namespace {

constexpr int kDesignWidth = 992, kDesignHeight = 505;

struct TColumn {
  const char* Caption;
  int Width;
};
constexpr TColumn kColumns[] = {
    {"Job", 120}, {"Module", 100}, {"RMS [nm]", 70}, {"Evaluated", 140}};

// Text at (x, y) as its top-left corner, as the layout of the printout counts.
void TextAt(QPainter& p, int x, int y, const QString& text) {
  p.drawText(x, y + p.fontMetrics().ascent(), text);
}

void PrintNewPage(QPrinter& printer, QPainter& p, int m, int& y) {
  if (!printer.newPage()) throw std::runtime_error("cannot start a new page on the printer");
  y = m;
  p.setFont(QFont("Courier New", 8));
}

// The pictures side by side in thirds of the width; returns the tallest.
int PrintPictures(QPainter& p, const std::vector<QImage>& pictures, int m, int y, int cw) {
  int maxh = 0;
  for (int i = 0; i < 3 && i < static_cast<int>(pictures.size()); ++i) {
    const QImage& picture = pictures[i];
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) continue;
    double s = static_cast<double>(cw) / std::max(1, picture.width());
    QImage bitmap(picture.size(), QImage::Format_RGB888);
    bitmap.fill(Qt::white);
    {
      QPainter onto(&bitmap);
      onto.drawImage(0, 0, picture);
    }
    int h = static_cast<int>(std::lround(picture.height() * s));
    QRect target(QPoint(m + i * cw + cw / 40, y), QPoint(m + i * cw + cw - cw / 40, y + h));
    p.drawImage(target, bitmap);
    maxh = std::max(maxh, h);
  }
  return maxh;
}

void PrintLines(QPrinter& printer, QPainter& p, const std::vector<std::string>& lines, int m,
                int& y) {
  const int width = printer.width(), height = printer.height();
  p.setFont(QFont("Courier New", 8));
  int lh = p.fontMetrics().boundingRect("Xg").height();
  lh = std::max(lh, p.fontMetrics().height());
  int cpl = std::max(20, (width - 2 * m) / std::max(1, p.fontMetrics().horizontalAdvance("X")));
  for (size_t i = 1; i < lines.size(); ++i) {
    QString rest = QtText(lines[i]);
    do {
      if (height - m < y + lh) PrintNewPage(printer, p, m, y);
      TextAt(p, m, y, rest.left(cpl));
      y += lh;
      rest = rest.size() > cpl ? "      " + rest.mid(cpl) : QString();
    } while (!rest.isEmpty());
  }
}

}  // namespace

bool PrintProtocol(QPrinter& printer, const std::vector<std::string>& lines,
                   const std::vector<QImage>& pictures, const std::string& outputFile,
                   std::string& error) {
  error.clear();
  printer.setOutputFileName(QtText(outputFile));
  if (!outputFile.empty()) printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setDocName("TaviAnalyser - summary protocol");
  QPainter p;
  if (!p.begin(&printer)) {
    error = outputFile.empty() ? "cannot start printing on " + StdText(printer.printerName())
                               : "cannot write " + outputFile;
    return false;
  }
  try {
    const int W = printer.width();
    const int m = W / 20;
    int y = m;
    QFont title("Arial", 14);
    title.setBold(true);
    p.setFont(title);
    if (!lines.empty()) TextAt(p, m, y, QtText(lines[0]));
    y += 2 * p.fontMetrics().height();
    y += PrintPictures(p, pictures, m, y, (W - 2 * m) / 3) + m / 3;
    PrintLines(printer, p, lines, m, y);
    if (!p.end()) throw std::runtime_error("the printer did not finish the document");
  } catch (const std::exception& e) {
    if (p.isActive()) printer.abort();
    error = e.what();
    return false;
  }
  return true;
}

TResultsFrame::TResultsFrame(const TTaviPageContext& context, QWidget* parent)
    : TTaviPageFrame(context, parent),
      printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
  setObjectName("ResultsFrame");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildLeft();
  BuildRight();
  layout->addWidget(pnResLeft);
  layout->addWidget(pnResRight, 1);
  redraw_ = new QTimer(this);
  redraw_->setSingleShot(true);
  redraw_->setInterval(100);
  connect(redraw_, &QTimer::timeout, this, [this] {
    if (page_) page_->ImagesResized();
  });
  TTaviResultsPageView& view = *this;
  page_ = std::make_unique<TTaviResultsPage>(view, *context.Settings, *context.Io, context.Log);
  page_->InitPage();
}

TResultsFrame::~TResultsFrame() = default;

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
  lvResults->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvResults->setAllColumnsShowFocus(true);
  QStringList captions;
  for (const TColumn& c : kColumns) captions << c.Caption;
  lvResults->setHeaderLabels(captions);
  for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i)
    lvResults->header()->resizeSection(i, ScaleValue(this, kColumns[i].Width));
  // The selection stays visible when the list loses the focus.
  QPalette pal = lvResults->palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight,
               pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
               pal.color(QPalette::Active, QPalette::HighlightedText));
  lvResults->setPalette(pal);
  connect(lvResults, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (page_) page_->ShowSelection();
  });
  auto* listRow = new QHBoxLayout;
  listRow->setContentsMargins(gap, 0, gap, 0);
  listRow->addWidget(lvResults);
  column->addLayout(listRow, 1);

  pnResButtons = new QWidget(pnResLeft);
  pnResButtons->setObjectName("pnResButtons");
  pnResButtons->setFixedHeight(ScaleValue(this, 92));
  btResRefresh =
      Button(pnResButtons, "btResRefresh", "Refresh", "Read the results of the jobs again", 4, 100);
  btResSave = Button(pnResButtons, "btResSave", "Save protocol...",
                     "Save the summary protocol (text) and the pictures (PNG)", 108, 120);
  btResPrint = Button(pnResButtons, "btResPrint", "Print...",
                      "Print the summary protocol (pictures and text)", 232, 94);
  lbResState = new QLabel(pnResButtons);
  lbResState->setObjectName("lbResState");
  lbResState->setWordWrap(true);
  lbResState->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lbResState->setGeometry(ScaleValue(this, 4), ScaleValue(this, 44), ScaleValue(this, 322),
                          ScaleValue(this, 44));
  column->addWidget(pnResButtons);

  BindCommand(cmResRefresh, btResRefresh);
  BindCommand(cmResSave, btResSave);
  BindCommand(cmResPrint, btResPrint);
}

void TResultsFrame::PageCommand(TTaviCommandId command) { page_->RunCommand(command); }

void TResultsFrame::BuildRight() {
  pnResRight = new QWidget(this);
  pnResRight->setObjectName("pnResRight");
  pnResRight->installEventFilter(this);
  auto* column = new QVBoxLayout(pnResRight);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  pnResImages = new QWidget(pnResRight);
  pnResImages->setObjectName("pnResImages");
  pnResImages->setFixedHeight(ScaleValue(this, 250));
  pnResImages->installEventFilter(this);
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
  QFont mono("Courier New");
  mono.setStyleHint(QFont::TypeWriter);
  mono.setPixelSize(ScaleValue(this, 13));
  mmResText->setFont(mono);
  column->addWidget(mmResText, 1);
}

bool TResultsFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pnResImages && event->type() == QEvent::Resize) pnResImagesResize();
  if (watched == pnResRight && event->type() == QEvent::Resize) FitImagesHeight();
  return TTaviPageFrame::eventFilter(watched, event);
}

// The pictures keep their designed height while the memo keeps a few lines
// below them; on a short window they give way first.
void TResultsFrame::FitImagesHeight() {
  const int room = pnResRight->height() - ScaleValue(this, 90);
  pnResImages->setFixedHeight(std::clamp(room, ScaleValue(this, 80), ScaleValue(this, 250)));
}

void TResultsFrame::pnResImagesResize() {
  const int w = pnResImages->width(), h = pnResImages->height(), third = w / 3;
  imgRes1->setGeometry(0, 0, third, h);
  imgRes2->setGeometry(third, 0, third, h);
  imgRes3->setGeometry(2 * third, 0, w - 2 * third, h);
  if (page_ && page_->ShownCount() > 0) redraw_->start();
}

void TResultsFrame::EnsureLaidOut() {
  if (isVisible()) return;
  QSize design(ScaleValue(this, kDesignWidth), ScaleValue(this, kDesignHeight));
  resize(size().expandedTo(design));
  layout()->activate();
  pnResRight->layout()->activate();
  pnResImagesResize();
}

void TResultsFrame::ShutdownPage() {
  if (page_) page_->ShutdownPage();
}

void TResultsFrame::PageActivated() {
  if (page_) page_->RefreshResults();
}

int TResultsFrame::RunCommandLine(const std::string& text) {
  if (!page_) return 2;
  EnsureLaidOut();
  return page_->RunCommandLine(text);
}

void TResultsFrame::SetRows(const std::vector<TTaviResultRow>& rows) {
  QSignalBlocker blocker(lvResults);
  lvResults->setUpdatesEnabled(false);
  lvResults->clear();
  for (const TTaviResultRow& row : rows) {
    auto* item = new QTreeWidgetItem(
        lvResults, {QtText(row.Job), QtText(row.Module), QtText(row.RmsNm), QtText(row.Time)});
    // The narrow list cuts the name and the time; the hint shows them whole.
    QString hint =
        QtText(row.Job + " - " + row.Module + ", RMS " + row.RmsNm + " nm, evaluated " + row.Time);
    for (int c = 0; c < item->columnCount(); ++c) item->setToolTip(c, hint);
  }
  lvResults->setUpdatesEnabled(true);
}

std::vector<int> TResultsFrame::SelectedRows() {
  std::vector<int> rows;
  for (int i = 0; i < lvResults->topLevelItemCount(); ++i)
    if (lvResults->topLevelItem(i)->isSelected()) rows.push_back(i);
  return rows;
}

void TResultsFrame::SelectRows(const std::vector<int>& rows) {
  QSignalBlocker blocker(lvResults);
  lvResults->clearSelection();
  for (int row : rows)
    if (QTreeWidgetItem* item = lvResults->topLevelItem(row)) item->setSelected(true);
  if (!rows.empty())
    if (QTreeWidgetItem* item = lvResults->topLevelItem(rows.front()))
      lvResults->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
}

void TResultsFrame::SetProtocolLines(const std::vector<std::string>& lines) {
  QStringList text;
  for (const std::string& line : lines) text << QtText(line);
  mmResText->setPlainText(text.join('\n'));
}

std::vector<std::string> TResultsFrame::ProtocolLines() {
  std::vector<std::string> lines;
  if (mmResText->document()->isEmpty()) return lines;
  for (const QString& line : mmResText->toPlainText().split('\n')) lines.push_back(StdText(line));
  return lines;
}

TTaviPictureControl& TResultsFrame::Picture(int index) {
  return index == 0 ? *imgRes1 : index == 1 ? *imgRes2 : *imgRes3;
}

QImage TResultsFrame::ShownPicture(int index) {
  return static_cast<TTaviPictureBox&>(Picture(index)).Picture();
}

void TResultsFrame::SetStateText(const std::string& text) { lbResState->setText(QtText(text)); }

void TResultsFrame::SetProtocolButtons(bool enabled) {
  btResSave->setEnabled(enabled);
  btResPrint->setEnabled(enabled);
}

std::vector<std::string> TResultsFrame::PrinterNames() {
  std::vector<std::string> names;
  for (const QString& name : QPrinterInfo::availablePrinterNames()) names.push_back(StdText(name));
  return names;
}

bool TResultsFrame::ChoosePrinter() {
  printer_->setOutputFileName(QString());
  QPrintDialog dialog(printer_.get(), this);
  return dialog.exec() == QDialog::Accepted;
}

void TResultsFrame::UsePrinter(const std::string& name) { printer_->setPrinterName(QtText(name)); }

std::string TResultsFrame::CurrentPrinter() { return StdText(printer_->printerName()); }

bool TResultsFrame::PrintProtocol(const std::vector<std::string>& lines,
                                  const std::vector<QImage>& pictures,
                                  const std::string& outputFile, std::string& error) {
  return ::PrintProtocol(*printer_, lines, pictures, outputFile, error);
}
