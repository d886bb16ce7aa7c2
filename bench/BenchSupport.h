#pragma once
// What several benchmarks share: a QGuiApplication for drawing (offscreen:
// a benchmark has no display), a user interface that answers nothing, and
// FITS header cards.

#include <string>
#include <vector>

#include "config/TaviUserIo.h"

void EnsureBenchGui();

class TQuietIo : public TTaviUserIo {
 public:
  void Message(TTaviMessageKind, const std::string&, const std::string&) override {}
  TTaviAnswer Ask(TTaviMessageKind, const std::string&, const std::string&,
                  TTaviQuestion) override {
    return TTaviAnswer::Cancel;
  }
  bool OpenFiles(const TTaviFileDialog&, std::vector<std::string>&) override { return false; }
  bool SaveFile(const TTaviFileDialog&, std::string&) override { return false; }
  bool SelectFolder(const std::string&, const std::string&, std::string&) override { return false; }
  void Status(const std::string&) override {}
  void Busy(bool) override {}
  void ProcessEvents() override {}
  bool OpenDocument(const std::string&) override { return false; }
};

// One 80-character header card "KEY     = value".
std::string FitsBenchCard(const std::string& key, const std::string& value);
