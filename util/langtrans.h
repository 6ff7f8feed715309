// Translation of user-visible texts: TLangTrans shows the current language's text for an English one;
// the translator reads the language records and strings of the translation text files "lang_%s.txt".
#pragma once
#include <cstdint>

class XLogBase;
class XFile;
struct HMENU__;

class TLangTrans {
public:
    enum TAs { AsIs = 0, AsOem = 1 }; // AsOem: converted to the OEM character set for DOS programs/files

    explicit TLangTrans(const char* text, TAs as = AsIs);
    ~TLangTrans();
    TLangTrans(const TLangTrans&) = delete;
    TLangTrans& operator=(const TLangTrans&) = delete;

    // Valid while this object lives.
    const char* GetString() const { return show; }
    operator const char*() const { return show; }

private:
    char* owned = nullptr;
    const char* show;
};

// One language of a translation file's header.
struct TLangOptions {
    char language[10];
    char englishName[20];
    char nativeName[20];
    char translators[100];

    TLangOptions() { Clear(); }
    void Clear();
    int IsComplete() const;
};

class TLangArray {
public:
    static constexpr int MaxLanguages = 30;

    explicit TLangArray(XLogBase& log) : log(log) {}
    void Flush() { count = 0; }
    int AddLanguage(const TLangOptions& options);
    void Sort(int byEnglishName);
    int FindLanguage(const char* language) const;
    int GetLanguage(TLangOptions& options, const char* language) const;
    int GetCount() const { return count; }
    const TLangOptions& operator[](int i) const { return langs[i]; }

private:
    XLogBase& log;
    TLangOptions langs[MaxLanguages];
    int count = 0;
};

// Reads the quoted strings of a translation file, one call per string.
class XLangString {
public:
    enum TMode { NextEnglish = 0, NextTranslation = 1, AtPosition = 2 };
    static constexpr unsigned MaxChars = 996;
    static constexpr unsigned TextSize = 1000;

    XLangString(XLogBase& log, XFile& file) : log(log), file(file) {}
    // Reads one string into text (TextSize bytes); 1 when one was read. AtPosition reads the
    // translation that starts at the given file offset.
    int Read(TMode mode, char* text, long position = 0);
    // From the start of the file, line count 0.
    int Rewind();
    // File offset of the next character to be taken (a put-back character counts as not taken).
    long Tell() const { return position - (pushed >= 0 ? 1 : 0); }
    int GetLine() const { return line; }
    const char* GetIdentifier() const { return identifier; }

private:
    int Get();
    void Unget(int c);
    int ReadQuoted(char* text, unsigned& len, bool& first, bool& noTranslation);

    XLogBase& log;
    XFile& file;
    long position = 0;
    int pushed = -1;
    bool counting = true;
    int16_t line = 0;
    char identifier[10] = {};
};

// Shows the progress of compiling the translation index; the framework provides a window for it.
class TLangProgress {
public:
    virtual ~TLangProgress() = default;
    virtual void Open(const TLangOptions& options) = 0;
    virtual void Update(int line) = 0;
    virtual void Close() = 0;
};

class TLanguageTranslation {
public:
    static int SetTranslationFile(XLogBase& log, const char* textFile, const char* indexFile,
                                  const char* language, int progress);
    static int SetTranslationFile(XLogBase& log, const char* textFile, const char* indexFile,
                                  const TLangOptions& options, int progress);
    static void SetNoTranslation();
    static int IsTranslation();
    static int GetLangOptions(TLangOptions& options);
    static int ReadLangArray(TLangArray& array, const char* textFile);
    static int ReadLangOptions(TLangOptions& options, const char* textFile, const char* language);

    // The translation of one text into the buffer (size bytes, cut): 1 when there is one. For callers
    // that translate texts they do not own, such as menu items.
    static int Translate(const char* text, char* out, unsigned size);
    // Translates every item text of the menu and its pop-ups in place (items without a translation
    // and separators stay as they are). Menus belong to the window layer: the application framework
    // (kazapp) provides this one.
    static int TranslateMenuLanguage(XLogBase& log, HMENU__* menu);
};

// Whether a translated format string takes the same arguments as its English text: the same
// conversions in the same order, of the same argument types ("%d" and "%5ld" differ, "%d" and "%x" not).
int SameFormatArguments(const char* english, const char* translation);
