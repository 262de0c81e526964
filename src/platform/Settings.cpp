#include "Settings.h"

#include <QSettings>
#include <QStandardPaths>

#include <cerrno>

#include <sys/stat.h>

#include "Failure.h"
#include "Files.h"
#include "Numbers.h"

namespace tolvane {

namespace {
const QString kGroup = QStringLiteral("Tolvane/");

// The largest settings file read; anything larger is no settings file.
constexpr off_t kMostSettingsBytes = 1 << 20;

// Whether the store's file can be read and written as one: missing, or a
// regular file of a settings file's size. A pipe or a device at its name
// would hang the first read (the file is opened without O_NONBLOCK), so
// such a store is one that cannot be read: the defaults stand, and nothing
// is written.
bool Usable(const QString& fileName) {
    struct stat st {};
    if (::stat(files::NativeName(fileName).constData(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_size <= kMostSettingsBytes;
}
}  // namespace

// Where QSettings keeps a user's INI files.
SettingsStore::SettingsStore()
    : fileName_(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                QStringLiteral("/Kestrelwick.ini")) {}

SettingsStore::SettingsStore(const QString& iniFile) : fileName_(iniFile) {}

// QSettings reads its file as it is made, and reads it again at each
// sync: only a file that can be read as one is handed to it.
QSettings* SettingsStore::store() const {
    if (!Usable(fileName_)) return nullptr;
    if (!settings_) settings_ = std::make_unique<QSettings>(fileName_, QSettings::IniFormat);
    return settings_.get();
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::read(const SettingKey& key) const {
    return read(key, key.defaultText);
}

QString SettingsStore::read(const SettingKey& key, const QString& defaultText) const {
    QSettings* settings = store();
    if (!settings) return defaultText;
    settings->sync();
    const QVariant value = settings->value(kGroup + key.name);
    if (!value.isValid()) return defaultText;
    // A value edited by hand with a comma outside quotes reads as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    // A text holding bytes that are not UTF-8 (a folder so named) was kept
    // as those bytes; every other text is kept as text.
    if (value.typeId() == QMetaType::QByteArray) return files::NameFromNative(value.toByteArray());
    return value.toString();
}

void SettingsStore::write(const SettingKey& setting, const QString& text) {
    QSettings* settings = store();
    if (!settings) return;
    // The file is shared with other programs: rewritten only for a change,
    // so starting the program leaves it (and its comments) as it is.
    if (settings->contains(kGroup + setting.name) && read(setting, QString()) == text) return;
    const QString key = setting.name;
    if (files::HoldsRawBytes(text)) {
        settings->setValue(kGroup + key, files::NativeName(text));
    } else {
        settings->setValue(kGroup + key, text);
    }
    settings->sync();
}

QString SettingsStore::fileName() const {
    return fileName_;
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
