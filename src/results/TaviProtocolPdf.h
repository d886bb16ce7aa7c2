#pragma once
// The summary protocol as a PDF document (the layout of TaviProtocolLayout
// in the standard Type 1 fonts of PDF), and the saving of a protocol as
// text, pictures and PDF side by side.

#include <QImage>
#include <functional>
#include <string>
#include <vector>

#include "results/TaviProtocolLayout.h"

// The pictures saved beside a text file ("<base>_*.png"), sorted by name;
// with since > 0 (a local date-time) only those written from 2 s before it on.
std::vector<std::string> ListProtocolPictures(const std::string& textFile, double since);

// The laid-out pages as a PDF file (written through a temporary file).
[[nodiscard]] bool WriteProtocolPdf(const std::string& pdfFile, const TTaviProtocolLayout& layout,
                                    std::string& error);

// Title, the lines and the picture files laid out now and written (a
// missing picture or one below 2 pixels in width or height is left out; one
// that is no PNG fails the writing). layout, when given, receives the pages.
[[nodiscard]] bool WritePdf(const std::string& pdfFile, const std::string& title,
                            const std::vector<std::string>& lines,
                            const std::vector<std::string>& pictures, std::string& error,
                            TTaviProtocolLayout* layout = nullptr);

// The name a protocol is saved under without its ending when that is ".txt"
// or ".pdf" (in any letter case); any other name is the base as it stands
// ("Spiegel f4.5" saves "Spiegel f4.5.txt", not "Spiegel f4.txt").
std::string ProtocolBaseName(const std::string& file);
// Every file that saving under that name writes: the text, the pictures that
// are not null, the PDF.
std::vector<std::string> ProtocolFiles(const std::string& file,
                                       const std::vector<QImage>& pictures);

// The text file and, beside it, base_1.png .. base_3.png of the pictures
// that are not null (written through temporary files; a failure gives the
// system's reason).
[[nodiscard]] bool WriteTextAndPictures(const std::string& textFile,
                                        const std::vector<std::string>& lines,
                                        const std::vector<QImage>& pictures, std::string& error);

// Writes the text file and its pictures for the given text file name.
using TTaviProtocolSaveStep = std::function<bool(const std::string& textFile, std::string& error)>;

// The ".txt" of the file's base name (ProtocolBaseName) through the save
// step, then its ".pdf" from what was saved.
// success: the text file + " + " + the PDF's name + " (+ pictures)".
[[nodiscard]] bool SaveProtocol(const std::string& file, const std::string& title,
                                const TTaviProtocolSaveStep& saveStep, std::string& success,
                                std::string& error);
