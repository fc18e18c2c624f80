#pragma once
// The settings panel's page stack: one page per setting type, the stack
// index being the type. The main window shows it on the setting bar's request
// and asks it after every preview frame which types apply to the item.

#include <QMap>
#include <QMetaType>
#include <QWidget>

struct RenderConfig;
class QStackedWidget;

// The setting types; also the page indices of the stack.
enum eSettingType : int {
    eSettingNone = -1,
    eSettingStab = 0,
    eSettingMediaProc = 1,
    eSettingStit = 2,
    eSettingDash = 3,
    eSettingColor = 4,
    eSettingAudio = 5,
    eSettingLogo = 6,
    eSettingInfo = 7,
};

Q_DECLARE_METATYPE(eSettingType)

namespace settingPage2 {

class SettingPage2Base;

class SettingWidget2 : public QWidget {
    Q_OBJECT
public:
    explicit SettingWidget2(QWidget* parent = nullptr);
    ~SettingWidget2() override;

    // Leaving the media-processing page ends its colour picking (the picked
    // colours stay); eSettingNone keeps the current page.
    void showType(eSettingType type);
    // The page's answer; false for a type without a page.
    bool isValidate(eSettingType type, const RenderConfig& config);

    SettingPage2Base* page(eSettingType type) const { return m_pages.value(int(type), nullptr); }
    QStackedWidget* stackedWidget() const { return m_stack; }

signals:
    void s_close();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void addPage(eSettingType type, SettingPage2Base* page, const char* objectName);

    QStackedWidget* m_stack = nullptr;
    QMap<int, SettingPage2Base*> m_pages;
};

} // namespace settingPage2
