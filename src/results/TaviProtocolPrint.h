#pragma once
// The laid-out protocol painted page by page onto a paged device: a printer,
// or a PDF writer. The printer thus prints the pages of the saved PDF.

#include <string>

#include "results/TaviProtocolLayout.h"

class QPagedPaintDevice;
class QPainter;

// The painter is active on the device; every page after the first starts
// with the device's newPage. Each A4 page lies at the paper's top-left
// corner, made smaller to fit a smaller paper. false with a message when a
// page cannot be started.
[[nodiscard]] bool PaintProtocol(QPainter& painter, QPagedPaintDevice& device,
                                 const TTaviProtocolLayout& layout, std::string& error);
