#pragma once
// The program's item in the desktop's status area (system tray) with its menu.
//
// The item appears once it has an image or a menu. A tray cannot show an item without an
// icon, so while the image is missing (or could not be loaded) a built-in icon is shown.
// A left click opens the menu just as a right click does.
#include <QIcon>
#include <memory>

class NSStatusItemBackend;
class NSImageMBS;
class NSMenuMBS;

class NSStatusItemMBS {
public:
    // Takes its backend from rb::outside().makeStatusItem when set, else the system tray.
    NSStatusItemMBS();
    ~NSStatusItemMBS();
    NSStatusItemMBS(const NSStatusItemMBS&) = delete;
    NSStatusItemMBS& operator=(const NSStatusItemMBS&) = delete;

    // False when the desktop offers no status area.
    bool Available() const;
    // Prepares the item to carry a menu; always succeeds here.
    bool CreateMenu();

    bool HighlightMode() const { return m_highlightMode; }
    void setHighlightMode(bool on) { m_highlightMode = on; }

    std::shared_ptr<NSImageMBS> image() const { return m_image; }
    void setImage(std::shared_ptr<NSImageMBS> image);
    // The image for the highlighted item; a tray draws no highlighted state, so it is kept only.
    std::shared_ptr<NSImageMBS> alternateImage() const { return m_alternateImage; }
    void setAlternateImage(std::shared_ptr<NSImageMBS> image) { m_alternateImage = std::move(image); }

    std::shared_ptr<NSMenuMBS> Menu() const { return m_menu; }
    void setMenu(std::shared_ptr<NSMenuMBS> menu);

    // The icon shown in the tray right now (the image, or the built-in icon).
    QIcon shownIcon() const;

    // The built-in icon: a small envelope.
    static QIcon fallbackIcon();

    NSStatusItemBackend* backend() const { return m_backend.get(); }

private:
    void showItem();

    std::unique_ptr<NSStatusItemBackend> m_backend;
    bool m_highlightMode = true;
    bool m_shown = false;
    std::shared_ptr<NSImageMBS> m_image;
    std::shared_ptr<NSImageMBS> m_alternateImage;
    std::shared_ptr<NSMenuMBS> m_menu;
};
