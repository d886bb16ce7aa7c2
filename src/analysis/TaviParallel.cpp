/*
 * Splits an inclusive index range into chunks that several threads claim from one atomic counter
 * until it passes the end. The calling thread works as well, so a plan for n workers starts n - 1
 * threads. The first exception a body throws is kept, stops further claims and is raised in the
 * caller once the threads are joined. Ranges too small for two workers run as one call in the
 * caller.
 */
#include "analysis/TaviParallel.h"

#include "common/TaviError.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kWorkerStackBytes = 4u << 20;

// The state shared by the workers of one loop.
class TTaviLoop {
public:
  TTaviLoop(int first, int last, int chunk, const TTaviLoopBody& body)
      : First(first), Last(last), Chunk(chunk), Next(first), Body(body) {}

  void Work() {
    for (;;) {
      // 64-bit arithmetic: the counter may pass the end by a chunk per worker.
      long long a = Next.fetch_add(Chunk);
      if (a > Last) return;
      int from = static_cast<int>(a);
      int to = static_cast<int>(std::min<long long>(a + Chunk - 1, Last));
      try {
        Body(from, to);
      } catch (...) {
        RecordError(std::current_exception());
        // Puts the counter past the end, so the other workers finish the chunk they hold and then
        // stop.
        Next.store(static_cast<long long>(Last) + 1);
        return;
      }
    }
  }

  [[noreturn]] void RaiseError() {
    // ErrorText is empty for an exception not derived from std::exception or one with an empty
    // message; both become this general error.
    if (ErrorText.empty() || !Error) throw TTaviError("error in a parallel loop");
    std::rethrow_exception(Error);
  }

  const int First, Last, Chunk;
  std::atomic<long long> Next;
  const TTaviLoopBody& Body;
  std::string ErrorText;
  std::exception_ptr Error;  // keeps the class of the first error
  bool Failed = false;
  std::mutex ErrorLock;

private:
  void RecordError(std::exception_ptr e) {
    std::lock_guard<std::mutex> guard(ErrorLock);
    if (Failed) return;
    Failed = true;
    Error = e;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      ErrorText = ex.what();
    } catch (...) {
      ErrorText.clear();
    }
  }
};

// A worker thread with its own 4 MiB stack.
class TTaviLoopThread {
public:
  explicit TTaviLoopThread(TTaviLoop& loop) : loop_(loop) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStackBytes);
    // When creation fails, Wait has nothing to join and the remaining workers claim the chunks
    // this thread would have taken.
    started_ = pthread_create(&thread_, &attr, &TTaviLoopThread::Execute, this) == 0;
    pthread_attr_destroy(&attr);
  }
  ~TTaviLoopThread() { Wait(); }
  TTaviLoopThread(const TTaviLoopThread&) = delete;
  TTaviLoopThread& operator=(const TTaviLoopThread&) = delete;

  void Wait() {
    if (started_) pthread_join(thread_, nullptr);
    started_ = false;
  }

private:
  static void* Execute(void* self) {
    static_cast<TTaviLoopThread*>(self)->loop_.Work();
    return nullptr;
  }

  TTaviLoop& loop_;
  pthread_t thread_{};
  bool started_ = false;
};

}  // namespace

int LoopThreadCount() {
  int n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 1, 32);
}

TTaviLoopPlan LoopPlan(int count, int minChunk, int threads) {
  TTaviLoopPlan plan;
  int m = std::max(1, minChunk);
  int w = std::max(1, threads);
  // Each worker must have at least m indices: count 100, m 30 and 8 threads give 3 workers with
  // chunks of 30.
  if (count / m < w) w = count / m;
  if (w < 2) return plan;
  plan.Workers = w;
  // About four chunks per worker even out uneven bodies: count 1000, m 8 and 4 workers give chunks
  // of 62.
  plan.Chunk = std::max(1, std::max(m, count / (4 * w)));
  return plan;
}

void ParallelForThreads(int threads, int first, int last, const TTaviLoopBody& body,
                        int minChunk) {
  if (last < first) return;
  long long count64 = static_cast<long long>(last) - first + 1;
  int count = static_cast<int>(std::min<long long>(count64, std::numeric_limits<int>::max()));
  TTaviLoopPlan plan = LoopPlan(count, minChunk, threads);
  if (plan.Workers < 2) {
    body(first, last);
    return;
  }
  TTaviLoop loop(first, last, plan.Chunk, body);
  {
    std::vector<std::unique_ptr<TTaviLoopThread>> workers;
    workers.reserve(static_cast<size_t>(plan.Workers - 1));
    for (int i = 1; i < plan.Workers; ++i)
      workers.push_back(std::make_unique<TTaviLoopThread>(loop));
    loop.Work();
    for (auto& w : workers) w->Wait();
  }
  // Failed is read without the lock because the joins above have ended every other writer.
  if (loop.Failed) loop.RaiseError();
}

void ParallelFor(int first, int last, const TTaviLoopBody& body, int minChunk) {
  ParallelForThreads(LoopThreadCount(), first, last, body, minChunk);
}
