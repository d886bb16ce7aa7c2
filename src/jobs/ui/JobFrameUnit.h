#pragma once
// The job page: one open job, its profile, images, runs and measurement.

#include "shell/ui/TaviPageFrame.h"

class TJobFrame : public TTaviPageFrame {
  Q_OBJECT
 public:
  explicit TJobFrame(QWidget* parent = nullptr);
};
