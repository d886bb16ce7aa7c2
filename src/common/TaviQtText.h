#pragma once
// Texts across the edge to Qt: the program's UTF-8 strings as QString and back.

#include <QString>
#include <string>

inline QString QtText(const std::string& text) { return QString::fromStdString(text); }
inline std::string StdText(const QString& text) { return text.toStdString(); }
