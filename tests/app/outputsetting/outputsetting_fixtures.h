#pragma once
// Helpers of the export-settings tests: the edition's English texts and
// style sheets (as the export queue's tests set them), and typing into fields.

#include "external/qt_module/basewidget/velanguagemanager.h"
#include "tests/app/render/rendertask_fixtures.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace outputsettingtest {

using rendertasktest::useEnglish;

inline QString text(const char* key)
{
    return velmor::VeLanguageManager::instance()->getValue(QString::fromLatin1(key));
}

// Types into a field and takes the focus away, as a user leaving it does.
inline void typeInto(QLineEdit* field, QWidget* other, const QString& typed)
{
    field->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    field->selectAll();
    field->del();
    QTest::keyClicks(field, typed);
    other->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
}

} // namespace outputsettingtest
