#pragma once
// The certificate of a mirror: one PDF page for a result (best an average
// of tests) that the maker hands the buyer. The mirror and what its figure
// is of (the tests, their wavelengths, the reporting wavelength, the terms
// removed, the null, the tests and angles averaged), the figures in this
// program's convention and in DFTFringe's, the pictures of the protocol in
// a row, and the Zernike table in two columns. Every figure is the summary
// protocol's own (its lines are set as they stand), and the page is laid
// out as the protocol's pages are, for the same PDF writer.

#include <QImage>
#include <string>
#include <vector>

#include "results/TaviProtocolLayout.h"
#include "results/TaviResult.h"

// A test the result is of: the result itself, or a source of an average.
struct TTaviCertificateTest {
  std::string Job, Module, Time;
  double RotationDeg = 0;
  double WavelengthNm = kNaN;  // of the test's profile; NaN when its job is gone
  std::string LeftOut;         // why an average left it out; empty: it is in
};

// The certificate's text: its title, the facts on top ("Label: value"),
// the protocol's lines of the result, and its Zernike table (the notes
// above it, the column header, one row per mode).
struct TTaviCertificate {
  std::string Title;
  std::vector<std::string> Facts;
  std::vector<std::string> Protocol;
  std::vector<std::string> TableNotes;
  std::string TableHeader;
  std::vector<std::string> TableRows;
};
// protocol: the summary protocol of the result alone (BuildSummaryProtocol).
TTaviCertificate CertificateOf(const TTaviResult& result,
                               const std::vector<TTaviCertificateTest>& tests,
                               const std::vector<std::string>& protocol);

// The conic that the map's spherical term says the mirror has: the target
// conic plus the conic whose null (TaviWftNull: -dK r^4 / (4 R^3), a
// surface met twice) that term is. NaN without a diameter, a radius of
// curvature or the term.
double FittedConic(const TTaviResult& result);

// The certificate on one A4 page: the facts, the protocol's lines, the
// pictures side by side and the table in two columns, the text made smaller
// as far as needed to keep it on the page.
TTaviProtocolLayout LayOutCertificate(const TTaviCertificate& certificate,
                                      const std::vector<QImage>& pictures, double time);

// "<mirror> certificate.pdf" (the mirror's name made safe for a file name).
std::string CertificateFileName(const TTaviResult& result);
