/*
 * Builds the widgets of the job page and stands between them and the page logic held in page_. The
 * constructor creates the widgets, then the logic, then connects the signals, and calls InitPage
 * last. What the user does goes from a signal, a command or the event filter to page_; the logic
 * answers through the view methods in the second half. Setters of widgets with a change handler
 * block that widget's signals, so that a value set by the logic does not return to it as an edit
 * by the user.
 */
#include "pages/ui/JobFrameUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include "common/TaviQtText.h"
#include "modules/TaviModules.h"
#include "pages/TaviJobPageRules.h"
#include "pages/ui/TaviElidedLabel.h"
#include "pages/ui/TaviFormFit.h"
#include "results/TaviDraw.h"

TJobPicture::TJobPicture(QWidget* parent, int designWidth)
    : TTaviPictureBox(parent), designWidth_(designWidth) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

namespace {

constexpr const char* kReferenceHint =
    "Reference map (.wft): the test stand's or the null system's own error. Every result of the "
    "profile shows its figures with this map subtracted and without; a relative name is taken in "
    "the job folder. Empty: none";

// The columns of numbers: aligned right, never cut short.
constexpr int kNumberColumns[] = {icNumber, icStars, icHfr, icFwhm, icEcc, icSharpness, icScore};

// The label stays enabled; it only takes the colour that its own palette has for disabled text at
// the time of the call.
void MakeGrey(QLabel* label) {
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, pal.color(QPalette::Disabled, QPalette::WindowText));
  label->setPalette(pal);
}

// Wide enough for its longest item and the drop-down button.
void FitComboToItems(QComboBox* combo) {
  // Only the items present now are measured, so the box must be filled before the call. An empty
  // box gets just the 30 scaled pixels of the button.
  int widest = 0;
  for (int i = 0; i < combo->count(); ++i)
    widest = std::max(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
  combo->setMinimumWidth(widest + ScaleValue(combo, 30));
}

// The image column shortens its names in the middle so that the numbered
// ends of a series stay readable.
class TImageNameDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // Changing the option here instead of painting the cell keeps the selection, focus and colours
  // of the base class. Only the drawn text is shortened; the item keeps its full text.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // The cell less the focus margin on both sides and two more pixels: a cell 150 wide with a
    // margin of 3 leaves 142 for the name.
    int room = option->rect.width() -
               2 * option->widget->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr,
                                                        option->widget) -
               2;
    option->text = ElideFileCell(option->text, option->fontMetrics, room);
    // The text has been shortened to fit already. Qt must not cut it a second time at its end,
    // where the numbers of a series stand.
    option->textElideMode = Qt::ElideNone;
  }
};

// A box of the result panel with its caption above it.
QWidget* Captioned(QWidget* parent, QLabel* caption, QWidget* content) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(1);
  column->addWidget(caption);
  column->addWidget(content, 1);
  // With the width ignored, the size hints of caption and content do not count, and the row in
  // BuildResult can divide its width by the stretch factors.
  box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return box;
}

void MakeBold(QWidget* w) {
  QFont f = w->font();
  f.setBold(true);
  w->setFont(f);
}

}  // namespace

TJobFrame::TJobFrame(const TTaviPageContext& context, QWidget* parent)
    : TTaviPageFrame(context, parent) {
  setObjectName("JobFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The Build methods set the member pointers that the steps below use: the scroll areas take
  // pnJobLeft and pnJobRight, the hints come from btRunBatch and btMeasure, and Connect reaches
  // nearly every input widget. A widget must therefore be created before the line that first names
  // it.
  BuildJobRow();
  layout->addWidget(pnJobTop);
  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(ScaleValue(this, 4));
  BuildLeft();
  BuildRight();
  // On a short window the left column scrolls; its fields keep their height.
  sbJobLeft = new QScrollArea(this);
  sbJobLeft->setObjectName("sbJobLeft");
  sbJobLeft->setFrameShape(QFrame::NoFrame);
  sbJobLeft->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The panel is stretched to the height of the scroll area while it fits; only when its smallest
  // layout is higher does it keep that height and scroll.
  sbJobLeft->setWidgetResizable(true);
  sbJobLeft->setWidget(pnJobLeft);
  // The panel already has its width here, because BuildLeft fixed it. The width of a scroll bar is
  // added so that the vertical bar, when it appears, does not cover the fields; with the
  // horizontal bar switched off they could not be scrolled into view.
  sbJobLeft->setFixedWidth(pnJobLeft->width() +
                           style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
  body->addWidget(sbJobLeft);
  // Below its smallest layout the image area scrolls too, instead of its
  // parts running over one another.
  sbJobRight = new QScrollArea(this);
  sbJobRight->setObjectName("sbJobRight");
  sbJobRight->setFrameShape(QFrame::NoFrame);
  sbJobRight->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sbJobRight->setWidgetResizable(true);
  sbJobRight->setWidget(pnJobRight);
  body->addWidget(sbJobRight, 1);
  layout->addLayout(body, 1);
  // The tooltips as built are kept because SetButtons replaces them while the logic gives a hint
  // of its own and puts these back when that hint is empty.
  runBatchHint_ = btRunBatch->toolTip();
  measureHint_ = btMeasure->toolTip();
  TTaviJobPageView& view = *this;
  // Settings, Runner and Io are dereferenced, so the context must provide all three. The logic's
  // constructor must not call SetRunState or SetButtons: both end in ShowActivity, which asks
  // page_, and page_ is assigned only after that constructor has returned.
  page_ = std::make_unique<TTaviJobPage>(view, *context.Settings, *context.Runner, *context.Io,
                                         context.Log);
  // The handlers call page_ without a null check, so they are connected only now that the logic
  // exists. InitPage follows when widgets, hints and handlers are all in place. The redraw timer
  // was connected earlier, in BuildResult, but it can fire only from the event loop, after the
  // constructor's work.
  BindCommands();
  Connect();
  page_->InitPage();
}

TJobFrame::~TJobFrame() = default;

// The parent given here owns the button, as with the other widgets of the page, so nothing in this
// class deletes one. A null or empty hint leaves the button without a tooltip.
QPushButton* TJobFrame::Button(QWidget* parent, const char* name, const char* caption,
                               const char* hint) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  if (hint && *hint) b->setToolTip(hint);
  return b;
}

QLineEdit* TJobFrame::Edit(QWidget* parent, const char* name, const char* hint) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  if (hint && *hint) e->setToolTip(hint);
  return e;
}

QLabel* TJobFrame::Label(QWidget* parent, const char* name, const char* caption) {
  auto* l = new QLabel(caption, parent);
  l->setObjectName(name);
  return l;
}

void TJobFrame::BuildJobRow() {
  pnJobTop = new QWidget(this);
  pnJobTop->setObjectName("pnJobTop");
  pnJobTop->setFixedHeight(ScaleValue(this, 46));
  auto* row = new QHBoxLayout(pnJobTop);
  row->setContentsMargins(ScaleValue(this, 8), 0, ScaleValue(this, 8), 0);
  row->setSpacing(ScaleValue(this, 6));
  lbJobName = Label(pnJobTop, "lbJobName", "Job:");
  edJobName = Edit(pnJobTop, "edJobName", "Name of the job (part of the job folder name)");
  edJobName->setFixedWidth(ScaleValue(this, 200));
  btJobNew = Button(pnJobTop, "btJobNew", "New",
                    "New job in the data folder (Jobs/RRMMDD-HHMM-name) with the profile and "
                    "module below");
  btJobOpen = Button(pnJobTop, "btJobOpen", "Open...", "Open an existing job folder");
  btJobFromSet = Button(pnJobTop, "btJobFromSet", "From set...",
                        "New job from an existing set of a module (.ronchiset, .ifset, .shset, "
                        ".foucaultset, .roddierset): profile, images and method settings");
  btJobSave = Button(pnJobTop, "btJobSave", "Save", "Save the job (job.ini)");
  // Stored in lbJobFolder as a plain label. SetJobFolder casts it back to set the full text, so
  // the object behind that pointer must stay a TTaviElidedLabel.
  auto* folder = new TTaviElidedLabel(pnJobTop, Qt::ElideMiddle);
  folder->setObjectName("lbJobFolder");
  folder->SetFullText("no job");
  lbJobFolder = folder;
  MakeGrey(lbJobFolder);
  lbJobFolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  for (QWidget* w : std::initializer_list<QWidget*>{lbJobName, edJobName, btJobNew, btJobOpen,
                                                    btJobFromSet, btJobSave})
    row->addWidget(w);
  row->addSpacing(ScaleValue(this, 6));
  row->addWidget(lbJobFolder, 1);
}

void TJobFrame::BuildLeft() {
  pnJobLeft = new QWidget(this);
  pnJobLeft->setObjectName("pnJobLeft");
  pnJobLeft->setFixedWidth(ScaleValue(this, 400));
  auto* column = new QVBoxLayout(pnJobLeft);
  column->setContentsMargins(ScaleValue(this, 8), 0, 0, ScaleValue(this, 4));
  column->setSpacing(ScaleValue(this, 4));
  column->addWidget(BuildProfileGroup());
  column->addWidget(BuildRunGroup());
  // The capture group takes the height that the two groups above leave over.
  column->addWidget(BuildCaptureGroup(), 1);
}

QGroupBox* TJobFrame::BuildProfileGroup() {
  gbProfile = new QGroupBox("Instrument profile", pnJobLeft);
  gbProfile->setObjectName("gbProfile");
  auto* grid = new QGridLayout(gbProfile);
  grid->setVerticalSpacing(ScaleValue(this, 3));
  cbProfile = new QComboBox(gbProfile);
  cbProfile->setObjectName("cbProfile");
  cbProfile->setEditable(true);
  // A name typed into the box and confirmed with Enter does not become an item by itself. The list
  // changes only through SetProfileNames, so it shows the names the logic has handed over.
  cbProfile->setInsertPolicy(QComboBox::NoInsert);
  cbProfile->setToolTip("Saved profiles; a new name + Save stores the values below");
  btProfileSave =
      Button(gbProfile, "btProfileSave", "Save", "Save the values below as a profile of this name");
  grid->addWidget(Label(gbProfile, "lbProfile", "Profile:"), 0, 0);
  grid->addWidget(cbProfile, 0, 1, 1, 2);
  grid->addWidget(btProfileSave, 0, 3);

  edDiameter = Edit(gbProfile, "edDiameter", "");
  edFocal = Edit(gbProfile, "edFocal", "Focal length of the system");
  edRoc = Edit(gbProfile, "edRoc", "Radius of curvature of the mirror; 0 = 2 x focal length");
  edConic = Edit(gbProfile, "edConic", "-1 = paraboloid, 0 = sphere");
  edObstruction =
      Edit(gbProfile, "edObstruction", "Diameter of the central obstruction in % of the diameter");
  edWave = Edit(gbProfile, "edWave", "");
  edPixel = Edit(gbProfile, "edPixel", "Camera pixel (Shack-Hartmann sensor); 0 = unknown");
  struct TField {
    const char* label;
    const char* caption;
    QLineEdit* edit;
    int row, col;
  };
  // Each entry puts its label at row and col and its field one column to the right, so a pair that
  // starts in column 2 fills columns 2 and 3. Place 4, 2 is left free for the channel box below.
  const TField fields[] = {
      {"lbDiameter", "Diameter [mm]:", edDiameter, 1, 0},
      {"lbFocal", "Focal [mm]:", edFocal, 1, 2},
      {"lbRoc", "ROC [mm]:", edRoc, 2, 0},
      {"lbConic", "Target conic:", edConic, 2, 2},
      {"lbObstruction", "Obstruct. [%]:", edObstruction, 3, 0},
      {"lbWave", "Wavelength [nm]:", edWave, 3, 2},
      {"lbPixel", "Pixel [um]:", edPixel, 4, 0},
  };
  for (const TField& f : fields) {
    grid->addWidget(Label(gbProfile, f.label, f.caption), f.row, f.col);
    grid->addWidget(f.edit, f.row, f.col + 1);
  }
  cbChannel = new QComboBox(gbProfile);
  cbChannel->setObjectName("cbChannel");
  cbChannel->setToolTip("Analysed colour channel (information of the profile)");
  for (const std::string& item : ChannelItems()) cbChannel->addItem(QtText(item));
  FitComboToItems(cbChannel);
  grid->addWidget(Label(gbProfile, "lbChannel", "Channel:"), 4, 2);
  grid->addWidget(cbChannel, 4, 3);
  cbTestType = new QComboBox(gbProfile);
  cbTestType->setObjectName("cbTestType");
  for (const std::string& item : TestTypeItems()) cbTestType->addItem(QtText(item));
  FitComboToItems(cbTestType);
  grid->addWidget(Label(gbProfile, "lbTestType", "Test:"), 5, 0);
  grid->addWidget(cbTestType, 5, 1, 1, 3);
  grid->addWidget(Label(gbProfile, "lbReference", "Reference:"), 6, 0);
  grid->addLayout(BuildReferenceRow(), 6, 1, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  return gbProfile;
}

// The reference map of the profile: its file, when it was measured, and the
// button that chooses it.
QHBoxLayout* TJobFrame::BuildReferenceRow() {
  auto* row = new QHBoxLayout;
  row->setSpacing(ScaleValue(this, 4));
  edReference = Edit(gbProfile, "edReference", kReferenceHint);
  edReference->setPlaceholderText("none");
  edReferenceDate = Edit(gbProfile, "edReferenceDate", "When the reference map was measured");
  edReferenceDate->setPlaceholderText("date");
  // Measured in the field's own font with a sample of ten characters, so a date of that form fits
  // at any font size. The 12 scaled pixels make room for the frame.
  edReferenceDate->setFixedWidth(edReferenceDate->fontMetrics().horizontalAdvance("8888-88-88") +
                                 ScaleValue(this, 12));
  btProfileReference =
      Button(gbProfile, "btProfileReference", "...",
             "Choose the reference map (.wft): the test stand's or the null system's own error, "
             "subtracted from every result of this profile");
  btProfileReference->setFixedWidth(btProfileReference->fontMetrics().horizontalAdvance("...") +
                                    ScaleValue(this, 16));
  row->addWidget(edReference, 1);
  row->addWidget(edReferenceDate);
  row->addWidget(btProfileReference);
  return row;
}

QGroupBox* TJobFrame::BuildRunGroup() {
  gbRun = new QGroupBox("Evaluation", pnJobLeft);
  gbRun->setObjectName("gbRun");
  auto* grid = new QGridLayout(gbRun);
  grid->setVerticalSpacing(ScaleValue(this, 4));
  cbJobModule = new QComboBox(gbRun);
  cbJobModule->setObjectName("cbJobModule");
  // The row of an item is its module id less lmRonchi, and ModuleIndex hands out that row. The
  // loop needs the ids from lmRonchi to lmRoddier to be consecutive and in the order the logic
  // expects of the index.
  for (int id = lmRonchi; id <= lmRoddier; ++id)
    cbJobModule->addItem(QtText(ModuleDef(static_cast<TTaviModuleId>(id)).Caption));
  FitComboToItems(cbJobModule);
  grid->addWidget(Label(gbRun, "lbModule", "Module:"), 0, 0);
  grid->addWidget(cbJobModule, 0, 1, 1, 3);

  btRunOpen = Button(gbRun, "btRunOpen", "Open in module",
                     "Write the set of the job (sets/job.<ext>) and open it in the module; after "
                     "Save set in the module the set is taken over when the module ends");
  btRunBatch = Button(
      gbRun, "btRunBatch", "Evaluate (batch)",
      "Evaluate the set in the module without questions (--job --out --batch) and take over the "
      "result, the map and the protocol (out/<module>); Stop ends the evaluation. A job without "
      "the settings of the method (made by New) opens the module to complete the test parameters "
      "(--setup); the set is taken over when the module is closed");
  MakeBold(btRunBatch);
  btRunTakeOver = Button(gbRun, "btRunTakeOver", "Take over set",
                         "Read the set saved by the module (sets/job.<ext>) back into the job: "
                         "profile, image settings, options");
  grid->addWidget(btRunOpen, 1, 0, 1, 2);
  grid->addWidget(btRunBatch, 1, 2);
  grid->addWidget(btRunTakeOver, 1, 3);

  lbMeasure = Label(gbRun, "lbMeasure", "Measure:");
  seMeasureCount = new QSpinBox(gbRun);
  seMeasureCount->setObjectName("seMeasureCount");
  // The spin box holds its value in this range, so MeasureCount returns 1 to 500 whatever is
  // typed.
  seMeasureCount->setRange(1, 500);
  seMeasureCount->setValue(4);
  seMeasureCount->setToolTip(
      "Number of new images from the capture folder; they replace the images of the job in order "
      "and take over their settings of the method");
  lbMeasureImages = Label(gbRun, "lbMeasureImages", "images");
  btMeasure = Button(gbRun, "btMeasure", "Measure",
                     "Measure: start TaviCapture (parameters below, e.g. -sequence FILE), wait for "
                     "the new images in the capture folder, put them into the job and evaluate it "
                     "(batch); Stop ends any step");
  MakeBold(btMeasure);
  grid->addWidget(lbMeasure, 2, 0);
  auto* count = new QHBoxLayout;
  count->setContentsMargins(0, 0, 0, 0);
  count->setSpacing(ScaleValue(this, 6));
  count->addWidget(seMeasureCount);
  count->addWidget(lbMeasureImages);
  count->addStretch(1);
  grid->addLayout(count, 2, 1, 1, 2);
  grid->addWidget(btMeasure, 2, 3);

  lbRunState = Label(gbRun, "lbRunState", "");
  lbRunState->setWordWrap(true);
  // Room for two lines is reserved, so a status of one line and one of two take the same height
  // and the bar below keeps its place. A longer status still makes the label grow.
  lbRunState->setMinimumHeight(lbRunState->fontMetrics().height() * 2);
  lbRunState->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lbRunState->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(lbRunState, 3, 0, 1, 4);
  pbRunBusy = new QProgressBar(gbRun);
  pbRunBusy->setObjectName("pbRunBusy");
  pbRunBusy->setRange(0, 0);  // busy, without a known end
  pbRunBusy->setTextVisible(false);
  pbRunBusy->setFixedHeight(ScaleValue(this, 8));
  pbRunBusy->setToolTip("Works: the status line above tells what and since when");
  // Its place is kept while hidden, so the groups below do not jump.
  QSizePolicy keep = pbRunBusy->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  pbRunBusy->setSizePolicy(keep);
  // Hidden until ShowActivity finds that the logic names an activity.
  pbRunBusy->hide();
  grid->addWidget(pbRunBusy, 4, 0, 1, 4);
  return gbRun;
}

QGroupBox* TJobFrame::BuildCaptureGroup() {
  gbCapture = new QGroupBox("Capture (TaviCapture)", pnJobLeft);
  gbCapture->setObjectName("gbCapture");
  auto* grid = new QGridLayout(gbCapture);
  lbCaptureDir = Label(gbCapture, "lbCaptureDir", "Folder:");
  edCaptureDir = Edit(gbCapture, "edCaptureDir",
                      "Folder where TaviCapture saves the images (its subfolders are watched too)");
  btCaptureDir = Button(gbCapture, "btCaptureDir", "...", "");
  btCaptureDir->setFixedWidth(ScaleValue(this, 30));
  grid->addWidget(lbCaptureDir, 0, 0);
  grid->addWidget(edCaptureDir, 0, 1);
  grid->addWidget(btCaptureDir, 0, 2);
  cbWatch = new QCheckBox("Add new images", gbCapture);
  cbWatch->setObjectName("cbWatch");
  cbWatch->setToolTip("New complete images in the folder are added to the job");
  btCaptureStart = Button(gbCapture, "btCaptureStart", "Start TaviCapture", "");
  auto* watchRow = new QHBoxLayout;
  watchRow->addWidget(cbWatch);
  watchRow->addStretch(1);
  watchRow->addWidget(btCaptureStart);
  grid->addLayout(watchRow, 1, 1, 1, 2);
  lbCaptureArgs = Label(gbCapture, "lbCaptureArgs", "Parameters:");
  edCaptureArgs = Edit(gbCapture, "edCaptureArgs",
                       "Parameters of TaviCapture, e.g. -connect sim -live, -profile NAME, "
                       "-sequence FILE");
  grid->addWidget(lbCaptureArgs, 2, 0);
  grid->addWidget(edCaptureArgs, 2, 1, 1, 2);
  // Row 3 is empty and takes the spare height of the group; without it the grid would spread the
  // three rows above over the whole height.
  grid->setRowStretch(3, 1);
  return gbCapture;
}

void TJobFrame::BuildRight() {
  pnJobRight = new QWidget(this);
  pnJobRight->setObjectName("pnJobRight");
  auto* column = new QVBoxLayout(pnJobRight);
  column->setContentsMargins(0, 0, ScaleValue(this, 4), ScaleValue(this, 4));
  column->setSpacing(0);

  // The two button rows place their controls themselves (flowing rows).
  pnImgButtons = new QWidget(pnJobRight);
  pnImgButtons->setObjectName("pnImgButtons");
  // The panel has no layout object, so a change of its width reaches the controls only through
  // this filter: eventFilter sees the resize and calls FlowLayout.
  pnImgButtons->installEventFilter(this);
  btImgAdd = Button(pnImgButtons, "btImgAdd", "Add images...",
                    "Add images to the job (only linked, never copied)");
  btImgRemove = Button(pnImgButtons, "btImgRemove", "Remove",
                       "Remove the selected images from the job (the files stay)");
  btImgClear = Button(pnImgButtons, "btImgClear", "Remove all", "");
  btImgRemap = Button(pnImgButtons, "btImgRemap", "Find folder...",
                      "The images were moved: choose their new folder");
  lbImgCount = Label(pnImgButtons, "lbImgCount", "");
  lbImgCount->setMinimumWidth(ScaleValue(this, 140));
  // Without a layout nothing gives the children a size, so each takes its size hint here, before
  // the first flow.
  for (QWidget* w : pnImgButtons->findChildren<QWidget*>()) w->adjustSize();
  lbImgCount->setFixedHeight(btImgAdd->sizeHint().height());
  column->addWidget(pnImgButtons);

  BuildQualityRow();
  column->addWidget(pnImgQuality);

  lvJobImages = new QTreeWidget(pnJobRight);
  lvJobImages->setObjectName("lvJobImages");
  lvJobImages->setRootIsDecorated(false);
  // Qt then measures one row and uses its height for all, which keeps long lists quick. Rows of
  // different heights would no longer be drawn correctly.
  lvJobImages->setUniformRowHeights(true);
  lvJobImages->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvJobImages->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvJobImages->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvJobImages->setAllColumnsShowFocus(true);
  QStringList captions;
  for (const TTaviImageColumnDef& c : ImageColumns()) captions << c.Caption;
  lvJobImages->setHeaderLabels(captions);
  // The position in ImageColumns is the column of the tree. Constants such as icImage and those in
  // kNumberColumns must follow the same order, or the delegate and the alignment land on the wrong
  // column.
  for (int i = 0; i < static_cast<int>(ImageColumns().size()); ++i)
    lvJobImages->header()->resizeSection(i, ScaleValue(this, ImageColumns()[i].Width));
  // A click on a caption goes to ImageColumnClick in the logic. The tree does not sort by itself
  // and so keeps the order of the rows given to SetImageRows.
  lvJobImages->header()->setSectionsClickable(true);
  lvJobImages->header()->setSortIndicatorShown(false);
  // The selection stays visible when the list loses the focus.
  QPalette pal = lvJobImages->palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight,
               pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
               pal.color(QPalette::Active, QPalette::HighlightedText));
  lvJobImages->setPalette(pal);
  // The button rows above may flow into several lines on a narrow page; the
  // list gives way down to a few rows rather than push the result area out.
  lvJobImages->setMinimumHeight(ScaleValue(this, 90));
  // The view does not take ownership of a delegate, so the tree is passed as its parent and
  // deletes it.
  lvJobImages->setItemDelegateForColumn(icImage, new TImageNameDelegate(lvJobImages));
  // The list has the only stretch in this column: spare height goes to it, while the button rows
  // and the result panel stay within their own sizes.
  column->addWidget(lvJobImages, 1);

  BuildResult();
  column->addWidget(pnResult);
}

void TJobFrame::BuildQualityRow() {
  pnImgQuality = new QWidget(pnJobRight);
  pnImgQuality->setObjectName("pnImgQuality");
  pnImgQuality->installEventFilter(this);
  btImgQuality = Button(pnImgQuality, "btImgQuality", "Evaluate quality",
                        "Measure every image (stars: HFR, FWHM, eccentricity; sharpness; "
                        "saturation) and score the set; the best image becomes the reference");
  lbImgKeep = Label(pnImgQuality, "lbImgKeep", "Keep best");
  seImgKeep = new QSpinBox(pnImgQuality);
  seImgKeep->setObjectName("seImgKeep");
  seImgKeep->setRange(1, 100);
  // No handler is connected to this box, to the stacking method or to the trails mark. Their
  // values reach the logic only when it asks through KeepPercent, StackMethodIndex and
  // TrailsChecked.
  seImgKeep->setValue(80);
  lbImgKeepPct = Label(pnImgQuality, "lbImgKeepPct", "%");
  btImgKeep = Button(pnImgQuality, "btImgKeep", "Apply",
                     "Use the best images by the score, reject the others by quality (images "
                     "rejected by hand stay rejected)");
  btImgUse = Button(pnImgQuality, "btImgUse", "Use / reject",
                    "Use / reject the selected images by hand (Space in the list); rejected images "
                    "are not written to the set of the module");
  btImgStack = Button(pnImgQuality, "btImgStack", "Stack",
                      "Stack the used images of every group with the same settings of the method "
                      "(aligned by the stars or the centroid of a defocused star); the stack "
                      "replaces its images in the set of the module");
  cbStackMethod = new QComboBox(pnImgQuality);
  cbStackMethod->setObjectName("cbStackMethod");
  for (const std::string& item : StackMethodItems()) cbStackMethod->addItem(QtText(item));
  cbStackMethod->setCurrentIndex(0);
  cbStackMethod->setToolTip(
      "Stacking method (auto by the number of images: up to 2 mean, 3 - 5 median, 6 - 14 sigma "
      "clip, 15 - 24 Winsorized, from 25 Generalized ESD)");
  FitComboToItems(cbStackMethod);
  btImgCalib = Button(
      pnImgQuality, "btImgCalib", "Calibration",
      "Calibration masters (bias / dark / flat / flat dark): from the folders Bias, Dark, Flat, "
      "FlatDark next to the images (or one level up), else from the shared library <data>/Masters "
      "(by the camera, gain, temperature and exposure). The masters go into the set of the module "
      "instead of single frames.");
  chkStackTrails = new QCheckBox("Trails", pnImgQuality);
  chkStackTrails->setObjectName("chkStackTrails");
  chkStackTrails->setChecked(true);
  chkStackTrails->setToolTip(
      "Mask satellite and aircraft trails when stacking: lines in the residual of every image "
      "against the median of the group (Hough transform); only the pixels of a trail are left "
      "out, at least 3 images");
  btImgCameras = Button(
      pnImgQuality, "btImgCameras", "Cameras...",
      "Images of a synchronized sequence of TaviCapture (FITS cards CAMID / MCSEQ): use one camera "
      "only, or two cameras as INTRA / EXTRA of TaviRoddier paired by the frame of the sequence "
      "(exposed at the same moment)");
  for (QWidget* w : pnImgQuality->findChildren<QWidget*>()) w->adjustSize();
  // The labels stand level with the buttons beside them.
  for (QLabel* l : {lbImgKeep, lbImgKeepPct}) l->setFixedHeight(btImgQuality->sizeHint().height());
  // Hidden until the logic calls SetCamerasVisible, which also flows the row again.
  btImgCameras->hide();
}

void TJobFrame::BuildResult() {
  pnResult = new QWidget(pnJobRight);
  pnResult->setObjectName("pnResult");
  // 220 high when there is room; on a short window the list keeps a few rows.
  pnResult->setMinimumHeight(ScaleValue(this, 110));
  pnResult->setMaximumHeight(ScaleValue(this, 220));
  pnResult->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(pnResult);
  row->setContentsMargins(0, ScaleValue(this, 4), 0, 0);
  row->setSpacing(ScaleValue(this, 4));
  imgJobMap = new TJobPicture(pnResult, ScaleValue(this, 260));
  imgJobMap->setObjectName("imgJobMap");
  mmJobResult = new QPlainTextEdit(pnResult);
  mmJobResult->setObjectName("mmJobResult");
  mmJobResult->setReadOnly(true);
  // Long paths wrap (anywhere when they must) instead of scrolling sideways.
  mmJobResult->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  mmJobResult->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  mmJobResult->setMinimumWidth(ScaleValue(this, 60));
  imgJobFrame = new TJobPicture(pnResult, ScaleValue(this, 220));
  imgJobFrame->setObjectName("imgJobFrame");
  imgJobFrame->setToolTip("Selected image (Space = use / reject)");
  // Needed for the double click that opens the shown image in the viewer; eventFilter handles it.
  imgJobFrame->installEventFilter(this);
  lbJobMap = Label(pnResult, "lbJobMap", "Map");
  lbJobResult = Label(pnResult, "lbJobResult", "Result");
  lbJobFrame = Label(pnResult, "lbJobFrame", "Preview");
  for (QLabel* caption : {lbJobMap, lbJobResult, lbJobFrame}) MakeGrey(caption);
  // The three share the width in the designed proportion (260 : 400 : 220)
  // at every window size instead of the memo giving way alone.
  row->addWidget(Captioned(pnResult, lbJobMap, imgJobMap), 26);
  // The factors 26, 40 and 22 add up to 88, so 880 pixels to share give 260, 400 and 220.
  row->addWidget(Captioned(pnResult, lbJobResult, mmJobResult), 40);
  row->addWidget(Captioned(pnResult, lbJobFrame, imgJobFrame), 22);
  redraw_ = new QTimer(this);
  // Each resize of either picture starts the timer anew, so dragging the window's edge draws the
  // pictures once, 150 ms after the last change of size, and not at every step.
  redraw_->setSingleShot(true);
  redraw_->setInterval(150);
  connect(redraw_, &QTimer::timeout, this, [this] { page_->RedrawPictures(); });
  imgJobMap->OnResized = imgJobFrame->OnResized = [this] { redraw_->start(); };
}

// Ties each button to its command id. Connect has no click handlers for buttons, so a new button
// does nothing until it is entered here; if it is to be switched on and off by the logic, it needs
// an entry in SetButtons too. PageCommand passes a command on to the logic.
void TJobFrame::BindCommands() {
  const std::pair<TTaviCommandId, QPushButton*> commands[] = {
      {cmJobNew, btJobNew},           {cmJobOpen, btJobOpen},
      {cmJobFromSet, btJobFromSet},   {cmJobSave, btJobSave},
      {cmProfileSave, btProfileSave}, {cmProfileReference, btProfileReference},
      {cmRunOpen, btRunOpen},         {cmRunBatch, btRunBatch},
      {cmRunTakeOver, btRunTakeOver}, {cmMeasure, btMeasure},
      {cmCaptureDir, btCaptureDir},   {cmCaptureStart, btCaptureStart},
      {cmImgAdd, btImgAdd},           {cmImgRemove, btImgRemove},
      {cmImgClear, btImgClear},       {cmImgRemap, btImgRemap},
      {cmImgCameras, btImgCameras},   {cmImgQuality, btImgQuality},
      {cmImgKeep, btImgKeep},         {cmImgUse, btImgUse},
      {cmImgStack, btImgStack},       {cmImgCalib, btImgCalib},
  };
  for (const auto& [command, button] : commands) BindCommand(command, button);
}

void TJobFrame::PageCommand(TTaviCommandId command) { page_->RunCommand(command); }

void TJobFrame::Connect() {
  // For the Space key, which eventFilter takes before the tree can use it for its own selection.
  lvJobImages->installEventFilter(this);

  // This signal comes only from a choice by the user, not from clearing, filling or setting the
  // text of the box. Reloading the names therefore does not load a profile.
  connect(cbProfile, &QComboBox::activated, this, [this](int index) {
    if (index >= 0) page_->ProfileSelected(StdText(cbProfile->itemText(index)));
  });
  // textChanged also fires when code sets a text. A field added here must be added to the blockers
  // in ShowProfileFields too, or showing a profile would count as editing it.
  for (QLineEdit* e : {edDiameter, edFocal, edRoc, edConic, edObstruction, edWave, edPixel,
                       edReference, edReferenceDate})
    connect(e, &QLineEdit::textChanged, this, [this] { page_->ProfileFieldChanged(); });
  for (QComboBox* c : {cbTestType, cbChannel})
    connect(c, &QComboBox::currentIndexChanged, this, [this] { page_->ProfileFieldChanged(); });
  connect(cbJobModule, &QComboBox::currentIndexChanged, this, [this] { page_->ModuleChanged(); });
  // The argument tells the logic which of the two texts changed: true for the folder, false for
  // the parameters below.
  connect(edCaptureDir, &QLineEdit::textChanged, this, [this] { page_->CaptureTextChanged(true); });
  // Only a folder typed in is a change: leaving the field (tabbing, a click
  // elsewhere, a run that moves the focus) is none, and a read-only field
  // cannot be edited at all.
  connect(edCaptureDir, &QLineEdit::textEdited, this, [this] { captureDirEdited_ = true; });
  connect(edCaptureDir, &QLineEdit::editingFinished, this, [this] {
    if (edCaptureDir->isReadOnly() || !captureDirEdited_) return;
    // Cleared before the call, because editingFinished can come twice for one edit, on Enter and
    // again when the focus leaves. The second one then finds nothing to do.
    captureDirEdited_ = false;
    page_->CaptureFolderEdited();
  });
  connect(edCaptureArgs, &QLineEdit::textChanged, this,
          [this] { page_->CaptureTextChanged(false); });
  connect(cbWatch, &QCheckBox::toggled, this, [this] { page_->WatchChanged(); });
  connect(lvJobImages->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { page_->ImageColumnClick(column); });
  connect(lvJobImages, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  // A click on the row that stays selected shows a preview that went with a change.
  connect(lvJobImages, &QTreeWidget::itemClicked, this, [this] { SelectionChanged(); });
}

// The preview shows the current row when it is selected, else the first
// selected one, else nothing.
void TJobFrame::SelectionChanged() {
  QTreeWidgetItem* item = lvJobImages->currentItem();
  // The current row can be unselected, for instance after Ctrl and a click on it. Its image is
  // then not the one to preview.
  if (!item || !item->isSelected()) {
    const QList<QTreeWidgetItem*> selected = lvJobImages->selectedItems();
    item = selected.isEmpty() ? nullptr : selected.front();
  }
  // The number stored in the row is the index of the image in the job, not the row's place in the
  // list. -1 tells the logic that nothing is selected.
  page_->ImageSelected(item ? item->data(0, Qt::UserRole).toInt() : -1);
}

bool TJobFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvJobImages && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Space with Shift, Ctrl or Alt is left to the tree; the keypad flag alone does not matter.
    // The key is swallowed only when RunCommand reports true, otherwise the tree gets it as usual.
    if (key->key() == Qt::Key_Space && !(key->modifiers() & ~Qt::KeypadModifier) &&
        RunCommand(cmImgUse))
      return true;
  }
  if ((watched == pnImgButtons || watched == pnImgQuality) && event->type() == QEvent::Resize)
    FlowLayout(static_cast<QWidget*>(watched), ScaleValue(this, 8), ScaleValue(this, 6), true);
  // A double click on the preview shows its image in the viewer.
  if (watched == imgJobFrame && event->type() == QEvent::MouseButtonDblClick &&
      context_.OpenInViewer && !page_->PreviewFile().empty())
    context_.OpenInViewer(page_->PreviewFile());
  // Resizes and double clicks are only observed and go on to the widget; Space as handled above is
  // the one event kept from it.
  return TTaviPageFrame::eventFilter(watched, event);
}

// Places the controls of both rows again. It has to be called after a control is shown, hidden or
// made wider, because such a change does not resize the panel and so does not reach the resize
// branch of eventFilter.
void TJobFrame::LayOutFlowPanels() {
  for (QWidget* panel : {pnImgButtons, pnImgQuality})
    FlowLayout(panel, ScaleValue(this, 8), ScaleValue(this, 6), true);
}

void TJobFrame::ShutdownPage() { page_->ShutdownPage(); }

void TJobFrame::Tick() {
  // The logic works first, so that the bar shows the state reached in this tick and not the one
  // before it.
  page_->Tick();
  ShowActivity();
}

void TJobFrame::ClosingTick() { page_->ClosingTick(); }

bool TJobFrame::IsBusy() const { return page_->IsBusy(); }

std::string TJobFrame::Activity() const { return page_->Activity(); }

// Shows the busy bar while Activity returns a text; an empty text means that nothing runs. Tick,
// SetRunState and SetButtons end here, so the bar follows a change at once and not only at the
// next tick.
void TJobFrame::ShowActivity() {
  pbRunBusy->setVisible(!Activity().empty());
  // Sent on every call, even when nothing changed, so a slot connected to it should be cheap. The
  // signal carries no text; Activity gives it.
  emit ActivityChanged();
}

// Only the visibility changes. A hidden control keeps its value, and StackMethodIndex,
// TrailsChecked, KeepPercent and CaptureArgsText go on returning it in the simple view.
void TJobFrame::ApplyAdvanced(bool advanced) {
  for (QWidget* w : std::initializer_list<QWidget*>{cbStackMethod, btImgCalib, chkStackTrails,
                                                    lbImgKeep, seImgKeep, lbImgKeepPct, btImgKeep,
                                                    lbCaptureArgs, edCaptureArgs})
    w->setVisible(advanced);
  LayOutFlowPanels();
}

// ---- the view ---------------------------------------------------------------

TTaviProfileTexts TJobFrame::ProfileFields() {
  TTaviProfileTexts t;
  // The text in the edit line, not the chosen item: it may be a new name that no item has yet.
  t.Name = StdText(cbProfile->currentText());
  t.Diameter = StdText(edDiameter->text());
  t.Focal = StdText(edFocal->text());
  t.Roc = StdText(edRoc->text());
  t.Conic = StdText(edConic->text());
  t.Obstruction = StdText(edObstruction->text());
  t.Wave = StdText(edWave->text());
  t.Pixel = StdText(edPixel->text());
  // The test type travels as the index in its list, the channel below as its text. Reordering the
  // test types therefore changes what a number means, while the channels may be reordered freely.
  t.TestType = cbTestType->currentIndex();
  t.Channel = cbChannel->currentIndex() >= 0 ? StdText(cbChannel->currentText()) : std::string();
  t.Reference = StdText(edReference->text());
  t.ReferenceDate = StdText(edReferenceDate->text());
  return t;
}

void TJobFrame::ShowProfileFields(const TTaviProfileTexts& t) {
  // The blockers act until the method returns. Without them the first setText would run
  // ProfileFieldChanged while the other fields still hold the previous profile, and the logic
  // could read a mixture of both.
  const QSignalBlocker blockers[] = {
      QSignalBlocker(edDiameter), QSignalBlocker(edFocal),       QSignalBlocker(edRoc),
      QSignalBlocker(edConic),    QSignalBlocker(edObstruction), QSignalBlocker(edWave),
      QSignalBlocker(edPixel),    QSignalBlocker(cbTestType),    QSignalBlocker(cbChannel),
      QSignalBlocker(cbProfile),  QSignalBlocker(edReference),   QSignalBlocker(edReferenceDate)};
  edDiameter->setText(QtText(t.Diameter));
  edFocal->setText(QtText(t.Focal));
  edRoc->setText(QtText(t.Roc));
  edConic->setText(QtText(t.Conic));
  edObstruction->setText(QtText(t.Obstruction));
  edWave->setText(QtText(t.Wave));
  edPixel->setText(QtText(t.Pixel));
  cbTestType->setCurrentIndex(t.TestType);
  // findText gives -1 for a channel that is not in the list, and the first item is shown instead.
  cbChannel->setCurrentIndex(std::max(cbChannel->findText(QtText(t.Channel)), 0));
  edReference->setText(QtText(t.Reference));
  // A long path does not fit the field, so the tooltip puts the full name above the general hint.
  // Without a reference only the hint remains.
  edReference->setToolTip(
      QtText(t.Reference.empty() ? kReferenceHint : t.Reference + "\n\n" + kReferenceHint));
  edReferenceDate->setText(QtText(t.ReferenceDate));
  // An empty name leaves the text in the box as it is.
  if (!t.Name.empty()) cbProfile->setEditText(QtText(t.Name));
}

void TJobFrame::MarkProfileField(TTaviProfileField field) {
  // The order must be that of TTaviProfileField, since its value is compared with the position
  // here. One field at most is marked; a value outside 0 to 6 matches none and so removes every
  // mark.
  QLineEdit* const fields[] = {edDiameter, edFocal, edRoc, edConic, edObstruction, edWave, edPixel};
  for (int i = 0; i < static_cast<int>(std::size(fields)); ++i)
    fields[i]->setStyleSheet(i == field ? "QLineEdit { background-color: #ffd0d0; }" : "");
}

void TJobFrame::SetProfileNames(const std::vector<std::string>& names) {
  QSignalBlocker blocker(cbProfile);
  // Clearing the box empties its edit line, and the first item added becomes the current one. The
  // text is therefore saved before and put back at the end, so a name being typed survives a
  // reload of the list.
  QString text = cbProfile->currentText();
  cbProfile->clear();
  for (const std::string& n : names) cbProfile->addItem(QtText(n));
  cbProfile->setEditText(text);
}

void TJobFrame::SetProfileName(const std::string& name) {
  QSignalBlocker blocker(cbProfile);
  cbProfile->setEditText(QtText(name));
}

std::string TJobFrame::JobNameText() { return StdText(edJobName->text()); }

// Needs no blocker, as no handler is connected to this field; the logic reads it through
// JobNameText.
void TJobFrame::SetJobNameText(const std::string& text) { edJobName->setText(QtText(text)); }

void TJobFrame::SetJobFolder(const std::string& text, const std::string& hint) {
  static_cast<TTaviElidedLabel*>(lbJobFolder)->SetFullText(QtText(text));
  lbJobFolder->setToolTip(QtText(hint));
}

int TJobFrame::ModuleIndex() { return cbJobModule->currentIndex(); }

void TJobFrame::SetModuleIndex(int index) {
  // Otherwise setting the index would run ModuleChanged as if the user had chosen another module.
  QSignalBlocker blocker(cbJobModule);
  cbJobModule->setCurrentIndex(index);
}

void TJobFrame::SetImageRows(const std::vector<TTaviImageRow>& rows) {
  // The same images stay selected when the list is filled again: a row is
  // the same when its image has the same index and file (a stack added
  // after the images keeps them; removed images move the indexes).
  using TImage = std::pair<int, QString>;
  auto imageOf = [](const QTreeWidgetItem* item) {
    return TImage(item->data(0, Qt::UserRole).toInt(), item->toolTip(icImage));
  };
  // Both the selection and the current row must be read before clear() deletes the items. If image
  // 1 of 0 to 4 is removed and image 2 moves up to index 1, its pair of index and file is a new
  // one and the row comes back unselected.
  std::set<TImage> selected;
  for (const QTreeWidgetItem* item : lvJobImages->selectedItems()) selected.insert(imageOf(item));
  std::optional<TImage> current;
  if (const QTreeWidgetItem* item = lvJobImages->currentItem()) current = imageOf(item);
  // Holds back the selection signals while the rows go and return, so SelectionChanged does not
  // report an empty selection in between and the preview is not changed by the refill.
  QSignalBlocker blocker(lvJobImages);
  lvJobImages->clear();
  QList<QTreeWidgetItem*> items;
  for (const TTaviImageRow& row : rows) {
    auto* item = new QTreeWidgetItem;
    for (size_t c = 0; c < row.Cells.size(); ++c)
      item->setText(static_cast<int>(c), QtText(row.Cells[c]));
    // More than a tooltip: imageOf compares this text to recognise a row. It has to name the file
    // and stay the same for an unchanged image, or the selection is lost at the next refill.
    item->setToolTip(icImage, QtText(row.Hint));
    item->setData(0, Qt::UserRole, row.Index);
    for (int c : kNumberColumns) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    items << item;
  }
  lvJobImages->addTopLevelItems(items);
  for (QTreeWidgetItem* item : items) {
    const TImage image = imageOf(item);
    // NoUpdate moves only the current row. The default would also select it and drop the other
    // rows, although it may have been current without being selected. Without an earlier current
    // row the optional is empty and matches no item.
    if (image == current) lvJobImages->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    item->setSelected(selected.count(image) > 0);
  }
  // A number is never cut short: its column widens to fit it (a score may
  // need six decimals to tell it from another).
  QHeaderView* header = lvJobImages->header();
  for (int c : kNumberColumns) {
    // Fitting to the contents can also make a column narrower, so the earlier width is restored
    // then and a column only grows: from 50, contents of 42 leave it at 50 and contents of 63 make
    // it 63.
    const int width = header->sectionSize(c);
    lvJobImages->resizeColumnToContents(c);
    if (header->sectionSize(c) < width) header->resizeSection(c, width);
  }
}

std::vector<int> TJobFrame::SelectedImages() {
  std::vector<int> indexes;
  for (QTreeWidgetItem* item : lvJobImages->selectedItems())
    indexes.push_back(item->data(0, Qt::UserRole).toInt());
  // selectedItems promises no order, so the indexes are sorted and the caller gets them ascending,
  // however the rows were clicked or the list is arranged.
  std::sort(indexes.begin(), indexes.end());
  return indexes;
}

void TJobFrame::SetImageCount(const std::string& text) {
  // "13 image(s), 12 rejected, 1 not ok" is wider than the designed 140 pixels.
  lbImgCount->setText(QtText(text));
  // At least the designed width, more when the text needs it; a shorter text later lets the label
  // shrink back. The rows are flowed again only when the width really changes, since this moves
  // the controls.
  const int width = std::max(lbImgCount->minimumWidth(), lbImgCount->sizeHint().width());
  if (width != lbImgCount->width()) {
    lbImgCount->resize(width, lbImgCount->height());
    LayOutFlowPanels();
  }
}

void TJobFrame::SetCamerasVisible(bool visible) {
  btImgCameras->setVisible(visible);
  LayOutFlowPanels();
}

void TJobFrame::SelectImages(const std::vector<int>& indexes) {
  std::set<int> wanted(indexes.begin(), indexes.end());
  QTreeWidgetItem* first = nullptr;
  // SelectionChanged does not run for a selection made here, so the logic is not told of it and
  // has to update the preview itself if it wants another.
  QSignalBlocker blocker(lvJobImages);
  lvJobImages->clearSelection();
  for (int row = 0; row < lvJobImages->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = lvJobImages->topLevelItem(row);
    // Indexes without a row are passed over, and order and repeats in the list do not matter.
    if (wanted.count(item->data(0, Qt::UserRole).toInt()) == 0) continue;
    item->setSelected(true);
    if (!first) first = item;
  }
  if (!first) return;
  // The current row becomes the first match in list order. NoUpdate keeps the other matches
  // selected, which the default would drop.
  lvJobImages->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
  lvJobImages->scrollToItem(first);
}

int TJobFrame::KeepPercent() { return seImgKeep->value(); }
int TJobFrame::StackMethodIndex() { return cbStackMethod->currentIndex(); }
bool TJobFrame::TrailsChecked() { return chkStackTrails->isChecked(); }

void TJobFrame::SetResultLines(const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& l : lines) list << QtText(l);
  mmJobResult->setPlainText(list.join('\n'));
  // Back to the top, so that a long report shows its first lines.
  mmJobResult->moveCursor(QTextCursor::Start);
  mmJobResult->ensureCursorVisible();
}

void TJobFrame::AddResultLine(const std::string& line) {
  mmJobResult->appendPlainText(QtText(line));
  // The line goes to the end, but the view returns to the start, so the head of the result stays
  // readable while lines are added.
  mmJobResult->moveCursor(QTextCursor::Start);
}

TTaviPictureControl& TJobFrame::MapPicture() { return *imgJobMap; }
TTaviPictureControl& TJobFrame::FramePicture() { return *imgJobFrame; }
void TJobFrame::ClearMapPicture() { imgJobMap->SetPicture(QImage()); }

void TJobFrame::SetRunState(const std::string& text) {
  lbRunState->setText(QtText(text));
  // The status bar tells the same step at the same time.
  ShowActivity();
}

void TJobFrame::SetButtons(const TTaviJobButtons& b) {
  // The logic sends all states in one call. The buttons for the capture folder and the profile are
  // not in this table: ShowCaptureRunning switches the folder button, and SetButtons leaves the
  // two profile buttons as they are.
  const std::pair<QWidget*, bool> states[] = {{btJobNew, b.JobNew},
                                              {btJobOpen, b.JobOpen},
                                              {btJobFromSet, b.JobFromSet},
                                              {btJobSave, b.JobSave},
                                              {btImgAdd, b.ImgAdd},
                                              {btImgRemove, b.ImgRemove},
                                              {btImgClear, b.ImgClear},
                                              {btImgRemap, b.ImgRemap},
                                              {btImgCameras, b.ImgCameras},
                                              {btImgQuality, b.ImgQuality},
                                              {btImgKeep, b.ImgKeep},
                                              {btImgUse, b.ImgUse},
                                              {btImgStack, b.ImgStack},
                                              {btImgCalib, b.ImgCalib},
                                              {btRunOpen, b.RunOpen},
                                              {btRunTakeOver, b.RunTakeOver},
                                              {btRunBatch, b.RunBatch},
                                              {btMeasure, b.Measure},
                                              {seMeasureCount, b.MeasureCount},
                                              {btCaptureStart, b.CaptureStart},
                                              {cbJobModule, b.JobModule}};
  // Read before the loop, because Qt moves the focus on as soon as the focused widget is disabled,
  // and the place where the user was would no longer be known.
  QWidget* focused = focusWidget();
  for (const auto& [widget, enabled] : states) widget->setEnabled(enabled);
  btRunBatch->setText(QtText(b.RunBatchCaption));
  btMeasure->setText(QtText(b.MeasureCaption));
  btRunBatch->setToolTip(b.RunBatchHint.empty() ? runBatchHint_ : QtText(b.RunBatchHint));
  btMeasure->setToolTip(b.MeasureHint.empty() ? measureHint_ : QtText(b.MeasureHint));
  // A control that a run disables hands the focus to the button that stops
  // the run, not to whatever comes next (the capture folder).
  if (focused && !focused->isEnabled()) {
    // The caption is what tells a button that stops a run from one that starts it, so the word
    // "Stop" must be the same here and in the logic. The button must be enabled as well, since a
    // disabled one cannot take the focus. With no run to stop, the list of images gets it.
    if (b.RunBatch && b.RunBatchCaption == "Stop")
      btRunBatch->setFocus();
    else if (b.Measure && b.MeasureCaption == "Stop")
      btMeasure->setFocus();
    else
      lvJobImages->setFocus();
  }
  ShowActivity();
}

std::string TJobFrame::CaptureDirText() { return StdText(edCaptureDir->text()); }

void TJobFrame::SetCaptureDirText(const std::string& text) {
  // Keeps CaptureTextChanged from running for a text set by the logic. The edited flag needs no
  // care here, since setText does not send textEdited.
  QSignalBlocker blocker(edCaptureDir);
  edCaptureDir->setText(QtText(text));
}

std::string TJobFrame::CaptureArgsText() { return StdText(edCaptureArgs->text()); }

void TJobFrame::SetCaptureArgsText(const std::string& text) {
  QSignalBlocker blocker(edCaptureArgs);
  edCaptureArgs->setText(QtText(text));
}

bool TJobFrame::WatchChecked() { return cbWatch->isChecked(); }

void TJobFrame::SetWatchChecked(bool checked) {
  // Without this, a mark set by the logic would come back to it through WatchChanged as a click of
  // the user.
  QSignalBlocker blocker(cbWatch);
  cbWatch->setChecked(checked);
}

int TJobFrame::MeasureCount() { return seMeasureCount->value(); }

void TJobFrame::ShowCaptureRunning(bool running) {
  // Read-only while TaviCapture runs, and out of the focus chain then.
  if (running && edCaptureDir->hasFocus()) btCaptureStart->setFocus();
  // The focus was moved away before the field becomes read-only. Leaving it can send
  // editingFinished, whose handler ignores a read-only field; in this order a folder just typed
  // still reaches CaptureFolderEdited.
  edCaptureDir->setFocusPolicy(running ? Qt::NoFocus : Qt::StrongFocus);
  edCaptureDir->setReadOnly(running);
  btCaptureDir->setEnabled(!running);
}
