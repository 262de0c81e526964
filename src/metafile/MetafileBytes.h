#pragma once

// Bounds-checked little-endian access to the bytes of a metafile and of its
// records; not for use outside the metafile reader.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace tolvane::pictures::metafile {

/// A metafile that cannot be played: the reason, worded for the user.
class MetafileError : public std::runtime_error {
  public:
    explicit MetafileError(const QString& reason) : std::runtime_error(reason.toStdString()) {}
};

[[noreturn]] inline void Malformed(const QString& reason) {
    throw MetafileError(reason);
}

/// A metafile refused as a whole, whatever record it stops at: it paints
/// more than its work allowance. Never passed over as one damaged record.
class MetafileTooComplex : public MetafileError {
  public:
    using MetafileError::MetafileError;
};

/// Refuses a metafile whose records run out before its end record: what
/// there is of it would be drawn in part, or blank. `declared` is the size
/// its header gives, `present` what the file holds.
[[noreturn]] inline void NoEndRecord(std::uint64_t declared, std::size_t present) {
    if (declared > present) {
        Malformed(QStringLiteral("is cut short: its records stop at byte %1 of the %2 its header "
                                 "declares, before the end record")
                      .arg(present)
                      .arg(declared));
    }
    Malformed(QStringLiteral("has no end record: its records stop at byte %1").arg(present));
}

/// A view of some bytes in which every read is checked against the end.
class Bytes {
  public:
    Bytes() = default;
    Bytes(const char* data, std::size_t size) : data_(data), size_(size) {}

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

    bool has(std::size_t offset, std::size_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    /// Throws unless `length` bytes at `offset` lie inside the view.
    void need(std::size_t offset, std::size_t length, const char* what) const {
        if (!has(offset, length)) {
            Malformed(QStringLiteral("%1 reaches past the end of its record")
                          .arg(QString::fromLatin1(what)));
        }
    }
    /// The bytes at `offset` (checked).
    Bytes sub(std::size_t offset, std::size_t length, const char* what) const {
        need(offset, length, what);
        return Bytes(data_ + offset, length);
    }

    std::uint8_t u8(std::size_t offset) const {
        need(offset, 1, "a value");
        return static_cast<std::uint8_t>(data_[offset]);
    }
    std::uint16_t u16(std::size_t offset) const {
        need(offset, 2, "a value");
        return static_cast<std::uint16_t>(static_cast<unsigned char>(data_[offset]) |
                                          (static_cast<unsigned char>(data_[offset + 1]) << 8));
    }
    std::int16_t i16(std::size_t offset) const { return static_cast<std::int16_t>(u16(offset)); }
    std::uint32_t u32(std::size_t offset) const {
        need(offset, 4, "a value");
        return static_cast<std::uint32_t>(static_cast<unsigned char>(data_[offset])) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(data_[offset + 1])) << 8) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(data_[offset + 2])) << 16) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(data_[offset + 3])) << 24);
    }
    std::int32_t i32(std::size_t offset) const { return static_cast<std::int32_t>(u32(offset)); }
    float f32(std::size_t offset) const {
        const std::uint32_t bits = u32(offset);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

  private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace tolvane::pictures::metafile
