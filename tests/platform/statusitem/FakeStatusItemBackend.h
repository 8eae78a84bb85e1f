#pragma once
// A tray for tests: records what the status item asks of it. Install it with installFakeTray()
// before the status item is made; the returned state stays valid after the item is gone.
#include "core/Outside.h"
#include "statusitem/NSStatusItemBackend.h"

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <memory>

struct FakeTray {
    bool available = true;
    QIcon icon;
    int iconChanges = 0;
    QPointer<QMenu> menu;
    bool visible = false;
    int made = 0;
};

class FakeStatusItemBackend final : public NSStatusItemBackend {
public:
    explicit FakeStatusItemBackend(std::shared_ptr<FakeTray> state) : m_state(std::move(state)) {}
    bool isAvailable() override { return m_state->available; }
    void setIcon(const QIcon& icon) override
    {
        m_state->icon = icon;
        ++m_state->iconChanges;
    }
    void setMenu(QMenu* menu) override { m_state->menu = menu; }
    void setVisible(bool visible) override { m_state->visible = visible; }

private:
    std::shared_ptr<FakeTray> m_state;
};

inline std::shared_ptr<FakeTray> installFakeTray(bool available = true)
{
    auto state = std::make_shared<FakeTray>();
    state->available = available;
    rb::outside().makeStatusItem = [state] {
        ++state->made;
        return std::make_unique<FakeStatusItemBackend>(state);
    };
    return state;
}
