#pragma once
// Keeps the display awake while exports run: asks the desktop's screen saver
// over D-Bus (org.freedesktop.ScreenSaver) to hold off, where one offers it;
// otherwise only logs. Taking it twice keeps one hold; releasing it without a
// hold does nothing.

#include <QString>

class SleepAssertion {
public:
    SleepAssertion() = default;
    ~SleepAssertion();
    SleepAssertion(const SleepAssertion&) = delete;
    SleepAssertion& operator=(const SleepAssertion&) = delete;

    // True while a hold is taken (also when no screen saver could be asked).
    bool take(const QString& reason);
    void release();
    bool isHeld() const { return m_held; }
    // The screen saver's cookie of the hold; 0 when none was granted.
    quint32 cookie() const { return m_cookie; }

private:
    bool m_held = false;
    quint32 m_cookie = 0;
};
