#include "statusitem/NSMenuMBS.h"
#include "statusitem/NSMenuItemMBS.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>
#include <utility>

namespace {

// The application's style, except that a menu taller than its screen scrolls (arrows at its
// top and bottom, the mouse wheel) instead of spreading into columns, most of them off the
// screen: with many accounts or messages, the last items (Preferences, Quit) stay reachable.
class ScrollingMenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_Menu_Scrollable)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* scrollingMenuStyle()
{
    // One for every menu, owned by the application; no base style given, so it follows the
    // application's style.
    static QPointer<QStyle> style;
    if (!style) {
        style = new ScrollingMenuStyle;
        if (qApp)
            style->setParent(qApp);
    }
    return style;
}

} // namespace

NSMenuMBS::NSMenuMBS(const QString& title)
    : m_menu(std::make_unique<QMenu>())
{
    m_menu->setTitle(NSMenuItemMBS::displayText(title));
    m_menu->setToolTipsVisible(true);
    m_menu->setSeparatorsCollapsible(false);   // two separators in a row are both shown
    m_menu->setStyle(scrollingMenuStyle());
    QObject::connect(m_menu.get(), &QMenu::aboutToShow, m_menu.get(), [this] { fill(); });
}

QMenu* NSMenuMBS::qmenu() const
{
    fill();
    return m_menu.get();
}

void NSMenuMBS::makeItems() const
{
    if (!m_maker)
        return;
    const auto maker = std::exchange(m_maker, nullptr);
    maker(const_cast<NSMenuMBS&>(*this));
}

void NSMenuMBS::fill() const
{
    makeItems();
    if (m_unshown.isEmpty())
        return;
    m_menu->addActions(m_unshown);
    m_unshown.clear();
}

NSMenuMBS::~NSMenuMBS()
{
    // The actions belong to the items, which may live on (a socket keeps its message items).
    m_menu->clear();
}

void NSMenuMBS::addItem(std::shared_ptr<NSMenuItemMBS> item)
{
    if (!item)
        return;
    m_unshown.append(item->qaction());
    m_items.append(std::move(item));
}
