#pragma once
// Pieces every export page shares: a captioned row of fixed height, the
// file-name row with its validator, and the export-folder row with its
// stored choice ("OutputOption") and folder chooser.

#include "app/outputsetting/outputdatatool.h"

#include <QSize>
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QStringList;
class QVBoxLayout;
class QWidget;
class ResolutionSettingCell;
namespace velmor {
class ComboBox;
class IconPushButton;
class NumberLineEdit;
} // namespace velmor

namespace exportpage {

// The text of a language key followed by ":".
QString caption(const char* key);
QString text(const char* key);

// A row of fixed height appended to `column`, its caption label on top.
// The row's own layout is returned through `layout`.
QWidget* addRow(QVBoxLayout* column, const QString& name, int height, QLabel** captionLabel,
    const QString& captionName, QVBoxLayout** layout);

// The page's fixed-width column of rows (in "container"), followed by a stretch.
QVBoxLayout* buildColumn(QWidget* page, int initialHeight, QWidget** container);

// The size row: caption and resolution cell.
ResolutionSettingCell* addResolutionRow(QVBoxLayout* column, QWidget** row, QLabel** captionLabel);

// The video format row: caption, "formatComboBox" and the "tipsLabel" under it.
velmor::ComboBox* addVideoFormatRow(QVBoxLayout* column, QWidget** row, QLabel** captionLabel, QLabel** tipsLabel);

// Fills the cell for the selection: the original size alone when the items
// cannot share a list, else the reframe list when none is equirectangular,
// else the equirectangular list.
struct CellFill {
    bool mismatch = false;
    bool allReframed = true;
    EM_RESOLUTION_TYPE type = RESOLUTION_NONE;
    QSize size;
    float ratio = 0.0f;
};
void fillCell(ResolutionSettingCell* cell, const CellFill& fill, bool keepTypeList, bool checkFormat,
    bool allowTwoToOne, bool offer7680x4320, bool equiCheckFormat, bool photo);

// A format row: caption and a list of the entries.
velmor::ComboBox* addFormatRow(QVBoxLayout* column, const char* row, const char* label, const char* box,
    const QStringList& entries, QWidget** rowWidget, QLabel** rowLabel);

// Visible within the page: the widget and every parent up to the page.
bool visibleWithin(const QWidget* widget, const QWidget* page);

struct NameRow {
    void build(QVBoxLayout* column);
    QWidget* row = nullptr;
    QLabel* label = nullptr;
    QLineEdit* edit = nullptr;
};

// The bit-rate row: a level list (High, Standard, Low, Custom) and the
// custom rate in Mbps (10 to 200, "150" at start), shown only for Custom.
struct BitrateRow {
    void build(QVBoxLayout* column, const QString& labelName, const QString& editName);
    void connect(QWidget* page);
    void retranslate();
    void onChoice();
    // The remembered level, and the rate when it is Custom (clamped).
    void restore(int type, int rate);
    bool customTooLow() const;
    QWidget* row = nullptr;
    QLabel* label = nullptr;
    velmor::ComboBox* combo = nullptr;
    velmor::NumberLineEdit* edit = nullptr;
};

// The folder the user picks; the platform's folder chooser unless a test
// sets another (parent, title, start folder -> chosen folder or empty).
using FolderChooser = std::function<QString(QWidget*, const QString&, const QString&)>;
void setFolderChooser(FolderChooser chooser);

struct PathRow {
    // `video` selects the stored video or photo export folder.
    void build(QVBoxLayout* column, bool video);
    // Connects the folder list and the chooser; `page` parents the chooser.
    void connect(QWidget* page);
    // The stored choice (its handler runs when it changes the entry) and
    // the stored folder on the button.
    void reset();
    void showStoredFolder();
    void retranslate();
    bool sourceFolder() const; // entry 1: beside the source
    QString folder() const; // the button's full text
    void onChoice(int index);

    bool video = true;
    QWidget* row = nullptr;
    QLabel* label = nullptr;
    velmor::ComboBox* combo = nullptr;
    velmor::IconPushButton* button = nullptr;
};

} // namespace exportpage
