/*
 * Lays out a titled drop-down row and backs it with a function object chosen by setFunctionType.
 * For the LUT type a picked entry runs through currentComboboxTextChanged, where the library turns
 * the name into a path before the row's own signal goes out. List changes for the library are made
 * with the combo box's signals blocked, so filling the row does not count as a choice.
 * enableAddFunctionButton has to come before setFunctionType, because the connections are made
 * just then.
 */
#include "app/lutmanager/lutmanager.h"
#include "app/setting/page/sourceInformation/titlecomboboxbasewidget.h"
#include "base/velog.h"
#include "external/qt_module/basewidget/combobox/combobox.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {
const char* const kModule = "TitleComboboxBaseWidget";
}

TitleComboboxBaseWidget::TitleComboboxBaseWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("TitleComboboxBaseWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(243, 59);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(9);
    layout->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    m_title->setFixedHeight(22);
    layout->addWidget(m_title);
    auto* container = new QWidget(this);
    container->setObjectName(QStringLiteral("comboboxContianerWidget"));
    container->setFixedHeight(28);
    auto* row = new QHBoxLayout(container);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(15);
    row->setContentsMargins(0, 0, 0, 0);
    m_combo = new velmor::ComboBox(container);
    m_combo->setObjectName(QStringLiteral("comboBox"));
    m_combo->setFixedSize(182, 28);
    row->addWidget(m_combo);
    m_funcButton = new QPushButton(container);
    m_funcButton->setObjectName(QStringLiteral("funcButton"));
    m_funcButton->setFixedSize(28, 22);
    row->addWidget(m_funcButton);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(container);

    m_combo->clear();
    connect(m_combo, &QComboBox::currentTextChanged, this, &TitleComboboxBaseWidget::currentComboboxTextChanged);
    connect(
        LutManager::instance(), &LutManager::s_lutCheckComplete, this, &TitleComboboxBaseWidget::onLutCheckComplete);
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

TitleComboboxBaseWidget::~TitleComboboxBaseWidget()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void TitleComboboxBaseWidget::setTitle(const QString& key)
{
    m_titleKey = key;
    onLanguageChange();
}

void TitleComboboxBaseWidget::enableAddFunctionButton(bool enable)
{
    m_funcEnabled = enable;
    m_funcButton->setVisible(enable);
}

void TitleComboboxBaseWidget::setFunctionType(FunctionType type)
{
    m_type = type;
    switchFunction();
}

FindFileFunctionBase* TitleComboboxBaseWidget::library() const
{
    return m_type == FUNCTION_FIND_FILE ? qobject_cast<FindFileFunctionBase*>(m_function) : nullptr;
}

void TitleComboboxBaseWidget::wireFunction()
{
    // With the button disabled the updateUI connection is left out too, so the row then hears
    // nothing of the library's changes.
    if (m_funcEnabled && m_function) {
        connect(m_funcButton, &QPushButton::clicked, m_function, &FunctionBase::onFunctionButtonClicked);
        connect(m_function, &FunctionBase::updateUI, this, &TitleComboboxBaseWidget::updateUI);
    }
}

void TitleComboboxBaseWidget::switchFunction()
{
    // Deleting the object also drops its connections, so wireFunction never connects twice to a
    // live one.
    delete m_function;
    m_function = nullptr;
    if (m_type == FUNCTION_FIND_FILE) {
        m_function = new FindFileFunctionBase(this);
    } else if (m_type == FUNCTION_NORMAL) {
        m_function = new FunctionBase(this);
    }
    wireFunction();
}

void TitleComboboxBaseWidget::onLutCheckComplete()
{
    if (m_type != FUNCTION_FIND_FILE) {
        return;
    }
    // A new library starts empty, so update() has to scan the folder again. It is wired first, as
    // the updateUI that update() emits would otherwise miss the row.
    delete m_function;
    auto* fresh = new FindFileFunctionBase(this);
    m_function = fresh;
    wireFunction();
    fresh->update();
}

void TitleComboboxBaseWidget::setCompleteComboboxTexts(const QStringList& texts)
{
    if (FindFileFunctionBase* lib = library()) {
        if (!lib->lutNames.isEmpty() || !lib->lutPaths.isEmpty()) {
            return;
        }
        lib->setCurrentFileListWithPath(texts);
        // clear and addItems change the current text, which would otherwise be reported as a
        // choice.
        const QSignalBlocker block(m_combo);
        m_combo->clear();
        m_combo->addItems(lib->lutNames);
        return;
    }
    // No blocker here: QComboBox selects the first entry added to an empty box, and that is
    // reported.
    if (m_type == FUNCTION_NORMAL) {
        m_combo->addItems(texts);
    }
}

QStringList TitleComboboxBaseWidget::getCompleteComboboxTexts() const
{
    const FindFileFunctionBase* lib = library();
    return lib ? lib->lutPaths : QStringList();
}

void TitleComboboxBaseWidget::setCurrentComboboxText(const QString& text)
{
    // A normal row reports the change through the combo box's own signal; the LUT branch below
    // stays silent except on the fallback.
    if (m_type == FUNCTION_NORMAL) {
        m_combo->setCurrentText(text);
        return;
    }
    FindFileFunctionBase* lib = library();
    if (!lib) {
        return;
    }
    bool fallBack = false;
    {
        const QSignalBlocker block(m_combo);
        // Filled on first use. "None" goes in front after the scan, so lutNames[i + 1] belongs to
        // lutPaths[i] here as well.
        if (lib->lutNames.isEmpty()) {
            QStringList names;
            QStringList paths;
            lib->getContentFromLutsPath(names, paths);
            names.prepend(QStringLiteral("None"));
            lib->lutNames = names;
            lib->lutPaths = paths;
            m_combo->addItems(names);
        }
        if (text.isEmpty() || text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
            m_combo->setCurrentIndex(0);
        } else {
            // The text may be a full path: "/x/Film.cube" looks for the entry "Film".
            const QString name = FunctionBase::nameFromText(text);
            QStringList folderNames;
            QStringList folderPaths;
            // The folder is read anew instead of using lutNames, so a file deleted since the row
            // was filled is noticed. The name must be both on disk and in the row; otherwise
            // "None" is selected and the fallback is reported.
            lib->getContentFromLutsPath(folderNames, folderPaths);
            const int at = folderNames.contains(name, Qt::CaseSensitive) ? m_combo->findText(name) : -1;
            if (at >= 0) {
                m_combo->setCurrentIndex(at);
            } else {
                m_combo->setCurrentIndex(0);
                fallBack = true;
            }
        }
    }
    if (fallBack) {
        // The item's LUT is gone: the row reports "no LUT".
        currentComboboxTextChanged(QStringLiteral("None"));
    }
}

void TitleComboboxBaseWidget::currentComboboxTextChanged(const QString& text)
{
    QString result = text;
    if (FindFileFunctionBase* lib = library()) {
        result = lib->specialTextCombined(text);
        // The name can outlive its file. The row then goes back to "None" with signals blocked, so
        // this slot is not entered a second time and the empty path is emitted once.
        if (!result.isEmpty() && !QFileInfo::exists(result)) {
            logW(kModule, "currentComboboxTextChanged", __LINE__, "LUT file gone: %s", qUtf8Printable(result));
            result.clear();
            const QSignalBlocker block(m_combo);
            m_combo->setCurrentText(QStringLiteral("None"));
        }
    }
    emit currentTextChanged(result, m_type);
}

void TitleComboboxBaseWidget::updateUIData(const QStringList& texts)
{
    const QSignalBlocker block(m_combo);
    m_combo->clear();
    m_combo->addItems(texts);
}

void TitleComboboxBaseWidget::updateUI(const QStringList& list)
{
    const QSignalBlocker block(m_combo);
    const QString current = m_combo->currentText();
    QStringList entries;
    for (int i = 0; i < m_combo->count(); ++i) {
        entries << m_combo->itemText(i);
    }
    m_combo->clear();
    m_combo->addItems(entries);
    // Entries are added but none removed: a row of None, A given the list None, B becomes None, A,
    // B. Adding each new name to entries also stops a repeat within the list. The old text is
    // selected again at the end because clear() drops it.
    for (const QString& name : list) {
        if (!entries.contains(name, Qt::CaseSensitive)) {
            m_combo->addItem(name);
            entries << name;
        }
    }
    m_combo->setCurrentText(current);
}

void TitleComboboxBaseWidget::onLanguageChange()
{
    if (!m_titleKey.isEmpty()) {
        m_title->setText(velmor::VeLanguageManager::instance()->getValue(m_titleKey));
    }
}
