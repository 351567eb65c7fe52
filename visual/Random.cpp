/*
 * Draws random integers from one shared generator, unless an installed source function supplies
 * them instead.
 */
#include "visual/Random.h"

#include <chrono>
#include <random>

namespace {
std::mt19937 gGenerator;               // one user at a time, see the header
std::function<int(int)> gRandomSource; // test seam
} // namespace

void Randomize() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    // The seed keeps 32 bits, so the count's upper half is folded in.
    gGenerator.seed(static_cast<std::mt19937::result_type>(micros ^ (micros >> 32)));
}

int RandomInt(int n) {
    if (gRandomSource)
        return gRandomSource(n);
    // Both bounds are inclusive: n = 3 gives 0, 1 or 2.
    std::uniform_int_distribution<int> draw(0, n - 1);
    return draw(gGenerator);
}

void setRandomSource(std::function<int(int n)> source) {
    gRandomSource = std::move(source);
}
