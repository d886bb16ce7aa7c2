// tavi-tool draw: renders the program's drawings to PNG files, off screen.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "TaviToolCommands.h"
#include "TaviToolResultSource.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviDisplay.h"
#include "imaging/TaviImageLoad.h"
#include "results/TaviCompare.h"
#include "results/TaviDraw.h"

namespace {

// How a camera image is shown (the viewer's choices).
struct TImageView {
  // Channel is checked against 0 to 5 on the way in, so the drawing code can rely on that range.
  int Channel = 0;  // 0 .. 4 the channels, 5 RGB colour
  // These values stay in force for each option that is left out; PanX and PanY come together from
  // one --pan X,Y.
  double Low = 0.5, High = 99.8, Zoom = 1, PanX = 0, PanY = 0;
  bool Log = false, Stf = false, Linked = false, HotPixels = false;
  TGrayOverlay Overlay;
};

// What RunDraw hands to the function of the chosen kind. Control points at a picture on RunDraw's
// stack, so it is set just before the call and must not be kept after it.
struct TDrawRequest {
  std::vector<std::string> Sources;  // after the kind
  std::string Title;                 // empty: the results page's title
  int Scale = 0;
  TImageView View;
  TTaviMemoryPicture* Control = nullptr;
};

// "a,b[,c]" numbers; false unless exactly count of them parse.
bool ParseNumbers(const std::string& text, size_t count, double* out) {
  // The count is compared before out is touched: "10,20" for three numbers fails at once. After
  // that the values are written one by one, so "1,x" fails with out[0] already 1; on false the
  // caller must not use out.
  std::vector<std::string> parts = SplitText(text, ',');
  if (parts.size() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    // NaN as the fallback lets one test refuse both unreadable text and infinite numbers.
    out[i] = ParseFloatText(parts[i], kNaN);
    if (!std::isfinite(out[i])) return false;
  }
  return true;
}

// Takes the image options out of args and collects their failures in ok, so that one message
// covers them all. It runs for each kind of drawing, which means that a bad image option also ends
// a map, psf or mtf command.
bool TakeImageView(TTaviToolArgs& args, TImageView& v, std::string& error) {
  std::string text;
  double n[3];
  bool ok = true;
  if (args.TakeOption("--channel", text)) ok &= ParseToolInt(text, 0, 5, v.Channel);
  if (args.TakeOption("--low", text)) ok &= ParseNumbers(text, 1, &v.Low);
  if (args.TakeOption("--high", text)) ok &= ParseNumbers(text, 1, &v.High);
  // && binds tighter than &=, so the number must parse and be above 0; "--zoom 0" is refused here.
  if (args.TakeOption("--zoom", text)) ok &= ParseNumbers(text, 1, &v.Zoom) && v.Zoom > 0;
  // The assignment inside the condition keeps an earlier failure: with ok already false, n is not
  // copied even if it parses, and the function still returns false.
  if (args.TakeOption("--pan", text) && (ok &= ParseNumbers(text, 2, n))) {
    v.PanX = n[0];
    v.PanY = n[1];
  }
  // One turn per --circle, which relies on TakeOption removing what it returns. With "10,20,5" and
  // then "30,40,x" the first circle is added, the second sets ok to false and ends the loop.
  while (args.TakeOption("--circle", text) && (ok &= ParseNumbers(text, 3, n)))
    v.Overlay.Circles.push_back({n[0], n[1], n[2], TaviRgb(0, 220, 0)});
  while (args.TakeOption("--cross", text) && (ok &= ParseNumbers(text, 2, n)))
    v.Overlay.Crosses.push_back({n[0], n[1], TaviRgb(255, 0, 0)});
  v.Log = args.TakeFlag("--log");
  v.Stf = args.TakeFlag("--stf");
  v.Linked = args.TakeFlag("--linked");
  v.HotPixels = args.TakeFlag("--hot-pixels");
  if (!ok) error = "bad image option (see tavi-tool --help)";
  return ok;
}

// Loads one result per source, keeping the order, so results[0] is A and results[1] is B for the
// callers. It stops at the first source that fails, with the reason already printed; the caller
// just returns false.
bool LoadSources(const TDrawRequest& r, size_t most, std::vector<TTaviResult>& results) {
  if (r.Sources.empty() || r.Sources.size() > most) {
    std::fprintf(stderr, "give %s\n", most == 1 ? "one source" : "one or two sources");
    return false;
  }
  results.resize(r.Sources.size());
  for (size_t i = 0; i < r.Sources.size(); ++i) {
    std::string error;
    if (!LoadResultSource(r.Sources[i], results[i], error)) {
      std::fprintf(stderr, "%s: %s\n", r.Sources[i].c_str(), error.c_str());
      return false;
    }
  }
  return true;
}

std::string OrDefault(const std::string& title, const std::string& def) {
  return title.empty() ? def : title;
}

// One source draws its own figure map, two draw the difference A - B. The title from --title
// replaces the built one in both cases.
bool DrawMapKind(const TDrawRequest& r) {
  std::vector<TTaviResult> res;
  if (!LoadSources(r, 2, res)) return false;
  if (res.size() == 1) {
    DrawMap(*r.Control, res[0].FigureMap, res[0].Wft.Mask,
            OrDefault(r.Title, "A: " + res[0].Module + " [nm]"), r.Scale, "nm", false,
            TMapView{MapRemovalText(res[0].Removed)});
    return true;
  }
  TTaviComparison c = CompareResults(res[0], res[1]);
  // Results that cannot be compared still give a picture: the note is drawn and true returned, so
  // the PNG is written and the exit code is 0.
  if (!c.Valid) {
    ShowMessagePicture(*r.Control, c.Note);
    return true;
  }
  // The difference is drawn with a fixed scale argument of 1, so --scale has an effect only for a
  // single map.
  DrawMap(*r.Control, c.DiffMap, c.DiffMask,
          OrDefault(r.Title, "A - B, RMS " + FmtNum(c.DiffRms, 1) + " nm"), 1, "nm", true,
          TMapView{MapRemovalText(c.Removed)});
  return true;
}

bool DrawPsfKind(const TDrawRequest& r) {
  std::vector<TTaviResult> res;
  if (!LoadSources(r, 1, res)) return false;
  // As with maps, a result without valid optics becomes a picture with a message and not a failed
  // command.
  if (!res[0].Optics.Valid) {
    ShowMessagePicture(*r.Control, "no PSF");
    return true;
  }
  DrawPsf(*r.Control, res[0].Optics.Psf,
          OrDefault(r.Title, "PSF (Strehl " + Format("%.3f", res[0].Optics.Strehl) + ")"),
          PsfScaleOf(res[0]));
  return true;
}

bool DrawMtfKind(const TDrawRequest& r) {
  std::vector<TTaviResult> res;
  if (!LoadSources(r, 2, res)) return false;
  if (!res[0].Optics.Valid) {
    ShowMessagePicture(*r.Control, "no MTF");
    return true;
  }
  const TOpticsResult& a = res[0].Optics;
  // The perfect curve is taken from the first source only, and A is named "measured" when it
  // stands alone.
  std::vector<TGraphSeries> series = {
      {a.MtfFreq, a.PerfectMtf, {}, kGrey, kSeriesLine, "perfect"},
      {a.MtfFreq, a.Mtf, {}, TaviRgb(0, 0, 255), kSeriesLine, res.size() == 2 ? "A" : "measured"}};
  // B needs valid optics of its own; without them the graph shows the perfect curve and A.
  if (res.size() == 2 && res[1].Optics.Valid)
    series.push_back(
        {res[1].Optics.MtfFreq, res[1].Optics.Mtf, {}, TaviRgb(220, 0, 0), kSeriesDashed, "B"});
  TGraphOptions o;
  o.Title = OrDefault(r.Title, "MTF");
  o.XLabel = "frequency / cut-off";
  // The fixed range 0 to 1 gives graphs of different results the same vertical axis, so the PNG
  // files can be compared side by side.
  o.FixedY = true;
  o.YMin = 0;
  o.YMax = 1;
  DrawGraph(*r.Control, series, o);
  return true;
}

bool DrawImageKind(const TDrawRequest& r) {
  // The source is counted here because LoadSources reads results, not camera images.
  if (r.Sources.size() != 1) {
    std::fprintf(stderr, "give one image file\n");
    return false;
  }
  const std::string& file = r.Sources[0];
  TTaviRawImage image;
  TTaviDisplayPrep prep;
  std::string error;
  const TImageView& v = r.View;
  if (!LoadRawImage(file, DisplayLoadOptions(v.HotPixels), image, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  if (!PrepareDisplay(image, file, v.Channel, v.HotPixels, v.Linked, prep)) {
    std::fprintf(stderr, "%s: the image has no plane to show\n", file.c_str());
    return false;
  }
  // These are pointers, so image and prep must stay alive until DrawImageStretched has returned.
  const std::vector<const TDoubleImage*> planes = prep.Shown();
  DrawImageStretched(
      *r.Control, planes, ImageStretches(planes, v.Low, v.High, v.Log, v.Stf, v.Linked),
      OrDefault(r.Title, ExtractFileName(file)), v.Overlay, v.Log, v.Zoom, v.PanX, v.PanY);
  return true;
}

// The one table used both to check the kind and to call it. A new kind needs its entry here and
// its name in the usage text and the help.
const std::map<std::string, std::function<bool(const TDrawRequest&)>>& Kinds() {
  static const std::map<std::string, std::function<bool(const TDrawRequest&)>> kinds = {
      {"map", DrawMapKind}, {"psf", DrawPsfKind}, {"mtf", DrawMtfKind}, {"image", DrawImageKind}};
  return kinds;
}

// Exit code 2 stands for a bad command line, 1 for a drawing or file that failed, 0 for a written
// PNG.
int RunDraw(const std::vector<std::string>& argv) {
  TTaviToolArgs args(argv);
  std::string out, size = "480x360", scale = "0", error;
  TDrawRequest request;
  // --out is looked for only when -o is absent.
  if (!args.TakeOption("-o", out)) args.TakeOption("--out", out);
  args.TakeOption("--size", size);
  args.TakeOption("--title", request.Title);
  args.TakeOption("--scale", scale);
  if (!TakeImageView(args, request.View, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  std::vector<std::string> rest;
  int width = 0, height = 0;
  // rest.empty() has to be tested before rest[0] is read. A missing kind or output leaves error
  // empty, and then only the usage is printed.
  if (!args.Positional(rest, error) || rest.empty() || out.empty() || !Kinds().count(rest[0])) {
    std::fprintf(stderr,
                 "usage: tavi-tool draw map|psf|mtf|image SOURCE [SOURCE2] -o OUT.png\n%s\n",
                 error.c_str());
    return 2;
  }
  // Only ParseToolSize fills error, so an empty error after a failure is taken to mean a bad
  // --scale.
  if (!ParseToolSize(size, width, height, error) || !ParseToolInt(scale, 0, 2, request.Scale)) {
    std::fprintf(stderr, "%s\n", error.empty() ? "--scale wants 0, 1 or 2" : error.c_str());
    return 2;
  }
  // Qt needs its application object before fonts and pixmaps can be used, so this comes before the
  // picture is made; bad command lines have ended by now.
  MakeToolGuiApplication();
  TTaviMemoryPicture control(width, height);
  request.Control = &control;
  request.Sources.assign(rest.begin() + 1, rest.end());
  // at() cannot throw here, because the kind was looked up in the same table above.
  if (!Kinds().at(rest[0])(request)) return 1;
  if (!control.Picture.save(QString::fromStdString(out), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("picture=%s\nwidth=%d\nheight=%d\n", out.c_str(), control.Picture.width(),
              control.Picture.height());
  return 0;
}

const TTaviToolCommand kDraw(
    "draw",
    "map|psf|mtf|image SOURCE [SOURCE2] -o OUT.png [--size WxH] [--title T] [--scale 0|1|2]\n"
    "      image options: [--channel 0..5] [--stf] [--linked] [--low P] [--high P] [--log]\n"
    "      [--zoom Z] [--pan X,Y] [--circle X,Y,R]... [--cross X,Y]... [--hot-pixels]",
    "renders a drawing to PNG; a SOURCE is a job folder or a .wft file. map: the wavefront map "
    "(two sources: the difference A - B); psf: the point spread function; mtf: the MTF against "
    "the perfect one (two sources: both); image: a camera image file as the viewer shows it "
    "(channel 5 = RGB colour, circles green, crosses red)",
    RunDraw);

}  // namespace
