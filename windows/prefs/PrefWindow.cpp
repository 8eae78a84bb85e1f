#include "windows/prefs/PrefWindow.h"

#include "core/Application.h"
#include "ui/MsgBox.h"
#include "core/Strings.h"
#include "prefstore/Preferences.h"
#include "prefstore/PreferencesHost.h"
#include "resources/BuiltinResources.h"
#include "ui/CheckBox.h"
#include "ui/FileDialog.h"
#include "ui/Listbox.h"
#include "ui/Panels.h"
#include "ui/PopupMenu.h"
#include "ui/PushButton.h"
#include "ui/Sound.h"
#include "ui/StaticText.h"
#include "ui/TextField.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <cstdio>

namespace {

QPointer<PrefWindow> g_window;

// Addresses and servers are compared as the framework compares texts: without regard to case.
bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

SoundPtr builtinSound(int n)
{
    static SoundPtr (*const accessors[])() = {Geluid01, Geluid02, Geluid03, Geluid04, Geluid05, Geluid06,
                                              Geluid07, Geluid08, Geluid09, Geluid10, Geluid11, Geluid12};
    return n >= 1 && n <= 12 ? accessors[n - 1]() : nullptr;
}

PreferencesHost* host()
{
    return PreferencesHost::current();
}

// The design of one control: where it stands (window coordinates), what holds it and its place
// in the focus order of that container.
struct Design {
    int left, top, width, height;
    int tabIndex;
};

constexpr int kPersonalRow = 15;

} // namespace

// ---------------------------------------------------------------------------------------------
// The one window

PrefWindow* PrefWindow::instance()
{
    if (PrefWindow* open = openWindow())
        return open;
    new PrefWindow();   // registers itself while it is built; see the constructor
    return g_window;
}

PrefWindow* PrefWindow::openWindow()
{
    if (g_window && !g_window->isClosed())
        return g_window;
    return nullptr;
}

void PrefWindow::CloseBeforeQuit()
{
    if (PrefWindow* open = openWindow()) {
        open->m_quitting = true;
        open->Close();
    }
}

PrefWindow::PrefWindow()
{
    // The window is the open one from the start of its building, so that nothing started while
    // it opens builds a second one.
    g_window = this;
    // Whichever way the program ends, an open window is closed first, so that it writes the
    // preference file; a desktop session that is ending asks the same first.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [] { CloseBeforeQuit(); });
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this, [](QSessionManager&) { CloseBeforeQuit(); });
    Layout();
    CreateControls();
    Open();
}

PrefWindow::~PrefWindow()
{
    if (g_window == this)
        g_window = nullptr;
}

void PrefWindow::Layout()
{
    setPlacement(PlacementMainScreen);
    setWidth(518);
    setHeight(314);
    setMinSize(64, 64);
    setMaxSize(32000, 32000);
    setFrame(FrameDocument);
    setHasBackColor(false);
    setBackColor(QColor(255, 255, 255));
    setTitle(QStringLiteral("Lumbrel Setup"));
    setVisibleAtOpen(true);
    setCloseButton(true);
    setResizeable(false);
    setMaximizeButton(false);
    setMinimizeButton(false);
}

void PrefWindow::CreateControls()
{
    CreateControls0();
}

void PrefWindow::CreateControls0()
{
    auto place = [this](auto* control, const char* name, int index, QWidget* container, int page, Design d) {
        control->setBounds(d.left, d.top, d.width, d.height);
        control->setTabIndex(d.tabIndex);
        AddControl(QLatin1String(name), index, control, container, page);
        return control;
    };
    auto label = [&](const char* name, int index, QWidget* container, int page, Design d, const char* text) {
        auto* l = place(new rb::StaticText, name, index, container, page, d);
        l->setText(QString::fromUtf8(text));
        l->setTextAlign(rb::StaticText::AlignRight);
        l->setTextColor(QColor(0, 0, 0));
        return l;
    };
    auto field = [&](const char* name, QWidget* container, int page, Design d) {
        return place(new rb::TextField, name, -1, container, page, d);
    };
    auto button = [&](const char* name, int index, QWidget* container, int page, Design d, const char* caption) {
        auto* b = place(new rb::PushButton, name, index, container, page, d);
        b->setCaption(QString::fromUtf8(caption));
        return b;
    };
    auto popup = [&](const char* name, QWidget* container, int page, Design d) {
        auto* p = place(new rb::ComboBox, name, -1, container, page, d);
        p->setListIndex(0);
        p->setAutoComplete(false);
        return p;
    };
    auto group = [&](const char* name, QWidget* container, int page, Design d, const char* caption) {
        auto* g = place(new rb::GroupBox, name, -1, container, page, d);
        g->setCaption(QString::fromUtf8(caption));
        return g;
    };

    // 1-2: the tabs, and the pages of the Accounts tab.
    auto* tabs = place(new rb::TabPanel, "TabPanel1", -1, nullptr, 0, {6, 0, 503, 308, 0});
    tabs->Append(QStringLiteral("Accounts"));
    tabs->Append(QStringLiteral("Alerts"));
    tabs->setSmallTabs(false);
    tabs->setValue(0);
    auto* pages = place(new rb::PagePanel, "PagePanel1", -1, tabs, 0, {11, 32, 493, 276, 0});
    pages->setPanelCount(2);
    pages->setValue(0);

    // 3-19: the account form (page 1).
    auto* form = group("GroupBox1", pages, 1, {20, 41, 473, 259, 0}, "Account");
    label("StaticText1", 0, form, 0, {24, 82, 116, 20, 0}, "E-Mailadres:");
    label("StaticText2", -1, form, 0, {24, 106, 116, 20, 1}, "Mailserver:");
    label("StaticText3", -1, form, 0, {24, 131, 116, 20, 2}, "Gebruikersnaam:");
    label("StaticText4", -1, form, 0, {24, 154, 116, 20, 3}, "Wachtwoord:");
    label("StaticText5", -1, form, 0, {24, 177, 116, 20, 4}, "Interval:");
    field("Email", form, 0, {144, 80, 338, 22, 5});
    field("MailServer", form, 0, {144, 104, 205, 22, 6});
    field("username", form, 0, {144, 129, 338, 22, 7});
    field("Password", form, 0, {144, 152, 338, 22, 8})->setPassword(true);
    auto* save = button("AccountSave", -1, form, 0, {402, 266, 80, 20, 9}, "Opslaan");
    save->setDefault(true);
    auto* cancel = button("AccountCancel", -1, form, 0, {28, 266, 80, 20, 10}, "Afbreken");
    cancel->setCancel(true);
    label("StaticText6", 0, form, 0, {291, 177, 58, 20, 11}, "Geluid:");
    auto* stickyFrame = group("GroupBox2", form, 0, {144, 209, 338, 29, 12}, "");
    auto* sticky = place(new rb::CheckBox, "Sticky", -1, stickyFrame, 0, {152, 214, 323, 20, 0});
    sticky->setCaption(QStringLiteral("Sticky-bericht in Growl!"));
    sticky->setValue(false);
    auto* interval = popup("Interval", form, 0, {144, 177, 129, 20, 13});
    auto* geluid = popup("Geluid", form, 0, {353, 177, 129, 20, 14});

    // 20-25: the account list (page 0).
    auto* listFrame = group("GroupBox3", pages, 0, {16, 35, 486, 265, 0}, "");
    auto* accountList = place(new rb::Listbox, "AccountList", -1, listFrame, 0, {23, 40, 473, 214, 0});
    accountList->setColumnCount(2);
    accountList->setHasHeading(true);
    accountList->setHeading(0, QStringLiteral("Account"));
    accountList->setHeading(1, QStringLiteral("Server"));
    auto* newButton = button("NewButton", -1, listFrame, 0, {26, 266, 91, 20, 1}, "Nieuw");
    auto* deleteButton = button("DeleteButton", -1, listFrame, 0, {277, 266, 91, 20, 2}, "Wissen");
    deleteButton->setEnabled(false);
    auto* editButton = button("EditButton", -1, listFrame, 0, {150, 266, 91, 20, 3}, "Aanpassen");
    editButton->setEnabled(false);
    auto* exit0 = button("ExitButton", 0, listFrame, 0, {401, 266, 91, 20, 4}, "Gereed");

    // 26-28: on the form page itself, inside the form's frame but not in it.
    auto* ssl = place(new rb::CheckBox, "SSL", -1, pages, 1, {437, 106, 45, 20, 1});
    ssl->setCaption(QStringLiteral("SSL"));
    ssl->setValue(false);
    label("StaticText7", -1, pages, 1, {359, 106, 34, 20, 2}, "Port:");
    auto* port = field("Port", pages, 1, {397, 104, 35, 22, 3});
    port->setText(QStringLiteral("110"));
    port->setAlignment(rb::TextField::AlignCenter);

    // 29-37: the Alerts tab.
    auto* alertList = place(new rb::Listbox, "AlertList", -1, tabs, 1, {15, 34, 483, 179, 0});
    alertList->setColumnCount(1);
    alertList->setHasHeading(false);
    auto* alertForm = group("GroupBox4", tabs, 1, {15, 219, 391, 75, 1}, "");
    label("StaticText1", 1, alertForm, 0, {20, 227, 102, 20, 0}, "E-Mailadres:");
    label("StaticText6", 1, alertForm, 0, {20, 259, 102, 20, 1}, "Geluid:");
    field("Email1", alertForm, 0, {126, 225, 272, 22, 2});
    auto* geluid1 = popup("Geluid1", alertForm, 0, {126, 258, 109, 20, 3});
    auto* saveAlert = button("SaveAlert", -1, alertForm, 0, {318, 258, 80, 20, 4}, "Opslaan");
    auto* deleteAlert = button("DeleteAlert", -1, tabs, 1, {418, 234, 80, 20, 2}, "Wissen");
    deleteAlert->setEnabled(false);
    auto* exit1 = button("ExitButton", 1, tabs, 1, {418, 274, 80, 20, 3}, "Gereed");

    // The event bindings.
    save->onAction = [this] { AccountSave_Action(); };
    cancel->onAction = [this] { AccountCancel_Action(); };
    interval->onOpen = [this] { Interval_Open(); };
    geluid->onOpen = [this] { Geluid_Open(); };
    geluid->onChange = [this] { Geluid_Change(); };
    accountList->onCellClick = [this](int row, int column, int x, int y) {
        return AccountList_CellClick(row, column, x, y);
    };
    accountList->onMouseDown = [this](int x, int y) { return AccountList_MouseDown(x, y); };
    accountList->onDoubleClick = [this] { AccountList_DoubleClick(); };
    newButton->onAction = [this] { NewButton_Action(); };
    deleteButton->onAction = [this] { DeleteButton_Action(); };
    editButton->onAction = [this] { EditButton_Action(); };
    exit0->onAction = [this] { ExitButton_Action(); };
    alertList->onCellAction = [this](int row, int column) { AlertList_CellAction(row, column); };
    alertList->onMouseDown = [this](int x, int y) { return AlertList_MouseDown(x, y); };
    geluid1->onOpen = [this] { Geluid1_Open(); };
    geluid1->onChange = [this] { Geluid1_Change(); };
    saveAlert->onAction = [this] { SaveAlert_Action(); };
    deleteAlert->onAction = [this] { DeleteAlert_Action(); };
    exit1->onAction = [this] { ExitButton_Action(); };
    // The buttons that follow a list's selection follow it however it moves: by the mouse, by
    // the keyboard or by code.
    accountList->onChange = [this] { accountSelectionStep(); };
    alertList->onChange = [this] { alertSelectionStep(); };
}

// ---------------------------------------------------------------------------------------------
// Typed access

rb::TabPanel* PrefWindow::TabPanel1() const { return ControlNamed<rb::TabPanel>(QStringLiteral("TabPanel1")); }
rb::PagePanel* PrefWindow::PagePanel1() const { return ControlNamed<rb::PagePanel>(QStringLiteral("PagePanel1")); }
rb::Listbox* PrefWindow::AccountList() const { return ControlNamed<rb::Listbox>(QStringLiteral("AccountList")); }
rb::Listbox* PrefWindow::AlertList() const { return ControlNamed<rb::Listbox>(QStringLiteral("AlertList")); }
rb::TextField* PrefWindow::field(const char* name) const { return ControlNamed<rb::TextField>(QLatin1String(name)); }
rb::PushButton* PrefWindow::button(const char* name, int index) const
{
    return ControlNamed<rb::PushButton>(QLatin1String(name), index);
}
rb::ComboBox* PrefWindow::popup(const char* name) const { return ControlNamed<rb::ComboBox>(QLatin1String(name)); }
rb::CheckBox* PrefWindow::checkBox(const char* name) const { return ControlNamed<rb::CheckBox>(QLatin1String(name)); }

// ---------------------------------------------------------------------------------------------
// Opening and closing

void PrefWindow::Event_Open()
{
    // After a write that failed the lists hold edits that the file lacks: they stay, and this
    // window's close writes them.
    if (PreferencesHost* h = host(); h && h->LastWriteError().isEmpty())
        h->ReadPreferences();
    SetText();
    FillList();
}

void PrefWindow::Event_Close()
{
    PreferencesHost* h = host();
    if (!h)
        return;
    h->WritePreferences();
    reportWrite();
}

QString PrefWindow::WriteReport(const PreferencesHost& h)
{
    QString report;
    if (!h.LastWriteError().isEmpty())
        report = XNotSaved() + prefsfile::PreferenceFilePath() + QStringLiteral(":\n") + h.LastWriteError()
            + QStringLiteral("\n") + XKeptForNextClose();
    if (!h.LastMovedAside().isEmpty()) {
        if (!report.isEmpty())
            report += QStringLiteral("\n\n");
        report += XMovedAside() + h.LastMovedAside();
    }
    return report;
}

void PrefWindow::reportWrite()
{
    const QString report = WriteReport(*host());
    if (report.isEmpty())
        return;
    const rb::Application* application = rb::Application::current();
    if (m_quitting || (application && application->QuitRequested()) || QCoreApplication::closingDown()) {
        // On the way out nobody is left to answer a dialog.
        std::fprintf(stderr, "Lumbrel: %s\n", qPrintable(report));
        return;
    }
    // Once the window has gone.
    QTimer::singleShot(0, QCoreApplication::instance(), [report] { rb::MsgBox(report); });
}

// ---------------------------------------------------------------------------------------------
// Texts

int PrefWindow::RowOfInterval(int32_t minutes)
{
    // Only the six values of the pop-up have a row.
    return minutes >= 5 && minutes <= 30 && minutes % 5 == 0 ? minutes / 5 - 1 : -1;
}

void PrefWindow::SetText()
{
    auto label = [this](const char* name, int index) {
        return ControlNamed<rb::StaticText>(QLatin1String(name), index);
    };
    label("StaticText1", 0)->setText(L_EMailadres());
    label("StaticText1", 1)->setText(L_EMailadres());
    label("StaticText3", -1)->setText(L_Gebruikersnaam());
    label("StaticText4", -1)->setText(L_Wachtwoord());
    label("StaticText6", 0)->setText(L_Geluid() + QStringLiteral(":"));
    label("StaticText6", 1)->setText(L_Geluid() + QStringLiteral(":"));
    checkBox("Sticky")->setCaption(L_Sticky());
    button("AccountCancel")->setCaption(L_Afbreken());
    button("AccountSave")->setCaption(L_Opslaan());
    button("NewButton")->setCaption(L_Nieuw());
    button("EditButton")->setCaption(L_Aanpassen());
    button("DeleteButton")->setCaption(L_Wissen());
    button("ExitButton", 0)->setCaption(L_Gereed());
    button("ExitButton", 1)->setCaption(L_Gereed());
    button("DeleteAlert")->setCaption(L_Wissen());
    button("SaveAlert")->setCaption(L_Opslaan());
    TabPanel1()->setCaption(1, XAlerts());
}

// ---------------------------------------------------------------------------------------------
// The Accounts tab

void PrefWindow::Interval_Open()
{
    rb::ComboBox* interval = popup("Interval");
    for (int i = 1; i <= 6; ++i)
        interval->AddRow(rb::Str(i * 5) + L_Minuten());
}

void PrefWindow::FillList()
{
    PreferencesHost* h = host();
    rb::Listbox* accounts = AccountList();
    accounts->DeleteAllRows();
    if (h) {
        for (const Account& account : std::as_const(h->AccountsToEdit())) {
            accounts->AddRow(account.Email);
            accounts->setCell(accounts->LastIndex(), 1, account.MailServer);
        }
    }
    button("EditButton")->setEnabled(false);
    button("DeleteButton")->setEnabled(false);
    accounts->setListIndex(-1);

    field("Email1")->setText(QString());
    rb::ComboBox* geluid1 = popup("Geluid1");
    geluid1->setListIndex(0);
    m_geluid1 = {geluid1->ListIndex(), SoundNumberOfRow(0)};
    button("DeleteAlert")->setEnabled(false);

    rb::Listbox* alerts = AlertList();
    alerts->DeleteAllRows();
    if (h)
        for (const Alert& alert : std::as_const(h->AlertsToEdit()))
            alerts->AddRow(alert.Email);
}

void PrefWindow::FillForm(const Account& account, int32_t index)
{
    init = true;
    ArrayIndex = index;
    field("Email")->setText(account.Email);
    field("MailServer")->setText(account.MailServer);
    checkBox("SSL")->setValue(account.SSL);
    field("Port")->setText(rb::CStr(account.Port));
    field("username")->setText(account.Gebruikersnaam);
    field("Password")->setText(account.Wachtwoord);
    checkBox("Sticky")->setValue(account.Sticky);
    rb::ComboBox* interval = popup("Interval");
    interval->setListIndex(RowOfInterval(account.Interval));
    m_interval = {interval->ListIndex(), account.Interval};
    rb::ComboBox* geluid = popup("Geluid");
    geluid->setListIndex(RowOfSoundNumber(account.Geluid));
    m_geluid = {geluid->ListIndex(), account.Geluid};
    SoundFile = account.SoundFile;
    m_keptPasswordField = account.KeptPasswordField;
    PagePanel1()->setValue(1);
    init = false;
    if (isVisible())
        field("Email")->setFocus(Qt::OtherFocusReason);
}

void PrefWindow::accountSelectionStep()
{
    const bool selected = AccountList()->ListIndex() > -1;
    button("EditButton")->setEnabled(selected);
    button("DeleteButton")->setEnabled(selected);
}

bool PrefWindow::AccountList_CellClick(int, int, int, int)
{
    accountSelectionStep();
    return false;
}

bool PrefWindow::AccountList_MouseDown(int, int)
{
    accountSelectionStep();
    return false;
}

void PrefWindow::AccountList_DoubleClick()
{
    EditAccount();
}

void PrefWindow::EditAccount()
{
    PreferencesHost* h = host();
    const int row = AccountList()->ListIndex();
    if (!h || row < 0 || row >= h->AccountsToEdit().size())
        return;
    // Row i shows account i: two rows alike still reach their own accounts.
    FillForm(h->AccountsToEdit().at(row), row);
}

void PrefWindow::DeleteAccount()
{
    PreferencesHost* h = host();
    const int row = AccountList()->ListIndex();
    if (!h || row < 0 || row >= h->AccountsToEdit().size())
        return;
    h->AccountsToEdit().removeAt(row);
    FillList();
}

void PrefWindow::NewButton_Action()
{
    // A new account starts usable: the standard port, sticky notices, no sound, every 5 minutes.
    Account account;
    account.Port = 110;
    account.Sticky = true;
    account.Geluid = -1;
    account.Interval = 5;
    FillForm(account, -1);
}

void PrefWindow::EditButton_Action()
{
    EditAccount();
}

void PrefWindow::DeleteButton_Action()
{
    DeleteAccount();
}

void PrefWindow::AccountSave_Action()
{
    PreferencesHost* h = host();
    if (!h)
        return;
    Account account;
    account.Email = field("Email")->Text();
    account.MailServer = field("MailServer")->Text();
    account.SSL = checkBox("SSL")->Value();
    account.Port = rb::ToInt32(rb::CDbl(field("Port")->Text()));
    account.Gebruikersnaam = field("username")->Text();
    account.Wachtwoord = field("Password")->Text();
    account.Sticky = checkBox("Sticky")->Value();
    const int intervalRow = popup("Interval")->ListIndex();
    account.Interval = intervalRow == m_interval.row ? m_interval.value : (intervalRow + 1) * 5;
    const int soundRow = popup("Geluid")->ListIndex();
    account.Geluid = soundRow == m_geluid.row ? m_geluid.value : SoundNumberOfRow(soundRow);
    account.SoundFile = SoundFile;
    // A stored password that could not be read stays until a password is typed in.
    if (account.Wachtwoord.isEmpty())
        account.KeptPasswordField = m_keptPasswordField;

    QList<Account>& accounts = h->AccountsToEdit();
    if (ArrayIndex > -1 && ArrayIndex < accounts.size())
        accounts[ArrayIndex] = account;
    else
        accounts.append(account);   // new, or its place is gone from a list read again
    FillList();
    PagePanel1()->setValue(0);
}

void PrefWindow::AccountCancel_Action()
{
    PagePanel1()->setValue(0);
}

void PrefWindow::ExitButton_Action()
{
    // Both buttons belong to this window, the open one.
    Close();
}

// ---------------------------------------------------------------------------------------------
// The Alerts tab

void PrefWindow::alertSelectionStep()
{
    rb::Listbox* list = AlertList();
    const int row = list->ListIndex();
    button("DeleteAlert")->setEnabled(row >= 0);
    PreferencesHost* h = host();
    if (row < 0 || !h)
        return;
    const QString key = list->Cell(row, 0);
    for (const Alert& alert : std::as_const(h->AlertsToEdit())) {
        if (!sameText(alert.Email, key))
            continue;
        init = true;
        field("Email1")->setText(alert.Email);
        rb::ComboBox* geluid1 = popup("Geluid1");
        geluid1->setListIndex(RowOfSoundNumber(alert.Geluid));
        m_geluid1 = {geluid1->ListIndex(), alert.Geluid};
        SoundFile1 = alert.SoundFile;
        init = false;
        return;
    }
}

void PrefWindow::AlertList_CellAction(int, int)
{
    alertSelectionStep();
}

bool PrefWindow::AlertList_MouseDown(int, int)
{
    alertSelectionStep();
    return false;
}

void PrefWindow::SaveAlert_Action()
{
    PreferencesHost* h = host();
    if (!h)
        return;
    const QString address = field("Email1")->Text();
    const int row = popup("Geluid1")->ListIndex();
    const int32_t number = row == m_geluid1.row ? m_geluid1.value : SoundNumberOfRow(row);
    QList<Alert>& alerts = h->AlertsToEdit();
    for (Alert& alert : alerts) {
        if (sameText(alert.Email, address)) {
            alert.Geluid = number;
            alert.SoundFile = SoundFile1;
            FillList();
            return;
        }
    }
    Alert alert;
    alert.Email = address;
    alert.Geluid = number;
    alert.SoundFile = SoundFile1;
    alerts.append(alert);
    FillList();
}

void PrefWindow::DeleteAlert_Action()
{
    PreferencesHost* h = host();
    if (!h)
        return;
    const QString address = field("Email1")->Text();
    QList<Alert>& alerts = h->AlertsToEdit();
    for (qsizetype i = 0; i < alerts.size(); ++i) {
        if (sameText(alerts.at(i).Email, address)) {
            alerts.removeAt(i);
            FillList();
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The sound pop-ups

void PrefWindow::Geluid_Open() { addSoundRows(popup("Geluid")); }
void PrefWindow::Geluid1_Open() { addSoundRows(popup("Geluid1")); }
void PrefWindow::Geluid_Change() { soundChanged(popup("Geluid")); }
void PrefWindow::Geluid1_Change() { soundChanged(popup("Geluid1")); }

void PrefWindow::addSoundRows(rb::PopupMenu* p)
{
    p->AddRow(L_Geen());
    p->AddSeparator();
    for (int i = 1; i <= 12; ++i)
        p->AddRow(L_Geluid() + QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
    p->AddSeparator();
    p->AddRow(XPersonal());
}

void PrefWindow::soundChanged(rb::PopupMenu* p)
{
    if (init || !p)
        return;
    const int32_t n = SoundNumberOfRow(p->ListIndex());
    if (n >= 1 && n <= 12) {
        if (const SoundPtr sound = builtinSound(n))
            sound->Play();
    } else if (n == SoundNumberOfRow(kPersonalRow)) {
        chooseSoundFile(p);
    }
}

void PrefWindow::chooseSoundFile(rb::PopupMenu* p)
{
    // The dialog runs its own event loop; it is started from the window's event loop, not from
    // inside the pop-up's change, and whatever happened meanwhile is looked at afterwards.
    QPointer<PrefWindow> self(this);
    QPointer<rb::PopupMenu> target(p);
    QTimer::singleShot(0, this, [self, target] {
        if (!self || self->isClosed() || !target || target->ListIndex() != kPersonalRow)
            return;
        const rb::FileType type{QStringLiteral("Sound/"), QStringLiteral("MP3"), QStringLiteral("mp3;wav;mov;aac")};
        const rb::FolderItemPtr file = rb::GetOpenFolderItem(type, self);
        if (!self || self->isClosed() || !target)
            return;   // the window was closed while the dialog was open
        if (!file) {
            target->setListIndex(0);
            return;
        }
        const QString path = file->ShellPath();
        (target == self->popup("Geluid") ? self->SoundFile : self->SoundFile1) = path;
        if (const auto sound = rb::Sound::Open(path))
            sound->Play();
    });
}
