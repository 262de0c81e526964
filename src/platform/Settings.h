#pragma once

#include <QString>
#include <memory>

class QSettings;

namespace tolvane {

/// A setting: its key, spelled as the store holds it, and the text read
/// when the store has none.
struct SettingKey {
    QString name;
    QString defaultText;
};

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

    /// The stored text, or the key's default when there is none.
    QString read(const SettingKey& key) const;
    /// The same with a default worked out when it is needed (the output
    /// folder's is the user's desktop).
    QString read(const SettingKey& key, const QString& defaultText) const;
    void write(const SettingKey& key, const QString& text);

    /// Where the values live (for messages and tests).
    QString fileName() const;

  private:
    /// The store, made only on a file that can be read as one.
    QSettings* store() const;

    QString fileName_;
    mutable std::unique_ptr<QSettings> settings_;
};

/// Every setting the program keeps.
namespace keys {
inline const SettingKey kShadowWidth{QStringLiteral("Shadow Width"), QStringLiteral("30")};
/// "Save As BMP", "Save As JPG" and "Save As PNG"; JPG is chosen until the
/// user picks. Settings from before "Save As PNG" have no Option3: False.
inline const SettingKey kOption1{QStringLiteral("Option1"), QStringLiteral("False")};
inline const SettingKey kOption2{QStringLiteral("Option2"), QStringLiteral("True")};
inline const SettingKey kOption3{QStringLiteral("Option3"), QStringLiteral("False")};
/// Where results are saved; without one, the user's desktop (worked out
/// when read).
inline const SettingKey kOutputFolder{QStringLiteral("Output Folder"), QString()};
/// Non-zero once the user asked not to see the splash again.
inline const SettingKey kShowAgain{QStringLiteral("ShowAgain"), QStringLiteral("0")};
/// The extension of the last folder scan; written, never read back.
inline const SettingKey kExtension{QStringLiteral("Extension"), QString()};
}  // namespace keys

/// Text forms of stored values.
QString BooleanText(bool value);  // "True" / "False"
/// "True"/"False" in any letter case, or a number (0 is False). Anything else
/// throws Failure("Type mismatch").
bool ToBoolean(const QString& text);

}  // namespace tolvane
