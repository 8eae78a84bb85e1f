#pragma once
// The About window: a borderless black 300 x 247 window with the product picture, the product
// name, the version, the build date, a credit line and a notice line. There is at most one; it
// is made on first use and destroyed when closed. Any click on it closes it, and its timer
// "Timer1" (4000 ms, off until someone sets its Mode to 1) closes it when it fires, which makes
// it the start-up splash.
#include "core/Texts.h"
#include "core/Timer.h"
#include "ui/StaticText.h"
#include "ui/Window.h"

class AboutWindow : public rb::Window {
    Q_OBJECT
public:
    // The open About window, or a new one (made, shown at once) when none is open.
    static AboutWindow* instance();
    // The open About window, or null; makes nothing.
    static AboutWindow* openWindow();

    LUMBREL_TEXT(AboutWindow, XVersion, "XVersion", "Version")
    LUMBREL_TEXT(AboutWindow, Builddate, "Builddate", "Build date:")
    LUMBREL_TEXT(AboutWindow, WrittenBy, "WrittenBy", "Written by:")

    // The design texts of the credit and notice labels, and what follows WrittenBy on the
    // credit line.
    static QString creditDesignText();
    static QString noticeDesignText();
    static QString authors();

    // The version line for the given numbers: XVersion, a blank, the numbers joined by ".".
    static QString versionLine(int major, int minor, int bug, int nonRelease);

    // Construction steps and handlers, in the order of the design.
    virtual void Layout();
    virtual void CreateControls();
    virtual void CreateControls0();
    virtual bool StaticText1_MouseDown(int x, int y);
    virtual void StaticText2_Open(rb::StaticText& label);
    virtual bool StaticText2_MouseDown(int x, int y);
    virtual void StaticText3_Open(rb::StaticText& label);
    virtual bool StaticText3_MouseDown(int x, int y);
    virtual void StaticText4_Open(rb::StaticText& label);
    virtual bool StaticText4_MouseDown(int x, int y);
    virtual void StaticText5_Open(rb::StaticText& label);
    virtual bool StaticText5_MouseDown(int x, int y);
    virtual void Timer1_Action();
    bool Event_MouseDown(int x, int y) override;
    void Event_Open() override;
    void Event_Close() override;

    // The timer that closes the window (also reachable by its name "Timer1").
    rb::Timer* Timer1 = nullptr;

private:
    AboutWindow();
    ~AboutWindow() override;

    rb::StaticText* makeLabel(const QString& name, int left, int top, int width, int height, double size,
                              bool bold, const QString& text);
    static AboutWindow* s_open;
};
