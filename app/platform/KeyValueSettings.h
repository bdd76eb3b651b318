#pragma once

#include <QString>
#include <QVariant>

// The few values a platform backend keeps between runs (the portal's restore token, the
// user's choice of key poster), stored in the user's settings file. Main thread.
class KeyValueSettings {
public:
    virtual ~KeyValueSettings() = default;

    // The value stored under `key`, or `fallback` while none is.
    virtual QVariant value(const QString& key, const QVariant& fallback = QVariant()) const = 0;
    // Stores `value` under `key`; a later value() returns it at once.
    virtual void setValue(const QString& key, const QVariant& value) = 0;
};
