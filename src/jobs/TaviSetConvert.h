#pragma once
// FITS copies of the images a module cannot read itself (XISF and camera RAW
// for the Roddier module), kept in the set folder's "converted" subfolder and
// reused while the source file is unchanged.

#include <cstdint>
#include <string>
#include <string_view>

// The source itself when it needs no conversion; the path of its FITS copy
// otherwise; empty (with error) when the conversion fails.
std::string ConvertToFits(const std::string& source, const std::string& folder, std::string& error);

// 32-bit FNV-1a of the bytes.
uint32_t Fnv1a32(std::string_view bytes);
// Folder + "converted/" + name + "-" + 8 hex digits of the hash of the
// source's path and last-write stamp + ".fits".
std::string ConvertedFitsName(const std::string& source, const std::string& folder);
