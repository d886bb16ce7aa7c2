/*
 * Handles paths as text, answers questions about files, and reads and writes them with the
 * system's reason for a failure. A guarded write streams into a temporary beside the target, and
 * CommitTempFile then has ReplaceFile sync it and rename it over the target, so the final name
 * shows either the old content or the complete new one. Direct writes share the same streaming
 * code without the temporary. TTaviReadFile holds one open regular file and reads from given
 * positions, remembering the last system error for its message.
 */
#include "common/TaviFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/TaviDateTime.h"
#include "common/TaviError.h"
#include "common/TaviText.h"

namespace fs = std::filesystem;

namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }

// i stays one above the index it tests, so the unsigned counter can stop at 0. Only '/' splits a
// path here; a backslash is part of a name.
size_t LastSep(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i)
    if (path[i - 1] == '/') return i - 1;
  return std::string_view::npos;
}

bool StatOf(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

// Serves files and, with O_DIRECTORY in flags, folders; fsync accepts a descriptor opened for
// reading only.
bool SyncPath(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::string IncludeTrailingSeparator(std::string_view path) {
  std::string p(path);
  if (p.empty() || p.back() != kPathSep) p += kPathSep;
  return p;
}

std::string ExcludeTrailingSeparator(std::string_view path) {
  std::string p(path);
  while (p.size() > 1 && p.back() == kPathSep) p.pop_back();
  return p;
}

std::string ExtractFileName(std::string_view path) {
  size_t p = LastSep(path);
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string ExtractFilePath(std::string_view path) {
  size_t p = LastSep(path);
  return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

// Keeps the separator of the root: "/a.txt" gives "/", "/x/a.txt" gives "/x" and "a.txt" gives an
// empty text.
std::string ExtractFileDir(std::string_view path) {
  std::string dir = ExtractFilePath(path);
  if (dir.size() > 1 && dir.back() == kPathSep) dir.pop_back();
  return dir;
}

// Searches the name alone, so a dot in a folder does not count: "/a.b/c" has no extension,
// "c.tar.gz" has ".gz".
std::string ExtractFileExt(std::string_view path) {
  std::string name = ExtractFileName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// ext brings its own dot. A path without an extension gets ext appended.
std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  std::string ownExt = ExtractFileExt(path);
  return std::string(path.substr(0, path.size() - ownExt.size())) + std::string(ext);
}

std::string BaseNameWithoutExt(std::string_view path) {
  std::string name = ExtractFileName(path);
  return name.substr(0, name.size() - ExtractFileExt(name).size());
}

// Works on the text alone: the file need not exist and symbolic links are not resolved.
std::string ExpandFileName(std::string_view path) {
  if (path.empty()) return std::string();
  std::error_code ec;
  fs::path p(path);
  if (p.is_relative()) p = fs::current_path(ec) / p;
  std::string out = p.lexically_normal().string();
  // lexically_normal keeps a trailing separator as an empty last element.
  bool wantSep = !path.empty() && path.back() == kPathSep;
  // Folding ".." can leave a separator the caller did not write: "/w/a/.." becomes "/w/" and is
  // cut to "/w". The root stays "/".
  if (!wantSep && out.size() > 1 && out.back() == kPathSep) out.pop_back();
  return out;
}

// Devices, sockets and FIFOs count as files too. stat follows links, so a link to a missing file
// does not exist.
bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && StatOf(path, st) && !S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && StatOf(path, st) && S_ISREG(st.st_mode);
}

// Begins with a space to be appended to a message; empty for a regular file and for a path that
// cannot be examined.
std::string NotRegularFileNote(const std::string& path) {
  struct stat st;
  if (path.empty() || !StatOf(path, st) || S_ISREG(st.st_mode)) return std::string();
  const char* kind = S_ISDIR(st.st_mode)                          ? "a folder"
                     : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                     : S_ISSOCK(st.st_mode)                       ? "a socket"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                  : "something else";
  return std::string(" (") + kind + ", not a regular file)";
}

// Opens the file and closes it again without reading any data; empty when the opening succeeded.
std::string FileReadProblem(const std::string& path) { return TTaviReadFile(path).Error(); }

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return !path.empty() && StatOf(path, st) && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && StatOf(path, st);
}

// The folder itself decides the result, not ec, so one that already existed or was made by another
// process meanwhile counts as success.
bool ForceDirectories(const std::string& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  fs::create_directories(fs::path(ExcludeTrailingSeparator(dir)), ec);
  return DirectoryExists(ExcludeTrailingSeparator(dir));
}

bool DeleteFileIfExists(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// -1 means no size is available, which keeps a missing file apart from an empty one with 0.
long long FileSizeOf(const std::string& path) {
  struct stat st;
  if (path.empty() || !StatOf(path, st) || S_ISDIR(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
  bytes.clear();
  // Checked before fopen, which would wait on a FIFO without a writer.
  if (!IsRegularFile(path)) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

namespace {

// 0 when every byte was written, else the system's reason.
int WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    // write may take only part of the bytes, hence the loop; a result of 0 sets no errno, so EIO
    // stands in and the loop cannot spin forever.
    if (w <= 0) return w < 0 ? errno : EIO;
    p += w;
    left -= static_cast<size_t>(w);
  }
  return 0;
}

// Writes the producer's bytes into path. startWriteback: each piece is handed
// to the disk as soon as it is written (sync_file_range), so that syncing the
// file before its rename waits only for the last pieces.
std::string WriteStream(const std::string& path, const TTaviFileProducer& produce,
                        bool startWriteback) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
  int cause = 0;
  off_t written = 0;
  // The sink returns false after a failed write to tell the producer to stop. cause keeps the
  // reason, since later calls may change errno.
  const bool produced = produce([&](std::string_view bytes) {
    cause = WriteAll(fd, bytes);
    if (cause == 0 && startWriteback)
      ::sync_file_range(fd, written, static_cast<off_t>(bytes.size()), SYNC_FILE_RANGE_WRITE);
    written += static_cast<off_t>(bytes.size());
    return cause == 0;
  });
  // Some file systems report a full disk only when the file is closed.
  if (::close(fd) != 0 && cause == 0) cause = errno;
  // A write error goes before the producer's own result, because it carries the system's reason; a
  // producer that gave up by itself has none.
  if (cause != 0) return "cannot write " + path + ": " + std::strerror(cause);
  return produced ? std::string() : "cannot write " + path;
}

}  // namespace

// Writes straight into path, whose old content is gone as soon as it is opened, even if the
// writing then fails.
std::string WriteStreamProblem(const std::string& path, const TTaviFileProducer& produce) {
  return WriteStream(path, produce, false);
}

std::string WriteFileProblem(const std::string& path, std::string_view bytes) {
  return WriteStreamProblem(path, [bytes](const TTaviByteSink& sink) { return sink(bytes); });
}

bool WriteFileBytes(const std::string& path, std::string_view bytes) {
  return WriteFileProblem(path, bytes).empty();
}

// The temporary lies in the target's folder, so the rename stays within one file system. After a
// failed write it is deleted and the target keeps its old content.
bool WriteStreamThroughTemp(const std::string& path, const TTaviFileProducer& produce,
                            std::string& error) {
  std::string temp = path + ".tmp";
  DeleteFileIfExists(temp);
  error = WriteStream(temp, produce, true);
  if (error.empty()) return CommitTempFile(temp, path, error);
  DeleteFileIfExists(temp);
  return false;
}

bool WriteFileThroughTemp(const std::string& path, std::string_view bytes, std::string& error) {
  return WriteStreamThroughTemp(
      path, [bytes](const TTaviByteSink& sink) { return sink(bytes); }, error);
}

void RemoveStaleTemp(const std::string& target) { DeleteFileIfExists(target + ".tmp"); }

// On false, errno is still that of rename, which CommitTempFile puts into its message.
bool ReplaceFile(const std::string& source, const std::string& target) {
  // The data on disk before the name: a crash never leaves the target name
  // on a file whose data did not reach the disk.
  SyncPath(source, O_RDONLY);
  if (::rename(source.c_str(), target.c_str()) != 0) return false;
  // Expanding first gives a bare file name its real folder. Syncing that folder puts the rename
  // itself on the disk.
  std::string dir = ExtractFileDir(ExpandFileName(target));
  SyncPath(dir.empty() ? std::string(".") : dir, O_RDONLY | O_DIRECTORY);
  return true;
}

bool CommitTempFile(const std::string& temp, const std::string& target, std::string& error) {
  error.clear();
  if (!FileExists(temp)) {
    error = "cannot write " + temp;
    return false;
  }
  if (ReplaceFile(temp, target)) return true;
  // The message is built before the deletion, which may overwrite errno.
  error = "cannot replace " + target + ": " + std::strerror(errno);
  DeleteFileIfExists(temp);
  return false;
}

double FileDateTime(const std::string& path) {
  struct stat st;
  if (path.empty() || !StatOf(path, st) || S_ISDIR(st.st_mode)) return 0;
  return UnixTimeToLocal(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// Text of the form ticks:size for noticing a changed file. A 10-byte file modified at 1970-01-01
// 00:00 UTC gives "116444736000000000:10". Unlike FileDateTime, it does not depend on the time
// zone.
std::string FileStamp(const std::string& path) {
  struct stat st;
  if (path.empty() || !StatOf(path, st) || S_ISDIR(st.st_mode)) return std::string();
  // Platform file time: 100-ns units since 1601-01-01.
  constexpr long long kEpochDiff = 11644473600LL;
  long long ticks = (static_cast<long long>(st.st_mtim.tv_sec) + kEpochDiff) * 10000000LL +
                    st.st_mtim.tv_nsec / 100;
  return std::to_string(ticks) + ":" + std::to_string(static_cast<long long>(st.st_size));
}

// Failure is reported by the exception, never by the result. The byte order mark is removed so
// that it does not become part of the first line.
bool LoadTextUtf8(const std::string& path, std::vector<std::string>& lines) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) throw TTaviError("cannot open " + path);
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  lines = SplitLines(bytes);
  return true;
}

// Also accepts Windows forms: a drive such as "C:" and a share beginning with two backslashes.
bool IsAbsolutePath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return true;
  if (path.size() >= 2 && path[1] == ':') return true;
  return path.size() >= 2 && IsSep(path[0]) && IsSep(path[1]);
}

TTaviReadFile::TTaviReadFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer would wait forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    errno_ = errno;
    return;
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so the check concerns the very file that will be read.
  // EINVAL is the mark that Error turns into "not a regular file".
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    errno_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // From here the object owns the descriptor, and the destructor closes it.
  fd_ = fd;
  size_ = st.st_size;
}

TTaviReadFile::~TTaviReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

// pread leaves the file position alone, so reads do not depend on their order. False also when the
// file ends before count bytes; that sets no errno_, and target may be partly filled.
bool TTaviReadFile::ReadAt(int64_t pos, void* target, size_t count) const {
  if (fd_ < 0 || pos < 0) return false;
  auto* p = static_cast<char*>(target);
  while (count > 0) {
    const ssize_t got = ::pread(fd_, p, count, static_cast<off_t>(pos));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) errno_ = errno;
    if (got <= 0) return false;
    p += got;
    pos += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

// Empty as long as no system error was recorded, so a read past the end alone gives no text.
std::string TTaviReadFile::Error() const {
  const int e = errno_;
  if (e == 0) return std::string();
  if (e == EINVAL) return "cannot read the file: not a regular file";
  return std::string("cannot read the file: ") + std::strerror(e);
}
