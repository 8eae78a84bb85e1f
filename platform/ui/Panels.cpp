/*
 * Stacks page widgets of the panel's full size and switches between them by showing one and hiding
 * the rest. PagePanel keeps its page number itself, whereas TabPanel leaves it to the QTabBar,
 * whose currentChanged signal switches the page and raises Change for clicks, shortcuts and code
 * alike. Pages and tab bar are siblings, so the bar has to be raised again after a page is added
 * or shown.
 */
#include "ui/Panels.h"

#include <QKeySequence>
#include <QShortcut>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>

namespace rb {

GroupBox::GroupBox(QWidget* parent) : QGroupBox(parent), RectControl(this)
{
    setFocusPolicy(Qt::NoFocus);
}

PagedPanel::PagedPanel(QWidget* parent) : QWidget(parent), RectControl(this)
{
    setFocusPolicy(Qt::NoFocus);
}

QWidget* PagedPanel::PageWidget(int page)
{
    return page >= 0 && page < m_pages.size() ? m_pages.at(page) : nullptr;
}

void PagedPanel::Event_Change()
{
    if (onChange)
        onChange();
}

QWidget* PagedPanel::addPage()
{
    auto* page = new QWidget(this);
    // resizeEvent covers later size changes only, so a new page takes the present size here.
    page->setGeometry(rect());
    m_pages.append(page);
    return page;
}

void PagedPanel::showOnly(int page)
{
    if (page >= 0 && page < m_pages.size())
        m_pages.at(page)->show();
    for (int i = 0; i < m_pages.size(); ++i)
        if (i != page)
            m_pages.at(i)->hide();
}

void PagedPanel::resizeEvent(QResizeEvent*)
{
    for (auto* page : std::as_const(m_pages))
        page->setGeometry(rect());
}

PagePanel::PagePanel(QWidget* parent) : PagedPanel(parent) {}

void PagePanel::setPanelCount(int count)
{
    while (m_pages.size() < count) {
        // The size already counts the new page, so just the first one is shown. setPanelCount(3)
        // on an empty panel shows page 0 and sets Value to 0 without raising Change; a smaller
        // count removes nothing.
        addPage()->setVisible(m_pages.size() == 1);
        if (m_value < 0)
            m_value = 0;
    }
}

void PagePanel::setValue(int page)
{
    if (page < 0 || page >= m_pages.size() || page == m_value)
        return;
    // Stored before Change is raised, so a handler reads the new Value.
    m_value = page;
    showOnly(page);
    Event_Change();
}

TabPanel::TabPanel(QWidget* parent) : PagedPanel(parent), m_bar(new QTabBar(this))
{
    m_bar->setDrawBase(false);
    m_bar->setExpanding(false);
    m_bar->setFocusPolicy(Qt::TabFocus);
    connect(m_bar, &QTabBar::currentChanged, this, [this](int tab) {
        showPage(tab);
        Event_Change();
    });
    // Control-Tab and Control-Shift-Tab go to the next and the previous tab, wherever the focus
    // is in the window.
    auto step = [this](int by) {
        const int n = PanelCount();
        // Adding n keeps the sum from going negative: with 3 tabs, a step of -1 from tab 0 gives
        // (0 - 1 + 3) % 3 = 2.
        if (n > 1)
            setValue((Value() + by + n) % n);
    };
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Tab)}) {
        auto* s = new QShortcut(keys, this, [step] { step(1); });
        s->setContext(Qt::WindowShortcut);
    }
    // Qt may report Shift+Tab as Backtab, with or without Shift, so the backward step listens for
    // each form.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
          QKeySequence(Qt::CTRL | Qt::Key_Backtab)}) {
        auto* s = new QShortcut(keys, this, [step] { step(-1); });
        s->setContext(Qt::WindowShortcut);
    }
}

void TabPanel::Append(const QString& caption)
{
    // The page must exist before its tab: adding the first tab emits currentChanged at once, which
    // looks up page 0 and raises Change.
    addPage()->hide();
    m_bar->addTab(caption);   // the first tab becomes current and shows its page
    if (m_pages.size() == 1)
        showPage(0);
    m_bar->raise();
    layoutBar();
}

int TabPanel::Value() const { return m_bar->currentIndex(); }

void TabPanel::setValue(int tab)
{
    // Choosing the tab that is already current emits no signal, so no Change follows.
    if (tab >= 0 && tab < m_pages.size())
        m_bar->setCurrentIndex(tab);
}

QString TabPanel::Caption(int tab) const { return m_bar->tabText(tab); }

void TabPanel::setCaption(int tab, const QString& caption)
{
    if (tab < 0 || tab >= m_pages.size())
        return;
    m_bar->setTabText(tab, caption);
    layoutBar();
}

void TabPanel::showPage(int tab)
{
    showOnly(tab);
    m_bar->raise();
    update();
}

void TabPanel::layoutBar()
{
    const QSize hint = m_bar->sizeHint();
    // A row wider than the panel is cut to its width: in a panel of 400, a hint of 300 starts at x
    // 50, and a hint of 500 becomes 400 at x 0.
    const int width = qMin(hint.width(), this->width());
    // The tabs stand centred over the frame.
    m_bar->setGeometry((this->width() - width) / 2, 0, width, hint.height());
    update();
}

void TabPanel::resizeEvent(QResizeEvent* event)
{
    PagedPanel::resizeEvent(event);
    layoutBar();
}

void TabPanel::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame option;
    option.initFrom(this);
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    option.shape = QTabBar::RoundedNorth;
    option.tabBarSize = m_bar->size();
    option.tabBarRect = m_bar->geometry();
    const int current = m_bar->currentIndex();
    // tabRect is relative to the bar; the style option needs panel coordinates.
    if (current >= 0)
        option.selectedTabRect = m_bar->tabRect(current).translated(m_bar->pos());
    const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
    // The frame starts slightly under the tabs so that the two join: a bar 30 high with an overlap
    // of 2 puts its top at 28.
    const int top = qMax(0, m_bar->height() - overlap);
    option.rect = QRect(0, top, width(), height() - top);
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, option);
}

} // namespace rb
