// What the option dialog tests share: a key's value as a file holds it, setting and reading a
// control as a user would, and one row of the table that drives a dialog through its profile.
#pragma once
#include "app/tests/dlgtest.h"
#include "platform/win/control.h"
#include "platform/win/dialog.h"
#include "platform/win/testing.h"
#include "prof/registry.h"
#include "setup/form.h"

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

} // namespace kaztest
