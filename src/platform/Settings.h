#pragma once

#include <QString>
#include <memory>

class QSettings;

namespace tolvane {

/// The per-user settings store: text values under the application
/// "Kestrelwick", section "Tolvane". Nothing is cached; every read goes to
/// the store and every write goes through at once. A store that cannot be
/// read gives the defaults; a failed write is ignored.
class SettingsStore {
  public:
    /// The real user's store.
    SettingsStore();
    /// A store kept in the given INI file (tests, and --settings).
    explicit SettingsStore(const QString& iniFile);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    QString read(const QString& key, const QString& defaultText) const;
    void write(const QString& key, const QString& text);

    /// Where the values live (for messages and tests).
    QString fileName() const;

  private:
    std::unique_ptr<QSettings> settings_;
};

/// The keys, spelled as the store holds them.
namespace keys {
inline const QString kShadowWidth = QStringLiteral("Shadow Width");
inline const QString kOption1 = QStringLiteral("Option1");
inline const QString kOption2 = QStringLiteral("Option2");
inline const QString kOutputFolder = QStringLiteral("Output Folder");
inline const QString kShowAgain = QStringLiteral("ShowAgain");
inline const QString kExtension = QStringLiteral("Extension");
}  // namespace keys

/// Text forms of stored values.
QString BooleanText(bool value);  // "True" / "False"
/// "True"/"False" in any letter case, or a number (0 is False). Anything else
/// throws Failure("Type mismatch").
bool ToBoolean(const QString& text);

}  // namespace tolvane
