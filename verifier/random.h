#pragma once

#include <algorithm>
#include <random>
#include <vector>

namespace morvanta {

// Returns this thread's random engine, seeded once per thread from the system's entropy
// source; never shared, so it needs no lock.
std::mt19937_64& thread_random_engine();

// Returns a number drawn uniformly from [lo, hi].
double random_uniform(double lo, double hi);

// Shuffles `items` into a uniformly random permutation.
template <class T>
void random_shuffle(std::vector<T>& items) {
  std::shuffle(items.begin(), items.end(), thread_random_engine());
}

}  // namespace morvanta
