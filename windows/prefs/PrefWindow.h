#pragma once
// The preferences window: the one place where the user adds, changes and deletes mail accounts
// and alert rules and picks their sounds. Tab "Accounts" holds the list of accounts and, on a
// second page, the form of one account; tab "Alerts" the list of alert rules with a small form
// below it.
//
// The window edits the program's lists in place (PreferencesHost): alert rules count from the
// next new message on, accounts from the next start. It reads the preference file when it opens
// and writes it when it closes, whichever way it is closed; when the program ends with the
// window open, the window is closed first. A failed write is told in a message box after the
// window has closed (on standard error when the program is ending), and the edits stay in the
// lists for the next close to write.
#include "core/Texts.h"
#include "records/Account.h"
#include "ui/Sound.h"
#include "ui/Window.h"

#include <QString>
#include <array>
#include <cstdint>

namespace rb {
class CheckBox;
class ComboBox;
class GroupBox;
class Listbox;
class PagePanel;
class PopupMenu;
class PushButton;
class StaticText;
class TabPanel;
class TextField;
} // namespace rb
class PreferencesHost;

class PrefWindow : public rb::Window {
    Q_OBJECT
public:
    // The one preferences window: the open one, or a new one, built and opened. Never null.
    static PrefWindow* instance();
    // The open preferences window, or null when none is open (makes nothing).
    static PrefWindow* openWindow();
    // Closes the open window, if any, because the program is ending: its file is written, and
    // a failure goes to standard error instead of a message box.
    static void CloseBeforeQuit();

    // Fields.
    // Index in the accounts of the account shown in the account form, -1 for a new account.
    int32_t ArrayIndex = 0;
    // The personal sound path of the account form, and of the alert form: each form keeps its
    // own.
    QString SoundFile;
    QString SoundFile1;
    // True while code fills a form: the sound pop-ups then neither play nor ask for a file.
    bool init = false;

    // The window's design: its controls, in the order of creation, with their event bindings.
    virtual void Layout();
    virtual void CreateControls();
    void CreateControls0();

    // Event handlers of the controls.
    virtual void AccountSave_Action();
    virtual void AccountCancel_Action();
    virtual void Interval_Open();
    virtual void Geluid_Open();
    virtual void Geluid_Change();
    virtual bool AccountList_CellClick(int row, int column, int x, int y);
    virtual bool AccountList_MouseDown(int x, int y);
    virtual void AccountList_DoubleClick();
    virtual void NewButton_Action();
    virtual void DeleteButton_Action();
    virtual void EditButton_Action();
    virtual void ExitButton_Action();
    virtual void AlertList_CellAction(int row, int column);
    virtual bool AlertList_MouseDown(int x, int y);
    virtual void Geluid1_Open();
    virtual void Geluid1_Change();
    virtual void SaveAlert_Action();
    virtual void DeleteAlert_Action();

    void Event_Open() override;
    void Event_Close() override;

    // The pages' work.
    virtual void FillList();
    virtual void FillForm(const Account& account, int32_t index);
    virtual void EditAccount();
    virtual void DeleteAccount();
    virtual void SetText();

    // The window's localisable texts.
    LUMBREL_TEXT(PrefWindow, L_Geen, "_Geen", "Geen")
    LUMBREL_TEXT(PrefWindow, L_Geluid, "_Geluid", "Geluid ")
    LUMBREL_TEXT(PrefWindow, L_Minuten, "_Minuten", " Minuten")
    LUMBREL_TEXT(PrefWindow, L_EMailadres, "_EMailadres", "Email Address:")
    LUMBREL_TEXT(PrefWindow, L_Gebruikersnaam, "_Gebruikersnaam", "Gebruikersnaam:")
    LUMBREL_TEXT(PrefWindow, L_Wachtwoord, "_Wachtwoord", "Wachtwoord:")
    LUMBREL_TEXT(PrefWindow, L_Sticky, "_Sticky", "Sticky-bericht in Growl!")
    LUMBREL_TEXT(PrefWindow, L_Afbreken, "_Afbreken", "Afbreken")
    LUMBREL_TEXT(PrefWindow, L_Opslaan, "_Opslaan", "Opslaan")
    LUMBREL_TEXT(PrefWindow, L_Nieuw, "_Nieuw", "Nieuw")
    LUMBREL_TEXT(PrefWindow, L_Aanpassen, "_Aanpassen", "Aanpassen")
    LUMBREL_TEXT(PrefWindow, L_Wissen, "_Wissen", "Wissen")
    LUMBREL_TEXT(PrefWindow, L_Gereed, "_Gereed", "Gereed")
    LUMBREL_TEXT(PrefWindow, XPersonal, "XPersonal", "Personal")
    LUMBREL_TEXT(PrefWindow, XAlerts, "XAlerts", "Alerts")
    // What the user is told when closing did not write everything.
    LUMBREL_TEXT(PrefWindow, XNotSaved, "XNotSaved", "De instellingen konden niet worden bewaard in ")
    LUMBREL_TEXT(PrefWindow, XKeptForNextClose, "XKeptForNextClose",
                 "De wijzigingen blijven in het programma; ze worden opnieuw bewaard als het venster weer sluit.")
    LUMBREL_TEXT(PrefWindow, XMovedAside, "XMovedAside", "Het voorkeurenbestand dat er stond is bewaard als ")

    // The sound number of a row of a sound pop-up, and the other way round; a number without a
    // row (below -1 or above 14, any number a file may hold) gives no row.
    static int32_t SoundNumberOfRow(int row) { return row - 1; }
    static int RowOfSoundNumber(int32_t number) { return number >= -1 && number <= 14 ? number + 1 : -1; }
    // The rows of the interval pop-up, in order: the minutes each stands for. The pop-up's rows,
    // the row that shows a stored interval and the interval a row saves all come from here.
    static constexpr std::array<int32_t, 6> kIntervalMinutes{5, 10, 15, 20, 25, 30};
    // The row of the interval pop-up that shows a number of minutes, -1 when none does.
    static int RowOfInterval(int32_t minutes);
    // The minutes a row of the interval pop-up stands for; 0 for no row.
    static int32_t IntervalOfRow(int row);

    // The message about the last write, empty when there is nothing to tell.
    static QString WriteReport(const PreferencesHost& host);

    // Access to the controls for the window's tests: the four big ones, and the others by their
    // names (the window's own code holds them as made, in m_ui).
    rb::TabPanel* TabPanel1() const;
    rb::PagePanel* PagePanel1() const;
    rb::Listbox* AccountList() const;
    rb::Listbox* AlertList() const;
    rb::TextField* field(const char* name) const;
    rb::PushButton* button(const char* name, int index = -1) const;
    rb::ComboBox* popup(const char* name) const;
    rb::CheckBox* checkBox(const char* name) const;

private:
    PrefWindow();
    ~PrefWindow() override;
    void accountSelectionStep();
    void alertSelectionStep();
    // The rule that the alert form's Save and Delete work on for an address, -1 for none.
    qsizetype alertWithAddress(const QString& address) const;
    // The two sound pop-ups share their handlers' work, each on its own control.
    void addSoundRows(rb::PopupMenu* popup);
    void soundChanged(rb::PopupMenu* popup);
    void chooseSoundFile(rb::PopupMenu* popup);
    // Shows a form's personal sound file as the help tag of its pop-up's "Personal" row.
    void showSoundFile(rb::PopupMenu* popup, const QString& path);
    // Puts the keyboard focus on a list once its page's buttons changed under it.
    void focusList(rb::Listbox* list);
    void reportWrite();

    // What a form showed when it was filled, so that a pop-up the user did not change keeps a
    // stored value that has no row of its own.
    struct Shown {
        int row = -1;
        int32_t value = 0;
    };
    Shown m_interval, m_geluid, m_geluid1;
    // The controls that the window's code works with, as CreateControls0 made them, under
    // their control names (a control of a control set by its index). The window owns them.
    struct Controls {
        rb::TabPanel* TabPanel1 = nullptr;
        rb::PagePanel* PagePanel1 = nullptr;
        rb::StaticText* StaticText1[2] = {};
        rb::StaticText* StaticText3 = nullptr;
        rb::StaticText* StaticText4 = nullptr;
        rb::StaticText* StaticText6[2] = {};
        rb::TextField* Email = nullptr;
        rb::TextField* MailServer = nullptr;
        rb::TextField* username = nullptr;
        rb::TextField* Password = nullptr;
        rb::TextField* Port = nullptr;
        rb::TextField* Email1 = nullptr;
        rb::CheckBox* SSL = nullptr;
        rb::CheckBox* Sticky = nullptr;
        rb::ComboBox* Interval = nullptr;
        rb::ComboBox* Geluid = nullptr;
        rb::ComboBox* Geluid1 = nullptr;
        rb::Listbox* AccountList = nullptr;
        rb::Listbox* AlertList = nullptr;
        rb::PushButton* AccountSave = nullptr;
        rb::PushButton* AccountCancel = nullptr;
        rb::PushButton* NewButton = nullptr;
        rb::PushButton* EditButton = nullptr;
        rb::PushButton* DeleteButton = nullptr;
        rb::PushButton* ExitButton[2] = {};
        rb::PushButton* SaveAlert = nullptr;
        rb::PushButton* DeleteAlert = nullptr;
    } m_ui;
    // A copy of the account shown in the account form, as it was stored: a save changes only
    // what the form shows, so every other field (a stored password text that did not decipher
    // among them) stays as it was.
    Account m_account;
    // The index of the rule shown in the alert form (the selected row's), -1 for none.
    qsizetype m_alertIndex = -1;
    // The sound the pop-ups play as a preview: choosing another row or closing the window
    // stops it.
    rb::SoundPreview m_preview;
    bool m_quitting = false;
};
