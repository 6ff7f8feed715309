// Test support: golden files.
#include "proftemp.h"

#include "tools/testkit/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

std::string Golden(const std::string& name) {
    return kaztest::ReadFile(std::string(KAZ_TEST_SOURCE_DIR) + "/golden/" + name);
}

void ExpectGolden(const std::string& actual, const std::string& name) {
    if (getenv("KAZ_UPDATE_GOLDEN")) {
        std::ofstream(std::string(KAZ_TEST_SOURCE_DIR) + "/golden/" + name, std::ios::binary) << actual;
        return;
    }
    EXPECT_EQ(actual, Golden(name)) << "golden file " << name;
}
