#pragma once
// File and path primitives shared by every subsystem. Paths are UTF-8 texts
// with "/" as separator; folders returned by the program end with "/".

#include <string>
#include <string_view>
#include <vector>

inline constexpr char kPathSep = '/';

std::string IncludeTrailingSeparator(std::string_view path);
std::string ExcludeTrailingSeparator(std::string_view path);
std::string ExtractFileName(std::string_view path);  // after the last separator
std::string ExtractFilePath(std::string_view path);  // up to and with the last separator
std::string ExtractFileDir(std::string_view path);   // ExtractFilePath without the separator
std::string ExtractFileExt(std::string_view path);   // ".fits", or empty
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string BaseNameWithoutExt(std::string_view path);
// Absolute against the current folder, "." and ".." resolved lexically.
std::string ExpandFileName(std::string_view path);

bool FileExists(const std::string& path);       // an existing file that is not a folder
bool DirectoryExists(const std::string& path);
bool PathExists(const std::string& path);
// Creates the folder with missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& dir);
bool DeleteFileIfExists(const std::string& path);
long long FileSizeOf(const std::string& path);  // -1 when missing or a folder

// The whole file; false when it cannot be opened or read.
bool ReadFileBytes(const std::string& path, std::string& bytes);
bool WriteFileBytes(const std::string& path, std::string_view bytes);
// Writes path + ".tmp" completely, then CommitTempFile onto path.
bool WriteFileThroughTemp(const std::string& path, std::string_view bytes, std::string& error);

// Moves source onto target (replacing it) and returns once the move is on disk.
bool ReplaceFile(const std::string& source, const std::string& target);
// Commits a finished temporary file; "cannot replace " + target when the move
// fails (the temporary is removed), "cannot write " + temp when it is missing.
bool CommitTempFile(const std::string& temp, const std::string& target, std::string& error);

// Last-write time as a local date-time value; 0 for a missing file or a folder.
double FileDateTime(const std::string& path);
// "<100-ns units since 1601>:<size>" of a file; empty for a missing file or a folder.
std::string FileStamp(const std::string& path);

// The file's lines as UTF-8 text; throws TTaviError when it cannot be opened.
bool LoadTextUtf8(const std::string& path, std::vector<std::string>& lines);

// An absolute path: "/..." on this system, and the Windows forms "X:" and two
// leading separators of either kind (paths written by the Windows programs of
// the suite are never taken as relative).
bool IsAbsolutePath(std::string_view path);
