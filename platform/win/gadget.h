// Gadgets and gadget windows: command, toggle and exclusive buttons with bitmaps, separators and text
// gadgets in a control bar or a status bar; the status bar's message area shows hint texts.
#pragma once
#include "platform/win/dib.h"
#include "platform/win/window.h"
#include <string>
#include <vector>

class QWidget;
class TGadgetWindow;

class TGadget {
public:
    enum TBorderStyle { None, Plain, Raised, Recessed, Embossed };
    TGadget(int id = 0, TBorderStyle borderStyle = None);
    virtual ~TGadget();
    TGadget(const TGadget&) = delete;
    TGadget& operator=(const TGadget&) = delete;

    int GetId() const { return Id; }
    virtual void SetEnabled(bool enabled);
    bool GetEnabled() const { return Enabled; }
    TBorderStyle GetBorderStyle() const { return BorderStyle; }
    TGadgetWindow* GetGadgetWindow() const { return Window; }

    // Asks the command chain whether the gadget's command is enabled (run at idle).
    virtual void CommandEnable();
    virtual void MouseEnter(UINT modKeys, const TPoint& point);
    virtual void MouseLeave(UINT modKeys, const TPoint& point);

    QWidget* GetQWidget() const { return Widget; }

protected:
    friend class TGadgetWindow;
    virtual QWidget* CreateQWidget(QWidget* parent);
    virtual void Inserted() {}
    // Lets go of the widget (it is deleted soon); a new one is made when the bar is created again.
    void DropQWidget();
    int Id;
    TBorderStyle BorderStyle;
    bool Enabled = true;
    TGadgetWindow* Window = nullptr;
    QWidget* Widget = nullptr;
};

class TSeparatorGadget : public TGadget {
public:
    explicit TSeparatorGadget(int size = 6);

protected:
    QWidget* CreateQWidget(QWidget* parent) override;
    int Size;
};

class TTextGadget : public TGadget {
public:
    enum TAlign { Left, Center, Right };
    TTextGadget(int id = 0, TBorderStyle borderStyle = Recessed, TAlign align = Left, unsigned numChars = 10,
                const char* text = nullptr, TFont* font = nullptr);
    ~TTextGadget() override;
    void SetText(const char* text);
    const char* GetText() const { return Text.c_str(); }
    void SetStretch(bool on) { Stretch = on; }
    bool GetStretch() const { return Stretch; }

protected:
    QWidget* CreateQWidget(QWidget* parent) override;
    std::string Text;
    TAlign Align;
    unsigned NumChars;
    TFont* Font;
    bool Stretch = false;
};

class TButtonGadget : public TGadget {
public:
    enum TType { Command, Exclusive, NonExclusive };
    enum TState { Up, Down, Indeterminate };
    TButtonGadget(TResId bmpResId, int id, TType type = Command, bool enabled = false, TState state = Up,
                  bool repeat = false);
    void SetButtonState(TState state);
    TState GetButtonState() const { return State; }
    TType GetButtonType() const { return Type; }
    void CommandEnable() override;
    // The button was pressed down / released outside / chosen.
    virtual void BeginPressed(const TPoint& point);
    virtual void CancelPressed(const TPoint& point);
    virtual void Activate(const TPoint& point);
    // The picture of the button, asked for when the button is built: by default a new dib of the bitmap
    // resource (of the bar's module, else the application's), handed back to ReleaseGlyphDib, which
    // deletes it. A gadget that keeps its own glyph returns it and releases nothing.
    virtual TDib* GetGlyphDib();
    virtual void ReleaseGlyphDib(TDib* glyph);

protected:
    QWidget* CreateQWidget(QWidget* parent) override;
    void Sync();
    TResId BmpResId;
    TType Type;
    TState State;
    bool Repeat;
};

class TGadgetWindow : public TWindow {
public:
    enum TTileDirection { Horizontal, Vertical };
    enum TPlacement { Before, After };
    enum THintMode { NoHints, PressHints, EnterHints };
    TGadgetWindow(TWindow* parent = nullptr, TTileDirection direction = Horizontal, TFont* font = nullptr,
                  TModule* module = nullptr);
    ~TGadgetWindow() override;

    virtual void Insert(TGadget& gadget, TPlacement placement = After, TGadget* sibling = nullptr);
    virtual TGadget* Remove(TGadget& gadget); // the caller owns it again
    TGadget* GadgetWithId(int id) const;
    TGadget* FirstGadget() const { return Gadgets.empty() ? nullptr : Gadgets.front(); }
    TGadget* NextGadget(TGadget& gadget) const;
    unsigned GadgetCount() const { return unsigned(Gadgets.size()); }
    const std::vector<TGadget*>& GetGadgets() const { return Gadgets; }
    void SetHintMode(THintMode mode) { HintMode = mode; }
    THintMode GetHintMode() const { return HintMode; }
    // Shows the hint of a command in the frame's status bar (-1 clears it).
    virtual void SetHintCommand(int id);
    const TFont& GetFont() const { return *Font; }
    TTileDirection GetDirection() const { return Direction; }
    bool IdleAction(long idleCount) override;
    void Destroy(int retVal = 0) override;
    // A gadget's command goes to the frame's command chain.
    virtual void GadgetCommand(int id);
    // The window whose command chain the gadgets serve (the frame this bar decorates).
    TWindow* GetCommandTarget() const;

protected:
    QWidget* CreateWidget(QWidget* parentWidget) override;
    void SetupWindow() override;
    void Place(TGadget& gadget);
    std::vector<TGadget*> Gadgets;
    TTileDirection Direction;
    TFont* Font;
    THintMode HintMode = EnterHints;
};

class TControlBar : public TGadgetWindow {
public:
    TControlBar(TWindow* parent = nullptr, TTileDirection direction = Horizontal, TFont* font = nullptr,
                TModule* module = nullptr);
};

// A bar whose first gadget is the message text, which also shows the hint texts.
class TMessageBar : public TGadgetWindow {
public:
    TMessageBar(TWindow* parent = nullptr, TFont* font = nullptr, TModule* module = nullptr);
    virtual void SetText(const char* text);
    const char* GetText() const;
    // A hint (a command's text); null or empty puts the message text back.
    virtual void SetHintText(const char* text);
    const char* GetHintText() const { return Hint.c_str(); }

protected:
    TTextGadget* Message;
    std::string Normal;
    std::string Hint;
};

class TStatusBar : public TMessageBar {
public:
    TStatusBar(TWindow* parent = nullptr, TGadget::TBorderStyle borderStyle = TGadget::Recessed,
               unsigned modeIndicators = 0, TFont* font = nullptr, TModule* module = nullptr);
    void Insert(TGadget& gadget, TPlacement placement = After, TGadget* sibling = nullptr) override;

protected:
    TGadget::TBorderStyle Border;
};
