#pragma once

// Huffman coding of baseline JPEG blocks, block by block.
//
// Written here rather than taken from libjpeg: libjpeg's coefficient
// interface decodes a whole picture's entropy-coded data into arrays before
// a single block can be written, and codes the result again from arrays.
// For a 12-megapixel photograph that is about 36 MB of coefficients written
// and read back twice, and the two passes took 22 ms of the 33 the JPEG to
// JPEG road needed (bench/coefficient-road.md). Here every block goes from
// the source's bits to the result's while it is still in the cache, and
// only the coefficients that are not zero are touched. libjpeg still reads
// the headers and decodes every file this cannot take (progressive,
// damaged, anything unusual): these classes refuse what they do not know,
// and the caller then takes libjpeg's way.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace tolvane::pictures::entropy {

/// Zigzag position to natural (row-major) position in an 8 x 8 block.
extern const std::array<std::uint8_t, 64> kNaturalOrder;

/// A Huffman table as a JPEG's DHT segment gives it: the number of codes of
/// each length 1 to 16 (bits[0] unused) and the symbols in code order.
struct CodeCounts {
    const std::uint8_t* bits = nullptr;  // 17 entries
    const std::uint8_t* values = nullptr;
};

/// The entropy-coded data of one scan, read bit by bit with the stuffed
/// zero bytes taken out. Past a marker or the end of the data it reads
/// zero bits and counts them, so a caller learns afterwards whether the
/// data ran short (see ranShort).
class BitReader {
  public:
    BitReader(const std::uint8_t* data, const std::uint8_t* end) : p_(data), end_(end) {}

    /// At least 57 bits ahead (zeros past the data's end).
    void fill() {
        if (count_ > 56) return;
        if (!marker_ && end_ - p_ >= 8) {
            std::uint64_t eight = 0;
            std::memcpy(&eight, p_, 8);
            if constexpr (std::endian::native == std::endian::little)
                eight = __builtin_bswap64(eight);
            // No 0xFF among the eight bytes: as many whole bytes as fit.
            const std::uint64_t inverted = ~eight;
            if (((inverted - 0x0101010101010101ULL) & ~inverted & 0x8080808080808080ULL) == 0) {
                const int take = (64 - count_) >> 3;  // 1 to 8
                bits_ |= (eight >> (64 - 8 * take)) << (64 - 8 * take - count_);
                count_ += 8 * take;
                p_ += take;
                return;
            }
        }
        slowFill();
    }

    std::uint32_t peek(int n) const { return static_cast<std::uint32_t>(bits_ >> (64 - n)); }
    void skip(int n) {
        bits_ <<= n;
        count_ -= n;
    }
    /// n bits (1 to 16) as an unsigned number; fill() must have been called.
    std::uint32_t take(int n) {
        const std::uint32_t v = peek(n);
        skip(n);
        return v;
    }
    int count() const { return count_; }

    /// Whether bits beyond the data (after a marker or the end) were used.
    bool ranShort() const { return padded_ > count_; }

    /// Where the data must end at marker `code` (a restart marker RSTn, or
    /// EOI after the scan): the rest of the last byte is dropped and the
    /// marker passed over, and reading goes on after it. False when unused
    /// data lies before it, or another marker comes.
    bool atMarker(int code) {
        if (padded_ > count_) return false;
        // What is left of the last byte read is dropped; a whole byte more
        // is data the decoder did not use (libjpeg warns of it).
        if (count_ - padded_ >= 8) return false;
        while (end_ - p_ >= 2 && p_[0] == 0xFF && p_[1] == 0xFF) ++p_;  // fill bytes
        if (end_ - p_ < 2 || p_[0] != 0xFF || p_[1] != code) return false;
        p_ += 2;
        bits_ = 0;
        count_ = 0;
        padded_ = 0;
        marker_ = false;
        return true;
    }

  private:
    // Byte by byte, where a 0xFF may lie ahead. Inline like the rest, so
    // that a reader on the caller's frame stays in registers.
    void slowFill() {
        while (count_ <= 56) {
            std::uint64_t byte = 0;
            if (!marker_ && p_ < end_) {
                if (*p_ != 0xFF) {
                    byte = *p_++;
                } else if (end_ - p_ >= 2 && p_[1] == 0) {
                    byte = 0xFF;
                    p_ += 2;
                } else {
                    marker_ = true;  // p_ stays on the marker
                }
            } else {
                marker_ = true;
            }
            if (marker_) padded_ += 8;
            bits_ |= byte << (56 - count_);
            count_ += 8;
        }
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::uint64_t bits_ = 0;  // the next bits, from the top
    int count_ = 0;
    int padded_ = 0;  // zero bits put in past a marker or the end
    bool marker_ = false;
};

/// Decodes the symbols of one Huffman table: codes up to nine bits by one
/// look-up, longer ones by their canonical order.
class DecodeTable {
  public:
    /// False for a table libjpeg would refuse too (more codes than their
    /// lengths allow), or with a DC category above 11 or an AC one above
    /// 10 (which an 8-bit picture cannot have).
    bool make(const CodeCounts& counts, bool dc);

    /// The next symbol, or -1 for a code that is not in the table.
    /// fill() must leave at least 16 bits.
    int decode(BitReader& in) const {
        const std::uint16_t fast = fast_[in.peek(kFastBits)];
        if (fast != 0) {
            in.skip(fast >> 8);
            return fast & 0xFF;
        }
        // Out of line, given the bits rather than the reader, which so
        // stays in registers.
        const std::uint32_t found = slowDecode(in.peek(16));
        if (found == 0) return -1;
        in.skip(static_cast<int>(found >> 8));
        return static_cast<int>(found & 0xFF);
    }

    /// For an AC table: an AC coefficient whose code and value bits
    /// together take at most kFastAcBits, found in one look-up at the top
    /// of `bits` (fill() must leave at least kFastAcBits): value << 8 |
    /// zeros before it << 4 | bits taken; 0 for any other symbol, which
    /// decode() then reads.
    static constexpr int kFastAcBits = 10;
    int fastAc(const BitReader& in) const { return fastValue_[in.peek(kFastAcBits)]; }

    /// For a DC table, the same for a DC difference: difference << 8 |
    /// bits taken; 0 for any other, which decode() then reads.
    int fastDc(const BitReader& in) const { return fastValue_[in.peek(kFastAcBits)]; }

  private:
    static constexpr int kFastBits = 9;
    // The length << 8 | symbol of the code at the top of `bits`, 0 for none.
    std::uint32_t slowDecode(std::uint32_t bits) const;

    std::array<std::uint16_t, 1 << kFastBits> fast_{};  // length << 8 | symbol
    std::array<std::int32_t, 18> maxCode_{};            // by length; -1: none
    std::array<std::int32_t, 17> offset_{};             // symbol index - code
    std::array<std::uint8_t, 256> symbols_{};
    std::array<std::int16_t, 1 << kFastAcBits> fastValue_{};  // fastAc() or fastDc()
};

/// The codes of one Huffman table for writing.
class EncodeTable {
  public:
    /// `ac`: an AC table, which also gets smallAc().
    bool make(const CodeCounts& counts, bool ac);
    std::uint32_t code(int symbol) const { return code_[static_cast<std::size_t>(symbol)]; }
    int length(int symbol) const { return length_[static_cast<std::size_t>(symbol)]; }

    /// For an AC table: an AC coefficient of -32 to 31 (not 0) after `zeros`
    /// (0 to 15) zeros, coded: its code and value bits << 8 | their count;
    /// 0 where the table has no code for it. Most coefficients are this
    /// small, and so take one look-up.
    static constexpr int kSmallAc = 32;
    std::uint32_t smallAc(int zeros, int value) const {
        return smallAc_[static_cast<std::size_t>(zeros * 2 * kSmallAc + value + kSmallAc)];
    }

  private:
    std::array<std::uint32_t, 256> code_{};
    std::array<std::uint8_t, 256> length_{};  // 0: no code
    std::array<std::uint32_t, 16 * 2 * kSmallAc> smallAc_{};
};

/// Bits gathered into 64-bit words, each whole word handed to the
/// cursor's own write(): plain data, so that a coder can take a cursor into
/// registers and hand it back.
template <typename Cursor>
struct WordCursor {
    std::uint64_t bits = 0;  // the last `count` bits, at the bottom
    int count = 0;

    /// Appends the low `n` bits (0 to 32) of `v`; the cursor's store must
    /// have room.
    void put(std::uint64_t v, int n) {
        if (count + n < 64) {
            bits = (bits << n) | v;
            count += n;
            return;
        }
        const int room = 64 - count;
        const int rest = n - room;
        static_cast<Cursor*>(this)->write((bits << room) | (v >> rest));
        bits = rest ? v & ((std::uint64_t{1} << rest) - 1) : 0;
        count = rest;
    }
};

/// Where a BitStore's next bits go (see BitStore::ensure for room).
struct BitCursor : WordCursor<BitCursor> {
    std::uint64_t* next = nullptr;  // the next whole word's place
    void write(std::uint64_t word) { *next++ = word; }
};

/// Bits kept in order without byte stuffing, to be copied later into the
/// final data at whatever bit they then fall on.
class BitStore {
  public:
    BitCursor& cursor() { return cursor_; }
    /// Room for `bits` more bits after the cursor.
    void ensure(std::uint64_t bits) {
        const auto used = static_cast<std::size_t>(cursor_.next - words_.get());
        if (size_ - used < bits / 64 + 2) grow(used + bits / 64 + 2);
    }
    /// Bits stored so far.
    std::uint64_t position() const {
        return 64 * static_cast<std::uint64_t>(cursor_.next - words_.get()) +
               static_cast<std::uint64_t>(cursor_.count);
    }
    /// The stored bits from `from` up to `to`, 32 at a time then the rest,
    /// handed to `sink(value, n)`.
    template <typename Sink>
    void copy(std::uint64_t from, std::uint64_t to, Sink&& sink) const {
        while (to - from >= 32) {
            sink(bits32(from), 32);
            from += 32;
        }
        if (to > from) {
            const int n = static_cast<int>(to - from);
            sink(bits32(from) >> (32 - n), n);
        }
    }

  private:
    [[gnu::noinline]] void grow(std::size_t least);

    // The 32 bits from bit `at` on (zeros past the end).
    std::uint32_t bits32(std::uint64_t at) const {
        const auto index = static_cast<std::size_t>(at >> 6);
        const int shift = static_cast<int>(at & 63);
        std::uint64_t both = word(index) << shift;
        if (shift > 32) both |= word(index + 1) >> (64 - shift);
        return static_cast<std::uint32_t>(both >> 32);
    }
    std::uint64_t word(std::size_t index) const {
        const auto used = static_cast<std::size_t>(cursor_.next - words_.get());
        if (index < used) return words_[index];
        if (index == used && cursor_.count > 0) return cursor_.bits << (64 - cursor_.count);
        return 0;
    }

    std::unique_ptr<std::uint64_t[]> words_;
    std::size_t size_ = 0;
    BitCursor cursor_;
};

/// Where the next bits of a scan's data go as they go into the file, each
/// 0xFF byte followed by a stuffed zero (see StuffedStore::ensure for room).
struct StuffedCursor : WordCursor<StuffedCursor> {
    std::uint8_t* next = nullptr;  // the next byte's place

    // Eight bytes at once where none of them is 0xFF (almost always).
    void write(std::uint64_t word) {
        const std::uint64_t inverted = ~word;
        if (((inverted - 0x0101010101010101ULL) & ~inverted & 0x8080808080808080ULL) == 0) {
            std::uint64_t bytes = word;
            if constexpr (std::endian::native == std::endian::little)
                bytes = __builtin_bswap64(bytes);
            std::memcpy(next, &bytes, 8);
            next += 8;
            return;
        }
        for (int shift = 56; shift >= 0; shift -= 8) {
            const auto byte = static_cast<std::uint8_t>(word >> shift);
            *next++ = byte;
            if (byte == 0xFF) *next++ = 0;
        }
    }
};

/// A scan's data written through a StuffedCursor, after whatever `bytes`
/// already holds (the headers).
class StuffedStore {
  public:
    explicit StuffedStore(std::vector<std::uint8_t> bytes);
    StuffedCursor& cursor() { return cursor_; }
    /// Room for `bits` more bits after the cursor, stuffed.
    void ensure(std::uint64_t bits) {
        const auto used = static_cast<std::size_t>(cursor_.next - bytes_.data());
        if (bytes_.size() - used < bits / 4 + 16) grow(used + bits / 4 + 16);
    }
    /// The last byte filled up with one bits, as JPEG encoders end a scan;
    /// the bytes written.
    std::vector<std::uint8_t> finish();

  private:
    [[gnu::noinline]] void grow(std::size_t least);

    std::vector<std::uint8_t> bytes_;  // written up to cursor_.next
    StuffedCursor cursor_;
};

/// The category (bit length) of a coefficient or difference.
inline int Category(int v) {
    return std::bit_width(static_cast<unsigned>(v < 0 ? -v : v));
}

/// A coefficient's extra bits after its category's code.
inline std::uint32_t ExtraBits(int v, int category) {
    const int bits = v < 0 ? v - 1 : v;
    return static_cast<std::uint32_t>(bits) & ((1u << category) - 1);
}

/// The value of `category` extra bits as read.
inline int Extend(std::uint32_t bits, int category) {
    return static_cast<int>(bits) < (1 << (category - 1))
               ? static_cast<int>(bits) - (1 << category) + 1
               : static_cast<int>(bits);
}

}  // namespace tolvane::pictures::entropy
