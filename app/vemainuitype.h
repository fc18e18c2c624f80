#pragma once
// The page asked for through VeSignaler::sig_mainUi_change.

#include <QMetaType>

enum EM_MAINUI_TYPE : int {
    EM_MAINUI_PROJECT = 0,
    EM_MAINUI_MAINWINDOW = 1,
    EM_MAINUI_QUIT = 2,
};
Q_DECLARE_METATYPE(EM_MAINUI_TYPE)
