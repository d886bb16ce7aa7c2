// The laid-out protocol painted onto a paged device (a PDF writer here, a
// printer in the program): every word where the PDF writer puts it, on A4
// and scaled down onto a smaller paper.

#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cmath>
#include <map>
#include <regex>

#include "TaviGuiTestApp.h"
#include "TaviTestSupport.h"
#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviQtText.h"
#include "common/TaviText.h"
#include "results/TaviProtocolPdf.h"
#include "results/TaviProtocolPrint.h"

namespace {

struct TWord {
  std::string Text;
  int Page;
  double X, Y, Height;  // points: left edge, bottom and height of the word's box
};

// The words of a PDF with their boxes, as poppler reads them.
std::vector<TWord> Words(const std::string& pdf) {
  std::string html;
  RunProgram("/usr/bin/pdftotext", {"-bbox", pdf, "-"}, &html);
  static const std::regex kWord(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="[0-9.]+" yMax="([0-9.]+)">([^<]*)</word>)re");
  std::vector<TWord> words;
  int page = 0;
  for (const std::string& line : SplitLines(html)) {
    if (line.find("<page ") != std::string::npos) ++page;
    std::smatch m;
    if (std::regex_search(line, m, kWord))
      words.push_back(
          {m[4], page, std::stod(m[1]), std::stod(m[3]), std::stod(m[3]) - std::stod(m[2])});
  }
  return words;
}

bool Paint(const std::string& file, const QPageSize& paper, const TTaviProtocolLayout& layout,
           std::string& error) {
  QPdfWriter writer(QtText(file));
  writer.setPageSize(paper);
  writer.setPageMargins(QMarginsF(5, 5, 5, 5), QPageLayout::Millimeter);
  QPainter painter(&writer);
  return PaintProtocol(painter, writer, layout, error);
}

TTaviProtocolLayout SampleLayout() {
  QImage picture(660, 750, QImage::Format_RGB32);
  picture.fill(qRgb(200, 40, 40));
  std::vector<std::string> lines = {"TAVI ANALYSER - RESULT", "", "Map: RMS 12.5 nm, PV 60.1 nm"};
  for (int i = 0; i < 80; ++i) lines.push_back(Format("%4d  Z%d", i, i));
  std::vector<QImage> pictures = {picture, QImage(), picture};
  return LayOutProtocol("TaviAnalyser summary protocol", lines, pictures,
                        ParseDateTimeText("2024-05-01 10:20:00"));
}

}  // namespace

TEST(ProtocolPrint, EveryWordLiesWhereThePdfPutsIt) {
  if (!FileExists("/usr/bin/pdftotext")) GTEST_SKIP() << "poppler-utils missing";
  EnsureGuiApplication();
  TTempDir dir;
  TTaviProtocolLayout layout = SampleLayout();
  ASSERT_EQ(layout.Pages, 3);  // two of text, one with pictures 1 and 3
  std::string error;
  ASSERT_TRUE(WriteProtocolPdf(dir / "saved.pdf", layout, error)) << error;
  ASSERT_TRUE(Paint(dir / "a4.pdf", QPageSize(QPageSize::A4), layout, error)) << error;
  ASSERT_TRUE(Paint(dir / "letter.pdf", QPageSize(QPageSize::Letter), layout, error)) << error;

  std::vector<TWord> saved = Words(dir / "saved.pdf"), a4 = Words(dir / "a4.pdf"),
                     letter = Words(dir / "letter.pdf");
  ASSERT_GT(saved.size(), 150u);
  ASSERT_EQ(a4.size(), saved.size());
  ASSERT_EQ(letter.size(), saved.size());
  // Letter is 279.4 mm high: the A4 page shrinks to fit it.
  const double scale = 279.4 / 297;
  // The boxes of a font reach down by its own descent, which differs
  // between the PDF's standard fonts and the printer's: within one font
  // (one box height) every word is shifted alike, so the baselines agree.
  std::map<long, double> a4Shift, letterShift;
  for (size_t i = 0; i < saved.size(); ++i) {
    const TWord &s = saved[i], &p = a4[i], &l = letter[i];
    EXPECT_EQ(p.Text, s.Text) << i;
    EXPECT_EQ(p.Page, s.Page) << s.Text;
    EXPECT_NEAR(p.X, s.X, 0.5) << s.Text;
    EXPECT_EQ(l.Text, s.Text) << i;
    EXPECT_NEAR(l.X, s.X * scale, 0.5) << s.Text;
    const long font = std::lround(s.Height * 4);
    a4Shift.emplace(font, p.Y - s.Y);
    letterShift.emplace(font, l.Y - s.Y * scale);
    EXPECT_NEAR(p.Y - s.Y, a4Shift[font], 0.2) << s.Text;
    EXPECT_NEAR(l.Y - s.Y * scale, letterShift[font], 0.2) << s.Text;
    EXPECT_LT(std::fabs(p.Y - s.Y), 2.0) << s.Text;
  }
  // The footers with their page numbers.
  std::string text = JoinText(
      [&] {
        std::vector<std::string> t;
        for (const TWord& w : a4) t.push_back(w.Text);
        return t;
      }(),
      " ");
  for (int page = 1; page <= 3; ++page)
    EXPECT_NE(text.find("TaviAnalyser summary protocol - page " + std::to_string(page) +
                        " - 2024-05-01 10:20"),
              std::string::npos)
        << text;
}
