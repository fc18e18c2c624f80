/*
 * Builds the rows that the export pages share and keeps their texts and stored choices up to date.
 * A page first makes its column, then appends rows to it; a row struct has to be built before its
 * other methods run, since they use the widgets created there. Qt parents own the widgets, and the
 * structs hold plain pointers to them. The folder row keeps its choice and folders in the
 * application's Config, so they outlast the page.
 */
#include "app/outputsetting/page/exportpagekit.h"

#include "app/config.h"
#include "app/outputsetting/cell/resolutionsettingcell.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/button/iconpushbutton.h"
#include "external/qt_module/basewidget/combobox/combobox.h"
#include "external/qt_module/basewidget/lineedit/numberlineedit.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/widget/filedialogs.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace exportpage {

namespace {

// One chooser for the whole process, returned by reference so that setFolderChooser can replace
// the dialog while the folder row goes on calling it in the same way.
FolderChooser& chooser()
{
    static FolderChooser c = [](QWidget* parent, const QString& title, const QString& start) {
        return velmor::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
    };
    return c;
}

} // namespace

QString text(const char* key)
{
    // Looked up at each call, so a widget filled earlier keeps the old language until its text is
    // set again.
    return velmor::VeLanguageManager::instance()->getValue(QString::fromLatin1(key));
}

QString caption(const char* key)
{
    return text(key) + QLatin1Char(':');
}

// captionLabel and layout are optional outputs: with a null captionLabel the row gets no caption,
// and with a null layout the caller simply does not receive it.
QWidget* addRow(QVBoxLayout* column, const QString& name, int height, QLabel** captionLabel,
    const QString& captionName, QVBoxLayout** layout)
{
    // The parent is taken from the column, which therefore has to be installed on a widget
    // already, as buildColumn does.
    auto* row = new QWidget(column->parentWidget());
    row->setObjectName(name);
    row->setFixedHeight(height);
    auto* rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    if (captionLabel) {
        *captionLabel = new QLabel(row);
        (*captionLabel)->setObjectName(captionName);
        rowLayout->addWidget(*captionLabel);
    }
    column->addWidget(row);
    if (layout) {
        *layout = rowLayout;
    }
    return row;
}

QVBoxLayout* buildColumn(QWidget* page, int initialHeight, QWidget** container)
{
    page->setFixedWidth(508);
    page->resize(508, initialHeight);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    *container = new QWidget(page);
    (*container)->setObjectName(QStringLiteral("container"));
    auto* column = new QVBoxLayout(*container);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    outer->addWidget(*container);
    // The stretch takes up spare height, so the rows stay together at the top when the page is
    // taller than they are.
    outer->addStretch(1);
    return column;
}

// row and tipsLabel are written unconditionally and must point to real storage; captionLabel may
// be null, as in addRow.
velmor::ComboBox* addVideoFormatRow(QVBoxLayout* column, QWidget** row, QLabel** captionLabel, QLabel** tipsLabel)
{
    QVBoxLayout* layout = nullptr;
    *row = addRow(column, "formatWidget", 70, captionLabel, "labelFormat", &layout);
    auto* box = new velmor::ComboBox(*row);
    box->setObjectName(QStringLiteral("formatComboBox"));
    box->setFixedSize(200, 25);
    *tipsLabel = new QLabel(*row);
    (*tipsLabel)->setObjectName(QStringLiteral("tipsLabel"));
    (*tipsLabel)->setFixedHeight(12);
    layout->addWidget(box);
    layout->addWidget(*tipsLabel);
    layout->addStretch(1);
    return box;
}

ResolutionSettingCell* addResolutionRow(QVBoxLayout* column, QWidget** row, QLabel** captionLabel)
{
    QVBoxLayout* layout = nullptr;
    *row = addRow(column, QStringLiteral("resolutionWidget"), 70, captionLabel, QStringLiteral("labelResolution"), &layout);
    auto* cell = new ResolutionSettingCell(*row);
    cell->setObjectName(QStringLiteral("resolutionSettingCell"));
    cell->setFixedHeight(25);
    layout->addWidget(cell);
    layout->addStretch(1);
    return cell;
}

// mismatch is tested first and wins even if allReframed is set. keepTypeList, checkFormat,
// allowTwoToOne and offer7680x4320 reach only the reframe fill, equiCheckFormat and photo only the
// equi fill.
void fillCell(ResolutionSettingCell* cell, const CellFill& fill, bool keepTypeList, bool checkFormat,
    bool allowTwoToOne, bool offer7680x4320, bool equiCheckFormat, bool photo)
{
    if (fill.mismatch) {
        cell->initOrigin();
    } else if (fill.allReframed) {
        cell->initReframe(fill.type, fill.ratio, keepTypeList, checkFormat, allowTwoToOne, offer7680x4320);
    } else {
        cell->initEqui(fill.type, fill.size, equiCheckFormat, photo);
    }
}

velmor::ComboBox* addFormatRow(QVBoxLayout* column, const char* row, const char* label, const char* box,
    const QStringList& entries, QWidget** rowWidget, QLabel** rowLabel)
{
    QVBoxLayout* layout = nullptr;
    *rowWidget = addRow(column, row, 70, rowLabel, label, &layout);
    auto* combo = new velmor::ComboBox(*rowWidget);
    combo->setObjectName(QString::fromLatin1(box));
    combo->setFixedSize(200, 25);
    // Entries keep their order, so a position in the caller's list is also the index in the box.
    combo->addItems(entries);
    layout->addWidget(combo);
    layout->addStretch(1);
    return combo;
}

bool visibleWithin(const QWidget* widget, const QWidget* page)
{
    // isVisibleTo tells whether the widget would show once the page does, so the answer holds
    // while the page is still hidden; isVisible would be false then. The cast only satisfies Qt's
    // signature.
    return widget && widget->isVisibleTo(const_cast<QWidget*>(page));
}

void NameRow::build(QVBoxLayout* column)
{
    QVBoxLayout* layout = nullptr;
    row = addRow(column, QStringLiteral("fileNameWidget"), 70, &label, QStringLiteral("filenameLabel"), &layout);
    edit = new QLineEdit(row);
    edit->setObjectName(QStringLiteral("filenameLineEdit"));
    edit->setFixedHeight(25);
    // No characters the file systems refuse in a name.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\\\\/:*?\"<>|]+")), edit));
    layout->addWidget(edit);
    layout->addStretch(1);
}

void BitrateRow::build(QVBoxLayout* column, const QString& labelName, const QString& editName)
{
    QVBoxLayout* layout = nullptr;
    row = addRow(column, QStringLiteral("bitrateWidget"), 70, &label, labelName, &layout);
    auto* line = new QWidget(row);
    line->setObjectName(QStringLiteral("widget"));
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    lineLayout->setSpacing(26);
    combo = new velmor::ComboBox(line);
    combo->setObjectName(QStringLiteral("bitrateComboBox"));
    combo->setFixedSize(200, 25);
    // The entries start without text and get it by index in retranslate. Until that has run, the
    // comparison with the Custom text in onChoice cannot match.
    for (int i = 0; i < 4; ++i) {
        combo->addItem(QString());
    }
    edit = new velmor::NumberLineEdit(line);
    edit->setObjectName(editName);
    edit->setFixedSize(54, 24);
    lineLayout->addWidget(combo);
    lineLayout->addWidget(edit);
    lineLayout->addStretch(1);
    layout->addWidget(line);
    layout->addStretch(1);
}

void BitrateRow::connect(QWidget* page)
{
    VePublicFunc::setComboBoxTrans(combo);
    edit->hide();
    edit->setRangeData(10, 200);
    edit->setText(QStringLiteral("150"));
    // The page is the context object, so the connection ends with it. The lambda keeps this, so
    // the row struct must stay at its address for as long as the connection lives.
    QObject::connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), page, [this](int) { onChoice(); });
}

void BitrateRow::onChoice()
{
    // Compares the shown text and not an index, so the entries must be in the current language
    // when a choice is made.
    edit->setVisible(combo->currentText() == text("OutputSetting_Custom"));
}

void BitrateRow::retranslate()
{
    label->setText(caption("OutputSetting_Bitrate(Mbps)"));
    // The order fixes the indexes: Custom is 3, the type that restore tests for.
    const char* levels[] = { "OutputSetting_High", "OutputSetting_Medium", "OutputSetting_Low", "OutputSetting_Custom" };
    for (int i = 0; i < 4; ++i) {
        combo->setItemText(i, text(levels[i]));
    }
}

void BitrateRow::restore(int type, int rate)
{
    combo->setCurrentIndex(type);
    // Only Custom has a rate to show; for the other levels the edit keeps its text, for instance
    // the initial 150.
    if (type == 3) {
        edit->setText(QString::number(rate));
    }
}

bool BitrateRow::customTooLow() const
{
    // Matters only while Custom is chosen. With the minimum of 10, 9 is too low and 10 is not; an
    // empty text converts to 0 and so counts as too low.
    return combo->currentText() == text("OutputSetting_Custom") && edit->text().toInt() < edit->getMin();
}

void setFolderChooser(FolderChooser c)
{
    chooser() = std::move(c);
}

void PathRow::build(QVBoxLayout* column, bool isVideo)
{
    // Remembered because it decides which of the two stored folders is shown and which one a new
    // choice overwrites.
    video = isVideo;
    QVBoxLayout* layout = nullptr;
    row = addRow(column, QStringLiteral("exportPathWidget"), 98, &label, QStringLiteral("labelPath"), &layout);
    combo = new velmor::ComboBox(row);
    combo->setObjectName(QStringLiteral("comboBoxPath"));
    // 200 pixels wide, or as wide as its longest entry needs in the current
    // language ("Same directory as the source material" does not fit 200).
    combo->setFixedHeight(25);
    combo->setMinimumWidth(200);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    combo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Index 0 is the specific folder and 1 the source's folder. The same numbers are stored as the
    // output option and tested by onChoice, reset and sourceFolder, so the order must not change.
    combo->addItem(text("OutputSetting_Specific_folder"));
    combo->addItem(text("OutputSetting_Same_folder_as_original_material"));
    button = new velmor::IconPushButton(row);
    button->setObjectName(QStringLiteral("exportPathBtn"));
    button->setFixedSize(400, 18);
    layout->addWidget(combo, 0, Qt::AlignLeft);
    layout->addWidget(button);
    layout->addStretch(1);
}

void PathRow::connect(QWidget* page)
{
    VePublicFunc::setComboBoxTrans(combo);
    QObject::connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), page, [this](int i) { onChoice(i); });
    QObject::connect(button, &velmor::IconPushButton::btnClicked, page, [this, page] {
        const QString chosen = chooser()(page, text("OutputSetting_please_choose_export_path"), folder());
        // An empty answer means that no folder was picked; the button and the stored folder stay
        // as they were.
        if (chosen.isEmpty()) {
            return;
        }
        button->setText(chosen);
        if (video) {
            Config::instance()->saveVideoOutputDir(chosen);
        } else {
            Config::instance()->savePhotoOutputDir(chosen);
        }
    });
}

void PathRow::onChoice(int index)
{
    // Stored at once and under one option for photo and video rows alike, so a choice on one page
    // is what another page's reset picks up.
    Config::instance()->setOutputOption(index);
    button->setVisible(index == 0);
    // Without the folder button the row needs less height and shrinks from 98 to 70 pixels.
    row->setFixedHeight(index == 0 ? 98 : 70);
}

void PathRow::reset()
{
    combo->setCurrentIndex(Config::instance()->getOutputOption());
    // Set here as well because setCurrentIndex sends its signal only if the index changes; with an
    // unchanged index onChoice would not run.
    button->setVisible(combo->currentIndex() == 0);
    row->setFixedHeight(combo->currentIndex() == 0 ? 98 : 70);
    showStoredFolder();
}

void PathRow::showStoredFolder()
{
    button->setText(video ? Config::instance()->getVideoOutputDir() : Config::instance()->getPhotoOutputDir());
}

void PathRow::retranslate()
{
    label->setText(caption("OutputSetting_path"));
    // Replacing the texts in place keeps the selected index. Clearing and refilling the box would
    // change it and send a false choice to Config through onChoice.
    combo->setItemText(0, text("OutputSetting_Specific_folder"));
    combo->setItemText(1, text("OutputSetting_Same_folder_as_original_material"));
}

bool PathRow::sourceFolder() const
{
    return combo->currentIndex() == 1;
}

QString PathRow::folder() const
{
    // The button's text is the row's only copy of the folder, and it stays readable while the
    // button is hidden.
    return button->getText();
}

} // namespace exportpage
