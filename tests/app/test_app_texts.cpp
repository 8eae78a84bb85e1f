// Every localisable text of the application object: its key and its exact built-in text.
#include "app/App.h"

#include "core/Texts.h"

#include <gtest/gtest.h>

namespace {
// Walks one table of text functions through three states of the shared translation catalogue:
// empty, filled for every key, and replaced by a single entry. Each row pairs a function pointer
// with the key it must look up and the text it must give when nothing is translated. The two loops
// call through that pointer, so a new text is covered by adding a row. The remaining tests pin the
// matching of keys and the dots of the menu titles. The catalogue outlives a test, so tests that
// fill it also empty it.
struct TextCase {
    QString (*text)();
    const char* key;
    const char* builtIn;
    bool fixed;   // the built-in text is used whatever a translation says
};

// A function named L_x has the key "App._x"; the others use their own name after "App.". Leading
// and trailing spaces are part of a text, because the caller joins it to a name: " gestart"
// follows the program's name in the start notification.
const TextCase kTexts[] = {
    {&App::L_Algemeen, "App._Algemeen", "(Algemeen)", false},
    {&App::L_Alerts, "App._Alerts", "(Foutmeldingen)", false},
    {&App::XAlerts, "App.XAlerts", "Alerts", false},
    {&App::L_gestart, "App._gestart", " gestart", false},
    {&App::L_gestopt, "App._gestopt", " gestopt", false},
    {&App::L_MsgOnServer, "App._MsgOnServer", " bericht op server.", false},
    {&App::L_MsgsOnServer, "App._MsgsOnServer", " berichten op server.", false},
    {&App::L_From, "App._From", "Van: ", false},
    {&App::L_Subject, "App._Subject", "Ond: ", false},
    {&App::L_ServerError, "App._ServerError", "Server Error", false},
    {&App::L_MsgMoreNew, "App._MsgMoreNew", " nieuw bericht meer.", false},
    {&App::L_MsgsMoreNew, "App._MsgsMoreNew", " nieuwe berichten meer.", false},
    {&App::L_OfWhichAlerts, "App._OfWhichAlerts", " daarvan voor Alerts.", false},
    {&App::L_Error1, "App._Error1", "Onjuist Wachtwoord.", false},
    {&App::L_Error2, "App._Error2", "Onjuiste Gebruikersnaam.", false},
    {&App::L_Error3, "App._Error3", "Wissen bericht mislukt.", false},
    {&App::L_Error4, "App._Error4", "Berichtenlijst Niet Beschikbaar.", false},
    {&App::L_Error5, "App._Error5", "Kopregels Opvragen Mislukt.", false},
    {&App::L_Error6, "App._Error6", "Bericht Opvragen Mislukt.", false},
    {&App::L_Error103, "App._Error103", "Verbinding met server mislukt.", false},
    {&App::L_Error104, "App._Error104", "Antwoord van server te groot.", false},
    {&App::L_Error105, "App._Error105", "Antwoord van server zonder regeleinde.", false},
    {&App::L_Error106, "App._Error106", "Server antwoordt niet op tijd.", false},
    {&App::L_NoticeSkipped, "App._NoticeSkipped", " melding overgeslagen: er kwamen er te veel tegelijk.", false},
    {&App::L_NoticesSkipped, "App._NoticesSkipped", " meldingen overgeslagen: er kwamen er te veel tegelijk.", false},
    {&App::L_OtherAccounts, "App._OtherAccounts", " andere", false},
    {&App::MnuAbout, "App.MnuAbout", "About Lumbrel...", false},
    {&App::MnuCheckNow, "App.MnuCheckNow", "Check Now", false},
    {&App::MnuCheckNowTip, "App.MnuCheckNowTip", "Force an email check for all accounts", false},
    {&App::MnuPreferences, "App.MnuPreferences", "Preferences...", false},
    {&App::MnuPreferencesTip, "App.MnuPreferencesTip", "Open the Preferences of Lumbrel", false},
    {&App::MnuQuit, "App.MnuQuit", "Quit Lumbrel", false},
    {&App::L_PrefFile, "App._PrefFile", "Lumbrel Voorkeuren.plist", true},
    {&App::L_Gebruikersnaam, "App._Gebruikersnaam", "Gebruikersnaam", true},
    {&App::L_Wachtwoord, "App._Wachtwoord", "Wachtwoord", true},
    {&App::L_Geluid, "App._Geluid", "Geluid", true},
};

// Empties the catalogue in its destructor, so that this also happens when a test returns early,
// and later tests see the built-in texts again.
struct CatalogueReset {
    ~CatalogueReset() { rb::setTranslations({}); }
};
} // namespace

TEST(AppTexts, WithoutTranslationsEveryTextIsItsBuiltInTextByteForByte)
{
    // Cleared here too, so that the result does not depend on which tests ran before.
    rb::setTranslations({});
    for (const auto& t : kTexts)
        EXPECT_EQ(t.text().toUtf8(), QByteArray(t.builtIn)) << t.key;
}

TEST(AppTexts, EachTextIsLookedUpAfreshUnderItsOwnKey)
{
    CatalogueReset reset;
    // Each key translates to itself in angle brackets, so L_gestart must give "<App._gestart>". A
    // function that looked up another row's key would show that key instead.
    QHash<QString, QString> catalogue;
    for (const auto& t : kTexts)
        catalogue.insert(QString::fromUtf8(t.key), QStringLiteral("<%1>").arg(QString::fromUtf8(t.key)));
    rb::setTranslations(catalogue);
    for (const auto& t : kTexts) {
        // The fixed rows have an entry in the catalogue as well; their built-in text must win over
        // it.
        const QString expected = t.fixed ? QString::fromUtf8(t.builtIn)
                                         : QStringLiteral("<%1>").arg(QString::fromUtf8(t.key));
        EXPECT_EQ(t.text(), expected) << t.key;
    }
    // No cache: a changed catalogue shows at the next use.
    rb::setTranslations({{QStringLiteral("App._gestart"), QStringLiteral(" started")}});
    EXPECT_EQ(App::L_gestart(), QStringLiteral(" started"));
    // The new catalogue replaces the old one whole: this key is no longer in it, so the text falls
    // back to the built-in one and not to "<App._gestopt>".
    EXPECT_EQ(App::L_gestopt(), QStringLiteral(" gestopt"));
}

TEST(AppTexts, KeysAreCaseExact)
{
    CatalogueReset reset;
    // Each key differs from a real one in the case of a single letter, so a lookup that ignored
    // case would return "wrong".
    rb::setTranslations({{QStringLiteral("App._Gestart"), QStringLiteral("wrong")},
                         {QStringLiteral("app.MnuQuit"), QStringLiteral("wrong")}});
    EXPECT_EQ(App::L_gestart(), QStringLiteral(" gestart"));
    EXPECT_EQ(App::MnuQuit(), QStringLiteral("Quit Lumbrel"));
}

TEST(AppTexts, MenuTitlesEndInThreeFullStops)
{
    EXPECT_TRUE(App::MnuAbout().endsWith(QStringLiteral("...")));
    EXPECT_TRUE(App::MnuPreferences().endsWith(QStringLiteral("...")));
    // U+2026 is the single ellipsis character, which looks much like three full stops on screen.
    EXPECT_FALSE(App::MnuAbout().contains(QChar(0x2026)));
}
