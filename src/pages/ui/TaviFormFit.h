#pragma once
// Layout services of the windows: scaled values, flowing button rows, the
// font fit that enlarges a window for larger system fonts ("TAVI_FONT_FIT"),
// the growth of wrapping labels, and the layout audit.
//
// A child whose parent has a layout counts as aligned (the layout places
// it); children of a parent without a layout are placed by the program and
// are the ones the fit moves and the flow layout arranges.

#include <QObject>
#include <QSize>
#include <QString>
#include <string>
#include <vector>

class QLabel;
class QWidget;

// Marks a window that the font fit has handled; named "TaviFontFitDone".
class TFontFitMarker : public QObject {
  Q_OBJECT
 public:
  explicit TFontFitMarker(QWidget* window);
  int DesignWidth = 0, DesignHeight = 0;
  double Factor = 1.0;
  bool Fitted = false;
};

// The window's marker, made when missing (records its design size).
TFontFitMarker* EnsureFontFitMarker(QWidget* window);
TFontFitMarker* FindFontFitMarker(const QWidget* window);

// Screen pixels per inch ÷ design pixels per inch for the widget's screen.
double ScreenScale(const QWidget* widget);
// The font-fit factor of the widget's window (1 unless it was enlarged).
double FontFitOf(const QWidget* widget);
// The nearest integer to font fit × screen scale × v.
int ScaleValue(const QWidget* widget, int v);

// Arranges the panel's visible children in wrapping rows; with growPanel the
// panel's height becomes what the rows need. Returns that height (or -1).
int FlowLayout(QWidget* panel, int margin, int gap, bool growPanel);

// Size of text in the control's font: one line when width <= 0, else wrapped.
QSize MeasureText(const QWidget* control, const QString& text, int width);
// Grows a word-wrapping label to its text, moving the controls below it and
// growing its parent; returns the growth in pixels.
int GrowLabelToText(QLabel* label);

double ScaleForm(QWidget* window, double factor);
bool FitForm(QWidget* window);
bool FitContainer(QWidget* container, int& extra);
// Sends every widget of the window a resize event so that layouts that are
// computed in resize handlers run again.
void RunResizeHandlers(QWidget* window);

void AuditLayout(QWidget* container, std::vector<std::string>& findings, const std::string& name);
std::string ControlPath(const QWidget* control);

// Installs the handler that fits every window of the program when it is
// first shown; does nothing unless the font-fit factor is at least 1.03.
void InstallFontFitHandler();
// What the handler does for one window (also used by tests).
void FitShownWindow(QWidget* window, double factor);
