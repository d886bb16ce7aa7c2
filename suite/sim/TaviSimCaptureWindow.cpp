/*
 * Shows the state of a capture session and drives its sequence from the event loop. The buttons
 * and a single-shot timer call into the session, and UpdateLabels then copies folder, camera and
 * status back to the screen, so the window keeps no state of its own about the sequence. Each
 * timer tick takes one shot and arms the next one; the chain ends when the camera or sequence is
 * missing or the sequence is done.
 */
#include "sim/TaviSimCaptureWindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "common/TaviQtText.h"

namespace {}  // namespace

// The session is held by reference and must outlive the window.
TSimCaptureWindow::TSimCaptureWindow(TSimCaptureSession& session, bool exitAfterSequence)
    : session_(session), exitAfterSequence_(exitAfterSequence) {
  setWindowTitle("TaviCapture simulator");
  setObjectName("frmSimCapture");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("<b>TaviCapture - simulator</b>"));
  layout->addWidget(new QLabel("A stand-in of the capture program: its frames are synthetic."));
  lbFolder_ = new QLabel;
  lbFolder_->setObjectName("lbFolder");
  lbCamera_ = new QLabel;
  lbCamera_->setObjectName("lbCamera");
  lbStatus_ = new QLabel;
  lbStatus_->setObjectName("lbStatus");
  lbStatus_->setWordWrap(true);
  layout->addWidget(lbFolder_);
  layout->addWidget(lbCamera_);
  layout->addWidget(lbStatus_);

  auto* buttons = new QHBoxLayout;
  btConnect_ = new QPushButton("Connect");
  btConnect_->setObjectName("btConnect");
  auto* btFolder = new QPushButton("Folder...");
  btFolder->setObjectName("btFolder");
  auto* btSnapshot = new QPushButton("Snapshot");
  btSnapshot->setObjectName("btSnapshot");
  auto* btClose = new QPushButton("Close");
  btClose->setObjectName("btClose");
  for (QPushButton* b : {btConnect_, btFolder, btSnapshot}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(btClose);
  layout->addLayout(buttons);

  connect(btConnect_, &QPushButton::clicked, this, &TSimCaptureWindow::btConnectClick);
  connect(btFolder, &QPushButton::clicked, this, &TSimCaptureWindow::btFolderClick);
  connect(btSnapshot, &QPushButton::clicked, this, &TSimCaptureWindow::btSnapshotClick);
  connect(btClose, &QPushButton::clicked, this, &QWidget::close);

  tmSequence_ = new QTimer(this);
  // Single-shot, so the pause starts after a frame is written and ticks cannot pile up behind a
  // slow write.
  tmSequence_->setSingleShot(true);
  connect(tmSequence_, &QTimer::timeout, this, &TSimCaptureWindow::tmSequenceTimer);
  // A delay of 0 fires once the event loop runs, so the first shot is not taken inside the
  // constructor.
  tmSequence_->start(0);
  UpdateLabels();
  resize(520, 200);
}

void TSimCaptureWindow::UpdateLabels() {
  lbFolder_->setText(QtText("Capture folder: " + session_.Folder()));
  lbCamera_->setText(QtText(session_.Connected() ? "Camera: " + session_.Camera() + " (simulated)"
                                                 : "Camera: not connected"));
  lbStatus_->setText(QtText(session_.Status()));
  // Connect is offered only while no camera is set.
  btConnect_->setEnabled(!session_.Connected());
}

void TSimCaptureWindow::btConnectClick() {
  session_.Connect("sim");
  UpdateLabels();
  // A tick without a camera returns without arming the timer again, so connecting has to restart
  // it.
  tmSequence_->start(0);
}

void TSimCaptureWindow::btFolderClick() {
  QString dir =
      QFileDialog::getExistingDirectory(this, "Capture folder", QtText(session_.Folder()));
  // A cancelled dialog returns an empty string and leaves the folder as it is.
  if (dir.isEmpty()) return;
  std::string error;
  if (!session_.SetFolder(dir.toStdString(), error))
    QMessageBox::critical(this, "Capture folder", QtText(error));
  UpdateLabels();
}

void TSimCaptureWindow::btSnapshotClick() {
  // The returned path is not needed, as success and failure both reach the label through Status.
  session_.WriteSnapshot();
  UpdateLabels();
}

// One shot per tick; writing it is synchronous, so a close request that
// arrives meanwhile is handled once the frame is complete.
void TSimCaptureWindow::tmSequenceTimer() {
  // Without a sequence the window stays open even with exitAfterSequence_, because this return
  // comes before the closing branch.
  if (!session_.Connected() || !session_.HasSequence()) return;
  if (!session_.SequenceDone()) session_.WriteNextFrames();
  UpdateLabels();
  // Asked again after the shot, since that one may have been the last; the window then closes
  // without a further delay.
  if (!session_.SequenceDone())
    tmSequence_->start(session_.FrameIntervalMs());
  else if (exitAfterSequence_)
    close();
}
