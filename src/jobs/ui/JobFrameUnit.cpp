/*
 * Constructs the job page and gives it its object name.
 */
#include "jobs/ui/JobFrameUnit.h"

TJobFrame::TJobFrame(QWidget* parent) : TTaviPageFrame(parent) { setObjectName("JobFrame"); }
