#pragma once
// One task of the batch export queue: frozen copies of the item's edit state
// and of the export settings, and where the task stands.

#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"

#include <QMetaType>
#include <QList>
#include <QString>
#include <QStringList>

enum EM_RENDER_TASK_STATUS : int32_t {
    EM_RENDER_TASK_STATUS_PREPARE = 0,
    EM_RENDER_TASK_STATUS_WAITING = 1,
    EM_RENDER_TASK_STATUS_RUNNING = 2,
    EM_RENDER_TASK_STATUS_COMPLETED = 3,
    EM_RENDER_TASK_STATUS_FAILED = 4,
};

// Single values; a task keeps the largest it met.
enum EM_RENDER_TASK_ERROR_TYPE : int32_t {
    EM_RENDER_TASK_ERROR_NONE = 0,
    EM_RENDER_TASK_ERROR_NOT_WRITABLE = 1,
    EM_RENDER_TASK_ERROR_NO_SPACE = 2,
    EM_RENDER_TASK_ERROR_PATH_MISSING = 4,
    EM_RENDER_TASK_ERROR_SOURCE_MISSING = 8,
    // The pipeline ended the export without a complete output file.
    EM_RENDER_TASK_ERROR_EXPORT_FAILED = 32,
};

// A text of the user's language put together from language texts and the
// values that fill their %1, %2...; put together again each time it is read,
// so that it follows a switch of the language. Its parts are joined by a
// blank; a part without a key is a plain text, in no language file.
class LanguageText {
public:
    LanguageText() = default;
    static LanguageText of(const QString& key, const QStringList& values = {});
    static LanguageText plain(const QString& text);
    LanguageText& operator+=(const LanguageText& more);
    bool isEmpty() const { return m_parts.isEmpty(); }
    void clear() { m_parts.clear(); }
    // The text in the language of the moment.
    QString text() const;

private:
    struct Part {
        QString key; // empty: `values` holds the plain text
        QStringList values;
    };
    QList<Part> m_parts;
};

struct RenderData {
    EM_RENDER_TASK_STATUS status = EM_RENDER_TASK_STATUS_PREPARE;
    EM_RENDER_TASK_ERROR_TYPE errorType = EM_RENDER_TASK_ERROR_NONE;
    int32_t progress = 0; // percent
    RenderConfig renderConfig;
    OutputInfo outputInfo;
    // Why the task failed, in words a user can act on (the folder, the sizes,
    // the file), shown beside the text of its error value; empty when no more
    // is known than that value says.
    LanguageText failureReason;
    // Its running export was cancelled: prepared again, shown as cancelled.
    bool cancelled = false;

    // The user's text for an error value; "unknown error" for anything else.
    static QString getErrorMsg(EM_RENDER_TASK_ERROR_TYPE error);
};
Q_DECLARE_METATYPE(RenderData)
