#pragma once
// The list of a project's media files that are no longer where the project
// left them (or of linked files, asking merge or single import): name, format
// and folder per file. It is the import's media-link dialog with the
// project's own look and the buttons in the order close, single, combine.

#include "app/import/medialinkdialog.h"

using ProjectFileErrorModel = MediaLinkModel;

class ProjectFileErrorWidget : public MediaLinkDialog {
    Q_OBJECT
public:
    explicit ProjectFileErrorWidget(QWidget* parent = nullptr);
};
