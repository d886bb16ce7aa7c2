/*
 * Makes wavefront maps as text and jobs that hold them as finished results. A map is its width and
 * height followed by one value per line, row by row, with optional text behind it. The maps come
 * either from any function of x and y or from the geometry of a conic mirror.
 */
#include "TaviResultJobs.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviJob.h"
#include "results/TaviZernike.h"

std::string ResultWftText(int n, const std::function<double(double, double)>& waves,
                          const std::string& trailer) {
  std::string text = std::to_string(n) + "\n" + std::to_string(n) + "\n";
  // Pixel centres are scaled by half the width: with n = 64 the first lies at -31.5 / 32 = -0.984,
  // so the map stays inside -1 to 1.
  double c = (n - 1) / 2.0, r = n / 2.0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) text += FloatText(waves((x - c) / r, (y - c) / r)) + "\n";
  return text + trailer;
}

std::string MakeResultJob(const std::string& dataDir, const std::string& name,
                          const std::string& time, const std::string& wftText,
                          const std::vector<std::string>& extra) {
  TTaviJob job;
  std::string error;
  EXPECT_TRUE(job.CreateFolder(dataDir, name, error)) << error;
  job.Name = name;
  job.State = "done";
  job.Profile.WavelengthNm = 632.8;
  SetLineListValue(job.Result, "Module", "TaviIF");
  SetLineListValue(job.Result, "Time", time);
  SetLineListValue(job.Result, "RmsNm", "12.5");
  // Must name the same file that is written below.
  SetLineListValue(job.Result, "Wft", "out/TaviIF/" + name + ".wft");
  EXPECT_TRUE(ForceDirectories(job.OutFolder("TaviIF")));
  EXPECT_TRUE(WriteFileBytes(job.OutFolder("TaviIF") + name + ".wft", wftText));
  // Applied after the fixed entries, so a test can set those names again, and before Save, so they
  // are stored.
  for (const std::string& line : extra)
    SetLineListValue(job.Result, NameOfLine(line), ValueOfLine(line));
  EXPECT_TRUE(job.Save(error)) << error;
  return job.Folder;
}

std::function<double(double, double)> ZernikeWaves(int mode, double factor) {
  // Captures copies, as the returned function outlives this call.
  return [mode, factor](double x, double y) { return 0.05 * factor * ZernikeValue(mode, x, y); };
}

double ConicCocPathNm(double conic, double diameterMm, double rocMm, double rho) {
  const double r = rho * diameterMm / 2;
  // The depth of the conic at radius r. The root needs (1 + conic) * r * r to be no larger than
  // rocMm squared.
  const double z = r * r / (rocMm * (1 + std::sqrt(1 - (1 + conic) * r * r / (rocMm * rocMm))));
  // Compares the distance to the centre of curvature with the radius, doubled for the way there
  // and back, in nm. A sphere gives 0; a paraboloid of 250 mm with radius 2500 mm gives about 3906
  // at the edge.
  return 2 * (std::hypot(r, rocMm - z) - rocMm) * 1e6;
}

std::string RawMirrorWftText(int n, double conic, double diameterMm, double rocMm, double lambdaNm,
                             const std::function<double(double, double)>& extra,
                             const std::string& trailer) {
  std::string text = std::to_string(n) + "\n" + std::to_string(n) + "\n";
  text.reserve(static_cast<size_t>(n) * n * 10 + 200);
  // Half a pixel less than in ResultWftText, so the outermost centres lie exactly on the rim: with
  // n = 64, -31.5 / 31.5 = -1.
  const double c = (n - 1) / 2.0, r = n / 2.0 - 0.5;
  for (int row = 0; row < n; ++row)
    for (int col = 0; col < n; ++col) {
      const double x = (col - c) / r, y = (row - c) / r, rho = std::hypot(x, y);
      // Points outside the mirror still need a line to keep the grid complete; extra is not called
      // for them.
      if (rho > 1) {
        text += "0\n";
        continue;
      }
      const double waves = ConicCocPathNm(conic, diameterMm, rocMm, rho) / lambdaNm + extra(x, y);
      text += Format("%.8g\n", waves);
    }
  // States the same centre and radius, in pixels, that the loop used to mask the map.
  text += Format("outside ellipse %g %g %g %g\n", c, c, r, r);
  text += "DIAM " + FloatText(diameterMm) + "\nROC " + FloatText(rocMm) + "\nLambda " +
          FloatText(lambdaNm) + "\n";
  return text + trailer;
}
