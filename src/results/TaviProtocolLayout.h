#pragma once
// The summary protocol's pages, laid out once as a description: text runs
// and pictures with their places in millimetres on A4 portrait pages. Two
// back ends put the same description on paper: the PDF writer
// (TaviProtocolPdf) and the painter of a printer (TaviProtocolPrint), so a
// printout is the saved PDF page by page, footer and page numbers included.

#include <QImage>
#include <string>
#include <string_view>
#include <vector>

#include "results/TaviDraw.h"

inline constexpr double kProtocolPageWidthMm = 210, kProtocolPageHeightMm = 297;
// The footnote of a protocol with a character that printed as "?".
inline constexpr const char* kPdfMissingCharacterNote =
    "? marks a character that the PDF's standard fonts lack; the text file holds it as written.";

// The text as the PDF's standard fonts print it in WinAnsiEncoding (UTF-8
// still): every character of that encoding stays itself (all of Latin-1, the
// euro sign, dashes and quotes), a few others become their plain forms
// ("lambda", "<=", "C" for "\u010C"), a tab four spaces, anything else "?".
std::string ToPdfText(std::string_view utf8);
// The WinAnsi bytes of a text of ToPdfText, one per character ("?" for a
// character the encoding lacks).
std::string WinAnsiBytes(std::string_view utf8);

// A protocol line as the layout's text lines: trailing blanks and control
// characters removed, converted, broken at the last blank within 106
// characters (a word longer than a line is cut), every continuation
// indented under the value of a "Label:   value" line, else by two spaces.
// An empty line gives one empty piece.
std::vector<std::string> PdfLinePieces(const std::string& line);

// One thing on a page, in millimetres from the page's top-left corner (a
// text at the start of its baseline).
struct TTaviProtocolItem {
  enum TKind { kText, kPicture } Kind = kText;
  int Page = 0;  // 1-based
  double X = 0, Y = 0, Width = 0, Height = 0;
  std::string Text;  // the text (UTF-8, characters of ToPdfText), or the picture's name
  std::string Font;  // "Courier", "Helvetica" or "Helvetica-Bold" (the PDF's standard fonts)
  double Size = 0;   // points
  TTaviColour Colour = kBlack;
  int Picture = -1;  // index into the layout's pictures
  bool operator==(const TTaviProtocolItem&) const = default;
};

// A picture of the protocol: its name (a file, or its number) gives the caption.
struct TTaviProtocolPicture {
  std::string Name;
  QImage Image;
};

struct TTaviProtocolLayout {
  std::string Title;  // converted, as the document's title (UTF-8)
  double Time = 0;    // local date-time of the footers
  int Pages = 0;
  std::vector<QImage> Pictures;
  std::vector<TTaviProtocolItem> Items;  // page by page
};

// The width and height in millimetres of a picture of width x height pixels
// on its page: 180 mm wide, at most 119.5 mm high.
void ProtocolPictureSize(int width, int height, double& widthMm, double& heightMm);

// Title, lines and pictures on pages: the title and the lines from the
// first page on, the pictures two per page after them (one below 2 pixels
// in width or height is left out); every page has its footer with the
// title, the page number and the minute of time. When a character of the
// lines or the title printed as "?", a footnote below the lines says so once.
TTaviProtocolLayout LayOutProtocol(const std::string& title, const std::vector<std::string>& lines,
                                   const std::vector<TTaviProtocolPicture>& pictures, double time);
// The same for the pictures of a protocol in memory: picture i is numbered
// i + 1, as the text file's pictures are saved (a null picture is left out).
TTaviProtocolLayout LayOutProtocol(const std::string& title, const std::vector<std::string>& lines,
                                   const std::vector<QImage>& pictures, double time);
