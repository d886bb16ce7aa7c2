#pragma once
// The summary protocol: the plain-text report of one result, or of the
// comparison of two, that the results page shows, saves, prints and puts
// into the PDF. Every figure goes through FmtNum.

#include <string>
#include <string_view>
#include <vector>

#include "results/TaviCompare.h"
#include "results/TaviResult.h"

// The title of the protocol's PDF and printout.
inline constexpr const char* kProtocolTitle = "TaviAnalyser summary protocol";

// b may be null (one result); the lines are replaced by the protocol, dated now.
void BuildSummaryProtocol(const TTaviResult& a, const TTaviResult* b,
                          const TTaviComparison& comparison, std::vector<std::string>& lines);
// The same, dated with the given local date-time.
void BuildSummaryProtocol(const TTaviResult& a, const TTaviResult* b,
                          const TTaviComparison& comparison, std::vector<std::string>& lines,
                          double now);
// Appends the eight lines of one result, each beginning with the prefix,
// and the lines of its profile note and its reference map when it has them.
void ResultBlock(std::vector<std::string>& lines, const TTaviResult& r, const std::string& prefix);

// The text with every control character (C0, DEL, C1) written as a
// visible code: ESC becomes "<U+001B>".
std::string ProtocolVisibleText(std::string_view text);

// "single pass", "autocollimation", "centre of curvature".
std::string ProtocolTestTypeName(TTaviTestType type);
