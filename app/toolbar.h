// The extra tool bar: one button for every external event whose record asks for one, with the
// record's picture, its name shown in the status bar while the mouse is over it, and a click that
// starts the event. Pictures come from image files only (BMP, PNG, ICO, XPM and the other formats
// the window layer reads); a program file holds no icon here, so a record without a readable
// picture gets the question-mark icon.
#pragma once
#include "platform/win/gadget.h"
#include "prof/extevent.h"
#include "util/log.h"

#include <cstdint>
#include <memory>

class TControlBar;
class TEventList;
class TModule;
class TPath;
class TProfileFullPath;
class TZazFrameWindow;

struct TExtraButtonData {
    char Tag[20];
    char Name[80];
    uint16_t CommandId;
    char DibFile[kPathFieldSize];
};

// What the owner of the bar (the engine) does for it.
class TExtraBarCallback {
public:
    virtual ~TExtraBarCallback() = default;
    // Starts the external event whose tag is the record's first field.
    virtual void StartExtraBarProgram(const char* record) = 0;
    // The full name of a picture file in the tool directory.
    virtual void GetExtraBarToolFile(TPath& path, const char* name) = 0;
    // Shows the text in the status bar, or clears it for none.
    virtual void SetExtraBarStatusText(const char* text) = 0;
    virtual TModule* GetExtraBarModule() = 0;
};

class TExtraBar : public TLogOwner {
public:
    static constexpr unsigned MaxButtons = 100;
    static constexpr uint16_t FirstCommandId = 600;

    TExtraBar(TLogWrite& log, TExtraBarCallback& callback, TProfileFullPath& path);
    ~TExtraBar();
    TExtraBar(const TExtraBar&) = delete;
    TExtraBar& operator=(const TExtraBar&) = delete;

    void LoadButtonData();
    void DeleteButtonData();
    void CreateButtons(TControlBar* bar);
    int IsCommand(unsigned id) const;
    int DoCommand(unsigned id);
    int StartProgram(TExtraButtonData& record);

    int GetCount() const { return count; }
    const TExtraButtonData* GetButton(int i) const { return i >= 0 && i < count ? &buttons[i] : nullptr; }
    uint16_t GetFirstId() const { return firstId; }
    uint16_t GetNextId() const { return nextId; }
    TExtraBarCallback& GetCallback() const { return callback; }

private:
    TExtraBarCallback& callback;
    TProfileFullPath& profilePath;
    TExternalEventProfile profile;
    std::unique_ptr<TExtraButtonData[]> buttons;
    int count = 0;
    uint16_t firstId = FirstCommandId;
    uint16_t nextId = FirstCommandId;
};

class TZazGadget : public TLogOwner, public TButtonGadget {
public:
    TZazGadget(TExtraBar& bar, unsigned id, TExternalEventOptions& options, TButtonGadget::TType type,
               int enabled, TButtonGadget::TState state, int repeat);
    ~TZazGadget() override;

    TDib* GetGlyphDib() override { return glyph.get(); }
    void ReleaseGlyphDib(TDib*) override {}
    void MouseEnter(UINT modKeys, const TPoint& point) override;
    void MouseLeave(UINT modKeys, const TPoint& point) override;
    void BeginPressed(const TPoint& point) override;

    void SetZazGadgetHint(int on);
    const char* GetTag() const { return tag; }
    const char* GetName() const { return name; }
    // Where the picture came from: the picture file as a bitmap, its icon, or the question mark.
    enum TGlyphSource { FromBitmap, FromIcon, FromQuestionMark };
    TGlyphSource GetGlyphSource() const { return source; }
    int IsPressedMark() const { return pressed; }

private:
    TExtraBar& bar;
    char tag[20] = {};
    char name[80] = {};
    std::unique_ptr<TDib> glyph;
    TGlyphSource source = FromQuestionMark;
    bool pressed = false;
};

// The callback as a program's engine gives it: the event started on its external-event list, the
// picture looked up in the frame's tool directory, the hint shown in the frame's status bar.
class TExtraBarEventCallback : public TExtraBarCallback {
public:
    TExtraBarEventCallback(TZazFrameWindow& frame, TEventList& events) : frame(frame), events(events) {}
    void StartExtraBarProgram(const char* record) override;
    void GetExtraBarToolFile(TPath& path, const char* name) override;
    void SetExtraBarStatusText(const char* text) override;
    TModule* GetExtraBarModule() override;

private:
    TZazFrameWindow& frame;
    TEventList& events;
};
