// Tests of the translation of texts, the translation file reader and the translation index.
#include "util/langtrans.h"
#include "platform/clock.h"
#include "tools/testkit/capturelog.h"
#include "util/langindex.h"
#include "util/log.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace {

// Levels switched here stay in this program's own run directory.
kaztest::TPrivateRunDirectory privateRunDirectory;

// Searches captured lines by fragment, so a test can check one message without fixing its prefix,
// its position in the log or the path behind it.
class THasLog : public TCaptureLog {
public:
    bool Has(const std::string& part) const {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

// Language record that Set puts before the entries. Its names come back in the messages ("German")
// and in the options ("Deutsch"), and its closing blank line parts it from the first entry.
const char* header = "# Language: de\n"
                     "# English name: German\n"
                     "# Native name: Deutsch\n"
                     "# Translators: Someone\n"
                     "\n";

// Fixture with a scratch directory for each test. The index path lies in a "data" subdirectory
// that SetUp does not make, so loading has to create it. The active translation is static state of
// TLanguageTranslation and outlives the fixture object.
class LangTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = kaztest::MakeScratchDir("kaz-langtest");
        ASSERT_FALSE(dir.empty());
        text = dir + "/lang_de.txt";
        index = dir + "/data/language.idx";
    }
    // The translation is switched off before its files go; left on, it would still be active when
    // the next test starts.
    void TearDown() override {
        TLanguageTranslation::SetNoTranslation();
        kaztest::RemoveTree(dir);
    }
    // Binary mode keeps line ends and bytes as given, which the size and CRC checks need. The
    // stream closes on return, so a following load or stat sees the whole file.
    void Write(const std::string& path, const std::string& content) {
        std::ofstream f(path, std::ios::binary);
        f << content;
    }
    // Returns the result of loading header plus body. An index from an earlier call stays on disk,
    // so a second body in the same test must differ in size or file time to be compiled.
    int Set(const std::string& body, const char* language = "de") {
        Write(text, std::string(header) + body);
        return Reopen(language);
    }
    // Loads the file as it stands, without a progress window. The log is emptied first, so Has
    // afterwards sees messages of this load alone.
    int Reopen(const char* language = "de") {
        log.lines.clear();
        return TLanguageTranslation::SetTranslationFile(log, text.c_str(), index.c_str(), language, 0);
    }
    // The text is copied into the returned string before the temporary TLangTrans is destroyed.
    std::string Tr(const char* english) { return TLangTrans(english).GetString(); }
    std::string dir, text, index;
    THasLog log;
};

} // namespace

TEST_F(LangTest, EnglishWhenNoTranslationIsActive) {
    const char* english = "Line %s busy";
    TLangTrans plain(english);
    // Compares pointers, not characters: with no translation the caller's own text is handed back.
    // The OEM variant below must have a different address, because its characters are converted
    // into another buffer.
    EXPECT_EQ(plain.GetString(), english);
    TLangTrans oem(english, TLangTrans::AsOem);
    EXPECT_NE(oem.GetString(), english);
    EXPECT_STREQ(oem, english);
    TLangTrans accent("caf\xE9", TLangTrans::AsOem); // e acute: 0xE9 in ANSI, 0x82 in CP437
    EXPECT_STREQ(accent, "caf\x82");
    EXPECT_EQ(TLanguageTranslation::IsTranslation(), 0);
    TLangOptions o;
    EXPECT_EQ(TLanguageTranslation::GetLangOptions(o), 0);
}

TEST_F(LangTest, TranslatesAndCounts) {
    // An entry is the quoted English text, then lines led by a language identifier; the "lt" line
    // is passed over when "de" is asked for. Neighbouring quoted pieces join, on one line or
    // across lines. The text "No translation" and an empty text both count as untranslated.
    ASSERT_EQ(Set("\"Hello\"\n"
                  "de: \"Hallo\"\n"
                  "lt: \"Labas\"\n"
                  "\n"
                  "# a comment between entries\n"
                  "\"Two \" \"parts\"\n"
                  "de: \"Zwei \"\n"
                  "    \"Teile\"\n"
                  "\n"
                  "\"Untranslated\"\n"
                  "de: \"No translation\"\n"
                  "\n"
                  "\"Empty\"\n"
                  "de: \"\"\n"
                  "\n"),
              1);
    EXPECT_EQ(Tr("Hello"), "Hallo");
    EXPECT_EQ(Tr("Two parts"), "Zwei Teile");
    EXPECT_EQ(Tr("Untranslated"), "Untranslated");
    EXPECT_EQ(Tr("Empty"), "Empty");
    EXPECT_EQ(Tr("hello"), "hello"); // matched exactly
    // Four English strings, of which "Hello" and "Two parts" have a usable translation: 2 of 4 is
    // 50%.
    EXPECT_TRUE(log.Has("4 strings, 2 translations (50%)")) << log.lines.size();
    EXPECT_TRUE(log.Has("Compiling German language translation file: de ("));
    TLangOptions o;
    ASSERT_EQ(TLanguageTranslation::GetLangOptions(o), 1);
    EXPECT_STREQ(o.nativeName, "Deutsch");

    // Second start: the index is read back, not compiled.
    ASSERT_EQ(Reopen(), 1);
    EXPECT_TRUE(log.Has("Opening German language translation file: de ("));
    EXPECT_FALSE(log.Has("Compiling"));
    EXPECT_EQ(Tr("Hello"), "Hallo");

    TLanguageTranslation::SetNoTranslation();
    EXPECT_EQ(Tr("Hello"), "Hello");
}

TEST_F(LangTest, AllTranslatedAndNoStrings) {
    ASSERT_EQ(Set("\"A\"\nde: \"B\"\n\n"), 1);
    EXPECT_TRUE(log.Has("1 strings, all translated"));
    // A file with a record but no entries still loads with result 1; lookups then find nothing and
    // give the English text.
    ASSERT_EQ(Set(""), 1);
    EXPECT_TRUE(log.Has("No strings"));
    EXPECT_EQ(Tr("A"), "A");
}

TEST_F(LangTest, Escapes) {
    // Without the C++ escaping the first text reads \101\t\"\#\%\%\\\q! in the file. The unknown
    // escape \q vanishes together with its letter. The two percent signs come out as %%, which
    // takes no argument, so the text still agrees with "Esc".
    ASSERT_EQ(Set("\"Esc\"\n"
                  "de: \"\\101\\t\\\"\\#\\%\\%\\\\\\q!\"\n"
                  "\n"
                  "\"Joined\"\n"
                  "de: \"one \\\n"
                  "two\"\n"
                  "\n"
                  "\"Octal\"\n"
                  "de: \"\\501x\\129\"\n"
                  "\n"),
              1);
    EXPECT_EQ(Tr("Esc"), "A\t\"#%%\\!");
    // A backslash at the end of a line continues the string on the next one, and neither the
    // backslash nor the line end stays in the text.
    EXPECT_EQ(Tr("Joined"), "one two");
    // \501 is 321, and 321 - 256 = 65, the letter A. In \129 the digit 9 is not octal, so the
    // escape ends after \12, a line feed, and the 9 stays as text.
    EXPECT_EQ(Tr("Octal"), "Ax\n9"); // 0501 modulo 256 is 0101
}

TEST_F(LangTest, LastEntryNeedsAnEmptyLine) {
    // An entry is stored when the empty line after it is read. "Last" ends with the file instead
    // and is dropped, which is why the other bodies here close with an empty line.
    ASSERT_EQ(Set("\"First\"\nde: \"Erste\"\n\n\"Last\"\nde: \"Letzte\"\n"), 1);
    EXPECT_EQ(Tr("First"), "Erste");
    EXPECT_EQ(Tr("Last"), "Last");
}

TEST_F(LangTest, TranslationMustKeepTheArguments) {
    // A translation is used as a format with the English text's arguments, so a mismatch would
    // make printf read the wrong types. The entries show swapped order, a changed size (%ld to
    // %d), an added argument, a changed width, which is allowed, and %n in place of %x.
    ASSERT_EQ(Set("\"Sent %d files to %s\"\n"
                  "de: \"%s: %d Dateien gesendet\"\n"
                  "\n"
                  "\"Got %ld bytes\"\n"
                  "de: \"%d Bytes erhalten\"\n"
                  "\n"
                  "\"Done\"\n"
                  "de: \"Fertig %s\"\n"
                  "\n"
                  "\"Line %s: %5d%%\"\n"
                  "de: \"Leitung %s: %d %%\"\n"
                  "\n"
                  "\"Value %x\"\n"
                  "de: \"Wert %n\"\n"
                  "\n"),
              1);
    EXPECT_EQ(Tr("Sent %d files to %s"), "Sent %d files to %s");
    EXPECT_EQ(Tr("Got %ld bytes"), "Got %ld bytes");
    EXPECT_EQ(Tr("Done"), "Done");
    EXPECT_EQ(Tr("Line %s: %5d%%"), "Leitung %s: %d %%");
    EXPECT_EQ(Tr("Value %x"), "Value %x");
    EXPECT_TRUE(log.Has("Translation does not keep the arguments of 'Sent %d files to %s'"));
    // Just the "Line" entry passes, 1 of 5 or 20%; the rejected ones count as strings but not as
    // translations.
    EXPECT_TRUE(log.Has("5 strings, 1 translations (20%)"));

    // Integer conversions of the same size may replace one another. A * takes an extra int from
    // the argument list, positional forms such as %1$s are refused, and a lone % at the end is no
    // valid conversion.
    EXPECT_EQ(SameFormatArguments("%d of %u", "%x von %X"), 1);
    EXPECT_EQ(SameFormatArguments("%*d", "%d"), 0);
    EXPECT_EQ(SameFormatArguments("%s", "%1$s"), 0);
    EXPECT_EQ(SameFormatArguments("100%%", "100 %%"), 1);
    EXPECT_EQ(SameFormatArguments("%s", "%"), 0);
}

TEST_F(LangTest, DuplicatesAndCrcCollisions) {
    // "plumless" and "buckeroo" share one CRC-32.
    ASSERT_EQ(LangCrc32("plumless", 8), LangCrc32("buckeroo", 8));
    // Within one entry the first "de" line wins and the second is reported. "buckeroo" then meets
    // a CRC that is already in the table, so its translation is left out.
    ASSERT_EQ(Set("\"plumless\"\nde: \"eins\"\nde: \"zwei\"\n\n"
                  "\"buckeroo\"\nde: \"drei\"\n\n"),
              1);
    EXPECT_TRUE(log.Has("Duplicate translation: 'zwei'"));
    EXPECT_TRUE(log.Has("String CRC not unique: 'drei'"));
    EXPECT_EQ(Tr("plumless"), "eins");
    // Lookup goes by the CRC alone, so the colliding text receives the translation of "plumless"
    // and not its own English text.
    EXPECT_EQ(Tr("buckeroo"), "eins");
}

TEST_F(LangTest, TooManyStrings) {
    std::ostringstream body;
    // The bound is inclusive: 0 to 3000 makes 3001 entries, one more than the table takes. Loading
    // still succeeds with the first 3000.
    for (int i = 0; i <= 3000; ++i)
        body << "\"Text " << i << "\"\nde: \"Wort " << i << "\"\n\n";
    ASSERT_EQ(Set(body.str()), 1);
    EXPECT_TRUE(log.Has("Too many strings! (n=3000)"));
    EXPECT_EQ(Tr("Text 2999"), "Wort 2999");
    EXPECT_EQ(Tr("Text 3000"), "Text 3000");
    struct stat st;
    ASSERT_EQ(stat(index.c_str(), &st), 0);
    // The header takes 34 bytes and each entry 8, so 34 + 24000 = 24034 bytes.
    EXPECT_EQ(st.st_size, 34 + 3000 * 8);
}

TEST_F(LangTest, IndexFileHeader) {
    // "C" has no translation: it counts in the strings of the header but gets no table entry, so
    // the file holds a single entry of 8 bytes.
    ASSERT_EQ(Set("\"A\"\nde: \"B\"\n\n\"C\"\n\n"), 1);
    std::ifstream f(index, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(raw.size(), 34u + 8u);
    TLangIndexHeader h;
    h.Load(reinterpret_cast<const unsigned char*>(raw.data()));
    EXPECT_STREQ(h.language, "de");
    // The check value covers the first 30 of the 34 header bytes, leaving out the last four.
    EXPECT_EQ(h.crc, LangCrc32(raw.data(), 30));
    EXPECT_EQ(h.strings, 2u);
    EXPECT_EQ(h.entries, 1u);
    struct stat st;
    stat(text.c_str(), &st);
    EXPECT_EQ(h.fileSize, uint32_t(st.st_size));
    EXPECT_NE(h.fileTime, 0u);
    // The table follows the header at byte 34, and an entry starts with the CRC of its English
    // text, low byte first. The casts keep bytes of 0x80 and above from being sign-extended.
    EXPECT_EQ(uint32_t(uint8_t(raw[34]) | uint8_t(raw[35]) << 8 | uint8_t(raw[36]) << 16 |
                       uint32_t(uint8_t(raw[37])) << 24),
              LangCrc32("A", 1));
}

TEST_F(LangTest, FlawedIndexIsCompiledAgain) {
    ASSERT_EQ(Set("\"A\"\nde: \"B\"\n\n"), 1);

    // Touching the text file.
    struct utimbuf times = {time(nullptr) - 5000, time(nullptr) - 5000};
    // The text is unchanged, but its time no longer equals the one kept in the index header, and
    // that alone causes a new compilation.
    ASSERT_EQ(utime(text.c_str(), &times), 0);
    ASSERT_EQ(Reopen(), 1);
    EXPECT_TRUE(log.Has("Compiling"));

    // A damaged header.
    {
        // Opening for both reading and writing keeps the existing content. Byte 20 lies within the
        // 30 bytes under the header's check value.
        std::fstream f(index, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(20);
        f.put('\x55');
    }
    ASSERT_EQ(Reopen(), 1);
    EXPECT_TRUE(log.Has("Compiling"));

    // A short table.
    ASSERT_EQ(truncate(index.c_str(), 34 + 4), 0);
    // The header is intact here, but the file ends halfway through its one 8-byte entry, so the
    // table must be checked against the entry count too.
    ASSERT_EQ(Reopen(), 1);
    EXPECT_TRUE(log.Has("Compiling"));
    EXPECT_EQ(Tr("A"), "B");
}

TEST_F(LangTest, IdentifierCaseAndLength) {
    // The record says "de"; asked as "DE" the record is found, and the index of "DE"... the identifier
    // kept is the record's, so the index stays valid.
    ASSERT_EQ(Set("\"A\"\nDE: \"B\"\n\n"), 1);
    EXPECT_EQ(Tr("A"), "B"); // translations match the identifier without regard to case
    TLangOptions upper;
    ASSERT_EQ(TLanguageTranslation::ReadLangOptions(upper, text.c_str(), "DE"), 1);
    EXPECT_STREQ(upper.language, "de");
    // This overload takes the identifier from the options as it stands. Unlike the search for a
    // record, the comparison with the index heeds case, so "DE" does not match the stored "de".
    std::strcpy(upper.language, "DE");
    log.lines.clear();
    ASSERT_EQ(TLanguageTranslation::SetTranslationFile(log, text.c_str(), index.c_str(), upper, 0), 1);
    EXPECT_TRUE(log.Has("Compiling")); // the index was for "de"

    // A one-character identifier.
    Write(text, "# Language: x\n# English name: X\n# Native name: X\n# Translator: T\n\n\"A\"\nx: \"Y\"\n\n");
    ASSERT_EQ(Reopen("x"), 1);
    EXPECT_EQ(Tr("A"), "Y");
}

TEST_F(LangTest, CheckValueOfTheFile) {
    std::string body = "\"A\"\nde: \"B\"  \n\n";
    // CRC over the non-comment lines without line ends and trailing blanks.
    std::string lines = "\"A\"de: \"B\"";
    // The two blanks after "B" in the body are left out of the sum. The Crc line is itself a
    // comment line, so writing the value into the file does not change it.
    uint32_t crc = LangCrc32(lines.data(), unsigned(lines.size()));
    Write(text, std::string(header) + "# Crc: " + std::to_string(crc) + "\n" + body);
    ASSERT_EQ(Reopen(), 1);
    EXPECT_EQ(Tr("A"), "B");

    std::remove(index.c_str()); // same size and second as before: the old index would still count
    Write(text, std::string(header) + "# Crc: " + std::to_string(crc + 1) + "\n" + body);
    EXPECT_EQ(Reopen(), 0);
    EXPECT_TRUE(log.Has("Bad language translation file (CRC): de ("));
    EXPECT_TRUE(log.Has("No translations available for German language"));
    // The translation from the first load was active until now; the failed load leaves English
    // texts rather than the old table.
    EXPECT_EQ(Tr("A"), "A");
}

TEST_F(LangTest, IndexThatCannotBeStored) {
    // The index's directory cannot be made: translation off, no message from the index.
    Write(dir + "/data", "a file where the directory should be");
    EXPECT_EQ(Set("\"A\"\nde: \"B\"\n\n"), 0);
    EXPECT_FALSE(log.Has("Error"));
    EXPECT_EQ(Tr("A"), "A");

    // The index file cannot be written: translation on for this run, no file left.
    std::remove((dir + "/data").c_str());
    mkdir((dir + "/data").c_str(), 0700);
    // A directory cannot be opened for writing even by root, so this blocks the index where file
    // permissions might not. The compiled table still serves lookups from memory.
    mkdir(index.c_str(), 0700); // a directory in the way of the file
    ASSERT_EQ(Reopen(), 1);
    EXPECT_TRUE(log.Has("language index file: " + index));
    EXPECT_EQ(Tr("A"), "B");
}

TEST_F(LangTest, MissingFileAndLanguage) {
    EXPECT_EQ(
        TLanguageTranslation::SetTranslationFile(log, (dir + "/none.txt").c_str(), index.c_str(), "de", 0),
        0);
    // The file is sound but has no record for "fr", so loading fails and no other language is
    // taken instead.
    ASSERT_EQ(Set("\"A\"\nde: \"B\"\n\n", "fr"), 0);
    EXPECT_EQ(TLanguageTranslation::IsTranslation(), 0);
}

TEST_F(LangTest, LanguageRecords) {
    std::ostringstream h;
    h << "# Language: de\n# English name: German\n# Translators: T\n"; // no native name
    // Identifiers rise from l0 to l30 while the English names fall from "Lang 40" to "Lang 10", so
    // the two sort orders differ. With 30 places, the 31st complete record, l30, is refused.
    for (int i = 0; i < 31; ++i)
        h << "# Language: l" << i << "\n# English name: Lang " << (40 - i)
          << "\n# Native name: N\n# Translator: T\n";
    // Comment lines without a usable key or with an unknown one neither add a record nor spoil
    // those before them.
    h << "#Crc\n# : x\n# Other: y\n\n\"A\"\n";
    Write(text, h.str());
    THasLog arrayLog;
    TLangArray list(arrayLog);
    EXPECT_EQ(TLanguageTranslation::ReadLangArray(list, text.c_str()), 30);
    EXPECT_TRUE(arrayLog.Has("Too many languages! Language ignored: l30"));
    EXPECT_EQ(list.FindLanguage("de"), -1);
    // The search ignores case and gives the position in reading order. The incomplete "de" record
    // took no place, so l3 is at 3.
    EXPECT_EQ(list.FindLanguage("L3"), 3);
    EXPECT_EQ(list.FindLanguage(nullptr), -1);
    list.Sort(1);
    // The last record kept is l29, named "Lang 11" (40 - 29), which sorts first.
    EXPECT_STREQ(list[0].englishName, "Lang 11");
    list.Sort(0);
    // Identifiers sort as text, not by number, so l10 comes before l2.
    EXPECT_STREQ(list[0].language, "l0");
    EXPECT_STREQ(list[1].language, "l1");
    EXPECT_STREQ(list[2].language, "l10");
    TLangOptions o;
    EXPECT_EQ(list.GetLanguage(o, "zz"), 0);
    EXPECT_EQ(o.language[0], 0);

    TLangOptions first;
    // A null identifier asks for the first complete record: "de" lacks its native name, so this is
    // l0.
    EXPECT_EQ(TLanguageTranslation::ReadLangOptions(first, text.c_str(), nullptr), 1);
    EXPECT_STREQ(first.language, "l0");
}

TEST(LangIndexTable, GrowsInStepsAndFinds) {
    TLangIndex t;
    EXPECT_EQ(t.Find(1), -1);
    EXPECT_EQ(t.Add(1, 100), 1);
    EXPECT_EQ(t.GetCapacity(), 500u);
    // Adding a known key fails, keeps the first value and sets the duplicate mark, which the next
    // successful Add clears.
    EXPECT_EQ(t.Add(1, 200), 0);
    EXPECT_EQ(t.IsDuplicate(), 1);
    EXPECT_EQ(t.Find(1), 100);
    // Keys 2 to 501 join key 1, making 501 entries: one past the first step of 500, so the
    // capacity grows to 1000.
    for (uint32_t i = 2; i <= 501; ++i)
        ASSERT_EQ(t.Add(i, int32_t(i)), 1);
    EXPECT_EQ(t.GetCapacity(), 1000u);
    EXPECT_EQ(t.IsDuplicate(), 0);
    // Counts above 3000 are refused, the same limit that the compiler of the text file reports.
    EXPECT_EQ(t.SetCount(3001), 0);
    EXPECT_EQ(t.SetCount(7), 1);
    EXPECT_EQ(t.GetCount(), 7u);
    t.Clear();
    EXPECT_EQ(t.GetCount(), 0u);
}

namespace {
// Stands in for the real window and records calls in order. The event list is static because the
// factory takes no arguments; it must be set before a window is made and must outlive that window,
// whose destructor still writes to it.
struct TFakeInfoWindow : TInfoDialogWindow {
    static inline std::vector<std::string>* events = nullptr;
    std::map<int, std::string> texts;
    ~TFakeInfoWindow() override { events->push_back("closed"); }
    void SetTitle(const char* t) override { events->push_back(std::string("title ") + t); }
    void SetItemText(int id, const char* t) override {
        texts[id] = t;
        events->push_back(std::to_string(id) + " '" + t + "'");
    }
    const char* GetItemText(int id) const override {
        auto it = texts.find(id);
        return it == texts.end() ? "" : it->second.c_str();
    }
    void DispatchMessages() override { ++pumps; }
    static inline int pumps = 0;
};
// Ownership passes to the dialog; its delete shows up as the "closed" event.
TInfoDialogWindow* MakeFakeInfoWindow() {
    return new TFakeInfoWindow;
}
} // namespace

TEST_F(LangTest, ProgressWindowWhileCompiling) {
    std::vector<std::string> events;
    TFakeInfoWindow::events = &events;
    TInfoDialog::SetWindowFactory(MakeFakeInfoWindow);
    kazplat::EnableVirtualClock(5000);
    Write(text, std::string(header) + "\"A\"\nde: \"B\"\n\n");
    log.lines.clear();
    ASSERT_EQ(TLanguageTranslation::SetTranslationFile(log, text.c_str(), index.c_str(), "de", 1), 1);
    kazplat::DisableVirtualClock();
    // Five opening events and "closed" make six; stopping here keeps the indexing below within the
    // list.
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(events[0], "title Compiling language index...");
    EXPECT_EQ(events[1], "101 'German / Deutsch / de'");
    EXPECT_EQ(events[2], "102 ''");
    EXPECT_EQ(events[3], "103 ''");
    EXPECT_EQ(events[4], "103 ' '"); // the first spinner character; the clock stands, so no more updates
    EXPECT_EQ(events.back(), "closed");
    EXPECT_GT(TFakeInfoWindow::pumps, 1);

    // Without the progress flag no window opens; with the index valid nothing is compiled.
    events.clear();
    // A new index path forces a compilation although the text is unchanged, so the empty event
    // list shows the effect of the flag and not of a valid index.
    TLanguageTranslation::SetTranslationFile(log, text.c_str(), (dir + "/other.idx").c_str(), "de", 0);
    EXPECT_TRUE(events.empty());
    // Without this, a window opened by a later test would write into this test's event list.
    TInfoDialog::SetWindowFactory(nullptr);
}

TEST(LangInfoDialog, SpinnerAndLineAtMostEveryTenthSecond) {
    std::vector<std::string> events;
    TFakeInfoWindow::events = &events;
    TInfoDialog::SetWindowFactory(MakeFakeInfoWindow);
    kazplat::EnableVirtualClock(5000);
    TInfoDialog d;
    TLangOptions o;
    d.Open(o);
    events.clear();
    d.Update(7); // too soon
    EXPECT_TRUE(events.empty());
    std::string spun;
    for (int i = 0; i < 11; ++i) {
        // 101 ms is just over the tenth of a second between updates, so each round may draw.
        // Eleven rounds go once through the ten spinner characters and back to the blank.
        kazplat::AdvanceVirtualClock(101);
        d.Update(7);
    }
    kazplat::DisableVirtualClock();
    EXPECT_EQ(events.at(0), "102 'Line 7'");
    int lineTexts = 0;
    for (const std::string& e : events) {
        if (e.rfind("102", 0) == 0) ++lineTexts;
        // In "103 'x'" the character shown is at position 5, after the number, the blank and the
        // quote.
        if (e.rfind("103 '", 0) == 0) spun += e.substr(5, 1);
    }
    EXPECT_EQ(lineTexts, 1); // the same text is not set again
    // "  .oooOOOO" goes round; a character equal to the one shown is not set again.
    EXPECT_EQ(spun, ".oO ");
    d.Close();
    EXPECT_FALSE(d.IsOpen());
    TInfoDialog::SetWindowFactory(nullptr);
}
