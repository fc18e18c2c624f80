/*
 * Adapts the inherited media-link dialog while it is constructed: the close button moves within
 * its row and a style sheet of its own is applied.
 */
#include "app/project/projectfileerrorwidget.h"

#include "external/qt_module/basewidget/veqssmanager.h"

#include <QBoxLayout>
#include <QPushButton>

ProjectFileErrorWidget::ProjectFileErrorWidget(QWidget* parent)
    : MediaLinkDialog(parent)
{
    setObjectName(QStringLiteral("ProjectFileErrorWidget"));
    // Close first, then single and combine, after the spacer.
    if (auto* row = qobject_cast<QBoxLayout*>(closeButton()->parentWidget()->layout())) {
        // Removed first, so that indexOf counts the row without it.
        row->removeWidget(closeButton());
        row->insertWidget(row->indexOf(singleButton()), closeButton());
    }
    setStyleSheet(
        velmor::VeQssManager::instance()->getQssByFileName(QStringLiteral("projectfileerrorwidget_orvane.qss")));
}
