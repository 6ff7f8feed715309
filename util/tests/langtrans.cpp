// Tests of the translation of texts.
#include "util/langtrans.h"

#include <gtest/gtest.h>

TEST(LangTrans, EnglishPassesThrough) {
    const char* text = "Cannot open file: %s";
    TLangTrans plain(text);
    EXPECT_EQ(plain.GetString(), text); // no copy
    TLangTrans oem(text, TLangTrans::AsOem);
    EXPECT_NE(oem.GetString(), text);
    EXPECT_STREQ(oem, text);
}
