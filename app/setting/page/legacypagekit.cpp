/*
 * Provides the form helpers, the edit step and the frame-rate row that the settings pages build
 * on. A group is made with makeGroup, filled row by row and closed with endGroup, in that order.
 * Frame-rate changes go from the combo box through fpsChoice or fpsReset into edit, which hands
 * the change to itemedit for the current item. The position in the rate table links the combo
 * index, the text and the stored em_videoType.
 */
#include "app/setting/page/legacypagekit.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/renderconfig.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QComboBox>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace legacypage {

QGroupBox* makeGroup(QWidget* parent, const char* name, const char* layoutName, int height)
{
    auto* box = make<QGroupBox>(parent, name, height);
    // Constructing the layout with the box installs it there; addToGroup and endGroup rely on
    // box->layout() being set.
    auto* layout = new QVBoxLayout(box);
    layout->setObjectName(QString::fromLatin1(layoutName));
    layout->setSpacing(10);
    layout->setContentsMargins(20, 30, 0, 0);
    return box;
}

// Call it after the last row: items are appended, so a row added later would land below the
// spacer.
void endGroup(QGroupBox* box, int spacerHeight)
{
    box->layout()->addItem(new QSpacerItem(20, spacerHeight, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void addToGroup(QGroupBox* box, QWidget* row)
{
    box->layout()->addWidget(row);
}

void setRadio(QRadioButton* button, bool checked)
{
    if (button->isChecked() == checked) {
        return;
    }
    if (checked) {
        button->setChecked(true);
        return;
    }
    // Qt won't uncheck the checked button of an auto-exclusive group, so the exclusivity is lifted
    // first and must be put back afterwards.
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(true);
}

QString withoutNewlines(QString text)
{
    return text.remove(QLatin1Char('\n'));
}

QString lang(const char* key)
{
    return velmor::VeLanguageManager::instance()->getValue(QString::fromLatin1(key));
}

void edit(const std::function<void(RenderConfig&)>& change, const std::function<void()>& stamp)
{
    DataManager* data = DataManager::instance();
    if (data->getRenderConfigCount() == 0) {
        return;
    }
    // The stamp runs before the current item is looked up, so it also runs when items exist but
    // none is current.
    if (stamp) {
        stamp();
    }
    RenderConfig config;
    if (!data->tryGetCurRenderConfig(config)) {
        return;
    }
    // The change runs on the stored item itself, so it keeps what other threads stored meanwhile.
    itemedit::editShown(config, change, true, false);
}

QMap<int, QString> fpsTexts()
{
    // The position is the value stored in em_videoType: reordering the rates would change what
    // stored items mean. The loop bound must match the table.
    static const char* const rates[] = { "Original", "23.976", "24", "25", "29.97", "30", "48", "50", "59.94", "60",
        "120" };
    QMap<int, QString> texts;
    for (int i = 0; i < 11; ++i) {
        texts.insert(i, QString::fromLatin1(rates[i]));
    }
    return texts;
}

void fillFpsCombo(QComboBox* combo)
{
    const QMap<int, QString> texts = fpsTexts();
    // QMap iterates in ascending key order, which makes each combo index equal to its key.
    for (const QString& text : texts) {
        combo->addItem(text);
    }
}

void fpsChoice(const QMap<int, QString>& texts, QComboBox* combo, const QString& text)
{
    DataManager* data = DataManager::instance();
    RenderConfig current;
    if (data->getRenderConfigCount() == 0 || !data->tryGetCurRenderConfig(current)) {
        return;
    }
    int key = 0;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        if (it.value() == text) {
            key = it.key();
            break;
        }
    }
    if (key == current.em_videoType) {
        return;
    }
    // The key comes from the text, but the rate depends on the combo index: "29.97" at index 4
    // stores key 4 and 29.97, while index 0 takes the source's rate.
    const int index = combo->currentIndex();
    edit([key, index, text](RenderConfig& c) {
        c.em_videoType = key;
        c.fps = index != 0 ? text.toDouble() : c.source_info.video_fps;
    });
}

void fpsReset(QComboBox* combo)
{
    if (DataManager::instance()->getRenderConfigCount() == 0) {
        return;
    }
    double fps = 0.0;
    bool stored = false;
    // The locals are captured by reference, so this relies on edit running the change before it
    // returns. stored stays false when there is no current item.
    edit([&fps, &stored](RenderConfig& c) {
        c.fps = c.source_info.video_fps;
        c.em_videoType = 0;
        fps = c.fps;
        stored = true;
    });
    if (stored) {
        // Six significant digits turn 24000/1001 into "23.976", which matches the text in the
        // table.
        combo->setCurrentText(QString::number(fps, 'g', 6));
    }
}

} // namespace legacypage
