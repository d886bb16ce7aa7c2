/*
 * Turns a job's data into what its two pictures show. For a preview, the image's plane is loaded,
 * averaged down by a whole factor and drawn with a caption built from the job's entry for that
 * image. For the result map, the file named in the result is read, the profile's reference is
 * subtracted where possible, and the aligned map is drawn. Nothing is kept between calls; the job
 * is read and not changed.
 */
#include "pages/TaviJobPictures.h"

#include <algorithm>
#include <cmath>

#include "common/TaviFiles.h"
#include "common/TaviNames.h"
#include "common/TaviText.h"
#include "jobs/TaviJobImageLoad.h"
#include "jobs/TaviJobResults.h"
#include "pages/TaviJobPageRules.h"
#include "results/TaviDraw.h"
#include "results/TaviMapSubtract.h"
#include "results/TaviResult.h"

// Rounds the division up, so a partial block counts too: side 6000 gives 10, but 6001 gives 11,
// because 6001 / 10 rounds up to 601.
int PreviewFactor(int width, int height) {
  int side = std::max(width, height);
  int f = 1;
  while ((side + f - 1) / f > kPreviewMaxSide) ++f;
  return f;
}

TDoubleImage ReducePreview(const TDoubleImage& plane) {
  const int f = PreviewFactor(plane.Width(), plane.Height());
  if (f == 1) return plane;
  // Pixels that do not fill a block are dropped at the right and bottom: 4000 x 3000 has factor 7
  // and gives 571 x 428, leaving out 3 columns and 4 rows.
  const int w = plane.Width() / f, h = plane.Height() / f;
  TDoubleImage out(w, h);
  const double n = static_cast<double>(f) * f;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      for (int dy = 0; dy < f; ++dy) {
        const double* row = plane[y * f + dy] + x * f;
        for (int dx = 0; dx < f; ++dx) sum += row[dx];
      }
      out[y][x] = sum / n;
    }
  return out;
}

std::string PreviewCaption(const TTaviJob& job, int index) {
  // The index counts from 0 and must be in range; the caption counts from 1.
  const TTaviJobImage& img = job.Images[static_cast<size_t>(index)];
  std::string caption = Format("#%d", index + 1);
  if (img.Quality.Valid && !std::isnan(img.Quality.Score))
    caption += Format("  score %.*f", ScoreDecimals(job), img.Quality.Score);
  if (img.Use == liuRejectedQuality || img.Use == liuRejectedManual)
    caption += "  REJECTED";
  else if (img.Use == liuStacked)
    caption += "  IN A STACK";
  return caption;
}

bool DrawPreview(const TTaviJob& job, int index, TTaviPictureControl& control,
                 std::string* errorOut) {
  TDoubleImage plane;
  double saturation = 0;
  std::string error;
  if (!LoadJobImagePlane(job, index, true, plane, saturation, error)) {
    ShowMessagePicture(control, error);
    if (errorOut) *errorOut = error;
    return false;
  }
  DrawImage(control, {ReducePreview(plane)}, PreviewCaption(job, index), TGrayOverlay(), 0.5, 99.8,
            false, 1.0, 0, 0, false, false);
  return true;
}

bool DrawResultMap(const TTaviJob& job, TTaviPictureControl& control, std::string& error) {
  error.clear();
  if (LineListValue(job.Result, "Wft").empty()) return true;
  const std::string path = job.ResultPath("Wft");
  if (!FileExists(path)) return true;
  TTaviWftData data;
  if (!ReadWftMap(path, kResultGrid, 0, data, error, job.Profile.WavelengthNm)) return false;
  // The map as the result's figures describe it: less the profile's
  // reference map (the results page says why when it does not fit) and
  // without the alignment terms.
  TTaviWftData reference, corrected;
  std::string problem;
  // Each step runs only if the one before succeeded. A failure ends up in problem, not in error,
  // and the map is then drawn unsubtracted.
  const bool subtracted = !job.Profile.ReferenceMap.empty() &&
                          ReadJobReference(job, reference, problem) &&
                          SubtractMaps(data, reference, corrected, problem);
  if (subtracted) data = std::move(corrected);
  TTaviMapRemoval removed;
  const TDoubleImage aligned = AlignedMap(data.Map, data.Mask, &removed);
  // Set after AlignedMap has returned, as that call is handed the whole struct to fill.
  removed.Reference = subtracted;
  DrawMap(control, aligned, data.Mask, "Wavefront [nm]", 0, "nm", false,
          TMapView{MapRemovalText(removed)});
  return true;
}
