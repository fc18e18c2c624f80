#include "app/mainwindow/observer/datamanagerobserver.h"

#include "app/mainwindow/observer/datamanagersubject.h"

DataManagerObserver::DataManagerObserver(QWidget* parent)
    : QWidget(parent, Qt::WindowFlags())
{
}

DataManagerObserver::~DataManagerObserver()
{
    // A panel may go before the editor window clears the hub: it must never
    // stay behind as a dangling entry.
    DataManagerSubject::detachIfAlive(this);
}

void DataManagerObserver::enterAITrackStage()
{
    setEnabled(false);
}

void DataManagerObserver::leaveAITrackStage()
{
    setEnabled(true);
}
