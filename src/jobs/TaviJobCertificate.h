#pragma once
// The certificate of a result written as a PDF: the tests it is of read
// from their jobs, its protocol and pictures drawn as the results page
// draws them, one page laid out (TaviCertificate) and written by the
// protocol's PDF writer. Drawing needs a QGuiApplication.

#include <string>
#include <vector>

#include "results/TaviCertificate.h"

// The result's test, or every source of an average with the wavelength of
// the profile its result was computed with.
std::vector<TTaviCertificateTest> CertificateTests(const TTaviResult& result);

// The certificate of the loaded result written to pdfFile (through a
// temporary file); layout, when given, receives the page.
[[nodiscard]] bool WriteCertificate(const TTaviResult& result, const std::string& pdfFile,
                                    std::string& error, TTaviProtocolLayout* layout = nullptr);
