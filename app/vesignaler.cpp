#include "app/vesignaler.h"

#include "app/project/data/recordmetatypes.h"

#include <QMetaType>

VeSignaler* VeSignaler::instance()
{
    static VeSignaler hub;
    return &hub;
}

VeSignaler::VeSignaler(QObject* parent)
    : QObject(parent)
{
    registerRecordMetaTypes();
    qRegisterMetaType<eGpsItem>("eGpsItem");
}

void VeSignaler::setMediaEmpty(bool empty)
{
    if (empty == m_mediaEmpty) {
        return;
    }
    m_mediaEmpty = empty;
    emit mediaEmpty(empty);
}
