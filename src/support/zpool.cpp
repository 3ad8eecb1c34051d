#include "zpool.h"

#include "zplat.h"

namespace {
// On this few processors each worker keeps one of them: a scheduler that wakes
// the workers of a batch onto the processor that woke them left two of them
// taking turns on one of two processors, while the other one idled (a fifth of a
// 2-core encoding's time). On more, the workers go where the system finds room.
const unsigned STAY_UP_TO = 4;

// Trivially destructible: nothing to register when a thread first uses it.
struct Thread_blocks {
  void *p[ZPOOL_BLOCKS];
  std::size_t n[ZPOOL_BLOCKS];
  void *local[ZPOOL_LOCALS];
  void (*destroy[ZPOOL_LOCALS])(void *);
  unsigned locals;
};
thread_local Thread_blocks blocks;
}  // namespace

bool zpool_workers_stay(unsigned workers) {
  const unsigned cpus = zplat_cpus();
  return cpus <= STAY_UP_TO && workers <= cpus;
}

void zpool_release_thread() {
  for (unsigned u = 0; u < ZPOOL_BLOCKS; ++u) {
    z_free(blocks.p[u]);
    blocks.p[u] = nullptr;
    blocks.n[u] = 0;
  }
  while (blocks.locals > 0) {
    --blocks.locals;
    blocks.destroy[blocks.locals](blocks.local[blocks.locals]);
  }
}

void zpool_at_thread_end(void *obj, void (*destroy)(void *)) {
  Thread_blocks &b = blocks;
  if (b.locals == ZPOOL_LOCALS) throw std::bad_alloc();
  b.local[b.locals] = obj;
  b.destroy[b.locals] = destroy;
  ++b.locals;
}

void *zpool_thread_block(Zpool_block use, std::size_t bytes) {
  Thread_blocks &b = blocks;
  if (b.n[use] >= bytes && b.p[use]) return b.p[use];
  z_free(b.p[use]);
  b.p[use] = nullptr;
  b.n[use] = 0;
  void *p = bytes < 0xFFFF0000u ? z_alloc(static_cast<z_ui32>(bytes), 1) : nullptr;
  if (!p) throw std::bad_alloc();
  b.p[use] = p;
  b.n[use] = bytes;
  return p;
}

Z_pool::Z_pool(unsigned workers) {
  if (workers < 2) return;
  // Room for all of them first: a thread started must never be dropped unjoined.
  try {
    threads.reserve(workers);
  } catch (const std::bad_alloc &) {
    return;
  }
  const bool stay = zpool_workers_stay(workers);
  // Fewer threads than asked for: the ones running do the work.
  for (unsigned w = 0; w < workers; ++w) {
    std::thread t;
    if (!zpool_start(t, [this, w, stay] {
          if (stay) zplat_stay_on_cpu(w);
          worker_loop(w);
        }))
      break;
    threads.push_back(std::move(t));
  }
}

Z_pool::~Z_pool() {
  {
    std::lock_guard<std::mutex> lk(mu);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread &t : threads) t.join();
}

unsigned Z_pool::size() const { return threads.empty() ? 1u : static_cast<unsigned>(threads.size()); }

// With mu held: the next task of the batch, if any is left.
bool Z_pool::take(z_ui32 &task, bool &ordered) {
  if (!bwork || failure || next >= bn + bnside) return false;
  // Side tasks first: they are a driver's reads and writes, which then overlap the
  // ordered ones instead of following them.
  ordered = next >= bnside;
  task = ordered ? next - bnside : next;
  ++next;
  ++running;
  return true;
}

void Z_pool::worker_loop(unsigned w) {
  z_ui64 seen = 0;
  std::unique_lock<std::mutex> lk(mu);
  for (;;) {
    wake.wait(lk, [&] { return stopping || (bwork && batch != seen && next < bn + bnside); });
    if (stopping) {
      zpool_release_thread();
      return;
    }
    z_ui32 task;
    bool ordered;
    while (take(task, ordered)) {
      const Work &fn = ordered ? *bwork : *bside;
      lk.unlock();
      std::exception_ptr thrown;
      try {
        fn(w, task);
      } catch (...) {
        thrown = std::current_exception();
      }
      lk.lock();
      if (thrown && !failure) failure = thrown;
      --running;
      if (ordered) done_flags[task] = 1;
      // The calling thread wakes only for what it waits on: each wake-up that finds
      // nothing to do takes a processor from a worker (a band of 128 tiles woke it
      // 128 times).
      if (failure || (ordered && task == awaited) || (next >= bn + bnside && running == 0)) finished.notify_all();
    }
    seen = batch;
  }
}

void Z_pool::run_here(z_ui32 n, const Work &work, const Done &done, z_ui32 nside, const Work &side) {
  for (z_ui32 t = 0; t < n; ++t) {
    work(0, t);
    if (done) done(t);
  }
  for (z_ui32 i = 0; i < nside; ++i) side(0, i);
}

void Z_pool::run(z_ui32 n, const Work &work, const Done &done, z_ui32 nside, const Work &side) {
  if (n == 0 && nside == 0) return;
  if (threads.empty()) {
    run_here(n, work, done, nside, side);
    return;
  }
  std::unique_lock<std::mutex> lk(mu);
  done_flags.assign(n, 0);  // first: it may throw, and nothing of the batch is set yet
  bwork = &work;
  bside = &side;
  bn = n;
  bnside = nside;
  next = 0;
  running = 0;
  ++batch;
  // As many workers as there are tasks: a small batch need not wake them all, which
  // costs more than its tasks when the batches come fast (a row of small images).
  if (n + nside < threads.size())
    for (z_ui32 i = 0; i < n + nside; ++i) wake.notify_one();
  else
    wake.notify_all();
  for (z_ui32 t = 0; done && t < n && !failure; ++t) {
    awaited = t;
    finished.wait(lk, [&] { return done_flags[t] != 0 || failure; });
    awaited = NONE;
    if (!failure) {
      lk.unlock();
      std::exception_ptr thrown;
      try {
        done(t);
      } catch (...) {
        thrown = std::current_exception();
      }
      lk.lock();
      if (thrown && !failure) failure = thrown;
    }
  }
  // The workers let go of the batch before it ends, whatever ended it.
  finished.wait(lk, [&] { return (failure || next >= bn + bnside) && running == 0; });
  bwork = nullptr;
  bside = nullptr;
  std::exception_ptr thrown = failure;
  failure = nullptr;
  lk.unlock();
  if (thrown) std::rethrow_exception(thrown);
}
