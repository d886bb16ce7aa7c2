#pragma once
// The suite's internal wavefront map variant: the DFTFringe text, scrambled
// with the program's own keystream and written as Base64 below a header
// line. The generator's seed and constants live only in TaviWftKey.cpp, so
// every writer and reader of such maps uses the same ones.

#include <string>
#include <string_view>

inline constexpr std::string_view kWftInternalHeader = "TaviAnalyser internal wavefront 1";

// XORs the bytes with the keystream (its own inverse).
void ApplyWftKeystream(std::string& bytes);

// The internal form of a .wft text: the header line, then the scrambled text
// in Base64 lines of 76 characters.
std::string EncodeInternalWft(std::string_view wftText);
