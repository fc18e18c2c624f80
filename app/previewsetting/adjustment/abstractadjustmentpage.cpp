/*
 * Gives a page one container that fills it and carries a column layout for the rows; meant for one
 * call per page, since a widget holds one layout.
 */
#include "app/previewsetting/adjustment/abstractadjustmentpage.h"

#include <QVBoxLayout>

QWidget* AbstractAdjustmentPage::buildContainer(const QMargins& margins, int spacing)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* container = new QWidget(this);
    container->setObjectName(QStringLiteral("container"));
    outer->addWidget(container);
    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(margins);
    column->setSpacing(spacing);
    return container;
}
