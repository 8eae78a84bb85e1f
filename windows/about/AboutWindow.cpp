/*
 * Builds the About window and fills in its texts at run time. instance() runs the constructor,
 * which sets the window's properties, creates the labels and the timer with their handlers bound,
 * and then calls Open(). Labels start with design texts, and the StaticText*_Open handlers swap in
 * the version, build date, credit and year. The static pointer s_open ties instance(),
 * openWindow(), Event_Close() and the destructor together.
 */
#include "windows/about/AboutWindow.h"
#include "core/ProgramVersion.h"
#include "resources/BuiltinResources.h"

#include "core/Date.h"

namespace {

// Replaces the first occurrence of what in text with by.
QString replaceFirst(const QString& text, const QString& what, const QString& by)
{
    const qsizetype at = text.indexOf(what);
    // An empty search text would be found at 0 and put the replacement in front, so it is ruled
    // out along with a miss. In the notice text "[Year]" is found at 12, and its 6 characters give
    // way to the year.
    if (at < 0 || what.isEmpty())
        return text;
    QString result = text;
    result.replace(at, what.size(), by);
    return result;
}

} // namespace

AboutWindow* AboutWindow::s_open = nullptr;

AboutWindow* AboutWindow::instance()
{
    // The pointer is set after the constructor returns, so openWindow() still gives null to code
    // that runs during Open().
    if (!s_open)
        s_open = new AboutWindow;
    return s_open;
}

AboutWindow* AboutWindow::openWindow() { return s_open; }

QString AboutWindow::creditDesignText() { return QStringLiteral("Lumbrel is written by its authors."); }
QString AboutWindow::noticeDesignText() { return QString::fromUtf8("Copyright \u00a9 [Year]. No warranty."); }
QString AboutWindow::authors() { return QStringLiteral("the Lumbrel authors"); }

QString AboutWindow::versionLine(int major, int minor, int bug, int nonRelease)
{
    return XVersion() + QLatin1Char(' ')
        + QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(bug).arg(nonRelease);
}

AboutWindow::AboutWindow()
{
    // The handlers must be bound before Open(). Virtual calls made from a constructor reach this
    // class's own versions.
    Layout();
    CreateControls();
    Open();
}

AboutWindow::~AboutWindow()
{
    // Covers a window destroyed without Event_Close() having run. The comparison keeps a late
    // destruction from clearing the pointer to a newer window.
    if (s_open == this)
        s_open = nullptr;
}

void AboutWindow::Layout()
{
    setBackdrop(Lumbrel());
    // The label bounds in CreateControls0() are fixed numbers that fit this size: the widest end
    // at 1 + 299 = 300, the lowest at 223 + 20 = 243.
    setWidth(300);
    setHeight(247);
    setPlacement(PlacementMainScreen);
    setFrame(FramePlainBox);
    setHasBackColor(true);
    setBackColor(QColor(0, 0, 0));
    setMinSize(64, 64);
    setMaxSize(32000, 32000);
    setResizeable(false);
    setTitle(QStringLiteral("Untitled"));
    setVisibleAtOpen(true);
}

void AboutWindow::CreateControls() { CreateControls0(); }

rb::StaticText* AboutWindow::makeLabel(const QString& name, int left, int top, int width, int height,
                                       double size, bool bold, const QString& text)
{
    auto* label = new rb::StaticText(this);
    AddControl(name, label);
    label->setTextSize(size);
    label->setBounds(left, top, width, height);
    label->setBold(bold);
    // White, to be readable on the black that Layout() sets.
    label->setTextColor(QColor(255, 255, 255));
    label->setTextAlign(rb::StaticText::AlignCenter);
    label->setMultiline(false);
    label->setText(text);
    label->setFocusPolicy(Qt::TabFocus);   // made in tab order, StaticText1 first
    return label;
}

void AboutWindow::CreateControls0()
{
    // This label has no onOpen handler, so the text given here stays.
    auto* st1 = makeLabel(QStringLiteral("StaticText1"), 127, 49, 167, 35, 24, true, QStringLiteral("Lumbrel"));
    st1->onMouseDown = [this](int x, int y) { return StaticText1_MouseDown(x, y); };

    auto* st2 = makeLabel(QStringLiteral("StaticText2"), 1, 132, 299, 20, 10, false, QStringLiteral("Untitled"));
    st2->onOpen = [this, st2] { StaticText2_Open(*st2); };
    st2->onMouseDown = [this](int x, int y) { return StaticText2_MouseDown(x, y); };

    auto* st3 = makeLabel(QStringLiteral("StaticText3"), 1, 155, 299, 20, 10, false, QStringLiteral("Untitled"));
    st3->onOpen = [this, st3] { StaticText3_Open(*st3); };
    st3->onMouseDown = [this](int x, int y) { return StaticText3_MouseDown(x, y); };

    auto* st4 = makeLabel(QStringLiteral("StaticText4"), 1, 207, 299, 20, 10, false, creditDesignText());
    st4->onOpen = [this, st4] { StaticText4_Open(*st4); };
    st4->onMouseDown = [this](int x, int y) { return StaticText4_MouseDown(x, y); };

    // StaticText5_Open() searches this label for "[Year]", so the design text must keep that
    // marker.
    auto* st5 = makeLabel(QStringLiteral("StaticText5"), 1, 223, 299, 20, 10, false, noticeDesignText());
    st5->onOpen = [this, st5] { StaticText5_Open(*st5); };
    st5->onMouseDown = [this](int x, int y) { return StaticText5_MouseDown(x, y); };

    auto* timer = new rb::Timer(this);
    Timer1 = timer;
    AddControl(QStringLiteral("Timer1"), timer);
    timer->setPeriod(4000);
    timer->setMode(rb::Timer::ModeOff);
    timer->onAction = [this] { Timer1_Action(); };
}

void AboutWindow::StaticText2_Open(rb::StaticText& label)
{
    label.setText(versionLine(ProgramVersion::MajorVersion, ProgramVersion::MinorVersion, ProgramVersion::BugVersion,
                              ProgramVersion::NonReleaseVersion));
}

void AboutWindow::StaticText3_Open(rb::StaticText& label)
{
    label.setText(Builddate() + QLatin1Char(' ') + ProgramVersion::BuildDate().SQLDate());
}

void AboutWindow::StaticText4_Open(rb::StaticText& label)
{
    label.setText(WrittenBy() + QLatin1Char(' ') + authors());
}

void AboutWindow::StaticText5_Open(rb::StaticText& label)
{
    // Edits the label's present text instead of building a new one; without the marker the text
    // stays unchanged.
    label.setText(replaceFirst(label.Text(), QStringLiteral("[Year]"), QString::number(rb::Date().Year())));
}

// Every click and the timer close the window.
bool AboutWindow::StaticText1_MouseDown(int, int) { Close(); return false; }
bool AboutWindow::StaticText2_MouseDown(int, int) { Close(); return false; }
bool AboutWindow::StaticText3_MouseDown(int, int) { Close(); return false; }
bool AboutWindow::StaticText4_MouseDown(int, int) { Close(); return false; }
bool AboutWindow::StaticText5_MouseDown(int, int) { Close(); return false; }
bool AboutWindow::Event_MouseDown(int, int) { Close(); return false; }
void AboutWindow::Timer1_Action() { Close(); }

void AboutWindow::Event_Open() { SetFocus(); }

void AboutWindow::Event_Close()
{
    // Cleared at close, so a later instance() makes a new window even if this one is not yet
    // destroyed.
    if (s_open == this)
        s_open = nullptr;
}
