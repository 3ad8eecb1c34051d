// Worker threads, started once and reused for every batch of tasks.
#ifndef ZPOOL_H
#define ZPOOL_H

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>
#include "zmem.h"
#include "ztype.h"

// Starts t running f; false when no thread can be had: the system gives none, or
// the memory of its start (or the test seam, zmem.h) is refused.
template <typename F>
bool zpool_start(std::thread &t, F &&f) {
  if (zmem_refused()) return false;
  try {
    t = std::thread(std::forward<F>(f));
  } catch (const std::system_error &) {
    return false;
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// Whether a pool of `workers` keeps worker w on the w-th processor the process may
// use: on a few processors, no more workers than them. A thread beside the workers
// may then keep one that no worker has.
bool zpool_workers_stay(unsigned workers);

// Blocks kept for the thread that asks, one for each of these uses, so that what a
// thread needs again and again is not had afresh each time.
enum Zpool_block : unsigned { ZPOOL_BLOCK_SECTORS, ZPOOL_BLOCK_READ, ZPOOL_BLOCKS };
// The calling thread's block for `use`, of at least `bytes` bytes (its content is
// not kept when it grows); throws std::bad_alloc when its memory is refused. A pool's
// worker gives its blocks back when it ends, other threads when the process does.
// (A thread_local object with a destructor would not do: a thread registers it with
// memory of the C library's, and ends the process when that is refused.)
void *zpool_thread_block(Zpool_block use, std::size_t bytes);

// Gives back the calling thread's blocks and locals: a pool's worker as it ends,
// and any other thread of the library's that used them.
void zpool_release_thread();
// Registers obj, to be destroyed by `destroy` when the calling thread gives back
// what it holds; at most ZPOOL_LOCALS a thread (std::bad_alloc past them).
const unsigned ZPOOL_LOCALS = 16;
void zpool_at_thread_end(void *obj, void (*destroy)(void *));

// The calling thread's own T, made on its first use (std::bad_alloc when it cannot
// be): what a thread_local object with a destructor would be, without one. Each
// type is one object a thread: a use gives it a type of its own.
template <typename T>
T &zpool_local() {
  thread_local T *own = nullptr;  // trivially destructible: nothing to register
  if (!own) {
    std::unique_ptr<T> made(new T());
    zpool_at_thread_end(made.get(), [](void *p) { delete static_cast<T *>(p); });
    own = made.release();
  }
  return *own;
}

class Z_pool {
 public:
  typedef std::function<void(unsigned worker, z_ui32 task)> Work;
  typedef std::function<void(z_ui32 task)> Done;

  // Starts up to `workers` threads; fewer when the system gives fewer, and none at
  // all for 0 or 1, or when none can be started: every batch then runs on the
  // calling thread.
  explicit Z_pool(unsigned workers);
  ~Z_pool();
  Z_pool(const Z_pool &) = delete;
  Z_pool &operator=(const Z_pool &) = delete;

  // Workers a batch may use (at least 1); worker numbers run from 0 to size() - 1.
  unsigned size() const;

  // Runs work(w, t) for the ordered tasks t = 0 .. n - 1 (each worker takes the next
  // task not yet taken) and calls done(t) on the calling thread for every one of
  // them in order, as soon as it and all before it are finished. The side tasks
  // side(w, i), i = 0 .. nside - 1, run in the same batch, without a done call; they
  // are taken first, so that a long one (a write) runs beside the ordered ones
  // rather than after them. Returns when every task has finished. A task or done
  // call that throws (std::bad_alloc) ends the batch: no task is taken after it and
  // no done call made, and once the tasks running have finished, the first such
  // exception is thrown here, on the calling thread.
  void run(z_ui32 n, const Work &work, const Done &done, z_ui32 nside = 0, const Work &side = Work());

 private:
  void worker_loop(unsigned w);
  bool take(z_ui32 &task, bool &ordered);
  void run_here(z_ui32 n, const Work &work, const Done &done, z_ui32 nside, const Work &side);

  std::vector<std::thread> threads;
  std::mutex mu;
  std::condition_variable wake;     // a new batch, or the end
  std::condition_variable finished; // a task of the batch has finished
  // The batch in progress.
  const Work *bwork = nullptr;
  const Work *bside = nullptr;
  z_ui32 bn = 0, bnside = 0;
  z_ui32 next = 0;                  // next task to take: ordered ones first, then side ones
  z_ui32 running = 0;               // tasks taken and not yet finished
  std::vector<char> done_flags;     // ordered tasks finished
  static const z_ui32 NONE = ~z_ui32{0};
  z_ui32 awaited = NONE;            // the ordered task the calling thread waits on, if any
  z_ui64 batch = 0;                 // number of the current batch
  bool stopping = false;
  std::exception_ptr failure;       // what a task of the batch threw first
};

#endif
