// Colours of the property-list node: a "string" of six hexadecimal digits, two each for red,
// green and blue. Alpha is not kept.
#include "prefstore/plistDict.h"

#include <algorithm>

namespace {

// Gives 0 to 15, or -1 for anything else, digits of other scripts included, which QChar's own
// digit test would accept.
int hexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    return -1;
}

} // namespace

QString plistDict::ColorText(const rb::Color& color)
{
    // A component set outside 0 to 255 is held to that range: two digits are all a reader takes.
    auto two = [](int v) { return QString::number(std::clamp(v, 0, 255), 16).toUpper().rightJustified(2, u'0'); };
    // Red 300, green 10 and blue -5 give "FF0A00".
    return two(color.Red) + two(color.Green) + two(color.Blue);
}

// The result is written only once all six digits have passed, so a refused text leaves the
// caller's colour untouched.
bool plistDict::ReadColorText(const QString& text, rb::Color* result)
{
    // Keeps every at() below in range; "#FF8000", with seven characters, is refused.
    if (text.size() != 6)
        return false;
    int c[3];
    for (int i = 0; i < 3; ++i) {
        const int high = hexDigit(text.at(2 * i));
        const int low = hexDigit(text.at(2 * i + 1));
        if (high < 0 || low < 0)
            return false;
        // "80" gives 8 * 16 + 0 = 128; "FF" gives the largest value, 255.
        c[i] = high * 16 + low;
    }
    *result = rb::Color(c[0], c[1], c[2]);
    return true;
}

void plistDict::SetColor(const QString& key, const rb::Color& color)
{
    if (CheckType(key, QStringLiteral("string")) == 0)
        return;
    storeScalar(key, QStringLiteral("string"), ColorText(color));
    indexOf = -1;
}

rb::Color plistDict::GetColor(const QString& key)
{
    return GetColor(key, rb::Color());
}

rb::Color plistDict::GetColor(const QString& key, const rb::Color& defaultColor)
{
    // A missing key is stored first and then read back, so a default component of 300 returns as
    // 255.
    if (!Exists(key))
        SetColor(key, defaultColor);
    const QString held = types.value(key);
    if (held != QLatin1String("string")) {
        SetError(true, QStringLiteral("Type Mismatch: ") + key + QStringLiteral(" is a ") + held);
        return rb::Color();
    }
    const QString text = GetValue(key);
    rb::Color result;
    // Any string passes the type check, so only parsing tells a colour from other text.
    if (!ReadColorText(text, &result)) {
        SetError(true, QStringLiteral("Could not create color from ") + key + u'(' + text + u')');
        return defaultColor;
    }
    return result;
}

void plistDict::AppendColor(const rb::Color& color)
{
    // Nothing in the element marks it as a colour.
    appendScalar(QStringLiteral("string"), ColorText(color));
}
