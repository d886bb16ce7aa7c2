#include "common/TaviParallel.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/TaviError.h"
#include "common/TaviPlaneMemory.h"

namespace {

constexpr size_t kWorkerStackBytes = 4u << 20;
constexpr int kMaxWorkers = 32;
constexpr int kMaxFramesInFlight = 8;
// How long ParallelInOrder waits for a helper to start before it works itself.
constexpr auto kHelperWait = std::chrono::milliseconds(200);

// The state shared by the threads of one loop. Helpers hold it by shared
// pointer, so a helper that comes late finds the range used up and leaves
// without touching the caller's body.
class TTaviLoop {
 public:
  TTaviLoop(int first, int last, int chunk, const TTaviLoopBody& body)
      : First(first), Last(last), Chunk(chunk), Next(first), Body(body) {}

  void Work() {
    while (WorkChunk()) {
    }
  }

  // One chunk; false when none was left or it failed.
  bool WorkChunk() {
    // 64-bit arithmetic: the counter may pass the end by a chunk per worker.
    long long a = Next.fetch_add(Chunk);
    if (a > Last) return false;
    int from = static_cast<int>(a);
    int to = static_cast<int>(std::min<long long>(a + Chunk - 1, Last));
    try {
      Body(from, to);
    } catch (...) {
      RecordError(std::current_exception());
      Stop();
      return false;
    }
    return true;
  }

  // No further chunks are handed out.
  void Stop() { Next.store(static_cast<long long>(Last) + 1); }

  // A helper thread's part. The pool announces the helper (Inside) while it
  // takes the ticket under the pool's lock, so once the caller has withdrawn
  // the remaining tickets it waits for every helper that took one.
  void Help() {
    Work();
    if (Inside.fetch_sub(1) == 1) Inside.notify_all();
  }

  void WaitForHelpers() {
    for (int n = Inside.load(); n != 0; n = Inside.load()) Inside.wait(n);
  }

  // The error leaves the loop state, so the exception object belongs to the
  // calling thread alone.
  [[noreturn]] void RaiseError() {
    std::exception_ptr error;
    std::string text;
    {
      std::lock_guard<std::mutex> guard(ErrorLock);
      error = std::move(Error);
      text = std::move(ErrorText);
    }
    if (text.empty() || !error) throw TTaviError("error in a parallel loop");
    std::rethrow_exception(error);
  }

  const int First, Last, Chunk;
  std::atomic<long long> Next;
  std::atomic<int> Inside{0};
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

// Worker threads (4 MiB stacks) kept for the life of the process: starting
// threads for every loop costs more than many loops take. A loop offers
// tickets; an idle worker takes one and helps with that loop. A caller never
// waits for a helper that has not started, so loops inside loops cannot
// block each other.
class TTaviLoopPool {
 public:
  static TTaviLoopPool& Instance() {
    static TTaviLoopPool* pool = new TTaviLoopPool;  // never destroyed: workers may still wait
    return *pool;
  }

  void Offer(const std::shared_ptr<TTaviLoop>& loop, int helpers) {
    std::lock_guard<std::mutex> guard(lock_);
    for (int i = 0; i < helpers; ++i) tickets_.push_back(loop);
    // Enough threads for the helpers asked for, never more than the
    // processors can run besides the callers.
    const int cap = std::max(1, LoopThreadCount() - 1);
    const int wanted = std::min(cap, threads_ + helpers - idle_);
    while (threads_ < wanted && StartThread()) {
    }
    wake_.notify_all();
  }

  void Withdraw(const TTaviLoop* loop) {
    std::lock_guard<std::mutex> guard(lock_);
    tickets_.erase(std::remove_if(tickets_.begin(), tickets_.end(),
                                  [&](const auto& t) { return t.get() == loop; }),
                   tickets_.end());
  }

 private:
  bool StartThread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStackBytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool ok = pthread_create(&thread, &attr, &TTaviLoopPool::Execute, this) == 0;
    pthread_attr_destroy(&attr);
    if (ok) ++threads_;
    return ok;
  }

  static void* Execute(void* self) {
    static_cast<TTaviLoopPool*>(self)->Serve();
    return nullptr;
  }

  void Serve() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      ++idle_;
      wake_.wait(guard, [&] { return !tickets_.empty(); });
      --idle_;
      std::shared_ptr<TTaviLoop> loop = std::move(tickets_.front());
      tickets_.pop_front();
      loop->Inside.fetch_add(1);
      guard.unlock();
      loop->Help();
      loop.reset();
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<TTaviLoop>> tickets_;
  int threads_ = 0;
  int idle_ = 0;
};

}  // namespace

int LoopThreadCount() {
  int n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 1, kMaxWorkers);
}

TTaviLoopPlan LoopPlan(int count, int minChunk, int threads) {
  TTaviLoopPlan plan;
  int m = std::max(1, minChunk);
  int w = std::max(1, threads);
  if (count / m < w) w = count / m;
  if (w < 2) return plan;
  plan.Workers = w;
  plan.Chunk = std::max(1, std::max(m, count / (4 * w)));
  return plan;
}

void ParallelForThreads(int threads, int first, int last, const TTaviLoopBody& body, int minChunk) {
  if (last < first) return;
  long long count64 = static_cast<long long>(last) - first + 1;
  int count = static_cast<int>(std::min<long long>(count64, std::numeric_limits<int>::max()));
  TTaviLoopPlan plan = LoopPlan(count, minChunk, threads);
  if (plan.Workers < 2) {
    body(first, last);
    return;
  }
  auto loop = std::make_shared<TTaviLoop>(first, last, plan.Chunk, body);
  TTaviLoopPool& pool = TTaviLoopPool::Instance();
  pool.Offer(loop, plan.Workers - 1);
  loop->Work();
  pool.Withdraw(loop.get());
  loop->WaitForHelpers();
  if (loop->Failed) loop->RaiseError();
}

void ParallelFor(int first, int last, const TTaviLoopBody& body, int minChunk) {
  ParallelForThreads(LoopThreadCount(), first, last, body, minChunk);
}

int FramesInFlight(int64_t bytesPerFrame) {
  int64_t n = std::clamp(LoopThreadCount() / 2, 1, kMaxFramesInFlight);
  const int64_t available = AvailableMemoryBytes();
  if (available > 0 && bytesPerFrame > 0)
    n = std::min(n, std::max<int64_t>(1, available / 2 / bytesPerFrame));
  return static_cast<int>(n);
}

void ParallelInOrder(int threads, int first, int last, const std::function<void(int)>& work,
                     const std::function<void(int)>& done) {
  if (last < first) return;
  const long long count = static_cast<long long>(last) - first + 1;
  const int helpers = static_cast<int>(std::min<long long>(std::max(1, threads), count));
  if (helpers < 2) {
    for (int i = first; i <= last; ++i) {
      work(i);
      done(i);
    }
    return;
  }
  std::mutex lock;
  std::condition_variable finishedOne;
  std::vector<char> finished(static_cast<size_t>(count), 0);
  bool failed = false;
  const TTaviLoopBody body = [&](int from, int to) {
    for (int i = from; i <= to; ++i) {
      std::exception_ptr error;
      try {
        work(i);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> guard(lock);
        if (error)
          failed = true;
        else
          finished[static_cast<size_t>(i - first)] = 1;
      }
      finishedOne.notify_all();
      if (error) std::rethrow_exception(error);  // recorded by the loop as its first error
    }
  };
  auto loop = std::make_shared<TTaviLoop>(first, last, 1, body);
  TTaviLoopPool& pool = TTaviLoopPool::Instance();
  // The caller only takes the results; the helpers do the work.
  pool.Offer(loop, helpers);
  std::exception_ptr doneError;
  for (int i = first; i <= last && !doneError; ++i) {
    std::unique_lock<std::mutex> guard(lock);
    while (!finished[static_cast<size_t>(i - first)] && !failed) {
      if (finishedOne.wait_for(guard, kHelperWait) == std::cv_status::no_timeout) continue;
      // Helpers start only when the pool has threads to spare; so that the
      // run cannot stall, the caller works while none has started.
      if (loop->Inside.load() > 0) continue;
      guard.unlock();
      loop->WorkChunk();
      guard.lock();
    }
    if (!finished[static_cast<size_t>(i - first)]) break;
    guard.unlock();
    try {
      done(i);
    } catch (...) {
      doneError = std::current_exception();
    }
  }
  loop->Stop();
  pool.Withdraw(loop.get());
  loop->WaitForHelpers();
  if (doneError) std::rethrow_exception(doneError);
  if (loop->Failed) loop->RaiseError();
}
