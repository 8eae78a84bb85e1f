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

    // The tabs, and the pages of the Accounts tab.
    auto* tabs = m_ui.TabPanel1 = place(new rb::TabPanel, "TabPanel1", -1, nullptr, 0, {6, 0, 503, 308, 0});
    tabs->Append(QStringLiteral("Accounts"));
    tabs->Append(QStringLiteral("Alerts"));
    tabs->setSmallTabs(false);
    tabs->setValue(0);
    auto* pages = m_ui.PagePanel1 = place(new rb::PagePanel, "PagePanel1", -1, tabs, 0, {11, 32, 493, 276, 0});
    pages->setPanelCount(2);
    pages->setValue(0);

    // The account form (page 1).
    auto* form = group("GroupBox1", pages, 1, {20, 41, 473, 259, 0}, "Account");
    m_ui.StaticText1[0] = label("StaticText1", 0, form, 0, {24, 82, 116, 20, 0}, "E-Mailadres:");
    label("StaticText2", -1, form, 0, {24, 106, 116, 20, 1}, "Mailserver:");
    m_ui.StaticText3 = label("StaticText3", -1, form, 0, {24, 131, 116, 20, 2}, "Gebruikersnaam:");
    m_ui.StaticText4 = label("StaticText4", -1, form, 0, {24, 154, 116, 20, 3}, "Wachtwoord:");
    label("StaticText5", -1, form, 0, {24, 177, 116, 20, 4}, "Interval:");
    m_ui.Email = field("Email", form, 0, {144, 80, 338, 22, 5});
    m_ui.MailServer = field("MailServer", form, 0, {144, 104, 205, 22, 6});
    m_ui.username = field("username", form, 0, {144, 129, 338, 22, 7});
    m_ui.Password = field("Password", form, 0, {144, 152, 338, 22, 8});
    m_ui.Password->setPassword(true);
    auto* save = m_ui.AccountSave = button("AccountSave", -1, form, 0, {402, 266, 80, 20, 9}, "Opslaan");
    save->setDefault(true);
    auto* cancel = m_ui.AccountCancel = button("AccountCancel", -1, form, 0, {28, 266, 80, 20, 10}, "Afbreken");
    cancel->setCancel(true);
    m_ui.StaticText6[0] = label("StaticText6", 0, form, 0, {291, 177, 58, 20, 11}, "Geluid:");
    auto* stickyFrame = group("GroupBox2", form, 0, {144, 209, 338, 29, 12}, "");
    auto* sticky = m_ui.Sticky = place(new rb::CheckBox, "Sticky", -1, stickyFrame, 0, {152, 214, 323, 20, 0});
    sticky->setCaption(QStringLiteral("Sticky-bericht in Growl!"));
    sticky->setValue(false);
    auto* interval = m_ui.Interval = popup("Interval", form, 0, {144, 177, 129, 20, 13});
    auto* geluid = m_ui.Geluid = popup("Geluid", form, 0, {353, 177, 129, 20, 14});

    // The account list (page 0).
    auto* listFrame = group("GroupBox3", pages, 0, {16, 35, 486, 265, 0}, "");
    auto* accountList = m_ui.AccountList = place(new rb::Listbox, "AccountList", -1, listFrame, 0, {23, 40, 473, 214, 0});
    accountList->setColumnCount(2);
    accountList->setHasHeading(true);
    accountList->setHeading(0, QStringLiteral("Account"));
    accountList->setHeading(1, QStringLiteral("Server"));
    auto* newButton = m_ui.NewButton = button("NewButton", -1, listFrame, 0, {26, 266, 91, 20, 1}, "Nieuw");
    auto* deleteButton = m_ui.DeleteButton = button("DeleteButton", -1, listFrame, 0, {277, 266, 91, 20, 2}, "Wissen");
    deleteButton->setEnabled(false);
    auto* editButton = m_ui.EditButton = button("EditButton", -1, listFrame, 0, {150, 266, 91, 20, 3}, "Aanpassen");
    editButton->setEnabled(false);
    auto* exit0 = m_ui.ExitButton[0] = button("ExitButton", 0, listFrame, 0, {401, 266, 91, 20, 4}, "Gereed");

    // On the form page itself, inside the form's frame but not in it.
    auto* ssl = m_ui.SSL = place(new rb::CheckBox, "SSL", -1, pages, 1, {437, 106, 45, 20, 1});
    ssl->setCaption(QStringLiteral("SSL"));
    ssl->setValue(false);
    label("StaticText7", -1, pages, 1, {359, 106, 34, 20, 2}, "Port:");
    auto* port = m_ui.Port = field("Port", pages, 1, {397, 104, 35, 22, 3});
    port->setText(QStringLiteral("110"));
    port->setAlignment(rb::TextField::AlignCenter);

    // The Alerts tab.
    auto* alertList = m_ui.AlertList = place(new rb::Listbox, "AlertList", -1, tabs, 1, {15, 34, 483, 179, 0});
    alertList->setColumnCount(1);
    alertList->setHasHeading(false);
    auto* alertForm = group("GroupBox4", tabs, 1, {15, 219, 391, 75, 1}, "");
    m_ui.StaticText1[1] = label("StaticText1", 1, alertForm, 0, {20, 227, 102, 20, 0}, "E-Mailadres:");
    m_ui.StaticText6[1] = label("StaticText6", 1, alertForm, 0, {20, 259, 102, 20, 1}, "Geluid:");
    m_ui.Email1 = field("Email1", alertForm, 0, {126, 225, 272, 22, 2});
    auto* geluid1 = m_ui.Geluid1 = popup("Geluid1", alertForm, 0, {126, 258, 109, 20, 3});
    auto* saveAlert = m_ui.SaveAlert = button("SaveAlert", -1, alertForm, 0, {318, 258, 80, 20, 4}, "Opslaan");
    auto* deleteAlert = m_ui.DeleteAlert = button("DeleteAlert", -1, tabs, 1, {418, 234, 80, 20, 2}, "Wissen");
    deleteAlert->setEnabled(false);
    auto* exit1 = m_ui.ExitButton[1] = button("ExitButton", 1, tabs, 1, {418, 274, 80, 20, 3}, "Gereed");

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

rb::TabPanel* PrefWindow::TabPanel1() const { return m_ui.TabPanel1; }
rb::PagePanel* PrefWindow::PagePanel1() const { return m_ui.PagePanel1; }
rb::Listbox* PrefWindow::AccountList() const { return m_ui.AccountList; }
rb::Listbox* PrefWindow::AlertList() const { return m_ui.AlertList; }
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
    // A preview still playing ends with the window.
    m_preview.Stop();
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
    // Only the values of the pop-up's rows have a row.
    for (std::size_t row = 0; row < kIntervalMinutes.size(); ++row)
        if (kIntervalMinutes[row] == minutes)
            return int(row);
    return -1;
}

int32_t PrefWindow::IntervalOfRow(int row)
{
    return row >= 0 && std::size_t(row) < kIntervalMinutes.size() ? kIntervalMinutes[std::size_t(row)] : 0;
}

void PrefWindow::SetText()
{
    m_ui.StaticText1[0]->setText(L_EMailadres());
    m_ui.StaticText1[1]->setText(L_EMailadres());
    m_ui.StaticText3->setText(L_Gebruikersnaam());
    m_ui.StaticText4->setText(L_Wachtwoord());
    m_ui.StaticText6[0]->setText(L_Geluid() + QStringLiteral(":"));
    m_ui.StaticText6[1]->setText(L_Geluid() + QStringLiteral(":"));
    m_ui.Sticky->setCaption(L_Sticky());
    m_ui.AccountCancel->setCaption(L_Afbreken());
    m_ui.AccountSave->setCaption(L_Opslaan());
    m_ui.NewButton->setCaption(L_Nieuw());
    m_ui.EditButton->setCaption(L_Aanpassen());
    m_ui.DeleteButton->setCaption(L_Wissen());
    m_ui.ExitButton[0]->setCaption(L_Gereed());
    m_ui.ExitButton[1]->setCaption(L_Gereed());
    m_ui.DeleteAlert->setCaption(L_Wissen());
    m_ui.SaveAlert->setCaption(L_Opslaan());
    m_ui.TabPanel1->setCaption(1, XAlerts());
}

// ---------------------------------------------------------------------------------------------
// The Accounts tab

void PrefWindow::Interval_Open()
{
    rb::ComboBox* interval = m_ui.Interval;
    for (const int32_t minutes : kIntervalMinutes)
        interval->AddRow(rb::Str(minutes) + L_Minuten());
}

void PrefWindow::FillList()
{
    PreferencesHost* h = host();
    rb::Listbox* accounts = m_ui.AccountList;
    accounts->DeleteAllRows();
    if (h) {
        for (const Account& account : std::as_const(h->AccountsToEdit())) {
            accounts->AddRow(account.Email);
            accounts->setCell(accounts->LastIndex(), 1, account.MailServer);
        }
    }
    m_ui.EditButton->setEnabled(false);
    m_ui.DeleteButton->setEnabled(false);
    accounts->setListIndex(-1);

    m_ui.Email1->setText(QString());
    rb::ComboBox* geluid1 = m_ui.Geluid1;
    geluid1->setListIndex(0);
    m_geluid1 = {geluid1->ListIndex(), SoundNumberOfRow(0)};
    m_alertIndex = -1;
    m_ui.DeleteAlert->setEnabled(false);

    rb::Listbox* alerts = m_ui.AlertList;
    alerts->DeleteAllRows();
    if (h)
        for (const Alert& alert : std::as_const(h->AlertsToEdit()))
            alerts->AddRow(alert.Email);
}

void PrefWindow::FillForm(const Account& account, int32_t index)
{
    init = true;
    ArrayIndex = index;
    m_account = account;
    m_ui.Email->setText(account.Email);
    m_ui.MailServer->setText(account.MailServer);
    m_ui.SSL->setValue(account.SSL);
    m_ui.Port->setText(rb::CStr(account.Port));
    m_ui.username->setText(account.Gebruikersnaam);
    m_ui.Password->setText(account.Wachtwoord);
    m_ui.Sticky->setValue(account.Sticky);
    rb::ComboBox* interval = m_ui.Interval;
    interval->setListIndex(RowOfInterval(account.Interval));
    m_interval = {interval->ListIndex(), account.Interval};
    rb::ComboBox* geluid = m_ui.Geluid;
    geluid->setListIndex(RowOfSoundNumber(account.Geluid));
    m_geluid = {geluid->ListIndex(), account.Geluid};
    SoundFile = account.SoundFile;
    showSoundFile(geluid, SoundFile);
    m_ui.PagePanel1->setValue(1);
    init = false;
    if (isVisible())
        m_ui.Email->setFocus(Qt::OtherFocusReason);
}

void PrefWindow::accountSelectionStep()
{
    const bool selected = m_ui.AccountList->ListIndex() > -1;
    m_ui.EditButton->setEnabled(selected);
    m_ui.DeleteButton->setEnabled(selected);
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
    const int row = m_ui.AccountList->ListIndex();
    if (!h || row < 0 || row >= h->AccountsToEdit().size())
        return;
    // Row i shows account i: two rows alike still reach their own accounts.
    FillForm(h->AccountsToEdit().at(row), row);
}

void PrefWindow::DeleteAccount()
{
    PreferencesHost* h = host();
    const int row = m_ui.AccountList->ListIndex();
    if (!h || row < 0 || row >= h->AccountsToEdit().size())
        return;
    h->AccountsToEdit().removeAt(row);
    FillList();
}

void PrefWindow::NewButton_Action()
{
    // A new account starts usable: as a stored account without keys reads (the standard port,
    // sticky notices, no sound), checked at the first interval of the pop-up rather than at
    // every tick of the clock.
    Account account = prefsfile::AccountOfMissingKeys();
    account.Interval = kIntervalMinutes.front();
    FillForm(account, -1);
}

void PrefWindow::EditButton_Action()
{
    EditAccount();
}

void PrefWindow::DeleteButton_Action()
{
    DeleteAccount();
    // Wissen is disabled now; the focus goes back to the list, not on to Gereed.
    focusList(m_ui.AccountList);
}

void PrefWindow::focusList(rb::Listbox* list)
{
    if (isVisible() && !isClosed())
        list->setFocus(Qt::OtherFocusReason);
}

void PrefWindow::AccountSave_Action()
{
    PreferencesHost* h = host();
    if (!h)
        return;
    // The account as it was shown, with what the form shows put in.
    Account account = m_account;
    account.Email = m_ui.Email->Text();
    account.MailServer = m_ui.MailServer->Text();
    account.SSL = m_ui.SSL->Value();
    account.Port = rb::ToInt32(rb::CDbl(m_ui.Port->Text()));
    account.Gebruikersnaam = m_ui.username->Text();
    account.Wachtwoord = m_ui.Password->Text();
    account.Sticky = m_ui.Sticky->Value();
    const int intervalRow = m_ui.Interval->ListIndex();
    account.Interval = intervalRow == m_interval.row ? m_interval.value : IntervalOfRow(intervalRow);
    const int soundRow = m_ui.Geluid->ListIndex();
    account.Geluid = soundRow == m_geluid.row ? m_geluid.value : SoundNumberOfRow(soundRow);
    account.SoundFile = SoundFile;
    // A stored password that could not be read stays until a password is typed in.
    if (!account.Wachtwoord.isEmpty())
        account.KeptPasswordField.clear();

    QList<Account>& accounts = h->AccountsToEdit();
    if (ArrayIndex > -1 && ArrayIndex < accounts.size())
        accounts[ArrayIndex] = account;
    else
        accounts.append(account);   // new, or its place is gone from a list read again
    FillList();
    m_ui.PagePanel1->setValue(0);
    focusList(m_ui.AccountList);
}

void PrefWindow::AccountCancel_Action()
{
    m_ui.PagePanel1->setValue(0);
    focusList(m_ui.AccountList);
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
    rb::Listbox* list = m_ui.AlertList;
    const int row = list->ListIndex();
    m_ui.DeleteAlert->setEnabled(row >= 0);
    PreferencesHost* h = host();
    if (row < 0 || !h)
        return;
    // Row i shows rule i: two rules whose addresses differ only in letter case (or not at all)
    // are each shown, changed and deleted from their own row.
    const QList<Alert>& alerts = h->AlertsToEdit();
    if (row >= alerts.size())
        return;
    const Alert& alert = alerts.at(row);
    init = true;
    m_alertIndex = row;
    m_ui.Email1->setText(alert.Email);
    rb::ComboBox* geluid1 = m_ui.Geluid1;
    geluid1->setListIndex(RowOfSoundNumber(alert.Geluid));
    m_geluid1 = {geluid1->ListIndex(), alert.Geluid};
    SoundFile1 = alert.SoundFile;
    showSoundFile(geluid1, SoundFile1);
    init = false;
}

qsizetype PrefWindow::alertWithAddress(const QString& address) const
{
    // The rule the form shows, while its address stands in the field; else the first rule with
    // that address.
    const QList<Alert>& alerts = host()->AlertsToEdit();
    if (m_alertIndex >= 0 && m_alertIndex < alerts.size() && sameText(alerts.at(m_alertIndex).Email, address))
        return m_alertIndex;
    for (qsizetype i = 0; i < alerts.size(); ++i)
        if (sameText(alerts.at(i).Email, address))
            return i;
    return -1;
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
    const QString address = m_ui.Email1->Text();
    const int row = m_ui.Geluid1->ListIndex();
    QList<Alert>& alerts = h->AlertsToEdit();
    const qsizetype found = alertWithAddress(address);
    if (found >= 0 && found == m_alertIndex) {
        // The rule the form shows: a pop-up left as it was keeps the rule's number, also one
        // without a row.
        alerts[found].Geluid = row == m_geluid1.row ? m_geluid1.value : SoundNumberOfRow(row);
        alerts[found].SoundFile = SoundFile1;
        FillList();
        return;
    }
    // Another rule, or a new one: what the form keeps of the rule it was filled from (a number
    // without a row, a path behind a row other than "Personal") is not this rule's. A new rule
    // starts from "Geen" and no path; the form puts in what it shows.
    const bool isNew = found < 0;
    Alert alert = isNew ? Alert{} : alerts.at(found);
    if (isNew) {
        alert.Email = address;
        alert.Geluid = SoundNumberOfRow(0);
    }
    if (row >= 0)
        alert.Geluid = SoundNumberOfRow(row);
    if (row == kPersonalRow)
        alert.SoundFile = SoundFile1;
    if (isNew)
        alerts.append(alert);
    else
        alerts[found] = alert;
    FillList();
}

void PrefWindow::DeleteAlert_Action()
{
    PreferencesHost* h = host();
    if (!h)
        return;
    const QString address = m_ui.Email1->Text();
    if (const qsizetype found = alertWithAddress(address); found >= 0) {
        h->AlertsToEdit().removeAt(found);
        FillList();
        // Wissen is disabled now; the focus goes back to the list, not on to Gereed.
        focusList(m_ui.AlertList);
    }
}

// ---------------------------------------------------------------------------------------------
// The sound pop-ups

void PrefWindow::Geluid_Open() { addSoundRows(m_ui.Geluid); }
void PrefWindow::Geluid1_Open() { addSoundRows(m_ui.Geluid1); }
void PrefWindow::Geluid_Change() { soundChanged(m_ui.Geluid); }
void PrefWindow::Geluid1_Change() { soundChanged(m_ui.Geluid1); }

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
    // Another row chosen: a preview still playing stops, whatever comes next.
    m_preview.Stop();
    const int32_t n = SoundNumberOfRow(p->ListIndex());
    if (n >= 1 && n <= 12) {
        if (const SoundPtr sound = builtinSound(n))
            m_preview.Play(*sound);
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
        (target == self->m_ui.Geluid ? self->SoundFile : self->SoundFile1) = path;
        self->showSoundFile(target, path);
        if (const auto sound = rb::Sound::Open(path))
            self->m_preview.Play(*sound);
    });
}

void PrefWindow::showSoundFile(rb::PopupMenu* p, const QString& path)
{
    p->setRowHelpTag(kPersonalRow, path);
}
