/*
 * Builds each thread's generator on that thread's first call, mixing six words of system entropy
 * through a seed sequence, and draws uniform doubles from it.
 */
#include "verifier/random.h"

namespace morvanta {

std::mt19937_64& thread_random_engine() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return engine;
}

double random_uniform(double lo, double hi) {
  std::uniform_real_distribution<double> dist(lo, hi);
  return dist(thread_random_engine());
}

}  // namespace morvanta
