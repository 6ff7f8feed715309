// The version object's texts and numbers, the kind text, and the operating system's version text.
#include "util/version.h"

#include "platform/rundir.h"
#include "platform/sharedseg.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class Version : public ::testing::Test {
protected:
    void SetUp() override {
        root = kaztest::MakeScratchDir("kazver");
        ASSERT_FALSE(root.empty());
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        kazplat::SetServerName("VersionUnit");
    }
    void TearDown() override { kaztest::RemoveTree(root); }
    std::string root;
};

TEST_F(Version, NamesNumbersAndProductIdentification) {
    TKazorinVersion& v = TKazorinVersion::GetKazorinVersion();
    EXPECT_EQ(&v, &TKazorinVersion::GetKazorinVersion());
    EXPECT_STREQ(v.productName, "Kazorin");
    EXPECT_STREQ(v.version, "0.400");
    EXPECT_STREQ(v.productVersion, "Kazorin 0.400");
    EXPECT_STREQ(v.kind, "Kazorin 0.400");
    EXPECT_STREQ(v.lineProgramName, "Tolvern");
    EXPECT_STREQ(v.serverProgramName, "Vesk");
    EXPECT_STREQ(v.tosserProgramName, "Marrok");
    EXPECT_STREQ(v.helpFile, "kazorin.hlp");
    EXPECT_EQ(v.versionMinor, 400);
    EXPECT_EQ(v.GetRevisionMajorByte(), 0);
    EXPECT_EQ(v.GetRevisionMinorByte(), 255) << "the packet byte is limited to 255";
    EXPECT_EQ(v.productCodeHigh, v.productCode >> 8);
    EXPECT_EQ(v.productCodeLow, v.productCode & 0xFF);
    char hex[10];
    snprintf(hex, sizeof hex, "%04X", v.productCode);
    EXPECT_STREQ(v.productCodeText, hex);
    EXPECT_EQ(v.GetSessionEnding(), 0);
}

TEST_F(Version, KindIsCutTo79Characters) {
    TKazorinVersion& v = TKazorinVersion::GetKazorinVersion();
    std::string longKind(120, 'k');
    v.SetKazorinKind(longKind.c_str());
    EXPECT_EQ(std::string(v.kind), longKind.substr(0, 79));
    v.SetKazorinKind(nullptr);
    EXPECT_STREQ(v.kind, "");
    // Initialize puts everything back.
    v.Initialize();
    EXPECT_STREQ(v.kind, "Kazorin 0.400");
}

// The block as the library keeps it in the shared segment (same name, same size).
struct VersionBlockAsStored {
    uint32_t ready;
    TKazorinVersion version;
};

TEST_F(Version, BlockLeftByAnotherBuildIsFilledAnew) {
    TKazorinVersion::GetKazorinVersion();
    auto* b = kazplat::SharedBlock<VersionBlockAsStored>("util.version");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(&b->version, &TKazorinVersion::GetKazorinVersion());
    // What an older build left before the update.
    b->ready ^= 0x5a5a5a5au;
    snprintf(b->version.version, sizeof b->version.version, "0.399");
    b->version.versionMinor = 399;
    snprintf(b->version.kind, sizeof b->version.kind, "Kazorin 0.399");

    TKazorinVersion& v = TKazorinVersion::GetKazorinVersion();
    EXPECT_STREQ(v.version, "0.400");
    EXPECT_EQ(v.versionMinor, 400);
    EXPECT_STREQ(v.kind, "Kazorin 0.400");

    // Our own block is kept as it is, a kind set meanwhile included.
    v.SetKazorinKind("Node 2:5020/1");
    EXPECT_STREQ(TKazorinVersion::GetKazorinVersion().kind, "Node 2:5020/1");
}

TEST(OsVersion, TextFromPackedVersion) {
    XOsVersionInfo w31("Windows", 0x06160A03u);
    EXPECT_EQ(w31.winMajor, 3);
    EXPECT_EQ(w31.winMinor, 10);
    EXPECT_EQ(w31.dosMajor, 6);
    EXPECT_EQ(w31.dosMinor, 22);
    EXPECT_STREQ(w31.text, "Windows 3.10, DOS 6.22");

    XOsVersionInfo here;
    EXPECT_NE(here.systemName[0], 0);
    EXPECT_EQ(std::string(here.text).rfind(here.systemName, 0), 0u);
}

} // namespace
