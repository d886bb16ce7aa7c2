// tavi-guide: typesets the user guide from its text source into a PDF.
//
// The source is plain text: "# " a title, "## " a heading, "- " a bullet,
// "1. " a numbered step, a blank line ends a paragraph, other lines are
// paragraph text. Only ASCII is accepted (the PDF's standard fonts are
// single-byte); anything else stops the build with the line number.

#include <hpdf.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Reads a marked-up text into a list of blocks and sets them one after another on A4 pages of a
// PDF. The whole source is read and checked before the first page is made, so a bad line leaves no
// output. The writer keeps one current height on the page, which each block lowers, and starts a
// new page when the space runs out. Errors of libharu arrive through a callback in one shared
// text, which decides at the end whether the PDF is kept.
constexpr float kMm = 72.0f / 25.4f;
// PDF lengths are in points, 72 to the inch, so 210 mm x 72 / 25.4 = 595.3 points. Heights count
// upwards from the foot of the page.
constexpr float kPageW = 210 * kMm, kPageH = 297 * kMm;
constexpr float kMargin = 22 * kMm;
constexpr float kBodySize = 10.5f, kHeadingSize = 14, kTitleSize = 22;

enum class TKind { Title, Heading, Paragraph, Bullet, Step };

struct TBlock {
  TKind Kind;
  std::string Text;
  std::string Label;  // "1." of a step
};

// Shared by the callback and WriteGuide. An empty text means that libharu has reported no error.
std::string ErrorText;

// The handler returns, so drawing goes on after an error and further ones may follow. Only the
// first is kept, as the later ones may merely result from it.
void OnError(HPDF_STATUS error, HPDF_STATUS detail, void*) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "libharu error 0x%04X (detail %u)", static_cast<unsigned>(error),
                static_cast<unsigned>(detail));
  if (ErrorText.empty()) ErrorText = buf;
}

// Accepts digits, a dot and a space: "12. Press" stops at i = 2 and sets textStart to 4. A line
// that is no step leaves textStart untouched.
bool IsStep(const std::string& line, size_t& textStart) {
  size_t i = 0;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == 0 || i + 1 >= line.size() || line[i] != '.' || line[i + 1] != ' ') return false;
  textStart = i + 2;
  return true;
}

// On failure the list may already hold the blocks before the bad line, so the caller must not use
// it.
bool ReadBlocks(const std::string& file, std::vector<TBlock>& blocks, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = "cannot read " + file;
    return false;
  }
  std::string line;
  int number = 0;
  bool open = false;  // the last block takes continuation lines
  while (std::getline(in, line)) {
    ++number;
    // The bytes are taken as unsigned, since a signed char would make those from 0x80 up negative
    // and miss the first test. A tab is the one control character let through.
    for (unsigned char c : line)
      if (c >= 0x80 || (c < 0x20 && c != '\t')) {
        error = file + ":" + std::to_string(number) + ": only ASCII text is allowed";
        return false;
      }
    size_t start = 0;
    if (line.empty()) {
      open = false;
    } else if (line.rfind("## ", 0) == 0) {
      blocks.push_back({TKind::Heading, line.substr(3), ""});
      open = false;
    } else if (line.rfind("# ", 0) == 0) {
      blocks.push_back({TKind::Title, line.substr(2), ""});
      open = false;
    } else if (line.rfind("- ", 0) == 0) {
      blocks.push_back({TKind::Bullet, line.substr(2), ""});
      open = true;
    } else if (IsStep(line, start)) {
      // For "1. Open" start is 3, so the text is "Open" and the label is the first two characters,
      // "1.".
      blocks.push_back({TKind::Step, line.substr(start), line.substr(0, start - 1)});
      open = true;
    } else if (open) {
      // Joined with one space, as the line breaks of the source don't count and the writer wraps
      // the text anew. The flag is set only after a block was added, so back() has one to return.
      blocks.back().Text += " " + line;
    } else {
      blocks.push_back({TKind::Paragraph, line, ""});
      open = true;
    }
  }
  return true;
}

// Every drawing method first calls Need, which also makes the first page, then lowers y_ and draws
// at it. y_ is the height in points of the last baseline or gap. Finish must follow the last
// block, once.
class TGuideWriter {
 public:
  explicit TGuideWriter(HPDF_Doc doc) : doc_(doc) {
    regular_ = HPDF_GetFont(doc, "Helvetica", nullptr);
    bold_ = HPDF_GetFont(doc, "Helvetica-Bold", nullptr);
  }

  void Write(const TBlock& b) {
    switch (b.Kind) {
      case TKind::Title: Title(b.Text); break;
      case TKind::Heading: Heading(b.Text); break;
      case TKind::Paragraph: Lines(b.Text, regular_, kBodySize, kMargin, 0, ""); break;
      case TKind::Bullet: Lines(b.Text, regular_, kBodySize, kMargin + 5 * kMm, 2, "-"); break;
      case TKind::Step: Lines(b.Text, regular_, kBodySize, kMargin + 6 * kMm, 2, b.Label); break;
    }
  }

  // NewPage writes the footer of the page it leaves, so the last page gets its footer only here.
  void Finish() { Footer(); }

 private:
  float LineHeight(float size) const { return size * 1.38f; }

  void NewPage() {
    // The footer goes first, while page_ and pageNumber_ still belong to the page being left.
    if (page_) Footer();
    page_ = HPDF_AddPage(doc_);
    HPDF_Page_SetSize(page_, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
    ++pageNumber_;
    y_ = kPageH - kMargin;
  }

  void Need(float height) {
    // Text stays above 22 + 8 = 30 mm from the foot, clear of the footer at 11 mm.
    if (!page_ || y_ - height < kMargin + 8 * kMm) NewPage();
  }

  void Text(float x, float y, HPDF_Font font, float size, const std::string& text) {
    HPDF_Page_BeginText(page_);
    HPDF_Page_SetFontAndSize(page_, font, size);
    HPDF_Page_TextOut(page_, x, y, text.c_str());
    HPDF_Page_EndText(page_);
  }

  void Title(const std::string& text) {
    // Two title lines are 60.7 points. That covers the title itself (30.4) and the 10 mm around
    // the rule (28.3), so the rule can't fall into the foot.
    Need(LineHeight(kTitleSize) * 2);
    y_ -= LineHeight(kTitleSize);
    Text(kMargin, y_, bold_, kTitleSize, text);
    y_ -= 4 * kMm;
    HPDF_Page_SetLineWidth(page_, 0.8f);
    HPDF_Page_MoveTo(page_, kMargin, y_);
    HPDF_Page_LineTo(page_, kPageW - kMargin, y_);
    HPDF_Page_Stroke(page_);
    y_ -= 6 * kMm;
  }

  void Heading(const std::string& text) {
    // A heading never stands alone at the foot of a page.
    Need(LineHeight(kHeadingSize) + 4 * LineHeight(kBodySize));
    // Of the 77.3 points reserved, the heading with its gaps takes 34.9. The 42.4 left hold two
    // body lines of 14.5 points.
    y_ -= 3 * kMm + LineHeight(kHeadingSize);
    Text(kMargin, y_, bold_, kHeadingSize, text);
    y_ -= 2.5f * kMm;
  }

  // Wrapped lines from x to the right margin; a label stands left of the first.
  void Lines(std::string text, HPDF_Font font, float size, float x, float spaceMm,
             const std::string& label) {
    const float width = kPageW - kMargin - x;
    bool first = true;
    while (!text.empty()) {
      Need(LineHeight(size));
      // MeasureText works with the current font of the page, and a page that Need has just added
      // has none yet.
      HPDF_Page_SetFontAndSize(page_, font, size);
      HPDF_REAL real = 0;
      HPDF_UINT fit = HPDF_Page_MeasureText(page_, text.c_str(), width, HPDF_TRUE, &real);
      // The first measurement breaks between words and gives 0 when the first word alone is too
      // wide. The second may break inside the word, and the minimum of one character makes sure
      // that the loop ends.
      if (fit == 0) fit = HPDF_Page_MeasureText(page_, text.c_str(), width, HPDF_FALSE, &real);
      if (fit == 0) fit = 1;
      std::string line = text.substr(0, fit);
      text.erase(0, fit);
      while (!text.empty() && text[0] == ' ') text.erase(0, 1);
      y_ -= LineHeight(size);
      // The label hangs 5 mm left of the text: a bullet's text starts at 27 mm, so its dash stands
      // on the margin at 22 mm.
      if (first && !label.empty()) Text(x - 5 * kMm, y_, font, size, label);
      Text(x, y_, font, size, line);
      first = false;
    }
    // A spacing of 0 selects the paragraph gap of 3 mm.
    y_ -= spaceMm > 0 ? spaceMm * kMm : 3 * kMm;
  }

  void Footer() {
    std::string text = "TaviAnalyser user guide - page " + std::to_string(pageNumber_);
    // The font must be set before the width is measured, or the footer would be centred by the
    // size of the last text.
    HPDF_Page_SetFontAndSize(page_, regular_, 8.5f);
    float w = HPDF_Page_TextWidth(page_, text.c_str());
    Text((kPageW - w) / 2, kMargin / 2, regular_, 8.5f, text);
  }

  HPDF_Doc doc_;
  HPDF_Font regular_ = nullptr, bold_ = nullptr;
  HPDF_Page page_ = nullptr;
  int pageNumber_ = 0;
  float y_ = 0;
};

bool WriteGuide(const std::vector<TBlock>& blocks, const std::string& out, std::string& error) {
  HPDF_Doc doc = HPDF_New(OnError, nullptr);
  if (!doc) {
    error = "cannot start the PDF";
    return false;
  }
  HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
  HPDF_SetInfoAttr(doc, HPDF_INFO_TITLE, "TaviAnalyser User Guide");
  HPDF_SetInfoAttr(doc, HPDF_INFO_AUTHOR, "TaviAnalyser");
  HPDF_SetInfoAttr(doc, HPDF_INFO_CREATOR, "tavi-guide");
  TGuideWriter writer(doc);
  for (const TBlock& b : blocks) writer.Write(b);
  writer.Finish();
  // The PDF is written beside its target and renamed when complete, so a failed run leaves an
  // existing guide as it was.
  std::string temp = out + ".tmp";
  // An error from drawing prevents the save altogether. The text is looked at again afterwards, as
  // saving can report errors of its own.
  bool ok = ErrorText.empty() && HPDF_SaveToFile(doc, temp.c_str()) == HPDF_OK && ErrorText.empty();
  HPDF_Free(doc);
  if (ok && std::rename(temp.c_str(), out.c_str()) != 0) ok = false;
  if (!ok) {
    std::remove(temp.c_str());
    error = ErrorText.empty() ? "cannot write " + out : ErrorText;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tavi-guide SOURCE.txt OUTPUT.pdf\n");
    return 2;
  }
  std::vector<TBlock> blocks;
  std::string error;
  // The guide is only written when the source was read without error, and either failure has put
  // its reason into the same text.
  if (!ReadBlocks(argv[1], blocks, error) || !WriteGuide(blocks, argv[2], error)) {
    std::fprintf(stderr, "tavi-guide: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
