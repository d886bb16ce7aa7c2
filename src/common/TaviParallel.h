#pragma once
// A parallel loop over an integer range. Work is handed out in chunks from
// one atomic counter, so fast workers take more chunks; the calling thread
// works too and waits for the others. The first exception of any chunk stops
// the hand-out and is raised again in the caller once every worker has ended.

#include <cstdint>
#include <functional>

// Receives the inclusive sub-range [from, to] of one chunk.
using TTaviLoopBody = std::function<void(int from, int to)>;

// How a loop over count indices is split: Workers < 2 means that the body
// runs once over the whole range in the calling thread.
struct TTaviLoopPlan {
  int Workers = 1;
  int Chunk = 1;
};

// The number of processors available to this process, clamped to 1..32.
int LoopThreadCount();

TTaviLoopPlan LoopPlan(int count, int minChunk, int threads);

// Runs body over first..last (inclusive) on LoopThreadCount() threads.
void ParallelFor(int first, int last, const TTaviLoopBody& body, int minChunk = 1);
// The same with an explicit thread count (tests, callers that limit memory).
void ParallelForThreads(int threads, int first, int last, const TTaviLoopBody& body,
                        int minChunk = 1);

// How many frames of bytesPerFrame each to work on at once: about one per
// two processors (the loops inside a frame run in parallel too), as far as
// half of the memory the machine has available allows; at least 1.
int FramesInFlight(int64_t bytesPerFrame);

// Runs work(i) for i = first .. last on up to `threads` threads and done(i)
// on the calling thread in the order of i, each as soon as work(i) is done:
// frames measured side by side with their results taken, and shown, in
// order. The first exception of work or done stops the hand-out and is
// raised in the caller once every worker has ended.
void ParallelInOrder(int threads, int first, int last, const std::function<void(int)>& work,
                     const std::function<void(int)>& done);
