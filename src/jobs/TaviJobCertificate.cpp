/*
 * Lays out a result as a certificate and writes it as a PDF. WriteCertificate joins the protocol
 * text, the pictures and the rows from CertificateTests into one page. A single test gives one
 * row, an average one for each source, left-out ones included.
 */
#include "jobs/TaviJobCertificate.h"

#include "common/TaviDateTime.h"
#include "jobs/TaviJob.h"
#include "jobs/TaviJobResults.h"
#include "results/TaviProtocol.h"
#include "results/TaviProtocolPdf.h"
#include "results/TaviResultPictures.h"

namespace {

// The wavelength the source's result was computed with; NaN when its job is gone.
double SourceWavelength(const std::string& folder) {
  TTaviJob job;
  std::string error;
  // An empty folder or a job that does not load gives NaN, so one missing source does not stop the
  // certificate.
  if (folder.empty() || !job.Load(folder, error)) return kNaN;
  TTaviProfile profile = job.Profile;
  ResultProfile(job.Result, profile);
  return profile.WavelengthNm;
}

}  // namespace

std::vector<TTaviCertificateTest> CertificateTests(const TTaviResult& r) {
  if (!r.Average.Averaged)
    return {{r.JobName, r.Module, r.Time, r.Profile.RotationDeg, r.Profile.WavelengthNm, ""}};
  std::vector<TTaviCertificateTest> tests;
  for (const TTaviAverageSource& s : r.Average.Sources)
    tests.push_back(
        {s.Job, s.Module, s.Time, s.RotationDeg, SourceWavelength(s.Folder), s.LeftOut});
  return tests;
}

bool WriteCertificate(const TTaviResult& r, const std::string& pdfFile, std::string& error,
                      TTaviProtocolLayout* layout) {
  error.clear();
  if (!r.Valid) {
    error = "no result to certify";
    return false;
  }
  // One time for protocol and layout, so both carry the same moment.
  const double now = NowLocal();
  std::vector<std::string> protocol;
  BuildSummaryProtocol(r, nullptr, TTaviComparison(), protocol, now);
  const TTaviShownResults shown{1, &r, nullptr, nullptr};
  TTaviProtocolLayout page = LayOutCertificate(CertificateOf(r, CertificateTests(r), protocol),
                                               DrawProtocolPictures(shown), now);
  const bool ok = WriteProtocolPdf(pdfFile, page, error);
  // Moved last, since the PDF is written from page; the caller gets the layout even when writing
  // failed.
  if (layout) *layout = std::move(page);
  return ok;
}
