#include "app/NotifyWindow.h"

#include <QColor>
#include <QGuiApplication>

#include <dlfcn.h>
#include <utility>

namespace {

// Sends what the window system connection holds back to the X server now. Qt buffers a
// property change such as the opacity and sends it when it next handles X events; while only
// the fade's timers run there are none, and a compositor would never see the fade. Qt's own
// X11 plug-in has libxcb loaded; its flush is looked up there rather than linked.
void sendToWindowSystemNow()
{
#if QT_CONFIG(xcb)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    using FlushFn = int (*)(xcb_connection_t*);
    static const FlushFn flush = []() -> FlushFn {
        void* library = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
        return library ? reinterpret_cast<FlushFn>(dlsym(library, "xcb_flush")) : nullptr;
    }();
    if (flush)
        flush(connection);
#endif
}

} // namespace

NotifyWindow::NotifyWindow()
{
    Layout();
    CreateControls();
    Open();
}

NotifyWindow::~NotifyWindow() = default;

void NotifyWindow::Layout()
{
    setFrame(FrameFloating);
    // It comes to the front without taking the keyboard from the program the user types in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setTitle(QStringLiteral("Untitled"));
    setPlacement(PlacementDefault);
    setHasBackColor(false);
    setMinSize(64, 64);
    setMaxSize(32000, 32000);
    setWidth(230);
    setHeight(64);
    setResizeable(false);
    setVisibleAtOpen(true);
}

void NotifyWindow::CreateControls() { CreateControls0(); }

void NotifyWindow::CreateControls0()
{
    Description = new rb::StaticText(this);
    Description->setTextSize(10);
    Description->setBounds(4, 8, 222, 55);
    Description->setBold(false);
    Description->setTextColor(Qt::black);
    Description->setMultiline(true);
    Description->setTextAlign(rb::StaticText::AlignCenter);
    Description->setText(QStringLiteral("Untitled"));
    AddControl(QStringLiteral("Description"), Description);

    // Timer1 runs from the moment the window is made.
    Timer1 = new rb::Timer(this);
    Timer1->onAction = [this] { Timer1_Action(); };
    Timer1->setPeriod(10000);
    Timer1->setMode(rb::Timer::ModeMultiple);
    AddControl(QStringLiteral("Timer1"), Timer1);

    StartTimer = new rb::Timer(this);
    StartTimer->onAction = [this] { StartTimer_Action(); };
    StartTimer->setPeriod(50);
    StartTimer->setMode(rb::Timer::ModeOff);
    AddControl(QStringLiteral("StartTimer"), StartTimer);

    StopTimer = new rb::Timer(this);
    StopTimer->onAction = [this] { StopTimer_Action(); };
    StopTimer->setPeriod(50);
    StopTimer->setMode(rb::Timer::ModeOff);
    AddControl(QStringLiteral("StopTimer"), StopTimer);
}

void NotifyWindow::Event_Open()
{
    setTransparencyMBS(0.0f);
    StartTimer->setMode(rb::Timer::ModeMultiple);
}

void NotifyWindow::Event_Close()
{
    if (const auto closed = std::exchange(onClosed, nullptr))
        closed();
}

void NotifyWindow::StartTimer_Action()
{
    setTransparencyMBS(float(double(TransparencyMBS()) + 0.1));
    sendToWindowSystemNow();
    if (TransparencyMBS() >= 1.0f)
        StartTimer->setMode(rb::Timer::ModeOff);
}

void NotifyWindow::Timer1_Action() { StopTimer->setMode(rb::Timer::ModeMultiple); }

void NotifyWindow::StopTimer_Action()
{
    setTransparencyMBS(float(double(TransparencyMBS()) - 0.1));
    sendToWindowSystemNow();
    if (TransparencyMBS() <= 0.0f) {
        StopTimer->setMode(rb::Timer::ModeOff);
        WinClose();
    }
}

void NotifyWindow::WinClose() { Close(); }
