#include "wide_path.h"

#include "device/device_state.h"

#include <QByteArray>
#include <QString>

namespace orvane {

std::size_t wide_length(const char16_t* text, std::size_t limit)
{
    if (!text)
        return 0;
    std::size_t n = 0;
    while (n < limit && text[n] != 0)
        ++n;
    return n;
}

bool path_to_utf8(const char16_t* path, std::string& utf8)
{
    if (!path)
        return false;
    const std::size_t n = wide_length(path, kPathUnits);
    if (n >= kPathUnits)
        return false;
    const QByteArray bytes = QString::fromUtf16(path, int(n)).toUtf8();
    utf8.assign(bytes.constData(), std::size_t(bytes.size()));
    return true;
}

bool qstring_to_wide(const QString& text, char16_t* out, std::size_t units)
{
    if (!out || units == 0)
        return false;
    out[0] = 0;
    const std::size_t n = std::size_t(text.size());
    if (n >= units)
        return false;
    const QChar* src = text.constData();
    for (std::size_t i = 0; i < n; ++i)
        out[i] = src[i].unicode();
    out[n] = 0;
    return true;
}

bool utf8_to_wide(const std::string& utf8, char16_t* out, std::size_t units)
{
    return qstring_to_wide(QString::fromUtf8(utf8.data(), int(utf8.size())), out, units);
}

QString wide_to_qstring(const char16_t* text)
{
    if (!text)
        return QString();
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return QString::fromUtf16(text, int(n));
}

}  // namespace orvane
