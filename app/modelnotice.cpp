/*
 * Asks ModelFiles what a network lacks and, if anything is missing, logs the file names and
 * returns the translated notice.
 */
#include "app/modelnotice.h"

#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QDebug>

QString missingModelNotice(velmor::ModelFiles::Function function, bool bigDenoise)
{
    const QStringList missing = velmor::ModelFiles::missing(function, bigDenoise);
    if (missing.isEmpty()) {
        return QString();
    }
    const QString folder = velmor::ModelFiles::folder();
    qWarning().noquote() << "missingModelNotice"
                         << QStringLiteral("model files missing in %1: %2").arg(folder, missing.join(", "));
    // The folder replaces the place marker in the translated text, so a translation has to keep
    // its "%1".
    return velmor::VeLanguageManager::instance()->getValue(QStringLiteral("AI_Model_Missing")).arg(folder);
}
