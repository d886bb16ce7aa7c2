#pragma once
// File and path primitives shared by every subsystem. Paths are UTF-8 texts
// with "/" as separator; folders returned by the program end with "/".

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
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

bool FileExists(const std::string& path);     // an existing file that is not a folder
bool IsRegularFile(const std::string& path);  // an existing regular file (or a link to one)
// What stands at an existing path that is not a regular file, for messages:
// " (a folder, not a regular file)", " (a FIFO, ...)", ...; "" for a
// regular file or nothing at all.
std::string NotRegularFileNote(const std::string& path);
// Opens the file for reading without blocking (a FIFO is refused): "" when it
// can be read, else "cannot read the file: " + the system's reason.
std::string FileReadProblem(const std::string& path);
bool DirectoryExists(const std::string& path);
bool PathExists(const std::string& path);
// Creates the folder with missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& dir);
bool DeleteFileIfExists(const std::string& path);
long long FileSizeOf(const std::string& path);  // -1 when missing or a folder

// The whole file; false when it cannot be opened or read, or is not a
// regular file (a FIFO would block the reader forever).
bool ReadFileBytes(const std::string& path, std::string& bytes);
bool WriteFileBytes(const std::string& path, std::string_view bytes);
// The same; "" when the file was written, else "cannot write " + path + ": "
// + the system's reason ("No space left on device").
std::string WriteFileProblem(const std::string& path, std::string_view bytes);
// Writes path + ".tmp" completely (each piece handed to the disk as it is
// written), then CommitTempFile onto path; a failed write leaves no
// temporary and gives WriteFileProblem's text.
[[nodiscard]] bool WriteFileThroughTemp(const std::string& path, std::string_view bytes,
                                        std::string& error);

// A file written piece by piece, for files one would rather not hold in
// memory whole: the producer hands each piece to the sink, which returns
// false once a write failed; the producer returns false to fail the file.
using TTaviByteSink = std::function<bool(std::string_view bytes)>;
using TTaviFileProducer = std::function<bool(const TTaviByteSink& sink)>;
// Creates or truncates path; "" when it was written, else WriteFileProblem's
// text ("cannot write " + path alone when the producer failed).
std::string WriteStreamProblem(const std::string& path, const TTaviFileProducer& produce);
// WriteFileThroughTemp with the bytes from a producer.
[[nodiscard]] bool WriteStreamThroughTemp(const std::string& path, const TTaviFileProducer& produce,
                                          std::string& error);

// Removes the temporary file that an interrupted write of target may have
// left (target + ".tmp"): a run calls it before its long work, so that a
// killed run's leftovers do not wait for the next write.
void RemoveStaleTemp(const std::string& target);

// Syncs source to disk, moves it onto target (replacing it) and returns once
// the move is on disk: after a crash the target is the old file or the whole
// new one, never a part of it.
bool ReplaceFile(const std::string& source, const std::string& target);
// Commits a finished temporary file; "cannot replace " + target + ": " + the
// system's reason when the move fails (the temporary is removed), "cannot
// write " + temp when it is missing.
[[nodiscard]] bool CommitTempFile(const std::string& temp, const std::string& target,
                                  std::string& error);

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

// A regular file opened for reading by absolute position (rows can be read
// from several threads). Opening never blocks: a FIFO, a device or a folder
// is refused. Error() tells why it is not open, or why the last read failed.
class TTaviReadFile {
 public:
  explicit TTaviReadFile(const std::string& path);
  ~TTaviReadFile();
  TTaviReadFile(const TTaviReadFile&) = delete;
  TTaviReadFile& operator=(const TTaviReadFile&) = delete;

  bool Ok() const { return fd_ >= 0; }
  int64_t Size() const { return size_; }
  // Exactly count bytes at pos; false on a short read or an I/O error.
  bool ReadAt(int64_t pos, void* target, size_t count) const;
  // "" or "cannot read the file: " + the system's reason (open and I/O
  // errors; a read past the end is not one).
  std::string Error() const;

 private:
  int fd_ = -1;
  int64_t size_ = 0;
  mutable std::atomic<int> errno_{0};  // reads may run on several threads
};
