/*
 * Groups the widget pointers of the page in one object, so that other code can reach them without
 * searching the widget tree. The class has no destructor of its own, so deleting a form does not
 * delete the widgets its plain pointers name.
 */
#pragma once
// The child widgets of the 360 video export page, built in code.

#include "app/outputsetting/page/exportpagekit.h"
#include "external/qt_module/basewidget/combobox/combobox.h"

class QCheckBox;
class QLabel;
class QWidget;
class ResolutionSettingCell;

class OrvaneVideoOutputSettingPageForm {
public:
    explicit OrvaneVideoOutputSettingPageForm(QWidget* page);

    QWidget* container = nullptr;
    QWidget* resolutionWidget = nullptr;
    QLabel* labelResolution = nullptr;
    ResolutionSettingCell* resolutionSettingCell = nullptr;
    QWidget* formatWidget = nullptr;
    QLabel* labelFormat = nullptr;
    velmor::ComboBox* formatComboBox = nullptr;
    QLabel* tipsLabel = nullptr;
    // Held by value, as are the name and path rows, which is why exportpagekit.h is included and
    // not just forward declared.
    exportpage::BitrateRow bitrate;
    QWidget* proresWidget = nullptr;
    QLabel* labelPreset = nullptr;
    velmor::ComboBox* proresComboBox = nullptr;
    exportpage::NameRow name;
    exportpage::PathRow path;
    QWidget* audioWidget = nullptr;
    QLabel* audioLabel = nullptr;
    velmor::ComboBox* audioComboBox = nullptr;
    QWidget* applyWidget = nullptr;
    QLabel* gpxLabel = nullptr;
    QCheckBox* gpxCheckBox = nullptr;
};
