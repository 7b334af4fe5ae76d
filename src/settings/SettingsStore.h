#pragma once
// The per-user settings store: text values under application "Orlandel", section "Velloran",
// written at once (each write reaches the file before the handler returns).
#include <QString>

#include <cstdint>
#include <memory>

class QSettings;

namespace settings {

inline const QString kApplication = QStringLiteral("Orlandel");
inline const QString kSection = QStringLiteral("Velloran");

class SettingsStore {
public:
    // The user's own store: an INI file in the user's configuration folder.
    static QString userFilePath();
    explicit SettingsStore(const QString& iniFilePath);
    ~SettingsStore();

    // The stored text, or defaultValue when the key is absent.
    QString read(const QString& key, const QString& defaultValue) const;
    void write(const QString& key, const QString& value);
    bool contains(const QString& key) const;

private:
    std::unique_ptr<QSettings> settings_;
};

// Conversions applied on reading. Both throw std::runtime_error for text they cannot convert.
// A signed 16-bit integer ("Check4", "TabSel").
int16_t ToInteger16(const QString& text);
// "True"/"False" in any letter case, or a number (zero is off, any other number on).
bool ToTruth(const QString& text);
QString FromTruth(bool value); // "True" or "False"

} // namespace settings
