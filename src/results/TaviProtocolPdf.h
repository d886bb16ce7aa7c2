#pragma once
// The summary protocol as a PDF document (A4, the standard Type 1 fonts of
// PDF, the pictures two per page), and the saving of a protocol as text,
// pictures and PDF side by side.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Printable ASCII for the single-byte standard fonts: the letters and signs
// an optician writes become their plain forms, anything else "?".
std::string ToPdfText(std::string_view utf8);

// A protocol line as the PDF's text lines: trailing blanks and control
// characters removed, converted, cut at 106 characters, every continuation
// indented by two spaces. An empty line gives one empty piece.
std::vector<std::string> PdfLinePieces(const std::string& line);

// The pictures saved beside a text file ("<base>_*.png"), sorted by name;
// with since > 0 (a local date-time) only those written from 2 s before it on.
std::vector<std::string> ListProtocolPictures(const std::string& textFile, double since);

// What the writer put where, in millimetres from the top-left corner of
// its page (a text at the start of its baseline).
struct TTaviPdfItem {
  enum TKind { kText, kPicture } Kind = kText;
  int Page = 0;  // 1-based
  double X = 0, Y = 0, Width = 0, Height = 0;
  std::string Text;  // the text, or the picture's file
  std::string Font;
  double Size = 0;
  bool operator==(const TTaviPdfItem&) const = default;
};

// Title, the lines and the pictures (a missing picture or one below 2 pixels
// in width or height is left out; one that is no PNG fails the writing).
// layout, when given, receives every item written.
[[nodiscard]] bool WritePdf(const std::string& pdfFile, const std::string& title,
                            const std::vector<std::string>& lines,
                            const std::vector<std::string>& pictures, std::string& error,
                            std::vector<TTaviPdfItem>* layout = nullptr);

// Writes the text file and its pictures for the given text file name.
using TTaviProtocolSaveStep = std::function<bool(const std::string& textFile, std::string& error)>;

// file's ".txt" through the save step, then its ".pdf" from what was saved.
// success: the text file + " + " + the PDF's name + " (+ pictures)".
[[nodiscard]] bool SaveProtocol(const std::string& file, const std::string& title,
                                const TTaviProtocolSaveStep& saveStep, std::string& success,
                                std::string& error);
