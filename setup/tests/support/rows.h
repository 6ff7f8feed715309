// What the option dialog tests share: a key's value as a file holds it, setting and reading a
// control as a user would, the fixture of a scratch install, and one row of the table that drives a
// dialog through its profile, with the run that checks it.
#pragma once
#include "app/tests/dlgtest.h"
#include "app/tests/support/testframe.h"
#include "platform/win/control.h"
#include "platform/win/dialog.h"
#include "platform/win/testing.h"
#include "prof/aka.h"
#include "prof/registry.h"
#include "setup/form.h"
#include "util/strings.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace kaztest {

// The value of a key as the file holds it ("<no key>" when missing).
inline std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
    size_t at = text.find("[" + section + "]\r\n");
    if (at == std::string::npos) at = text.find("[" + section + "]\n");
    if (at == std::string::npos) return "<no section>";
    size_t end = text.find("\n[", at + 1);
    std::string body = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t k = body.find("\n" + key + "=");
    if (k == std::string::npos) return "<no key>";
    size_t v = k + key.size() + 2;
    size_t e = body.find_first_of("\r\n", v);
    return body.substr(v, e - v);
}

// A check state ("1"/"0"), a radio button's click, the item of a list that begins with the text, or
// the text of an edit or drop-down.
inline void SetControl(TDialog& d, int id, const std::string& value) {
    TControl* c = d.GetControl(id);
    ASSERT_NE(c, nullptr) << id;
    if (auto* radio = dynamic_cast<TRadioButton*>(c)) {
        ASSERT_EQ(value, "1") << id;
        kazwin::Click(radio, TPoint(4, radio->GetClientRect().Height() / 2));
    } else if (auto* check = dynamic_cast<TCheckBox*>(c)) {
        check->SetCheck(value == "1" ? BF_CHECKED : BF_UNCHECKED);
    } else if (auto* combo = dynamic_cast<TComboBox*>(c)) {
        if (combo->IsEditable()) {
            kazwin::SetControlText(combo, value.c_str());
        } else {
            int i = value.empty() ? 0 : combo->FindString(value.c_str());
            ASSERT_GE(i, 0) << id << " has no item " << value;
            combo->SetSelIndex(i);
        }
    } else if (auto* edit = dynamic_cast<TEdit*>(c); edit && edit->IsMultiline()) {
        edit->SetText(value.c_str());
    } else {
        kazwin::SetControlText(c, value.c_str());
    }
}

inline std::string ControlValue(TDialog& d, int id) {
    TControl* c = d.GetControl(id);
    if (!c) return "<no control>";
    char buf[700] = "";
    if (auto* check = dynamic_cast<TCheckBox*>(c)) return check->GetCheck() == BF_CHECKED ? "1" : "0";
    if (auto* combo = dynamic_cast<TComboBox*>(c)) {
        combo->GetText(buf, sizeof buf);
        return buf;
    }
    if (auto* s = dynamic_cast<TStatic*>(c)) s->GetText(buf, sizeof buf);
    return buf;
}

inline std::vector<std::string> ComboItems(TDialog& d, int id) {
    std::vector<std::string> items;
    auto* combo = dynamic_cast<TComboBox*>(d.GetControl(id));
    if (!combo) return items;
    for (int i = 0; i < combo->GetCount(); ++i) {
        char buf[300] = "";
        combo->GetString(buf, int(sizeof buf), i);
        items.push_back(buf);
    }
    return items;
}

struct TKey {
    const char* file;
    const char* section;
    const char* key;
    std::string value;
};

struct TRowDlg {
    const char* name;
    const TForm& form;
    std::function<int(HWND, TZazData&)> run;
    std::vector<std::pair<int, std::string>> set;
    std::vector<TKey> keys;
    // What a control shows when opened again, where it is not the text that was set.
    std::map<int, std::string> shown;
};

// A scratch install of its own, its registry, and the files a row may touch.
struct TSetupDialogTest : TDialogTest {
    TSetupDialogTest(const char* server, std::vector<const char*> files)
        : install(server), files(std::move(files)) {}

    TTestInstall install;
    std::vector<const char*> files;

    TZazData& Reg() { return *TZazData::GetZazData(); }
    // Saves what the registry holds and drops it, so the next look reads the files.
    void Save() { TZazData::DeleteZazData(); }
    std::string File(const char* name) { return install.Ini(name); }
    std::string AllFiles() {
        std::string all;
        for (const char* f : files)
            all += File(f) + "\n--\n";
        return all;
    }
    int Run(const std::function<int(HWND, TZazData&)>& run, std::function<int(TDialog&)> respond) {
        kazwin::SetDialogResponder(std::move(respond));
        return run(Frame->GetHandle(), Reg());
    }
    // The address the lists offer as this system's own.
    void AddHomeAka() {
        TAkaOptions aka{};
        szcopy(aka.tag, "2:5020/1", sizeof aka.tag);
        szcopy(aka.name, "Home", sizeof aka.name);
        Reg().mailer.WriteData(aka);
    }
};

// What a row's run checks beyond the common ones.
struct TRowChecks {
    bool sameForm = true;     // the dialog shows the row's own form
    bool shownStates = false; // every check state named in `shown` reads back as given
};

// One row: the form's fields lie in the record's order without overlap; Cancel after every change
// leaves the files as they were; OK stores the keys, each control moving its field; opened again,
// the controls show what was stored.
inline void RunDialogRow(TSetupDialogTest& t, const TRowDlg& row, TRowChecks checks = {}) {
    SCOPED_TRACE(row.name);
    int end = 0;
    for (const TFormItem& item : row.form.Items) {
        if (!item.IsField()) continue;
        EXPECT_GE(item.at.offset, end) << item.id;
        end = item.at.offset + int(item.at.size);
    }
    EXPECT_LE(size_t(end), row.form.RecordSize);

    std::string before = t.AllFiles();
    EXPECT_EQ(t.Run(row.run,
                    [&](TDialog& d) {
                        for (auto& [id, value] : row.set)
                            SetControl(d, id, value);
                        return IDCANCEL;
                    }),
              0);
    t.Save();
    EXPECT_EQ(t.AllFiles(), before);

    EXPECT_EQ(t.Run(row.run,
                    [&](TDialog& d) {
                        auto& sd = static_cast<TSetupDialog&>(d);
                        if (checks.sameForm) {
                            EXPECT_EQ(&sd.GetForm(), &row.form);
                        }
                        for (const TFormItem& item : row.form.Items)
                            if (item.IsField()) {
                                TControl* c = sd.FieldControl(item.id);
                                EXPECT_NE(c, nullptr) << item.id;
                                if (c) {
                                    EXPECT_EQ(c->Transfer(nullptr, tdSizeData), item.at.size) << item.id;
                                }
                            }
                        for (auto& [id, value] : row.set)
                            SetControl(d, id, value);
                        return IDOK;
                    }),
              1);
    t.Save();
    for (const TKey& k : row.keys)
        EXPECT_EQ(IniValue(t.File(k.file), k.section, k.key), k.value) << k.section << " " << k.key;

    t.Run(row.run, [&](TDialog& d) {
        for (auto& [id, value] : row.set) {
            auto over = row.shown.find(id);
            std::string want = over != row.shown.end() ? over->second : value;
            std::string have = ControlValue(d, id);
            if (dynamic_cast<TComboBox*>(d.GetControl(id)))
                EXPECT_EQ(have.substr(0, want.size()), want) << id;
            else
                EXPECT_EQ(have, want) << id;
        }
        if (checks.shownStates)
            for (auto& [id, value] : row.shown)
                if (value == "0" || value == "1") {
                    EXPECT_EQ(ControlValue(d, id), value) << id;
                }
        return IDCANCEL;
    });
    t.Save();
}

} // namespace kaztest
