#include "app/shortcut/shortcutconfig.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QSettings>
#include <QWidget>
#include <QWindow>

#include <mutex>

namespace {

// While a modal window shows a pop-up of its own (a file dialog's completion
// list, a combo box's list), Qt hands the keys that match an application-wide
// shortcut to the windows behind the modal one: Escape would never reach the
// list, Backspace typed in a name field would delete the editor's key frames.
// The keys a pop-up and its field use, those without Ctrl, Alt or Meta
// (Escape, the arrows, Backspace, Delete, the characters), then belong to
// them: the shortcuts are told that the widget with the keys takes them
// itself. A chord, such as the quit key, still reaches the studio.
class ModalPopupKeys : public QObject {
public:
    using QObject::QObject;

    static void install()
    {
        static QPointer<ModalPopupKeys> installed;
        if (!installed && qApp) {
            installed = new ModalPopupKeys(qApp);
            qApp->installEventFilter(installed);
        }
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride && QApplication::activePopupWidget()
            && QApplication::activeModalWidget()
            && !(static_cast<QKeyEvent*>(event)->modifiers()
                & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            event->accept();
            return true; // kept accepted: the key goes to the widget with the keys
        }
        return false;
    }
};

} // namespace

CustomShortCut::CustomShortCut(QWidget* parent)
    : QShortcut(parent)
{
    ModalPopupKeys::install();
}

CustomShortCut::CustomShortCut(const QKeySequence& key, QWidget* parent, Qt::ShortcutContext context)
    : QShortcut(key, parent, nullptr, nullptr, context)
{
    ModalPopupKeys::install();
}

void CustomShortCut::setKeyName(const QString& name)
{
    m_keyName = name;
    setKey(QKeySequence::fromString(name, QKeySequence::NativeText));
}

QString CustomShortCut::keyName() const
{
    if (!key().isEmpty()) {
        return key().toString(QKeySequence::PortableText);
    }
    return m_keyName;
}

void CustomShortCut::setHeld(bool held)
{
    m_held = held;
    if (held || !m_heldPress) {
        return;
    }
    // Acted on after the caller's own work: the release comes from a state
    // change whose other effects (the play button, the way back) come first.
    QMetaObject::invokeMethod(this, [this] { actOnHeldPress(); }, Qt::QueuedConnection);
}

void CustomShortCut::dropHeldPress(const char* why)
{
    if (!m_heldPress) {
        return;
    }
    m_heldPress = false;
    stopWaitingForModal();
    qInfo().noquote() << QStringLiteral("shortcut %1 kept while held dropped: %2").arg(keyName(), QLatin1String(why));
}

void CustomShortCut::actOnHeldPress()
{
    if (m_held || !m_heldPress) {
        return; // held again meanwhile: kept for the next release
    }
    // A window gone meanwhile (closed, or hidden by the quit while it saves)
    // takes no key, as a key pressed now would not reach it: the press goes
    // with it.
    if (!parentWidget() || !parentWidget()->isVisible()) {
        m_heldPress = false;
        stopWaitingForModal();
        qInfo().noquote() << QStringLiteral("shortcut %1 kept while the editor loaded dropped: its window has gone")
                                 .arg(keyName());
        return;
    }
    // A window that came up meanwhile over the shortcut's own (a message)
    // keeps the keys from it, as it would keep a key pressed now: the press
    // waits until that window hides or is deleted (not for the focus to move,
    // which a window system may never give the message), then looks again,
    // as another message may be under it.
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* own = parentWidget() ? parentWidget()->window() : nullptr;
    if (modal && modal != own) {
        if (m_waitedModal != modal) {
            stopWaitingForModal();
            m_waitedModal = modal;
            modal->installEventFilter(this);
            m_waitForModal = connect(modal, &QObject::destroyed, this, [this] {
                stopWaitingForModal();
                QMetaObject::invokeMethod(this, [this] { actOnHeldPress(); }, Qt::QueuedConnection);
            });
        }
        return;
    }
    stopWaitingForModal();
    m_heldPress = false;
    if (isEnabled()) {
        qInfo().noquote() << QStringLiteral("shortcut %1 acted on after the wait").arg(keyName());
        emit activated();
    }
}

bool CustomShortCut::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_waitedModal && event->type() == QEvent::Hide) {
        stopWaitingForModal();
        QMetaObject::invokeMethod(this, [this] { actOnHeldPress(); }, Qt::QueuedConnection);
    }
    return QShortcut::eventFilter(watched, event);
}

void CustomShortCut::stopWaitingForModal()
{
    if (m_waitedModal) {
        m_waitedModal->removeEventFilter(this);
    }
    m_waitedModal = nullptr;
    disconnect(m_waitForModal);
    m_waitForModal = {};
}

bool CustomShortCut::event(QEvent* event)
{
    if (m_held && event->type() == QEvent::Shortcut && isEnabled()) {
        if (!m_heldPress) {
            qInfo().noquote() << QStringLiteral("shortcut %1 kept until the editor is ready").arg(keyName());
        }
        m_heldPress = true;
        return true;
    }
    return QShortcut::event(event);
}

bool CustomShortCut::isStandardShortCut() const
{
    return !key().isEmpty();
}

bool CustomShortCut::hasWheelKeySequence() const
{
    return m_keyName.toUpper().contains(QLatin1String("WHEEL"));
}

ShortCutConfig::ShortCutConfig(QObject* parent)
    : QObject(parent)
{
}

void ShortCutConfig::setShortcutKeySequence(ShortCutFunctionCode code, CustomShortCut* shortcut) const
{
    const auto found = m_keys.constFind(code);
    if (found == m_keys.constEnd() || shortcut == nullptr) {
        return;
    }
    shortcut->setKeyName(found.value());
}

void ShortCutConfig::addFunctionKeySequence(ShortCutFunctionCode code, const QString& text)
{
    if (!m_keys.contains(code)) {
        m_keys.insert(code, text);
    }
}

bool ShortCutConfig::isExistKeySequence(const QString& text) const
{
    const QString wanted = text.toUpper();
    for (const QString& key : m_keys) {
        if (key.toUpper() == wanted) {
            return true;
        }
    }
    return false;
}

ShortCutCustomConfig::ShortCutCustomConfig(QObject* parent)
    : ShortCutConfig(parent)
{
    m_kind = 1;
}

// ---------------------------------------------------------------- analyzer

struct ShortCutAnalyzerHolder {
    ~ShortCutAnalyzerHolder()
    {
        std::lock_guard<std::mutex> lock(mutex);
        delete analyzer;
        analyzer = nullptr;
        destroyed = true;
    }
    std::mutex mutex;
    ShortCutConfigAnalyzer* analyzer = nullptr;
    bool destroyed = false;
};

namespace {
ShortCutAnalyzerHolder g_analyzer;

struct CodeRow {
    ShortCutFunctionCode code;
    const char* key;
    const char* title;
};

const CodeRow kCodeTable[] = {
    { SHORTCUT_LAST_FRAME, "Left", "Shortcuts_Last_Frame" },
    { SHORTCUT_NEXT_FRAME, "Right", "Shortcuts_Next_Frame" },
    { SHORTCUT_BACKWARD, "Shift+Left", "Shortcuts_Backward" },
    { SHORTCUT_FORWARD, "Shift+Right", "Shortcuts_Forward" },
    { SHORTCUT_LAST_EDIT_POINT, "Up", "Shortcuts_Last_Edit_Point" },
    { SHORTCUT_NEXT_EDIT_POINT, "Down", "Shortcuts_Next_Edit_Point" },
    { SHORTCUT_LOCATE_BEGIN, "Home", "Shortcuts_Locate_Begin" },
    { SHORTCUT_LOCATE_END, "End", "Shortcuts_Locate_End" },
    { SHORTCUT_SCALE_DOWN_TIMELINE, "Ctrl+-", "Shortcuts_Scale_Down_TimeLine" },
    { SHORTCUT_SCALE_UP_TIMELINE, "Ctrl+=", "Shortcuts_Scale_Up_TimeLine" },
    { SHORTCUT_SCROLL_LEFT_TIMELINE, "Shift+-", "Shortcuts_Scroll_Left_Timeline" },
    { SHORTCUT_SCROLL_RIGHT_TIMELINE, "Shift+=", "Shortcuts_Scroll_Right_Timeline" },
    { SHORTCUT_COPY_KEYFRAME, "Alt+Shift+C", "Shortcuts_Copy_KeyFrame" },
    { SHORTCUT_CUT_KEYFRAME, "Alt+Shift+X", "Shortcuts_Cut_KeyFrame" },
    { SHORTCUT_PASTE_KEYFRAME, "Alt+Shift+V", "Shortcuts_Paste_KeyFrame" },
    { SHORTCUT_DELETE_KEYFRAME, "Backspace", "Shortcuts_Delete_KeyFrame" },
    { SHORTCUT_PLAY_PAUSE, "Space", "Shortcuts_Play_Pause" },
    { SHORTCUT_SCREEN, "`", "Shortcuts_Screen" },
    { SHORTCUT_SCREEN_QUIT, "Esc", "Shortcuts_Screen_Quit" },
    { SHORTCUT_SYNC, "Ctrl+Alt+C", "Shortcuts_Sync" },
    { SHORTCUT_PASTE_EDITITEM, "Ctrl+Alt+V", "Shortcuts_Paste_EditItem" },
    { SHORTCUT_DELETE_MEDIA, "Del", "Shortcuts_Delete_Media" },
    { SHORTCUT_IMPORT_MEDIA, "Ctrl+I", "Shortcuts_Import_Media" },
    { SHORTCUT_EXPORT_MEDIA, "Ctrl+M", "Shortcuts_Export_Media" },
    { SHORTCUT_SELECT_ALL_MEDIA, "Ctrl+A", "Shortcuts_Select_All_Media" },
    { SHORTCUT_QUIT_APP, "Ctrl+Q", "Shortcuts_Quit_App" },
    { SHORTCUT_HISTORY_BACKWARD, "Ctrl+Z", "Shortcuts_History_Backward" },
    { SHORTCUT_HISTORY_FORWARD, "Shift+Ctrl+Z", "Shortcuts_History_Forward" },
};
} // namespace

ShortCutConfigAnalyzer* ShortCutConfigAnalyzer::instance()
{
    std::lock_guard<std::mutex> lock(g_analyzer.mutex);
    if (g_analyzer.destroyed) {
        return nullptr;
    }
    if (g_analyzer.analyzer == nullptr) {
        g_analyzer.analyzer = new ShortCutConfigAnalyzer;
    }
    return g_analyzer.analyzer;
}

ShortCutConfigAnalyzer::ShortCutConfigAnalyzer()
    : QObject(nullptr)
{
}

ShortCutConfigAnalyzer::~ShortCutConfigAnalyzer() = default;

void ShortCutConfigAnalyzer::initReadyData()
{
    if (m_ready) {
        return;
    }
    m_titles.clear();
    m_defaultKeys.clear();
    for (const CodeRow& row : kCodeTable) {
        m_titles.insert(row.code, QString::fromLatin1(row.title));
        m_defaultKeys.insert(row.code, QString::fromLatin1(row.key));
    }
    m_modules.clear();
    QVector<ShortCutFunctionCode> timeline;
    for (int code = SHORTCUT_LAST_FRAME; code <= SHORTCUT_DELETE_KEYFRAME; ++code) {
        timeline.append(ShortCutFunctionCode(code));
    }
    m_modules.insert(SHORTCUT_MODULE_TIMELINE, timeline);
    m_modules.insert(SHORTCUT_MODULE_PLAYER, { SHORTCUT_PLAY_PAUSE, SHORTCUT_SCREEN, SHORTCUT_SCREEN_QUIT });
    // The dialog's order: undo and redo come before the import entries.
    m_modules.insert(SHORTCUT_MODULE_BASIC,
        { SHORTCUT_SYNC, SHORTCUT_PASTE_EDITITEM, SHORTCUT_DELETE_MEDIA, SHORTCUT_HISTORY_BACKWARD,
            SHORTCUT_HISTORY_FORWARD, SHORTCUT_IMPORT_MEDIA, SHORTCUT_EXPORT_MEDIA, SHORTCUT_SELECT_ALL_MEDIA,
            SHORTCUT_QUIT_APP });
    m_moduleTitles.clear();
    m_moduleTitles.insert(SHORTCUT_MODULE_TIMELINE, QStringLiteral("Shortcuts_Timeline"));
    m_moduleTitles.insert(SHORTCUT_MODULE_PLAYER, QStringLiteral("Shortcuts_Player"));
    m_moduleTitles.insert(SHORTCUT_MODULE_BASIC, QStringLiteral("Shortcuts_Basic"));
    m_ready = true;
}

ShortCutConfig* ShortCutConfigAnalyzer::genShortCutConfig(const QString& type, const QString& name)
{
    ShortCutConfig* config = nullptr;
    if (type.toUpper() == QLatin1String("CUSTOM")) {
        config = new ShortCutCustomConfig;
    } else {
        config = new ShortCutConfig;
    }
    config->setConfigName(name);
    return config;
}

ShortCutConfig* ShortCutConfigAnalyzer::genConfigByInitialTables(const QString& type, const QString& name)
{
    ShortCutConfig* config = genShortCutConfig(type, name);
    m_lastConfig = config;
    config->initKeySequnces(m_defaultKeys);
    return config;
}

ShortCutConfig* ShortCutConfigAnalyzer::parseConfig(QSettings& settings, const QVector<ShortCutModule>& modules)
{
    settings.beginGroup(QStringLiteral("ConfigParameter"));
    const QString name = settings.value(QStringLiteral("name")).toString();
    const QString type = settings.value(QStringLiteral("type")).toString();
    settings.endGroup();
    ShortCutConfig* config = genShortCutConfig(type, name);
    m_lastConfig = config;
    for (ShortCutModule module : modules) {
        parseShortCutModule(settings, module);
    }
    return config;
}

void ShortCutConfigAnalyzer::parseShortCutModule(QSettings& settings, ShortCutModule module)
{
    if (m_lastConfig == nullptr || !m_modules.contains(module)) {
        return;
    }
    settings.beginGroup(m_moduleTitles.value(module));
    for (ShortCutFunctionCode code : m_modules.value(module)) {
        const QString key = m_titles.value(code);
        if (settings.contains(key)) {
            // The configuration being read takes the file's key text.
            m_lastConfig->addFunctionKeySequence(code, settings.value(key).toString());
        }
    }
    settings.endGroup();
}

ShortCutConfigReader::ShortCutConfigReader(QObject* parent)
    : QObject(parent)
{
}

ShortCutConfig* ShortCutConfigReader::loadConfigPath(const QString& path, const QVector<ShortCutModule>& modules)
{
    if (path.isEmpty()) {
        return nullptr;
    }
    ShortCutConfigAnalyzer* analyzer = ShortCutConfigAnalyzer::instance();
    if (analyzer == nullptr) {
        return nullptr;
    }
    QSettings settings(path, QSettings::IniFormat);
    return analyzer->parseConfig(settings, modules);
}

ShortCutConfigWriter::ShortCutConfigWriter(QObject* parent)
    : QObject(parent)
{
}
