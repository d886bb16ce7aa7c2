#pragma once
// The About dialog's texts and its picture, free of widgets.

#include <QColor>
#include <QImage>
#include <string>
#include <vector>

std::string AboutCaption(const std::string& title);
// "Version " + version, or "Version not specified" when it is empty.
std::string AboutVersionLine(const std::string& version);
// role + "; " + the platform text, or the platform text alone.
std::string AboutBuildLine(const std::string& role);

// The program's licence, in two lines.
std::string AboutLicenceLine();
// The libraries the program uses, one line each: name and version, licence,
// what for. LibRaw, loaded at run time, says where it was found or that it
// is missing.
std::vector<std::string> AboutLibraryLines();

// The icon blended onto an opaque background: each channel is
// (1 - a) x background + a x colour, a the icon's alpha.
QImage BlendOntoBackground(const QImage& icon, const QColor& background);

// The analyser's own icon: a concave mirror under test, drawn at any size.
QImage AppIconImage(int size);
