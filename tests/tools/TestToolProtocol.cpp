// tavi-tool protocol: the protocol files of the results page, for scripts.

#include <QImage>

#include "TaviResultJobs.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "results/TaviZernike.h"

namespace {

int Protocol(const std::vector<std::string>& args, std::string& output) {
  std::vector<std::string> shell = {"-c", "\"$0\" \"$@\" 2>&1", BinDir() + "tavi-tool", "protocol"};
  shell.insert(shell.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", shell, &output);
}

// Checks a saved map picture with numpy against the map file it shows:
// numpy fits piston, tilt and defocus to the file's samples itself, decodes
// the picture's rainbow colours back to values and compares them with its
// own map of what is left. Prints corr= (of picture and numpy map), err=
// (median difference, as a fraction of the range) and pv= (numpy's, in nm).
const char* const kMapPictureCheck = R"(
import sys, numpy as np
from PIL import Image
wft, png = sys.argv[1], sys.argv[2]
lines = open(wft).read().split('\n')
w, h = int(lines[0]), int(lines[1])
s = np.array([float(v) for v in lines[2:2 + w * h]]).reshape(h, w)  # row 0: the bottom
lam = [float(l.split()[1]) for l in lines[2 + w * h:] if l.lower().startswith('lambda')][0]
cx, cy, rx, ry = (w - 1) / 2, (h - 1) / 2, w / 2 - 0.5, h / 2 - 0.5
rim = 1 - 1.5 / max(rx, ry)  # the reader leaves out the outermost 1.5 samples
yy, xx = np.mgrid[0:h, 0:w]
u, v = (xx - cx) / (rx + 0.5), (yy - cy) / (ry + 0.5)
inside = np.hypot(u, v) <= rim
basis = lambda u, v: np.stack([np.ones_like(u), u, v, u * u + v * v], -1)
coef = np.linalg.lstsq(basis(u[inside], v[inside]), s[inside], rcond=None)[0]
def left(X, Y, U, V):  # what is left at file position (X, Y), bilinear between samples
    x0, y0 = np.minimum(X.astype(int), w - 2), np.minimum(Y.astype(int), h - 2)
    fx, fy = X - x0, Y - y0
    at = lambda dy, dx: s[y0 + dy, x0 + dx]
    value = (at(0, 0) * (1 - fx) + at(0, 1) * fx) * (1 - fy) + (at(1, 0) * (1 - fx) + at(1, 1) * fx) * fy
    return (value - basis(U, V) @ coef) * lam
rest = left(xx[inside].astype(float), yy[inside].astype(float), u[inside], v[inside])
lo, hi = rest.min(), rest.max()

img = np.asarray(Image.open(png).convert('RGB')).astype(float)
r, g, b = img[..., 0], img[..., 1], img[..., 2]
rainbow = (img.max(-1) == 255) & (img.min(-1) == 0)
cols = np.flatnonzero(rainbow.any(0))
gap = np.flatnonzero(np.diff(cols) > 1)
cols = cols[:gap[0] + 1] if len(gap) else cols  # the map, not its colour bar
rows = np.flatnonzero(rainbow[:, cols].any(1))
px, py = (cols[0] + cols[-1] + 1) / 2, (rows[0] + rows[-1] + 1) / 2
radius = (cols[-1] + 1 - cols[0]) / 2 / rim
value = np.select([(r == 0) & (b == 255), (r == 0) & (g == 255), (b == 0) & (g == 255),
                   (r == 255) & (b == 0)],
                  [g / 255 / 4, 0.25 + (255 - b) / 255 / 4, 0.5 + r / 255 / 4,
                   0.75 + (255 - g) / 255 / 4])
Y, X = np.mgrid[0:img.shape[0], 0:img.shape[1]]
U, V = (X + 0.5 - px) / radius, -(Y + 0.5 - py) / radius
use = rainbow & (np.hypot(U, V) < 0.95 * rim)
fx, fy = (rx + 0.5) * U[use] + cx, (ry + 0.5) * V[use] + cy
shown = (left(fx, fy, U[use], V[use]) - lo) / (hi - lo)
print('corr=%.4f err=%.4f pv=%.2f' % (np.corrcoef(shown, value[use])[0, 1],
                                       np.median(np.abs(shown - value[use])), hi - lo))
)";

}  // namespace

// The map picture of a saved protocol, in its PNG and in the PDF, shows the
// map whose figures the text gives: a quarter wave of defocus and a tilt
// added to the map change neither.
TEST(ToolProtocol, TheMapPictureShowsTheMapOfTheFigures) {
  std::string out;
  if (RunProgram("/usr/bin/python3", {"-c", "import numpy, PIL"}, &out) != 0)
    GTEST_SKIP() << "numpy or PIL is missing: " << out;
  TTempDir dir;
  auto mirror = [](double x, double y) {
    return 0.04 * ZernikeValue(5, x, y) + 0.02 * ZernikeValue(7, x, y) +
           0.03 * ZernikeValue(12, x, y) + 0.25 * (x * x + y * y) + 0.1 * x;
  };
  std::string job =
      MakeResultJob(dir / "data", "bowl", "2024-05-02 10:00:00", ResultWftText(64, mirror));
  ASSERT_EQ(Protocol({job, "-o", dir / "p/summary", "--pdf"}, out), 0) << out;
  const std::string wft = job + "out/TaviIF/bowl.wft", png = dir / "p/summary_1.png";
  ASSERT_EQ(RunProgram("/usr/bin/python3", {"-c", kMapPictureCheck, wft, png}, &out), 0) << out;
  double corr = 0, err = 1, pv = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "corr=%lf err=%lf pv=%lf", &corr, &err, &pv), 3) << out;
  EXPECT_GT(corr, 0.999) << out;
  EXPECT_LT(err, 0.01) << out;
  // The text's figure is numpy's PV of the same map (the reader resamples it).
  double textPv = 0;
  for (const std::string& line : SplitLines(ReadAll(dir / "p/summary.txt")))
    if (line.rfind("Map:", 0) == 0) std::sscanf(line.c_str(), "Map: RMS %*f nm, PV %lf", &textPv);
  EXPECT_NEAR(textPv, pv, 0.02 * pv) << out;
  // The PDF holds the same picture.
  ASSERT_EQ(RunProgram("/usr/bin/pdfimages", {"-png", dir / "p/summary.pdf", dir / "p/pdf"}, &out),
            0)
      << out;
  EXPECT_EQ(
      QImage(QString::fromStdString(dir / "p/pdf-000.png")).convertToFormat(QImage::Format_RGB888),
      QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB888));
}

TEST(ToolProtocol, WritesTheFilesOfTheSave) {
  TTempDir dir;
  std::string a =
      MakeResultJob(dir / "data", "a", "2024-05-02 10:00:00", ResultWftText(32, ZernikeWaves(4)));
  std::string b =
      MakeResultJob(dir / "data", "b", "2024-05-01 10:00:00", ResultWftText(32, ZernikeWaves(12)));
  std::string out;
  ASSERT_EQ(Protocol({a, "-o", dir / "one/summary"}, out), 0) << out;
  EXPECT_EQ(SplitLines(ReadAll(dir / "one/summary.txt"))[0], "TAVI ANALYSER - RESULT");
  // Laid out at 220 x 250 and drawn at 3 device pixels each: 159 dpi in the PDF.
  for (int i = 1; i <= 3; ++i) {
    QImage png(QString::fromStdString(dir / "one/summary_" + std::to_string(i) + ".png"));
    EXPECT_EQ(png.size(), QSize(660, 750)) << i;
  }
  EXPECT_FALSE(FileExists(dir / "one/summary.pdf"));
  EXPECT_NE(out.find("text=" + dir / "one/summary.txt"), std::string::npos) << out;

  ASSERT_EQ(Protocol({a, b, "-o", dir / "two/cmp.txt", "--pdf", "--size", "300x200"}, out), 0)
      << out;
  EXPECT_EQ(SplitLines(ReadAll(dir / "two/cmp.txt"))[0],
            "TAVI ANALYSER - COMPARISON OF TWO RESULTS");
  // 300 x 200 is printed 179.25 mm wide: 4 device pixels each, 170 dpi.
  EXPECT_EQ(QImage(QString::fromStdString(dir / "two/cmp_3.png")).size(), QSize(1200, 800));
  EXPECT_EQ(ReadAll(dir / "two/cmp.pdf").substr(0, 5), "%PDF-");
  EXPECT_NE(out.find("pdf=" + dir / "two/cmp.pdf"), std::string::npos) << out;

  EXPECT_EQ(Protocol({a, "-o", dir / "blocked/x/y"}, out), 0) << out;  // folders are made
  EXPECT_EQ(Protocol({dir / "data/nothing", "-o", dir / "n"}, out), 1);
  EXPECT_EQ(Protocol({a}, out), 2);
  EXPECT_NE(out.find("give the output with -o BASE"), std::string::npos) << out;
  EXPECT_EQ(Protocol({a, b, a, "-o", dir / "n"}, out), 2);
  EXPECT_EQ(Protocol({a, "-o", dir / "n", "--size", "big"}, out), 2);
}

TEST(ToolProtocol, NamesEndingInPdfAndFilesNotWritten) {
  TTempDir dir;
  std::string a =
      MakeResultJob(dir / "data", "a", "2024-05-02 10:00:00", ResultWftText(32, ZernikeWaves(4)));
  std::string out;
  // "x.pdf" is the base "x": x.txt beside x.pdf.
  ASSERT_EQ(Protocol({a, "-o", dir / "x.pdf", "--pdf"}, out), 0) << out;
  EXPECT_TRUE(FileExists(dir / "x.txt"));
  EXPECT_EQ(ReadAll(dir / "x.pdf").substr(0, 5), "%PDF-");
  EXPECT_FALSE(PathExists(dir / "x.pdf.txt"));

  // A file that cannot be written (here: past the size limit of the
  // process, as on a full disk) ends the run with 1 and the system's reason.
  std::vector<std::string> shell = {
      "-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" protocol \"$1\" -o \"$2\" --pdf 2>&1",
      BinDir() + "tavi-tool", a, dir / "full/y"};
  EXPECT_EQ(RunProgram("/bin/sh", shell, &out), 1) << out;
  EXPECT_NE(out.find("cannot write " + dir / "full/y_1.png.tmp: File too large"), std::string::npos)
      << out;
}
