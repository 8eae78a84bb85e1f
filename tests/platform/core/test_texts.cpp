/*
 * Checks that a lookup gives the caller's default unless the translations set last hold exactly
 * that key, upper and lower case included.
 */
#include "core/Texts.h"

#include <gtest/gtest.h>

TEST(Texts, LookupGivesDefaultWithoutCatalogueAndTranslationWithOne)
{
    rb::setTranslations({});
    EXPECT_EQ(rb::GetLocalizedString("App._gestart", " gestart"), " gestart");
    rb::setTranslations({{"App._gestart", " started"}});
    EXPECT_EQ(rb::GetLocalizedString("App._gestart", " gestart"), " started");
    EXPECT_EQ(rb::GetLocalizedString("App._Gestart", " gestart"), " gestart");
    rb::setTranslations({});
}
