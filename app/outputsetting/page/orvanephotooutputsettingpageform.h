#pragma once
// The child widgets of the 360 photo export page, built in code.

#include "app/outputsetting/page/exportpagekit.h"
#include "external/qt_module/basewidget/combobox/combobox.h"

class QCheckBox;
class QLabel;
class QWidget;
class ResolutionSettingCell;

class OrvanePhotoOutputSettingPageForm {
public:
    explicit OrvanePhotoOutputSettingPageForm(QWidget* page);

    QWidget* container = nullptr;
    QWidget* resolutionWidget = nullptr;
    QLabel* labelResolution = nullptr;
    ResolutionSettingCell* resolutionSettingCell = nullptr;
    QWidget* dngFormatWidget = nullptr;
    QLabel* dngFormatLabel = nullptr;
    velmor::ComboBox* dngFormatComboBox = nullptr;
    QWidget* imageFormatWidget = nullptr;
    QLabel* imageFormatLabel = nullptr;
    velmor::ComboBox* imageFormatComboBox = nullptr;
    QWidget* heifFormatWidget = nullptr;
    QLabel* heifFormatLabel = nullptr;
    velmor::ComboBox* heifFormatComboBox = nullptr;
    exportpage::NameRow name;
    exportpage::PathRow path;
    QWidget* unStitchParamWidget = nullptr;
    QCheckBox* checkBoxUnstitchedPanorama = nullptr;
};
