#pragma once
// The framework's Window: a top-level QWidget whose Left, Top, Width and Height are those of its
// content area (the frame the window manager draws around it is not counted), with a Title, a
// list of named controls, Show and Close, and the application's list of open windows.
//
// A subclass builds itself in its constructor (design, then controls with AddControl) and ends
// its constructor with Open(), which raises the controls' Open events, then the window's own
// Event_Open, then shows the window when it is Visible. Close() closes and destroys the window,
// its controls and its timers; a closed window is never shown again.
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace rb {

class Picture;

// What every control of a window shares: its name and its index in its control set (-1 for a
// control that belongs to no set), given when it is added to its window, and an Open event,
// raised once when its window opens.
class Control {
public:
    virtual ~Control();
    virtual void Event_Open();
    std::function<void()> onOpen;

    const QString& Name() const { return m_name; }
    int Index() const { return m_index; }

private:
    friend class Window;
    QString m_name;
    int m_index = -1;
};

class Window : public QWidget {
    Q_OBJECT
public:
    // Frame kinds of the framework that this program uses.
    enum { FrameDocument = 0, FramePlainBox = 4, FrameFloating = 7 };
    // Placements: 0 where the window is put, 2 centred on the main screen.
    enum { PlacementDefault = 0, PlacementMainScreen = 2 };

    Window();
    ~Window() override;

    // Content-area geometry in screen coordinates.
    int Left() const;
    void setLeft(int v);
    int Top() const;
    void setTop(int v);
    int Width() const;
    void setWidth(int v);
    int Height() const;
    void setHeight(int v);

    QString Title() const;
    void setTitle(const QString& title);

    int Frame() const { return m_frame; }
    void setFrame(int frame);
    int Placement() const { return m_placement; }
    void setPlacement(int placement) { m_placement = placement; }
    // Whether the window shows when it opens (design value; true by default). Once open,
    // QWidget's own isVisible/show/hide apply.
    bool Visible() const;
    void setVisibleAtOpen(bool visible) { m_visible = visible; }
    bool Resizeable() const { return m_resizeable; }
    void setResizeable(bool resizeable);
    // The buttons of a document window's title bar (all on by default).
    bool CloseButton() const { return m_closeButton; }
    void setCloseButton(bool v);
    bool MinimizeButton() const { return m_minimizeButton; }
    void setMinimizeButton(bool v);
    bool MaximizeButton() const { return m_maximizeButton; }
    void setMaximizeButton(bool v);
    void setMinSize(int minWidth, int minHeight);
    void setMaxSize(int maxWidth, int maxHeight);

    bool HasBackColor() const { return m_hasBackColor; }
    void setHasBackColor(bool v);
    QColor BackColor() const { return m_backColor; }
    void setBackColor(const QColor& c);
    // The picture drawn at the top left behind the controls, unscaled (none: nothing drawn).
    std::shared_ptr<Picture> Backdrop() const { return m_backdrop; }
    void setBackdrop(std::shared_ptr<Picture> picture);

    // The MBS kit's TransparencyMBS: the opacity, 0.0 invisible to 1.0 opaque, kept exactly as
    // set (single precision) and applied to the window limited to that range.
    float TransparencyMBS() const { return m_transparency; }
    void setTransparencyMBS(float value);

    // Makes the window visible and brings it to the front; it also takes the keyboard focus,
    // unless the window has the attribute Qt::WA_ShowWithoutActivating.
    void Show();
    // Closes and destroys the window (later, from the event loop), its controls and timers.
    void Close();
    bool isClosed() const { return m_closed; }
    void SetFocus();

    // Adds a control under its name; the window becomes its parent unless the control already
    // lies inside the window (in one of its containers).
    void AddControl(const QString& name, QObject* control);
    // Adds a member of a control set: the controls of a set share one name and are told apart
    // by their index.
    void AddControl(const QString& name, int index, QObject* control);
    // Adds a control on a page of a container control of this window (a tab of a tab panel, a
    // page of a page panel, a group box's page 0); a null container is the window itself.
    void AddControl(const QString& name, int index, QObject* control, QWidget* container, int page);
    // The control with that name (the first member of a control set), or null.
    QObject* ControlByName(const QString& name) const;
    // The member of a control set with that name and index, or null.
    QObject* ControlByName(const QString& name, int index) const;
    template <class T> T* ControlNamed(const QString& name) const
    {
        return qobject_cast<T*>(ControlByName(name));
    }
    template <class T> T* ControlNamed(const QString& name, int index) const
    {
        return qobject_cast<T*>(ControlByName(name, index));
    }
    int ControlCount() const { return int(m_controls.size()); }
    QObject* ControlAt(int index) const;

    // Events.
    virtual void Event_Open() {}
    virtual void Event_Close() {}
    // A mouse button went down on the window's background (content coordinates).
    virtual bool Event_MouseDown(int x, int y) { return false; }

protected:
    // Ends construction: raises the Open events, then shows the window when it is Visible.
    void Open();

    void closeEvent(QCloseEvent* event) override;
    // Return and Enter press the window's default button, Escape its cancel button, when the
    // button is shown and enabled and the key reached the window unhandled (a focused push
    // button takes Return and Enter itself). The button is pressed when the key comes up, and
    // only when its press reached the window from the same control: a key held down presses
    // once, and the repeats of a key whose press moved the focus (a button that opened a form)
    // press nothing.
    void keyPressEvent(QKeyEvent* event) override;
    // A window that is no longer active forgets a key that went down in it.
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The second press of a double click is dropped before any control sees it (neither pressed
    // nor focused) when it falls on a push button, where a double click is one click, or on
    // another control than the first press, one that a page turned by that press put under the
    // mouse. The coming up of a Return, Enter or Escape key is watched here too (keyPressEvent).
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applySizeLimits();
    void applyFlags();
    void placeOnScreen();
    void orderFocus();
    // Forgets a key that went down; presses the default or cancel button when the key that
    // went down comes up on the control that had the focus then (true when it did).
    void disarmKey();
    bool releaseArmedKey(QObject* watched, QKeyEvent* event);
    // Whether a Return, Enter or Escape press that reaches the window is a repeat of a key held
    // down, or a Space press one that Qt did not mark as such (the window drops those before
    // any control sees them); notes every key event it sees.
    static bool isRepeatOfHeldKey(const QKeyEvent* event);

    struct Entry {
        QString name;
        int index;
        QObject* control;
    };
    QList<Entry> m_controls;
    // The Return, Enter or Escape key whose press reached the window unhandled, and the control
    // that had the keyboard focus then, until the key comes up (0 for none).
    int m_armedKey = 0;
    QPointer<QWidget> m_armedFocus;
    // Where its coming up is watched: that control, or the window when none had the focus.
    QPointer<QWidget> m_armedTarget;
    // What the last press that began a click fell on (the window itself for its background).
    QPointer<QWidget> m_firstPress;
    std::shared_ptr<Picture> m_backdrop;
    QColor m_backColor = Qt::white;
    bool m_hasBackColor = false;
    int m_frame = FrameDocument;
    int m_placement = PlacementDefault;
    bool m_visible = true;
    bool m_resizeable = true;
    bool m_closeButton = true;
    bool m_minimizeButton = true;
    bool m_maximizeButton = true;
    bool m_opened = false;
    bool m_closed = false;
    int m_minWidth = 64, m_minHeight = 64;
    int m_maxWidth = 32000, m_maxHeight = 32000;
    float m_transparency = 1.0f;
};

// The application's open windows, the frontmost (the one last made or shown) first.
int WindowCount();
Window* WindowAt(int index);

} // namespace rb
