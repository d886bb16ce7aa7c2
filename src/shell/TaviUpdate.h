#pragma once
// The update check: asks the project's release service for its latest
// release with curl in a thread of its own, compares versions, and reports
// on the main thread.

#include <QThread>
#include <functional>
#include <string>

class TTaviUserIo;

// The release service; the only place that names it.
struct TTaviReleaseService {
  static const char* LatestReleaseQuery();  // JSON of the latest release
  static const char* ReleasesPage();        // the list of releases on the web pages
  static const char* PagePrefix();          // where release pages of the publisher lie
};

struct TTaviUpdateInfo {
  bool Found = false;
  std::string Error;
  std::string Tag;
  std::string PageUrl;
  bool Newer = false;
};

// -1, 0 or 1 over the first three parts ("v" prefix and a "-suffix" ignored,
// missing or non-numeric parts count as 0).
int CompareVersions(const std::string& a, const std::string& b);
TTaviUpdateInfo ParseReleaseAnswer(const std::string& answer, const std::string& current);
// Runs curl (the given executable; a bare name is looked up on PATH) with the
// query; blocks for at most curl's own 15 s limit (plus a safety margin).
TTaviUpdateInfo CheckLatestRelease(const std::string& current, const std::string& curl);

// The arguments given to curl, in order.
std::vector<std::string> CurlArguments();

// Logs the result and shows the boxes of a finished check.
void ReportUpdateResult(const TTaviUpdateInfo& info, bool silent, const std::string& running,
                        TTaviUserIo& io, const std::function<void(const std::string&)>& log);

// One running check. It frees itself once it has ended and its completion
// handler (run on the main thread) has been called; Detach() clears the
// handler so that nothing is reported any more.
class TTaviUpdateThread : public QThread {
  Q_OBJECT
 public:
  using TDone =
      std::function<void(const TTaviUpdateInfo& info, bool silent, const std::string& running)>;
  // Starts a check; call on the main thread.
  static TTaviUpdateThread* Start(const std::string& running, bool silent, const std::string& curl,
                                  TDone done);
  void Detach() { done_ = nullptr; }

 protected:
  void run() override;

 private:
  TTaviUpdateThread(std::string running, bool silent, std::string curl, TDone done);
  void Finished();

  std::string running_;
  bool silent_;
  std::string curl_;
  TDone done_;
  TTaviUpdateInfo result_;
};
