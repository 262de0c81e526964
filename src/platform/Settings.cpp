#include "Settings.h"

#include <QSettings>

#include "Failure.h"
#include "Files.h"
#include "Numbers.h"

namespace tolvane {

namespace {
const QString kGroup = QStringLiteral("Tolvane/");
}

SettingsStore::SettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            QStringLiteral("Kestrelwick"))) {}

SettingsStore::SettingsStore(const QString& iniFile)
    : settings_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat)) {}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::read(const SettingKey& key) const {
    return read(key, key.defaultText);
}

QString SettingsStore::read(const SettingKey& key, const QString& defaultText) const {
    settings_->sync();
    const QVariant value = settings_->value(kGroup + key.name);
    if (!value.isValid()) return defaultText;
    // A text holding bytes that are not UTF-8 (a folder so named) was kept
    // as those bytes; every other text is kept as text.
    if (value.typeId() == QMetaType::QByteArray) return files::NameFromNative(value.toByteArray());
    return value.toString();
}

void SettingsStore::write(const SettingKey& setting, const QString& text) {
    const QString key = setting.name;
    if (files::HoldsRawBytes(text)) {
        settings_->setValue(kGroup + key, files::NativeName(text));
    } else {
        settings_->setValue(kGroup + key, text);
    }
    settings_->sync();
}

QString SettingsStore::fileName() const {
    return settings_->fileName();
}

QString BooleanText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

bool ToBoolean(const QString& text) {
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
    if (IsNumeric(text)) return ToNumber(text) != 0.0;
    throw Failure(failures::kTypeMismatch);
}

}  // namespace tolvane
