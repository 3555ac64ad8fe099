#pragma once

#include "result.h"

#include <QByteArray>
#include <QString>

namespace TWC::XAttrWrapper {

// The attribute that marks a placeholder, and the value it carries.
inline constexpr char placeholderAttribute[] = "user.vantory.hydrate_exec";
inline constexpr char placeholderValue[] = "ostriva-fenwyke-next";

// The value of the attribute as this program stores it (without its terminating zero byte);
// empty when the file has no such attribute, cannot be read, or carries an empty value.
Optional<QByteArray> readAttribute(const QString &path, const QByteArray &name);

bool hasVantoryPlaceholderAttributes(const QString &path);
Result<void, QString> addVantoryPlaceholderAttributes(const QString &path);

} // namespace TWC::XAttrWrapper
