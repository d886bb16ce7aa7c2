#pragma once
// The window of the simulated capture program: folder, camera, sequence
// progress; the sequence runs on a timer while the window is open.

#include <QWidget>

#include "sim/TaviSimCapture.h"

class QLabel;
class QPushButton;
class QTimer;

class TSimCaptureWindow : public QWidget {
  Q_OBJECT

 public:
  TSimCaptureWindow(TSimCaptureSession& session, bool exitAfterSequence);

 private:
  void btConnectClick();
  void btFolderClick();
  void btSnapshotClick();
  void tmSequenceTimer();
  void UpdateLabels();

  TSimCaptureSession& session_;
  bool exitAfterSequence_;
  QLabel* lbFolder_ = nullptr;
  QLabel* lbCamera_ = nullptr;
  QLabel* lbStatus_ = nullptr;
  QPushButton* btConnect_ = nullptr;
  QTimer* tmSequence_ = nullptr;
};
