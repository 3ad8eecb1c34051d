#include "zpool.h"

#include <system_error>

Z_pool::Z_pool(unsigned workers) {
  if (workers < 2) return;
  try {
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(&Z_pool::worker_loop, this, w);
  } catch (const std::system_error &) {
    // Fewer threads than asked for: the ones running do the work.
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
  if (!bwork || next >= bn + bnside) return false;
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
    if (stopping) return;
    z_ui32 task;
    bool ordered;
    while (take(task, ordered)) {
      const Work &fn = ordered ? *bwork : *bside;
      lk.unlock();
      fn(w, task);
      lk.lock();
      --running;
      if (ordered) done_flags[task] = 1;
      finished.notify_all();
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
  bwork = &work;
  bside = &side;
  bn = n;
  bnside = nside;
  next = 0;
  running = 0;
  done_flags.assign(n, 0);
  ++batch;
  wake.notify_all();
  for (z_ui32 t = 0; t < n; ++t) {
    finished.wait(lk, [&] { return done_flags[t] != 0; });
    if (done) {
      lk.unlock();
      done(t);
      lk.lock();
    }
  }
  finished.wait(lk, [&] { return next >= bn + bnside && running == 0; });
  bwork = nullptr;
  bside = nullptr;
}
