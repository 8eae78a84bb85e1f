#pragma once
// The framework's containers: GroupBox (a frame with an optional caption, one page), PagePanel
// (pages of which one shows at a time, nothing drawn of its own) and TabPanel (a row of tabs
// over a frame, one page per tab). Their pages cover the whole container, so a control put on
// a page keeps the window rectangle it was given; what is drawn around the pages (a caption,
// the tab row) does not move it.
#include "ui/RectControl.h"

#include <QGroupBox>
#include <QList>
#include <QStringList>
#include <QWidget>
#include <functional>

class QTabBar;

namespace rb {

class GroupBox : public QGroupBox, public RectControl, public ContainerControl {
    Q_OBJECT
public:
    explicit GroupBox(QWidget* parent = nullptr);

    QString Caption() const { return title(); }
    void setCaption(const QString& caption) { setTitle(caption); }

    QWidget* PageWidget(int page) override { return page == 0 ? this : nullptr; }
};

// What PagePanel and TabPanel share: pages that cover the whole panel, one shown at a time, and
// Change when the page shown changes.
class PagedPanel : public QWidget, public RectControl, public ContainerControl {
    Q_OBJECT
public:
    int PanelCount() const { return int(m_pages.size()); }

    QWidget* PageWidget(int page) override;

    virtual void Event_Change();
    std::function<void()> onChange;

protected:
    explicit PagedPanel(QWidget* parent);
    // Adds a page at the end, covering the panel.
    QWidget* addPage();
    // Shows this page (none when there is no such page) and hides the others. The new page is
    // shown before the old one is hidden, so that the keyboard focus can move to a control of
    // the new page rather than out of the panel.
    void showOnly(int page);
    void resizeEvent(QResizeEvent* event) override;

    QList<QWidget*> m_pages;
};

class PagePanel : public PagedPanel {
    Q_OBJECT
public:
    explicit PagePanel(QWidget* parent = nullptr);

    void setPanelCount(int count);
    // The page shown, from 0; setting it shows that page and hides the others and raises Change.
    int Value() const { return m_value; }
    void setValue(int page);

private:
    int m_value = -1;
};

class TabPanel : public PagedPanel {
    Q_OBJECT
public:
    explicit TabPanel(QWidget* parent = nullptr);

    // Adds a tab with this caption and its page at the end.
    void Append(const QString& caption);
    // The tab shown, from 0; setting it shows that tab's page and raises Change.
    int Value() const;
    void setValue(int tab);
    QString Caption(int tab) const;
    void setCaption(int tab, const QString& caption);
    bool SmallTabs() const { return m_smallTabs; }
    void setSmallTabs(bool v) { m_smallTabs = v; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showPage(int tab);
    void layoutBar();
    QTabBar* m_bar;
    bool m_smallTabs = false;
};

} // namespace rb
