#pragma once
// The job page's rules that need no widget: the profile read from its text
// fields, the image list's rows, order and count text, the result memo, and
// which controls are enabled in which state.

#include <string>
#include <vector>

#include "jobs/TaviJob.h"

// The texts of the profile fields as the user typed them.
struct TTaviProfileTexts {
  std::string Name, Diameter, Focal, Roc, Conic, Obstruction, Wave, Pixel;
  int TestType = -1;                     // item index, -1 = none
  std::string Channel;                   // text of the chosen item, empty = none
  std::string Reference, ReferenceDate;  // the reference map and when it was measured
  bool operator==(const TTaviProfileTexts&) const = default;
};

// The number fields of the profile, in the order of TTaviProfileTexts.
enum TTaviProfileField {
  pfNone = -1,
  pfDiameter,
  pfFocal,
  pfRoc,
  pfConic,
  pfObstruction,
  pfWave,
  pfPixel
};

// The default profile with the fields' values; false with the message of the
// first field that is not wholly a number (that field in badField) or of the
// rule the profile breaks (badField pfNone). A decimal comma is accepted.
[[nodiscard]] bool ProfileFromTexts(const TTaviProfileTexts& texts, TTaviProfile& profile,
                                    std::string& message, TTaviProfileField* badField = nullptr);
// The status line for a profile that is not taken over: which field, what
// was typed and why.
std::string ProfileFieldRefusal(const TTaviProfileTexts& texts, TTaviProfileField field,
                                const std::string& message);
// The texts that show a profile (obstruction in percent).
TTaviProfileTexts ProfileTexts(const TTaviProfile& profile);
// The items of the channel list, and the item of a channel (0 when absent).
const std::vector<std::string>& ChannelItems();
int ChannelItemIndex(const std::string& channel);
const std::vector<std::string>& TestTypeItems();
// The items of the stacking method list; the item index is the TTaviStackMethod.
const std::vector<std::string>& StackMethodItems();

// Columns of the image list.
enum TTaviImageColumn {
  icNumber,
  icImage,
  icState,
  icUse,
  icStars,
  icHfr,
  icFwhm,
  icEcc,
  icSharpness,
  icScore,
  icSettings,
  icColumnCount
};
struct TTaviImageColumnDef {
  const char* Caption;
  int Width;
};
const std::vector<TTaviImageColumnDef>& ImageColumns();

struct TTaviImageRow {
  int Index = -1;  // the image of the job
  std::vector<std::string> Cells;
  std::string Hint;  // the image's whole path
  bool operator==(const TTaviImageRow&) const = default;
};

// Column clicks: -1 = unsorted (in job order).
struct TTaviImageSort {
  int Column = -1;
  bool Descending = false;
  void Click(int column);
};

// The image indexes in the order of the list.
std::vector<int> ImageOrder(const TTaviJob& job, const TTaviImageSort& sort);
// The row of one image, its score with the given decimals (ScoreDecimals).
TTaviImageRow ImageRow(const TTaviJob& job, int index, int scoreDecimals);
std::vector<TTaviImageRow> ImageRows(const TTaviJob& job, const TTaviImageSort& sort);
// The decimals of the score column: 2, or more while two different scores
// of the job would read the same (0.9971 and 1.0013 both as "1.00").
int ScoreDecimals(const TTaviJob& job);
// "13 image(s), 4 rejected, 8 in a stack, 1 not ok": the frames in a stack
// are counted apart from the rejected ones.
std::string ImageCountText(const TTaviJob& job);
std::string ImageFileText(const std::string& file);
std::string ImageUseText(TTaviImageUse use);
std::string ImageStateText(TTaviImageState state);

// The result memo of the job's last evaluation; empty without a result.
std::vector<std::string> JobResultLines(const TTaviJob& job);

// The state the enabled table depends on.
struct TTaviJobPageState {
  bool Job = false;      // a job is open
  bool Running = false;  // a run (interactive or batch) or a long action
  bool Busy = false;     // a long action
  bool Batch = false;    // a batch runs
  bool Measuring = false;
  int Rows = 0;  // rows of the image list
};

struct TTaviJobButtons {
  bool JobNew = false, JobOpen = false, JobFromSet = false, JobSave = false;
  bool ImgAdd = false, ImgRemove = false, ImgClear = false, ImgRemap = false;
  bool ImgQuality = false, ImgKeep = false, ImgUse = false, ImgCalib = false, ImgStack = false;
  bool ImgCameras = false;
  bool RunOpen = false, RunTakeOver = false, RunBatch = false;
  bool Measure = false, MeasureCount = false, CaptureStart = false, JobModule = false;
  std::string RunBatchCaption, MeasureCaption;
  // While a button reads "Stop", its hint says what it stops ("" = the designed hint).
  std::string RunBatchHint, MeasureHint;
  bool operator==(const TTaviJobButtons&) const = default;
};
TTaviJobButtons JobButtons(const TTaviJobPageState& s);
