/*
 * Joins the pages, menu, status bar, log, settings and module runner in one window. The settings
 * and the runner are made first, because the pages get pointers to them; from then on a timer
 * drives the pages, the menu state and the activity display. Commands go either to the page in
 * charge or to the window itself. Closing is a sequence of its own: busy pages can refuse it, then
 * the running modules are dealt with, and after that the pages shut down and the settings are
 * saved.
 */
#include "shell/ui/TaviMainFormUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "common/TaviQtText.h"
#include "config/TaviPaths.h"
#include "config/TaviUserIo.h"
#include "modules/TaviModules.h"
#include "modules/TaviRunner.h"
#include "pages/ui/JobFrameUnit.h"
#include "pages/ui/ModulesFrameUnit.h"
#include "pages/ui/ResultsFrameUnit.h"
#include "pages/ui/TaviElidedLabel.h"
#include "pages/ui/TaviFormFit.h"
#include "pages/ui/TaviWidgetUserIo.h"
#include "pages/ui/ViewerFrameUnit.h"
#include "shell/TaviCloseModules.h"
#include "shell/TaviMainRules.h"
#include "shell/TaviUpdate.h"
#include "shell/ui/TaviAboutFormUnit.h"

namespace {

// Design units for the area below the menu bar, whose height the constructor adds.
constexpr int kDesignClientWidth = 1320;
constexpr int kDesignClientHeight = 720;
// Sets the pace of all polling, and with it the time that CorrectRestoredFrame waits for the
// window frame.
constexpr int kPollIntervalMs = 500;

const char* const kAboutDescription =
    "Optics evaluation suite: capture in TaviCapture, evaluation in TaviRonchi, TaviIF, "
    "TaviSHartman, TaviFoucault and TaviRoddier.";

}  // namespace

TTaviMainForm::TTaviMainForm(TTaviMainFormOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)) {
  setObjectName("TaviMainForm");
  // Options left empty get working defaults here; a clock, dialog runner or user interface given
  // by the caller is used instead and stays the caller's.
  if (options_.Curl.empty()) options_.Curl = CurlExecutable();
  if (!options_.Clock) {
    ownClock_ = std::make_unique<TTaviWaitClock>();
    options_.Clock = ownClock_.get();
  }
  if (options_.Io) {
    io_ = options_.Io;
  } else {
    // The handler looks up the panel when it is called, not now: the status bar is built later,
    // and the check in it covers messages before that.
    ownIo_ = std::make_unique<TTaviWidgetUserIo>(this, [this](const std::string& text) {
      // The panel's full text, which it keeps when it is shortened anew.
      if (statusPanels_[1])
        static_cast<TTaviElidedLabel*>(statusPanels_[1])->SetFullText(QtText(text));
    });
    io_ = ownIo_.get();
  }
  // The order matters: the pages take pointers to settings and runner, and a line logged while
  // they are built already updates the log button of the status bar.
  CreateSettingsAndRunner();
  BuildStatusBar();
  BuildPages();
  BuildMenu();
  resize(ScaleValue(this, kDesignClientWidth),
         ScaleValue(this, kDesignClientHeight) + menuBar()->sizeHint().height());
  setMinimumSize(ScaleValue(this, 625), ScaleValue(this, 375));
  tmPoll = new QTimer(this);
  tmPoll->setObjectName("tmPoll");
  tmPoll->setInterval(kPollIntervalMs);
  connect(tmPoll, &QTimer::timeout, this, [this] { tmPollTimer(); });
  // Needs the menu's actions and the pages. The timer starts after it, so no tick meets a
  // half-built window.
  FormCreate();
  tmPoll->start();
}

TTaviMainForm::~TTaviMainForm() {
  // FormDestroy: the pages go before the settings they were handed.
  tmPoll->stop();
  // Ends the tour first, which also deletes a dialog it still has open.
  tour_.reset();
  // The check may still be running and its handler refers to this window, so the handler has to
  // go; the thread frees itself.
  if (updateThread_) updateThread_->Detach();
  if (runner_) runner_->OnLog = nullptr;  // the log goes with the pages
  // Taking the page control out of the window makes it ours to delete now. Left to the base class,
  // it would go after the members, when settings and runner no longer exist.
  delete takeCentralWidget();
}

void TTaviMainForm::CreateSettingsAndRunner() {
  // Must run before the settings are opened, so that a file from the old place is there to be
  // loaded.
  MigrateOldFile(SettingsFileName(), {ConfigDir() + "TaviAnalyser.ini"});
  settings_ = std::make_unique<TTaviSettings>(SettingsFileName());
  settings_->Load();
  // Works on the loaded entries and comes before LocateAll, which reads the module list.
  settings_->MigrateModuleNames();
  runner_ = std::make_unique<TTaviRunner>();
  runner_->OnLog = [this](const std::string& line) { Log(line); };
  runner_->LocateAll(settings_->Modules);
}

// The pages are made with what they need and start at once (the job page
// opens the last job and may log); the log exists before them.
void TTaviMainForm::BuildPages() {
  PageMain = new QTabWidget(this);
  PageMain->setObjectName("PageMain");
  PageMain->setDocumentMode(true);
  mmLog = new QPlainTextEdit;
  mmLog->setObjectName("mmLog");
  mmLog->setReadOnly(true);
  mmLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  // 150 high when there is room; on a small window it gives way to the list.
  mmLog->setMaximumHeight(ScaleValue(this, 150));
  mmLog->setMinimumHeight(ScaleValue(this, 60));
  mmLog->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  // The pages know the window through this context alone: plain pointers to objects the window
  // owns, and callbacks into it. Hence the pages must be deleted before the window's members.
  TTaviPageContext context;
  context.Settings = settings_.get();
  context.Runner = runner_.get();
  context.Log = [this](const std::string& line) { Log(line); };
  context.Io = io_;
  context.OpenInViewer = [this](const std::string& file) {
    ShowPage(tpViewer);
    viewerFrame_->OpenViewerFile(file);
  };
  context.SaveSettings = [this] { return SaveSettingsReport(false); };
  context.RefillStatusBar = [this] { UpdateStatusBar(); };
  jobFrame_ = new TJobFrame(context);
  resultsFrame_ = new TResultsFrame(context);
  viewerFrame_ = new TViewerFrame(context);
  modulesFrame_ = new TModulesFrame(context);
  // The order must be that of the page ids, since Page() uses the id as an index into this list.
  // UpdateActivity also takes it as the order of precedence.
  frames_ = {jobFrame_, resultsFrame_, viewerFrame_, modulesFrame_};
  for (TTaviPageFrame* frame : frames_)
    connect(frame, &TTaviPageFrame::ActivityChanged, this, [this] { UpdateActivity(); });
  // The tabs have to be added in the order of the ids as well: ActivePage() and PageMainChange
  // turn a tab index straight into an id.
  AddPage(tpJobs, jobFrame_);
  AddPage(tpResults, resultsFrame_);
  AddPage(tpViewer, viewerFrame_);

  // The log shares the sheet of the modules page; the modules frame takes the spare height.
  auto* modules = new QWidget;
  auto* layout = new QVBoxLayout(modules);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(modulesFrame_, 1);
  layout->addWidget(mmLog);
  AddPage(tpModules, modules);
  setCentralWidget(PageMain);
  // Connected last: the first tab added already becomes the current one, and PageActivated should
  // not run during the building.
  connect(PageMain, &QTabWidget::currentChanged, this, [this](int i) { PageMainChange(i); });
}

// The sheet's object name is what TourPages puts before the names of page controls inside it.
QWidget* TTaviMainForm::AddPage(TTaviPageId page, QWidget* content) {
  auto* sheet = new QWidget;
  sheet->setObjectName(QtText(PageSheetName(page)));
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  PageMain->addTab(sheet, QtText(PageName(page)));
  return sheet;
}

void TTaviMainForm::BuildMenu() {
  menuBar()->setObjectName("MainMenu");
  for (const TTaviMenuDef& def : MainMenuTable()) {
    QMenu* menu = menuBar()->addMenu(QtText(def.Caption));
    menu->setObjectName(QtText(def.Name));
    menu->setToolTipsVisible(true);
    // Menus marked this way are brought up to date as they open, instead of showing the state of
    // the last tick.
    if (def.SyncOnPopup) connect(menu, &QMenu::aboutToShow, this, [this] { SyncMenu(); });
    for (const TTaviMenuItemDef& item : def.Items) {
      QAction* action = menu->addAction(QtText(item.Caption));
      action->setObjectName(QtText(item.Name));
      if (!item.Shortcut.empty()) action->setShortcut(QKeySequence(QtText(item.Shortcut)));
      if (!item.Hint.empty()) action->setToolTip(QtText(item.Hint));
      action->setCheckable(item.Checkable);
      // Filed by command, so that SyncMenu, ApplyAdvanced and MenuAction can find the item without
      // knowing its menu.
      actions_[item.Command] = action;
      // The handler keeps a copy of the command; the loop's reference ends with this pass.
      const TTaviCommandId command = item.Command;
      connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
      if (item.SeparatorAfter) menu->addSeparator();
    }
  }
}

void TTaviMainForm::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName("StatusBar");
  for (int i = 0; i < 2; ++i) {
    // As much of the text as fits; the whole text is the hint.
    auto* panel = new TTaviElidedLabel(bar, Qt::ElideRight);
    // The width of the text is ignored, so a long path cannot force the window to be wider.
    panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    panel->setObjectName(QtText("StatusPanel" + std::to_string(i)));
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    statusPanels_[i] = panel;
  }
  statusPanels_[0]->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  statusPanels_[0]->setFixedWidth(ScaleValue(this, 280));
  bar->addWidget(statusPanels_[0]);
  bar->addWidget(statusPanels_[1], 1);

  // Long work of a page, seen from every page.
  statusBusy_ = new QProgressBar(bar);
  statusBusy_->setObjectName("StatusBusy");
  // An empty range makes the bar show movement without a percentage, as the pages report a text
  // and no progress.
  statusBusy_->setRange(0, 0);
  statusBusy_->setTextVisible(false);
  statusBusy_->setFixedWidth(ScaleValue(this, 60));
  // Keeps the status bar from getting higher when the busy bar appears.
  statusBusy_->setMaximumHeight(statusPanels_[1]->sizeHint().height());
  statusActivity_ = new TTaviElidedLabel(bar, Qt::ElideRight);
  statusActivity_->setObjectName("StatusActivity");
  statusActivity_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusActivity_->setMinimumWidth(ScaleValue(this, 120));
  // Both stay hidden until UpdateActivity finds a page with something to report.
  statusBusy_->hide();
  statusActivity_->hide();
  bar->addPermanentWidget(statusBusy_);
  bar->addPermanentWidget(statusActivity_, 1);

  StatusLog = new QToolButton(bar);
  StatusLog->setObjectName("StatusLog");
  StatusLog->setAutoRaise(true);
  StatusLog->setToolTip("Show the log (page Modules)");
  connect(StatusLog, &QToolButton::clicked, this, [this] { ShowLog(); });
  bar->addPermanentWidget(StatusLog);
  UpdateLogPanel();
}

// Changing to the page runs PageMainChange, which sets the count of unseen lines back to 0.
void TTaviMainForm::ShowLog() {
  ShowPage(tpModules);
  ShowLastLogLine();
}

// The caret at the start of the last line: the last line shows from its
// time on, not scrolled sideways to the end of a long line.
void TTaviMainForm::ShowLastLogLine() {
  mmLog->moveCursor(QTextCursor::End);
  mmLog->moveCursor(QTextCursor::StartOfBlock);
  mmLog->ensureCursorVisible();
}

// Bold marks lines that have come in while another page was in front.
void TTaviMainForm::UpdateLogPanel() {
  StatusLog->setText(QtText(LogPanelText(unseenLog_)));
  QFont font = StatusLog->font();
  font.setBold(unseenLog_ > 0);
  StatusLog->setFont(font);
}

// Shows a single text, the first in the order of frames_: when the jobs page and the viewer both
// report work, the one of the jobs page appears. Called by the pages' signal and at each tick.
void TTaviMainForm::UpdateActivity() {
  std::string activity;
  for (TTaviPageFrame* frame : frames_)
    if (activity.empty()) activity = frame->Activity();
  bool busy = !activity.empty();
  static_cast<TTaviElidedLabel*>(statusActivity_)->SetFullText(QtText(activity));
  statusActivity_->setToolTip(QtText(activity));
  statusBusy_->setVisible(busy);
  statusActivity_->setVisible(busy);
}

void TTaviMainForm::FormCreate() {
  setWindowTitle(QtText("Tavi Analyser " + OwnVersion()));

  ApplyAdvanced();
  actions_[cmUpdateAtStart]->setChecked(settings_->UpdateCheckAtStart);
  // A packaged app gets no update items; the actions themselves stay in the map, so code that
  // looks them up still works.
  if (IsPackagedApp()) {
    actions_[cmCheckUpdate]->setVisible(false);
    actions_[cmUpdateAtStart]->setVisible(false);
  }
  EnsureFontFitMarker(this);
  RestoreWindowBounds();
  UpdateStatusBar();
  Log(StartLogLine(modulesFrame_->ModuleRowCount()));
  // The lines of the start are routine: only later ones count as new.
  unseenLog_ = 0;
  UpdateLogPanel();
  // The registry must be filled before the tour begins to use it; the tour keeps a reference to
  // it.
  RegisterTourDialogs();
  tour_ = TGuiTour::FromEnv(this, TourPages(), tourDialogs_);
  if (tour_) tour_->Start();
  SyncMenu();
}

// The tour shows the pages by their ids under their names (and any page
// control within a page after it).
std::vector<TTaviTourPage> TTaviMainForm::TourPages() {
  std::vector<TTaviTourPage> pages;
  for (int i = 0; i < kPageCount; ++i) {
    const auto page = static_cast<TTaviPageId>(i);
    // Built like the names of CollectTourPages, but shown through ShowPage, so that the tour
    // changes pages the same way as the rest of the window.
    pages.push_back({"/" + StdText(PageMain->objectName()) + ":" + PageName(page),
                     [this, page] { ShowPage(page); }});
    QWidget* sheet = PageMain->widget(page);
    for (TTaviTourPage& inner : CollectTourPages(sheet, StdText(sheet->objectName())))
      pages.push_back(std::move(inner));
  }
  return pages;
}

void TTaviMainForm::RegisterTourDialogs() {
  // Sample texts, longer than usual, for checking the layout; they are used by the tour alone.
  tourDialogs_.Register("About", [](QWidget* owner) -> QDialog* {
    return CreateAboutForm(owner, SuiteProgramName(),
                           "Optics evaluation suite: capture in TaviCapture, evaluation in "
                           "TaviRonchi, TaviIF, TaviSHartman, TaviFoucault and TaviRoddier "
                           "(layout check).",
                           "Module of TaviAnalyser", "2.99.99.999");
  });
  // The dialog is made without ShowSettingsDialog, so nothing the tour does in it is written to
  // the settings.
  tourDialogs_.Register("Settings", [this](QWidget* owner) -> QDialog* {
    return CreateSettingsDialog(owner, *settings_, *io_);
  });
}

void TTaviMainForm::Log(const std::string& line) {
  mmLog->appendPlainText(QTime::currentTime().toString("hh:mm:ss") + "  " + QtText(line));
  ShowLastLogLine();
  // A line counts as unseen while the modules page is not in front, and the button's hint then
  // carries the latest one. With the page in front the count stays as it is.
  if (PageMain->currentIndex() != tpModules) {
    ++unseenLog_;
    StatusLog->setToolTip("Show the log (page Modules); last line:\n" + QtText(line));
    UpdateLogPanel();
  }
}

// Puts the texts from the settings back. A status message from the window's own user interface
// replaces just the shown text of panel 1 and lasts until the next call.
void TTaviMainForm::UpdateStatusBar() {
  statusTexts_[0] = StatusPanel0Text();
  statusTexts_[1] = StatusPanel1Text(*settings_);
  for (int i = 0; i < 2; ++i) {
    static_cast<TTaviElidedLabel*>(statusPanels_[i])->SetFullText(QtText(statusTexts_[i]));
    statusPanels_[i]->setToolTip(QtText(statusTexts_[i]));
  }
}

// Returns the text from the last UpdateStatusBar, not a message that has been shown over it since.
std::string TTaviMainForm::StatusText(int panel) const { return statusTexts_[panel]; }

void TTaviMainForm::ApplyAdvanced() {
  bool advanced = settings_->Advanced;
  // Setting the mark by code does not emit triggered, so this cannot start the command again.
  actions_[cmAdvanced]->setChecked(advanced);
  for (TTaviPageFrame* frame : frames_) frame->ApplyAdvanced(advanced);
}

namespace {

TTaviRect ToRect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// The available geometry of a screen (a full HD one when there is none).
TTaviRect AvailableArea(const QScreen* screen) {
  return ToRect(screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080));
}

// The same of the screen that holds the point (the primary screen when none does).
TTaviRect AvailableArea(const QPoint& at) {
  QScreen* screen = QGuiApplication::screenAt(at);
  return AvailableArea(screen ? screen : QGuiApplication::primaryScreen());
}

}  // namespace

void TTaviMainForm::RestoreWindowBounds() {
  QScreen* screen = QGuiApplication::primaryScreen();
  QRect desktop = screen ? screen->virtualGeometry() : QRect(0, 0, 1920, 1080);
  TTaviRect bounds;
  if (BoundsToRestore(*settings_, ToRect(desktop), bounds)) {
    // Stored in design units: the screen's resolution is applied again here,
    // the font fit when the window is shown.
    double scale = ScreenScale(this);
    // Only the size is scaled: a stored width of 1000 becomes 1250 at a scale of 1.25, while the
    // position is used as stored.
    TTaviRect wanted{bounds.Left, bounds.Top, ScaleBy(scale, bounds.Width),
                     ScaleBy(scale, bounds.Height)};
    // The screen is chosen by a point near the middle of the upper edge: left 100, top 50 and
    // width 800 give (500, 60). The window thus lands on the screen that held its title bar.
    TTaviRect placed = KeepWithinArea(
        wanted, AvailableArea(QPoint(bounds.Left + bounds.Width / 2, bounds.Top + 10)));
    move(placed.Left, placed.Top);
    resize(placed.Width, placed.Height);
    setProperty("taviCentred", false);
    // Six tries, the first show included, for the window manager to add its frame; at 500 ms per
    // tick that is up to about 3 s.
    frameFixTicks_ = 6;
  } else {
    TTaviRect area = AvailableArea(screen);
    // A window of 1320 x 740 in an area of 1920 x 1080 starts at 300, 170 from its corner. The
    // lower limit of 0 keeps the upper left corner on the screen when the window is larger than
    // the area.
    TTaviRect placed =
        KeepWithinArea({area.Left + std::max(0, (area.Width - width()) / 2),
                        area.Top + std::max(0, (area.Height - height()) / 2), width(), height()},
                       area);
    // A design size larger than the screen fills it, frame included.
    if (placed.Width < width() || placed.Height < height()) frameFixTicks_ = 6;
    move(placed.Left, placed.Top);
    resize(placed.Width, placed.Height);
    setProperty("taviCentred", true);
  }
  PageMain->setCurrentIndex(tpJobs);
}

// The stored width includes the window frame, which is only known once the
// window manager has framed the window: the client is made smaller by it
// once, so that a window keeps its size from run to run.
void TTaviMainForm::CorrectRestoredFrame() {
  // A hidden or maximized window uses up no try, so the correction waits until the window has its
  // normal state.
  if (frameFixTicks_ <= 0 || !isVisible() || isMaximized()) return;
  int borderW = frameGeometry().width() - width();
  int borderH = frameGeometry().height() - height();
  // A client of 1000 x 700 with a frame of 1016 x 739 shrinks to 984 x 661, so the outer size
  // becomes the stored 1000 x 700.
  if (borderW > 0 || borderH > 0) {
    resize(width() - borderW, height() - borderH);
    frameFixTicks_ = 0;
  } else {
    // No frame yet, or none at all: after the last try the size stays as it is.
    --frameFixTicks_;
  }
}

void TTaviMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The rest belongs to the first show alone; showing the window again must not repeat the start
  // actions.
  if (shown_) return;
  shown_ = true;
  // The normal bounds are already set at this point, so leaving the maximized state returns to
  // them.
  if (settings_->WindowStored && settings_->Maximized) setWindowState(Qt::WindowMaximized);
  // The event loop must run before a command-line run can end the program.
  QTimer::singleShot(0, this, [this] { FirstShow(); });
}

// Decides whether the window appears at all. The update switch is passed as false because just the
// kind of the action counts here; FirstShow decides again with the real setting.
void TTaviMainForm::ShowOrRun() {
  TTaviStartAction action = DecideFirstShow(options_.Arguments, false, IsPackagedApp());
  if (action.Kind != TTaviStartAction::TestResults) {
    show();
    return;
  }
  // The command-line run goes ahead without a window. Marking it as shown keeps a later show event
  // from starting FirstShow a second time.
  shown_ = true;
  QTimer::singleShot(0, this, [this] { FirstShow(); });
}

void TTaviMainForm::FirstShow() {
  CorrectRestoredFrame();
  TTaviStartAction action =
      DecideFirstShow(options_.Arguments, settings_->UpdateCheckAtStart, IsPackagedApp());
  if (action.Kind == TTaviStartAction::TestResults) {
    ShowPage(tpResults);
    // Lets the page change take effect before the run, which holds up the event loop.
    QCoreApplication::processEvents();
    // The result of the run becomes the exit code of the program; neither a file nor an update
    // check follows.
    QCoreApplication::exit(resultsFrame_->RunCommandLine(action.Text));
    return;
  }
  if (action.Kind == TTaviStartAction::ViewFile) {
    ShowPage(tpViewer);
    QCoreApplication::processEvents();
    viewerFrame_->OpenViewerFile(action.Text);
  }
  // Silent, because the user has not asked for this check.
  if (action.CheckUpdate) CheckUpdate(true);
}

void TTaviMainForm::tmPollTimer() {
  CorrectRestoredFrame();
  // The modules page polls the runner first (the ends are logged there): the
  // other pages then see what ended.
  for (TTaviPageId page : {tpModules, tpJobs, tpResults, tpViewer}) {
    // During the closing question and the wait the pages get a tick of another kind, and return to
    // Tick when closing is called off.
    if (closing_)
      Page(page)->ClosingTick();
    else
      Page(page)->Tick();
  }
  UpdateActivity();
  SyncMenu();
}

void TTaviMainForm::PageMainChange(int index) {
  if (index == tpModules && unseenLog_ > 0) {
    unseenLog_ = 0;
    StatusLog->setToolTip("Show the log (page Modules)");
    UpdateLogPanel();
  }
  // The index is -1 when there is no tab, which must not reach Page().
  if (index >= 0 && index < kPageCount) Page(static_cast<TTaviPageId>(index))->PageActivated();
}

TTaviPageFrame* TTaviMainForm::Page(TTaviPageId page) const { return frames_[page]; }

QAction* TTaviMainForm::MenuAction(TTaviCommandId command) const {
  // Uses find, since the index operator would add an empty entry for an unknown command.
  auto it = actions_.find(command);
  return it == actions_.end() ? nullptr : it->second;
}

TTaviPageId TTaviMainForm::ActivePage() {
  return static_cast<TTaviPageId>(PageMain->currentIndex());
}

void TTaviMainForm::ShowPage(TTaviPageId page) {
  // setCurrentIndex runs the page-change handler.
  PageMain->setCurrentIndex(page);
}

bool TTaviMainForm::RunCommand(TTaviCommandId command) { return DispatchCommand(command, *this); }

bool TTaviMainForm::CommandEnabled(TTaviCommandId command) {
  TTaviPageId page;
  // page is set only if the command belongs to one; otherwise the second part is not evaluated and
  // the answer is false.
  return CommandPage(command, page) && Page(page)->CommandEnabled(command);
}

void TTaviMainForm::RunPageCommand(TTaviCommandId command) {
  TTaviPageId page;
  if (CommandPage(command, page)) Page(page)->RunCommand(command);
}

void TTaviMainForm::SyncMenu() {
  for (const TTaviMenuDef& menu : MainMenuTable())
    for (const TTaviMenuItemDef& item : menu.Items) {
      TTaviPageId page;
      // The window's own commands have no page and keep the state they have; the others take state
      // and hint from their page, whether or not it is in front.
      if (!CommandPage(item.Command, page)) continue;
      QAction* action = actions_[item.Command];
      action->setEnabled(Page(page)->CommandEnabled(item.Command));
      action->setToolTip(QtText(Page(page)->CommandHint(item.Command)));
    }
}

void TTaviMainForm::RunOwnCommand(TTaviCommandId command) {
  switch (command) {
    case cmExit: close(); break;
    case cmAdvanced: mnAdvancedClick(); break;
    case cmSettings: mnSettingsClick(); break;
    case cmSkySim: mnSkySimClick(); break;
    case cmUserGuide: OpenUserGuide(*io_); break;
    case cmCheckUpdate: CheckUpdate(false); break;
    case cmUpdateAtStart: mnUpdateAtStartClick(); break;
    case cmAbout: mnAboutClick(); break;
    default: break;
  }
}

void TTaviMainForm::mnSkySimClick() {
  std::string error;
  // A failed start is reported in a box, since the user chose the command; a successful one leaves
  // just a line in the log.
  if (runner_->Locator().StartSkySim({"--minimized"}, error))
    Log("Sky simulator TaviSkySim: started minimized (" + TTaviModuleLocator::FindSkySim("") + ")");
  else
    io_->Message(TTaviMessageKind::Error, "TaviSkySim",
                 "The sky simulator cannot be started: " + error);
}

// The two switches keep their state in the settings; the check marks show it
// (choosing the item has toggled its mark already).
void TTaviMainForm::mnAdvancedClick() {
  settings_->Advanced = !settings_->Advanced;
  ApplyAdvanced();
  // Saved quietly: if that fails, the switch still holds for this run and no box appears for a
  // mere click in the menu.
  SaveSettingsReport(true);
}

void TTaviMainForm::mnUpdateAtStartClick() {
  settings_->UpdateCheckAtStart = !settings_->UpdateCheckAtStart;
  actions_[cmUpdateAtStart]->setChecked(settings_->UpdateCheckAtStart);
  SaveSettingsReport(true);
}

// Lets the options replace the modal run of the settings and About dialogs.
int TTaviMainForm::ExecDialog(QDialog& dialog) {
  return options_.ExecDialog ? options_.ExecDialog(dialog) : dialog.exec();
}

void TTaviMainForm::mnSettingsClick() {
  if (!ShowSettingsDialog(this, *settings_, *io_,
                          [this](QDialog& dialog) { return ExecDialog(dialog); }))
    return;
  // The window's bounds and the pages' options have to be in the settings before the save, because
  // Load below reads the file again and would bring back their older values.
  SaveWindowState();
  // Read back what was written; after a failed save the values stay in memory.
  if (SaveSettingsReport(false)) settings_->Load();
  UpdateStatusBar();
}

void TTaviMainForm::mnAboutClick() {
  std::unique_ptr<TTaviAboutForm> form(CreateAboutForm(
      this, "Tavi Analyser", kAboutDescription, "Parent of the analyser modules", OwnVersion()));
  ExecDialog(*form);
}

void TTaviMainForm::CheckUpdate(bool silent) {
  // One check at a time: a request during a running one, even a silent one, is dropped.
  if (updateThread_) return;
  updateThread_ = TTaviUpdateThread::Start(
      OwnVersion(), silent, options_.Curl,
      [this](const TTaviUpdateInfo& info, bool s, const std::string& running) {
        // Cleared before the report: the thread frees itself after this handler, so the pointer
        // must not be kept, and the next check may start.
        updateThread_ = nullptr;
        UpdateDone(info, s, running);
      });
  if (!silent) Log("Check for updates ...");
}

void TTaviMainForm::UpdateDone(const TTaviUpdateInfo& info, bool silent,
                               const std::string& running) {
  ReportUpdateResult(info, silent, running, *io_, [this](const std::string& l) { Log(l); });
}

// Puts the state of window and pages into the settings object; writing the file is left to
// SaveSettingsReport.
void TTaviMainForm::SaveWindowState() {
  TTaviWindowGeometry g;
  QRect frame = frameGeometry();
  g.Frame = {frame.x(), frame.y(), frame.width(), frame.height()};
  g.ClientWidth = width();
  g.ClientHeight = height();
  g.Maximized = isMaximized();
  QRect normal = normalGeometry();
  // normalGeometry() leaves out the frame, but the position is kept with it. With the client at x
  // = 108 and the frame at 100 the border is 8, so a normal x of 208 is kept as 200.
  int borderLeft = geometry().x() - frame.x(), borderTop = geometry().y() - frame.y();
  g.NormalLeft = normal.x() - borderLeft;
  g.NormalTop = normal.y() - borderTop;
  g.NormalClientWidth = normal.width();
  g.NormalClientHeight = normal.height();
  // Font fit and screen scale together are what separates the current size from the design units
  // that RestoreWindowBounds reads.
  StoreWindowBounds(*settings_, g, FontFitOf(this) * ScreenScale(this));
  settings_->ActivePage = PageMain->currentIndex();
  for (TTaviPageFrame* frame : frames_) frame->StoreOptions(*settings_);
}

// The result tells of a failure even when quiet holds back the box; the values in memory remain
// either way.
bool TTaviMainForm::SaveSettingsReport(bool quiet) {
  std::string error;
  if (settings_->Save(error)) return true;
  if (!quiet)
    io_->Message(TTaviMessageKind::Warning, "Settings",
                 "The settings cannot be saved:\r\n" + error);
  return false;
}

void TTaviMainForm::closeEvent(QCloseEvent* event) {
  // A further close event, for instance when the program quits, passes without a second question,
  // shutdown or save.
  if (closed_) {
    event->accept();
    return;
  }
  // Asked before anything is changed, so a refusal leaves the window working as before.
  for (TTaviPageFrame* frame : frames_)
    if (frame->IsBusy()) {
      // Without a word the close button would seem not to work.
      io_->Status(
          "Not closed: a long action of the page is still running - close again when it "
          "has ended");
      event->ignore();
      return;
    }
  // The question and the wait let the timer run: the pages must not start
  // anything meanwhile.
  closing_ = true;
  if (!QueryCloseModules(
          *runner_, *settings_, *io_, [this](const std::string& l) { Log(l); }, *options_.Clock)) {
    // The user or the wait has stopped the closing, so the next tick treats the pages normally
    // again.
    closing_ = false;
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

void TTaviMainForm::FormClose() {
  closed_ = true;
  // No tick may reach a page after its ShutdownPage.
  tmPoll->stop();
  // Deletes a tour dialog that is still open, so that it does not outlive the window.
  if (tour_) tour_->Stop();
  if (updateThread_) {
    // The thread is not waited for: it ends by itself and then has nobody to report to.
    updateThread_->Detach();
    updateThread_ = nullptr;
  }
  for (TTaviPageFrame* frame : frames_) frame->ShutdownPage();
  // Comes after the pages' shutdown and before the save, so that the options they hold at the end
  // get into the file.
  SaveWindowState();
  SaveSettingsReport(false);
}
