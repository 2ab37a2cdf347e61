#ifndef VERSION_H
#define VERSION_H

#include <QString>

// The name also keys the settings store, so it must not change between releases.
inline const QString APP_NAME = QStringLiteral("Display KESTRAN");
inline const QString APP_VERSION = QStringLiteral("7.123");

#endif // VERSION_H
