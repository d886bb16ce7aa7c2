// The settings and About dialogs, driven without a person.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <filesystem>

#include "TaviFakeUserIo.h"
#include "TaviFindControl.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "config/TaviPaths.h"
#include "config/TaviSettings.h"
#include "imaging/TaviCameraRaw.h"
#include "shell/TaviAboutRules.h"
#include "shell/ui/SettingsFormUnit.h"
#include "shell/ui/TaviAboutFormUnit.h"
#include "shell/ui/TaviMainFormUnit.h"

namespace {

// Gives each settings test a private home, settings object and scripted user, then drives the real
// dialogs by their control names. Tests either build a form and read its controls, or pass
// ShowSettingsDialog a function that plays the person and returns the dialog's result. The
// settings object must change only when that result is an accepted one. The last settings test
// goes through the main window instead, and the About dialog is tested without the fixture.
class SettingsForm : public ::testing::Test {
 protected:
  // Must stay the first member: the environment values and the settings path below are built from
  // it, and it is destroyed after them.
  TTempDir dir;
  TScopedEnv home{"HOME", (dir / "home").c_str()};
  TScopedEnv xdg{"XDG_CONFIG_HOME", (dir / "home/.config").c_str()};
  TTaviFakeUserIo io;
  TTaviSettings settings{dir / "cfg/TaviAnalyser.cfg"};

  // 25 seconds and GRBG differ from the defaults, 10 seconds and Auto, so a test can tell kept
  // values from reset ones. The data folder is created so that pressing OK without edits raises no
  // question.
  void SetUp() override {
    settings.DataDir = dir / "data/";
    settings.CloseTimeoutSec = 25;
    settings.Bayer = lbmGRBG;
    ForceDirectories(settings.DataDir);
  }
};

// Runs the dialog as a person would, then presses the button.
TTaviDialogExec Press(std::function<void(TSettingsForm&)> edit, const char* button) {
  // The returned function runs after Press has ended, so it holds its own copy of edit. The button
  // pointer is copied but not its text, so callers have to pass a string that lives on, such as a
  // literal.
  return [edit, button](QDialog& d) {
    // The cast is unchecked; this helper may only be given to code that opens the settings dialog.
    auto& form = static_cast<TSettingsForm&>(d);
    form.show();
    edit(form);
    QTest::mouseClick(form.findChild<QPushButton*>(button), Qt::LeftButton);
    return form.result();
  };
}

}  // namespace

TEST_F(SettingsForm, ShowsTheSettingsAndTheJobsLine) {
  TSettingsForm form(nullptr, settings, io);
  EXPECT_EQ(form.windowTitle(), "Settings");
  EXPECT_EQ(Control<QLineEdit>(form, "edDataDir")->text().toStdString(), dir / "data/");
  EXPECT_EQ(Control<QLabel>(form, "lbJobsDir")->text().toStdString(),
            "Jobs: " + dir / "data/Jobs/");
  EXPECT_EQ(Control<QLabel>(form, "lbConfigFile")->text().toStdString(),
            "Settings file: " + settings.FileName);
  EXPECT_EQ(Control<QLabel>(form, "lbConfigFile")->toolTip().toStdString(), settings.FileName);
  EXPECT_EQ(Control<QSpinBox>(form, "seCloseTimeout")->value(), 25);
  EXPECT_EQ(Control<QSpinBox>(form, "seCloseTimeout")->minimum(), 1);
  EXPECT_EQ(Control<QSpinBox>(form, "seCloseTimeout")->maximum(), 600);
  EXPECT_EQ(Control<QSpinBox>(form, "seBatchTimeout")->maximum(), 1440);
  EXPECT_EQ(Control<QComboBox>(form, "cbBayer")->currentText(), "GRBG");
  EXPECT_EQ(Control<QComboBox>(form, "cbDebayer")->count(), 2);
  // The state of camera RAW support on this machine.
  TTaviRawLine raw = RawLineTexts(LoadLibRaw(), LibRawStatusText());
  EXPECT_EQ(Control<QLabel>(form, "lbLibRaw")->text().toStdString(), raw.Caption);
  EXPECT_EQ(Control<QLabel>(form, "lbLibRaw")->toolTip().toStdString(), raw.Hint);
  EXPECT_EQ(Control<QLabel>(form, "lbLibRaw")->text().toStdString().rfind("RAW of cameras", 0), 0u);

  std::string old = std::filesystem::current_path().string();
  // The jobs line is computed while the text is being set, so the working directory has to be dir
  // only for that one call. The label keeps the absolute path after the old directory is restored.
  std::filesystem::current_path(dir.Path());
  Control<QLineEdit>(form, "edDataDir")->setText("relative");
  std::filesystem::current_path(old);
  EXPECT_EQ(Control<QLabel>(form, "lbJobsDir")->text().toStdString(),
            "Jobs: " + dir / "relative/Jobs/");
  Control<QLineEdit>(form, "edDataDir")->clear();
  EXPECT_EQ(Control<QLabel>(form, "lbJobsDir")->text(), "Jobs: (no folder)");
}

TEST_F(SettingsForm, EmptyFolderIsRefused) {
  TTaviSettings before = settings;
  bool ok = ShowSettingsDialog(nullptr, settings, io, [](QDialog& d) {
    auto& form = static_cast<TSettingsForm&>(d);
    form.show();
    Control<QLineEdit>(form, "edDataDir")->clear();
    // With the field empty, OK must show its message and leave the dialog open. Cancel then ends
    // it, so that the function returns a rejected result.
    Control<QPushButton>(form, "btOK")->click();
    bool stayedOpen = form.isVisible();
    EXPECT_TRUE(stayedOpen);
    Control<QPushButton>(form, "btCancel")->click();
    return form.result();
  });
  EXPECT_FALSE(ok);
  // The whole list is compared, so a second message, for instance on Cancel, would fail the test.
  EXPECT_EQ(io.Texts(), std::vector<std::string>{"Enter the data folder."});
  EXPECT_EQ(settings.DataDir, before.DataDir);
}

TEST_F(SettingsForm, MissingFolderAnsweredNoKeepsTheDialogOpen) {
  // This No answers the question whether to create the missing folder. It returns the user to the
  // open dialog rather than closing it.
  io.Answers = {TTaviAnswer::No};
  bool ok = ShowSettingsDialog(nullptr, settings, io, [&](QDialog& d) {
    auto& form = static_cast<TSettingsForm&>(d);
    form.show();
    Control<QLineEdit>(form, "edDataDir")->setText(QString::fromStdString(dir / "elsewhere"));
    Control<QPushButton>(form, "btOK")->click();
    EXPECT_TRUE(form.isVisible());
    Control<QPushButton>(form, "btCancel")->click();
    return form.result();
  });
  EXPECT_FALSE(ok);
  EXPECT_FALSE(DirectoryExists(dir / "elsewhere"));
  EXPECT_EQ(settings.DataDir, dir / "data/");
}

TEST_F(SettingsForm, DefaultsThenCancelChangesNothing) {
  TTaviSettings before = settings;
  // The Defaults button changes only the controls. Because Cancel follows, none of the default
  // values may reach the settings object.
  EXPECT_FALSE(ShowSettingsDialog(
      nullptr, settings, io,
      Press([](TSettingsForm& f) { Control<QPushButton>(f, "btDefaults")->click(); }, "btCancel")));
  EXPECT_EQ(settings.DataDir, before.DataDir);
  EXPECT_EQ(settings.CloseTimeoutSec, 25);
  EXPECT_EQ(settings.Bayer, lbmGRBG);
}

TEST_F(SettingsForm, DefaultsThenOk) {
  io.Answers = {TTaviAnswer::Yes};  // the default data folder does not exist yet
  EXPECT_TRUE(ShowSettingsDialog(
      nullptr, settings, io,
      Press([](TSettingsForm& f) { Control<QPushButton>(f, "btDefaults")->click(); }, "btOK")));
  // After OK the same button does take effect: the folder is created, 25 seconds become 10 and
  // GRBG becomes Auto.
  EXPECT_EQ(settings.DataDir, DefaultDataDir());
  EXPECT_TRUE(DirectoryExists(DefaultDataDir()));
  EXPECT_EQ(settings.CloseTimeoutSec, 10);
  EXPECT_EQ(settings.Bayer, lbmAuto);
  EXPECT_EQ(settings.Debayer, ldmBilinear);
}

TEST_F(SettingsForm, BrowseStartsInTheFieldsFolder) {
  TSettingsForm form(nullptr, settings, io);
  // The picked folder is never created on disk. The field still takes it, with a separator added,
  // and the second browse relies on its absence to reach the documents folder.
  io.FolderAnswers = {dir / "picked"};
  Control<QPushButton>(form, "btBrowse")->click();
  EXPECT_EQ(io.Last().Title, "Data folder");
  EXPECT_EQ(io.Last().Dialog.InitialDir, dir / "data/");
  EXPECT_EQ(Control<QLineEdit>(form, "edDataDir")->text().toStdString(), dir / "picked/");
  // A field naming no existing folder starts in the documents folder.
  io.FolderAnswers = {""};
  Control<QPushButton>(form, "btBrowse")->click();
  EXPECT_EQ(io.Last().Dialog.InitialDir, dir / "home/Documents/");
  EXPECT_EQ(Control<QLineEdit>(form, "edDataDir")->text().toStdString(),
            dir / "picked/");  // cancelled: unchanged
}

TEST_F(SettingsForm, MainWindowSavesAndReadsBack) {
  // Must be set before the main window is built, since the window is not given the fixture's
  // settings object and has to find the same folder by itself.
  TScopedEnv config("TAVI_CONFIG_DIR", (dir / "cfg").c_str());
  TTaviMainFormOptions o;
  o.Io = &io;
  // The main window calls this in place of a modal dialog, so triggering the menu item runs
  // through edit, OK and save without waiting for a person.
  o.ExecDialog =
      Press([](TSettingsForm& f) { Control<QSpinBox>(f, "seCloseTimeout")->setValue(42); }, "btOK");
  // No settings file has been written yet, so the window starts with a default data folder that
  // does not exist. This Yes lets OK create it.
  io.Answers = {TTaviAnswer::Yes};
  TTaviMainForm main(o);
  main.MenuAction(cmSettings)->trigger();
  EXPECT_EQ(main.Settings().CloseTimeoutSec, 42);
  EXPECT_EQ(main.Settings().LoadNote, "");  // read back from the saved file
  TTaviIniFile ini;
  ASSERT_TRUE(ini.LoadFile(dir / "cfg/TaviAnalyser.cfg"));
  // The fallback is 0, so a key missing from the file cannot pass for the saved 42.
  EXPECT_EQ(ini.ReadInteger("Process", "CloseTimeoutSec", 0), 42);
  EXPECT_EQ(main.StatusText(1).find("settings file not found"), std::string::npos);
}

TEST(AboutForm, TextsAndEmptyVersion) {
  TTaviAboutForm form(nullptr, "Tavi Analyser", "Optics evaluation suite.", "Parent", "");
  EXPECT_EQ(form.windowTitle(), "About Tavi Analyser");
  EXPECT_EQ(Control<QLabel>(form, "lbTitle")->text(), "Tavi Analyser");
  EXPECT_EQ(Control<QLabel>(form, "lbVersion")->text(), "Version not specified");
  // Role and platform are joined by "; ". With an empty role, as in the second form below, the
  // separator disappears too.
  EXPECT_EQ(Control<QLabel>(form, "lbBuild")->text().toStdString(), "Parent; " + PlatformText());
  EXPECT_FALSE(Control<QLabel>(form, "ImageIcon")->pixmap().isNull());
  EXPECT_TRUE(Control<QPushButton>(form, "btClose")->isDefault());
  EXPECT_EQ(Control<QLabel>(form, "lbLicence")->text().toStdString(), AboutLicenceLine());
  std::string libraries = Control<QPlainTextEdit>(form, "mmLibraries")->toPlainText().toStdString();
  // Each line is searched for separately, so the box may hold further text and the order is not
  // checked.
  for (const std::string& line : AboutLibraryLines())
    EXPECT_NE(libraries.find(line), std::string::npos) << line;
  TTaviAboutForm noRole(nullptr, "X", "d", "", "1.2.3.4");
  EXPECT_EQ(Control<QLabel>(noRole, "lbVersion")->text(), "Version 1.2.3.4");
  EXPECT_EQ(Control<QLabel>(noRole, "lbBuild")->text().toStdString(), PlatformText());
}

TEST(AboutForm, LongDescriptionGrowsTheDialog) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "A description that needs several lines. ";
  TTaviAboutForm form(nullptr, "Tavi Analyser", text, "Parent", "1.0");
  // Height and button position are taken before the dialog is shown, because it grows to fit the
  // wrapped text only on showing.
  int height = form.height();
  int buttonTop = Control<QPushButton>(form, "btClose")->y();
  form.show();
  int growth = form.height() - height;
  EXPECT_GT(growth, 0);
  // The button has to move down by exactly the growth, or it would overlap the longer text or
  // leave a gap.
  EXPECT_EQ(Control<QPushButton>(form, "btClose")->y(), buttonTop + growth);
  // Forty sentences must wrap to at least five lines' height; a label cut to fewer fails here.
  EXPECT_GE(Control<QLabel>(form, "lbDescription")->height(),
            Control<QLabel>(form, "lbDescription")->fontMetrics().height() * 5);
}
