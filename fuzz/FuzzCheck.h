#pragma once
// A broken property ends the run like a crash does, so libFuzzer keeps the input that
// broke it. Unlike assert(), it stays on in optimised builds.

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzzFail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition) ((condition) ? void(0) : fuzzFail(#condition, __FILE__, __LINE__))

// For checks that do much work per input: their own branches are no behaviour of the
// code under test, so they stay out of the coverage that guides the fuzzer.
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))
