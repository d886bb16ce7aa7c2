#pragma once
// Writer of 32-bit floating-point FITS images (stacks, calibration masters,
// converted copies). Row 0 of the plane is written first, so a reader that
// stores the first row on top shows the plane as it was.

#include <functional>
#include <string>
#include <vector>

#include "common/TaviTypes.h"

// The whole file: header cards padded to 80 characters (longer ones cut),
// header and data padded to multiples of 2880 bytes, big-endian IEEE singles
// (NaN kept). extraCards go between NAXIS2 and END, in order.
std::string FitsFloatBytes(const TDoubleImage& plane, const std::vector<std::string>& extraCards);

// Creates or replaces fileName (written completely to a temporary file first,
// so a failed write leaves an older file intact); false with error otherwise.
[[nodiscard]] bool WriteFitsFloat(const std::string& fileName, const TDoubleImage& plane,
                                  const std::vector<std::string>& extraCards, std::string& error);

// Rows y0 .. y0 + rows - 1 of the image to write (rows x width values, valid
// until the next call), asked for from the top down; null fails the file.
using TTaviFitsRows = std::function<const double*(int y0, int rows)>;
// WriteFitsFloat of an image given by rows, a band of about 1 MiB of output
// at a time, so that it need not be held whole.
[[nodiscard]] bool WriteFitsFloatRows(const std::string& fileName, int width, int height,
                                      const std::vector<std::string>& extraCards,
                                      const TTaviFitsRows& rows, std::string& error);

// Card builders for extraCards: "KEY     = value / comment".
std::string FitsCardInt(const std::string& key, long long value, const std::string& comment = "");
std::string FitsCardFloat(const std::string& key, double value, const std::string& comment = "");
// Quotes the value ('' for an apostrophe), as FITS string values are written.
std::string FitsCardText(const std::string& key, const std::string& value,
                         const std::string& comment = "");
