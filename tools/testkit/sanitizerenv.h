// The sanitizers' settings of a test program, handed on to the programs it starts with an environment
// of their own, so that a report in one of them ends it as it would end the test.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

namespace kaztest {

inline void AddSanitizerOptions(std::vector<std::string>& env) {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
}

} // namespace kaztest
