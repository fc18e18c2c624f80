/*
 * Turns export failures into text of the user's language. An error value maps to a key of the
 * language manager, while a LanguageText stores keys and values and looks them up only in text(),
 * so the same object reads differently after a language switch.
 */
#include "app/renderdata.h"

#include "external/qt_module/basewidget/velanguagemanager.h"

QString RenderData::getErrorMsg(EM_RENDER_TASK_ERROR_TYPE error)
{
    const char* key = nullptr;
    switch (static_cast<int>(error)) {
    case EM_RENDER_TASK_ERROR_NOT_WRITABLE:
        key = "RenderTask_ListHead_Status_Failed_Tips";
        break;
    case EM_RENDER_TASK_ERROR_NO_SPACE:
        key = "RenderTask_Space_Not_Enough";
        break;
    case EM_RENDER_TASK_ERROR_PATH_MISSING:
        key = "RenderTask_Path_Not_Exists";
        break;
    case EM_RENDER_TASK_ERROR_SOURCE_MISSING:
        key = "MediaLink_Linked_Media_Invalid_Output";
        break;
    case EM_RENDER_TASK_ERROR_EXPORT_FAILED:
        key = "RenderTask_Export_Failed";
        break;
    // Also reached by EM_RENDER_TASK_ERROR_NONE and by combined values such as 3; this text is not
    // translated.
    default:
        return QStringLiteral("unknown error");
    }
    return velmor::VeLanguageManager::instance()->getValue(QLatin1String(key));
}

LanguageText LanguageText::of(const QString& key, const QStringList& values)
{
    LanguageText text;
    text.m_parts.append({ key, values });
    return text;
}

LanguageText LanguageText::plain(const QString& text)
{
    LanguageText out;
    // An empty text adds no part, so isEmpty() stays true and text() joins no stray blank.
    if (!text.isEmpty()) {
        out.m_parts.append({ QString(), { text } });
    }
    return out;
}

LanguageText& LanguageText::operator+=(const LanguageText& more)
{
    m_parts += more.m_parts;
    return *this;
}

namespace {

// `pattern` with its %1, %2... filled in one pass: a value that holds a "%2"
// of its own (a folder's name) is never filled again.
QString filled(const QString& pattern, const QStringList& values)
{
    // Values are copied to the output and not scanned again: "%1 in %2" with "a%2" and "b" gives
    // "a%2 in b". One digit is read, so "%12" is value 1 followed by "2". A number without a
    // value, such as "%0" or "%3" of two values, stays as written.
    QString out;
    out.reserve(pattern.size());
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('%') && i + 1 < pattern.size() && pattern.at(i + 1).isDigit()) {
            const int n = pattern.at(i + 1).digitValue();
            if (n >= 1 && n <= values.size()) {
                out += values.at(n - 1);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace

QString LanguageText::text() const
{
    velmor::VeLanguageManager* lang = velmor::VeLanguageManager::instance();
    QStringList out;
    for (const Part& part : m_parts) {
        out << (part.key.isEmpty() ? part.values.join(QString()) : filled(lang->getValue(part.key), part.values));
    }
    return out.join(QLatin1Char(' '));
}

