/*
 * Looks up the latest release by running curl and tells the user the outcome. TTaviUpdateThread
 * runs CheckLatestRelease on a worker thread, because it blocks until curl ends;
 * ParseReleaseAnswer turns the output into a TTaviUpdateInfo, and Finished passes that to the
 * handler given to Start. ReportUpdateResult does the logging and the boxes, relying on the rule
 * that either Found is set or Error holds a text.
 */
#include "shell/TaviUpdate.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include "common/TaviText.h"
#include "config/TaviUserIo.h"

namespace {

// curl ends by itself after 15 s; a client that hangs beyond that is ended.
constexpr int kCurlWaitMs = 25000;
constexpr int kThreadStackBytes = 4 * 1024 * 1024;

// "v1.4.2-beta" gives 1, 4 and 2: one leading v is dropped and everything from the first dash on
// is cut.
std::vector<std::string> SplitVersion(const std::string& version) {
  std::string v = Trim(version);
  if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.erase(0, 1);
  size_t dash = v.find('-');
  if (dash != std::string::npos) v.resize(dash);
  return SplitText(v, '.');
}

// A missing or non-numeric part counts as 0, so 1.2 equals 1.2.0.
int VersionPart(const std::vector<std::string>& parts, size_t i) {
  int value = 0;
  if (i < parts.size() && TryParseInt(parts[i], value)) return value;
  return 0;
}

std::string JsonString(const QJsonObject& object, const char* key) {
  QJsonValue value = object.value(QString::fromLatin1(key));
  return value.isString() ? value.toString().toStdString() : std::string();
}

}  // namespace

const char* TTaviReleaseService::LatestReleaseQuery() {
  return "https://code.tavi-optics.org/api/v1/repos/tavi/TaviAnalyser/releases/latest";
}
const char* TTaviReleaseService::ReleasesPage() {
  return "https://code.tavi-optics.org/tavi/TaviAnalyser/releases";
}
const char* TTaviReleaseService::PagePrefix() { return "https://code.tavi-optics.org/tavi/"; }

int CompareVersions(const std::string& a, const std::string& b) {
  std::vector<std::string> pa = SplitVersion(a), pb = SplitVersion(b);
  for (size_t i = 0; i < 3; ++i) {
    int x = VersionPart(pa, i), y = VersionPart(pb, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

TTaviUpdateInfo ParseReleaseAnswer(const std::string& answer, const std::string& current) {
  TTaviUpdateInfo info;
  if (Trim(answer).empty()) {
    info.Error = "no answer";
    return info;
  }
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(answer));
  if (!doc.isObject()) {
    info.Error = "invalid answer";
    return info;
  }
  QJsonObject object = doc.object();
  info.Tag = JsonString(object, "tag_name");
  info.PageUrl = JsonString(object, "html_url");
  // The address comes from the answer and may later be opened, so one that is missing or does not
  // begin with the project's own prefix is replaced by the releases page.
  if (info.PageUrl.rfind(TTaviReleaseService::PagePrefix(), 0) != 0)
    info.PageUrl = TTaviReleaseService::ReleasesPage();
  if (info.Tag.empty()) {
    // An answer without a tag may carry the server's reason; ReportUpdateResult compares this text
    // with "Not Found".
    info.Error = JsonString(object, "message");
    if (info.Error.empty()) info.Error = "no release found";
    return info;
  }
  info.Found = true;
  info.Newer = CompareVersions(info.Tag, current) > 0;
  return info;
}

// No option here makes curl fail on an HTTP error, so an error answer still arrives as text with
// exit code 0 and the parser can read its message.
std::vector<std::string> CurlArguments() {
  return {"-s", "-L",           "--max-time",
          "15", "-H",           "Accept: application/vnd.github+json",
          "-A", "TaviAnalyser", TTaviReleaseService::LatestReleaseQuery()};
}

TTaviUpdateInfo CheckLatestRelease(const std::string& current, const std::string& curl) {
  QStringList args;
  for (const std::string& a : CurlArguments()) args << QString::fromStdString(a);
  QProcess process;
  // Keeps curl's error output out of the text that is parsed as JSON.
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(QString::fromStdString(curl), args);
  TTaviUpdateInfo info;
  if (!process.waitForStarted()) {
    info.Error = "curl not available: " + process.errorString().toStdString();
    return info;
  }
  // Curl's own limit of 15 s normally ends it well before this wait does. A killed process does
  // not report NormalExit, so the check below gives a hang the same error as a failed connection.
  if (!process.waitForFinished(kCurlWaitMs)) {
    process.kill();
    process.waitForFinished();
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    info.Error = "curl failed (no connection?)";
    return info;
  }
  return ParseReleaseAnswer(process.readAllStandardOutput().toStdString(), current);
}

// Silent drops the boxes for an up-to-date program and for errors, but a newer release is still
// offered. The log gets a line in each case.
void ReportUpdateResult(const TTaviUpdateInfo& info, bool silent, const std::string& running,
                        TTaviUserIo& io, const std::function<void(const std::string&)>& log) {
  const std::string title = "Check for updates";
  if (info.Found) {
    log("Check for updates: latest release " + info.Tag + ", running " + running);
    if (info.Newer) {
      TTaviAnswer answer = io.Ask(TTaviMessageKind::Information, title,
                                  "A newer release " + info.Tag + " is available (running " +
                                      running + ").\r\nOpen its page?",
                                  TTaviQuestion::YesNo);
      if (answer == TTaviAnswer::Yes) io.OpenDocument(info.PageUrl);
    } else if (!silent) {
      io.Message(TTaviMessageKind::Information, title,
                 "TaviAnalyser " + running + " is up to date (latest release " + info.Tag + ").");
    }
    return;
  }
  log("Check for updates: " + info.Error);
  if (silent) return;
  if (info.Error == "Not Found")
    io.Message(TTaviMessageKind::Information, title,
               std::string("No public release of TaviAnalyser is available yet.\r\nReleases: ") +
                   TTaviReleaseService::ReleasesPage());
  else
    io.Message(TTaviMessageKind::Information, title,
               "The latest release could not be found: " + info.Error);
}

TTaviUpdateThread::TTaviUpdateThread(std::string running, bool silent, std::string curl, TDone done)
    : running_(std::move(running)),
      silent_(silent),
      curl_(std::move(curl)),
      done_(std::move(done)) {}

TTaviUpdateThread* TTaviUpdateThread::Start(const std::string& running, bool silent,
                                            const std::string& curl, TDone done) {
  // The object owns itself: Finished schedules its deletion, so the returned pointer must not be
  // used after the handler has been called.
  auto* thread = new TTaviUpdateThread(running, silent, curl, std::move(done));
  thread->setStackSize(kThreadStackBytes);
  // The object lives on the main thread, so this runs there once run() is over.
  connect(thread, &QThread::finished, thread, [thread] { thread->Finished(); });
  thread->start();
  return thread;
}

// The worker writes result_ here and Finished reads it only after the thread has ended, so no lock
// is needed.
void TTaviUpdateThread::run() { result_ = CheckLatestRelease(running_, curl_); }

void TTaviUpdateThread::Finished() {
  // Copies: a box shown by the handler runs a nested event loop.
  TDone done = std::move(done_);
  done_ = nullptr;
  TTaviUpdateInfo info = result_;
  std::string running = running_;
  bool silent = silent_;
  // Comes before the handler, which gets only the local copies; members must not be used from here
  // on.
  deleteLater();
  if (done) done(info, silent, running);
}
