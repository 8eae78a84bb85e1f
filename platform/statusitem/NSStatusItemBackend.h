#pragma once
// What the status item needs of the desktop's tray. The real backend is a QSystemTrayIcon;
// tests put a double in rb::outside().makeStatusItem.
#include <QIcon>
#include <memory>

class QMenu;

class NSStatusItemBackend {
public:
    virtual ~NSStatusItemBackend() = default;

    // True when the desktop offers a system tray.
    virtual bool isAvailable() = 0;
    // The icon shown in the tray; never null once the item is shown.
    virtual void setIcon(const QIcon& icon) = 0;
    // The menu that opens on a click (left or right); not owned.
    virtual void setMenu(QMenu* menu) = 0;
    virtual void setVisible(bool visible) = 0;
};

// The real backend over QSystemTrayIcon.
std::unique_ptr<NSStatusItemBackend> makeTrayStatusItemBackend();
