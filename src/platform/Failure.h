#pragma once

#include <QString>
#include <stdexcept>
#include <string>

namespace tolvane {

/// An unexpected failure with the text the error dialog shows for it.
/// Anything that can go wrong below a reporting handler throws this (or any
/// std::exception, whose what() is then the description).
class Failure : public std::runtime_error {
  public:
    explicit Failure(const QString& description, int number = 0)
        : std::runtime_error(description.toStdString()), number_(number) {}
    explicit Failure(const char* description, int number = 0)
        : std::runtime_error(description), number_(number) {}

    /// The failure's number where it has one (the codec's status), else 0.
    int number() const { return number_; }
    QString description() const { return QString::fromStdString(what()); }

  private:
    int number_;
};

/// Texts of the common failures, worded as the user has always seen them.
namespace failures {
inline constexpr const char* kFileNotFound = "File not found";
inline constexpr const char* kInvalidPicture = "Invalid picture";
inline constexpr const char* kInvalidArgument = "Invalid procedure call or argument";
inline constexpr const char* kTypeMismatch = "Type mismatch";
inline constexpr const char* kOverflow = "Overflow";
inline constexpr const char* kPermissionDenied = "Permission denied";
inline constexpr const char* kPathNotFound = "Path not found";
inline constexpr const char* kOutOfMemory = "Out of memory";
inline constexpr const char* kAccessError = "Path/File access error";
inline constexpr const char* kNameTooLong = "File name too long";

/// Why a file could not be written, from the system's error number, in the
/// words above; `detail` goes with the catch-all "Device I/O error".
QString DescribeWriteError(int error, const QString& detail);
}  // namespace failures

/// The description of any exception, for the error dialog and for stderr.
QString DescribeException(const std::exception& e);

}  // namespace tolvane
