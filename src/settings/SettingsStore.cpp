#include "SettingsStore.h"

#include <QSettings>
#include <QStringList>

#include <cmath>
#include <stdexcept>

namespace settings {

QString SettingsStore::userFilePath()
{
    const QSettings probe(QSettings::IniFormat, QSettings::UserScope, kApplication, kApplication);
    return probe.fileName();
}

SettingsStore::SettingsStore(const QString& iniFilePath)
    : settings_(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat))
{
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::read(const QString& key, const QString& defaultValue) const
{
    const QVariant v = settings_->value(kSection + QLatin1Char('/') + key);
    if (!v.isValid())
        return defaultValue;
    // A hand-edited value with commas reads back as a list; it is one text to us.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

void SettingsStore::write(const QString& key, const QString& value)
{
    settings_->setValue(kSection + QLatin1Char('/') + key, value);
    settings_->sync();
    if (settings_->status() != QSettings::NoError)
        throw std::runtime_error("Cannot write the settings file " + settings_->fileName().toStdString() + ".");
}

bool SettingsStore::contains(const QString& key) const
{
    return settings_->contains(kSection + QLatin1Char('/') + key);
}

int16_t ToInteger16(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || text.trimmed().isEmpty())
        throw std::runtime_error("Type mismatch: \"" + text.toStdString() + "\" is not a number.");
    const double rounded = std::nearbyint(v);
    if (rounded < -32768 || rounded > 32767)
        throw std::runtime_error("Overflow: " + text.toStdString() + " does not fit a 16-bit integer.");
    return static_cast<int16_t>(rounded);
}

bool ToTruth(const QString& text)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || t.isEmpty())
        throw std::runtime_error("Type mismatch: \"" + text.toStdString() + "\" is neither True, False nor a number.");
    return v != 0;
}

QString FromTruth(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace settings
