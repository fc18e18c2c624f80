/*
 * Gives the family dialogs their shared set-up and tear-down and breaks captions into lines that
 * fit a pixel width.
 */
#include "app/setting/syncdialog/abstractparamsyncdialog.h"

#include "external/qt_module/basewidget/veqssmanager.h"

#include <QFontMetrics>
#include <QWidget>

AbstractParamSyncDialog::AbstractParamSyncDialog(QWidget* parent)
    : QDialog(parent)
{
}

AbstractParamSyncDialog::~AbstractParamSyncDialog()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void AbstractParamSyncDialog::finishConstruction(const QString& qssFileName)
{
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    // Dispatches to the derived class's override, whose widgets must therefore exist already.
    onLanguageChange();
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(qssFileName));
}

void AbstractParamSyncDialog::changeText(const QWidget* widget, const QString& text, QString& out, int width)
{
    out.clear();
    if (!widget || width <= 0 || text.isEmpty()) {
        return;
    }
    const QFontMetrics metrics(widget->font());
    // With width 100, a text of 98 pixels stays whole; one of 99 is broken to a limit of 95.
    out = metrics.horizontalAdvance(text) > width - 2 ? processingText(metrics, text, width) : text;
}

QString AbstractParamSyncDialog::processingText(const QFontMetrics& metrics, const QString& text, int width)
{
    const int limit = width - 5;
    if (text.isEmpty() || metrics.horizontalAdvance(text) <= limit) {
        return text;
    }
    int sum = 0;
    for (int i = 0; i < text.size(); ++i) {
        sum += metrics.horizontalAdvance(text.at(i));
        if (sum > limit) {
            // A first character wider than the limit ends the recursion; cutting at 0 would pass
            // on the same text forever.
            if (i == 0) {
                return text;
            }
            return text.left(i) + QLatin1Char('\n') + processingText(metrics, text.mid(i), width);
        }
    }
    return text;
}
