#pragma once

// What the files of Theme share; nothing outside them includes this.

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcTheme)

namespace ThemePrivate {

    inline const QColor lightModeWindowText = QColor(QStringLiteral("#001B40"));

    inline bool isGuiApplication()
    {
        return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
    }

} // namespace ThemePrivate

} // namespace TWC
