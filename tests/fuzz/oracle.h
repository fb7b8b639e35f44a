// Marks the fuzzers' own checking code: it is left out of coverage, so it
// neither slows the runs down nor rewards inputs for paths through the
// checks rather than through the code under test.
#pragma once

#define FUZZ_ORACLE __attribute__((no_sanitize("coverage")))
