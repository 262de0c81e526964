/*
 * Builds the Huffman tables used to decode and encode JPEG entropy-coded data, and manages the
 * growable buffers that encoded bits are written into. DecodeTable::make turns per-length code
 * counts and a symbol list into canonical codes, a prefix table for short codes, a table that also
 * holds the coefficient value, and per-length limits that slowDecode searches for longer codes.
 * EncodeTable::make assigns the same canonical codes per symbol and, for AC tables, precomputes
 * the code and extra bits for small coefficients. BitStore and StuffedStore grow their storage and
 * must rebase their cursor afterwards. StuffedStore::finish pads, byte-stuffs and hands back the
 * buffer, leaving its cursor null.
 */
#include "pictures/JpegEntropy.h"

#include <algorithm>

namespace tolvane::pictures::entropy {

const std::array<std::uint8_t, 64> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

bool DecodeTable::make(const CodeCounts& counts, bool dc) {
    int count = 0;
    for (int l = 1; l <= 16; ++l) count += counts.bits[l];
    // A table with no codes, or with more than 256 codes, is refused, which keeps sizes and codes
    // within their 257 entries.
    if (count > 256 || count == 0) return false;
    std::array<std::uint8_t, 257> sizes{};
    std::array<std::uint32_t, 257> codes{};
    int p = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int i = 0; i < counts.bits[l]; ++i)
            sizes[static_cast<std::size_t>(p++)] = static_cast<std::uint8_t>(l);
    }
    // The canonical codes; more codes of a length than fit is a broken
    // table.
    std::uint32_t code = 0;
    // Starts at the shortest used length; a length with no codes still passes through the loop and
    // doubles code. With bits[2]=1 and bits[3]=2 the codes are 00, then 010 and 011, and after
    // length 3 code is 4, which is below 8.
    int length = sizes[0];
    p = 0;
    while (p < count) {
        while (p < count && sizes[static_cast<std::size_t>(p)] == length)
            codes[static_cast<std::size_t>(p++)] = code++;
        if (code >= (std::uint32_t{1} << length)) return false;
        code <<= 1;
        ++length;
    }
    for (int i = 0; i < count; ++i) {
        const std::uint8_t symbol = counts.values[i];
        // DC symbols are categories up to 11; AC symbols keep the run in the high nibble and the
        // category, at most 10, in the low nibble.
        if (dc ? symbol > 11 : (symbol & 15) > 10) return false;
        symbols_[static_cast<std::size_t>(i)] = symbol;
    }
    // Zero marks a prefix whose code is longer than kFastBits. Other entries hold length << 8 |
    // symbol for every prefix that starts with the code, so a code of length l fills 2^(kFastBits
    // - l) entries.
    fast_.fill(0);
    p = 0;
    for (int l = 1; l <= 16; ++l) {
        const int n = counts.bits[l];
        if (n == 0) {
            maxCode_[static_cast<std::size_t>(l)] = -1;
            continue;
        }
        // Turns a code of this length into its index in symbols_: index = offset_[l] + code.
        offset_[static_cast<std::size_t>(l)] =
            p - static_cast<std::int32_t>(codes[static_cast<std::size_t>(p)]);
        for (int i = 0; i < n; ++i, ++p) {
            if (l > kFastBits) continue;
            const std::uint32_t first = codes[static_cast<std::size_t>(p)] << (kFastBits - l);
            for (std::uint32_t j = 0; j < (1u << (kFastBits - l)); ++j) {
                fast_[first + j] =
                    static_cast<std::uint16_t>(l << 8 | symbols_[static_cast<std::size_t>(p)]);
            }
        }
        // maxCode_ keeps the largest code of each length, or -1 where there is none, so a code of
        // that length can never match; slot 17 stays -1.
        maxCode_[static_cast<std::size_t>(l)] =
            static_cast<std::int32_t>(codes[static_cast<std::size_t>(p - 1)]);
    }
    maxCode_[17] = -1;
    // AC coefficients (DC differences) whose code and value fit
    // kFastAcBits together, and whose value fits the entry (category 7 at
    // most; an AC coefficient's symbol of category 0 is no coefficient).
    fastValue_.fill(0);
    for (int i = 0; i < count; ++i) {
        const int l = sizes[static_cast<std::size_t>(i)];
        const int symbol = symbols_[static_cast<std::size_t>(i)];
        const int run = dc ? 0 : symbol >> 4;
        const int category = dc ? symbol : symbol & 15;
        if ((!dc && category == 0) || category > 7 || l + category > kFastAcBits) continue;
        const std::uint32_t first = codes[static_cast<std::size_t>(i)] << (kFastAcBits - l);
        for (std::uint32_t j = 0; j < (1u << (kFastAcBits - l)); ++j) {
            // extra is the category bits that follow the code inside the kFastAcBits window, and
            // Extend gives their signed value. The entry holds the value in the high byte, the run
            // in bits 4 to 7 and the bits consumed in bits 0 to 3. Zero means not cached, because
            // every cached entry consumes at least one bit.
            const std::uint32_t extra = j >> (kFastAcBits - l - category);
            const int value = category == 0 ? 0 : Extend(extra, category);
            fastValue_[first + j] =
                static_cast<std::int16_t>(value * 256 + (run << 4) + l + category);
        }
    }
    return true;
}

std::uint32_t DecodeTable::slowDecode(std::uint32_t bits) const {
    // bits holds the next 16 input bits, top bit first. Lengths up to kFastBits are left to the
    // fast table. Each longer length takes its top l bits, and the first length whose value is at
    // or below its largest code is a match. Returns 0 when no length matches.
    for (int l = kFastBits + 1; l <= 16; ++l) {
        const auto code = static_cast<std::int32_t>(bits >> (16 - l));
        if (code <= maxCode_[static_cast<std::size_t>(l)]) {
            return static_cast<std::uint32_t>(l) << 8 |
                   symbols_[static_cast<std::size_t>(offset_[static_cast<std::size_t>(l)] + code)];
        }
    }
    return 0;
}

bool EncodeTable::make(const CodeCounts& counts, bool ac) {
    code_.fill(0);
    length_.fill(0);
    std::uint32_t code = 0;
    int p = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int i = 0; i < counts.bits[l]; ++i, ++p) {
            // More than 256 codes would read past counts.values, and a symbol listed twice would
            // get two codes.
            if (p >= 256) return false;
            const std::uint8_t symbol = counts.values[p];
            if (length_[symbol] != 0) return false;
            code_[symbol] = code++;
            length_[symbol] = static_cast<std::uint8_t>(l);
        }
        // After length l, code counts the length-l prefixes in use; more than 2^l means the counts
        // overfill the code space.
        if (code > (std::uint32_t{1} << l)) return false;
        code <<= 1;
    }
    smallAc_.fill(0);
    // For each run of 0 to 15 zeros and each nonzero value in [-kSmallAc, kSmallAc), stores the
    // symbol's code followed by the value's extra bits as bits << 8 | total length. The index is
    // zeros * 2 * kSmallAc + value + kSmallAc, so zeros 1 and value -kSmallAc give 2 * kSmallAc.
    // Symbols with no code leave 0.
    for (int zeros = 0; ac && zeros < 16; ++zeros) {
        for (int value = -kSmallAc; value < kSmallAc; ++value) {
            if (value == 0) continue;
            const int category = Category(value);
            const auto symbol = static_cast<std::size_t>(zeros << 4 | category);
            if (length_[symbol] == 0) continue;
            const std::uint32_t bits = code_[symbol] << category | ExtraBits(value, category);
            smallAc_[static_cast<std::size_t>(zeros * 2 * kSmallAc + value + kSmallAc)] =
                bits << 8 | static_cast<std::uint32_t>(length_[symbol] + category);
        }
    }
    return true;
}

void BitStore::grow(std::size_t least) {
    // Sizes count 64-bit words. Only the words already written are copied; the rest of the new
    // buffer is left uninitialised. The cursor is moved onto the new buffer because the old one is
    // freed.
    const auto used = static_cast<std::size_t>(cursor_.next - words_.get());
    const std::size_t size = std::max(least, 2 * size_);
    auto words = std::make_unique_for_overwrite<std::uint64_t[]>(size);
    if (used) std::memcpy(words.get(), words_.get(), used * sizeof(std::uint64_t));
    words_ = std::move(words);
    size_ = size;
    cursor_.next = words_.get() + used;
}

StuffedStore::StuffedStore(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    const std::size_t used = bytes_.size();
    // Keeps any bytes already in the vector and leaves at least 4096 zeroed bytes, or the spare
    // capacity, after them for writing.
    bytes_.resize(std::max<std::size_t>(used + 4096, bytes_.capacity()));
    cursor_.next = bytes_.data() + used;
}

void StuffedStore::grow(std::size_t least) {
    const auto used = static_cast<std::size_t>(cursor_.next - bytes_.data());
    // resize may reallocate, so the cursor is rebuilt from its offset.
    bytes_.resize(std::max(least, 2 * bytes_.size()));
    cursor_.next = bytes_.data() + used;
}

std::vector<std::uint8_t> StuffedStore::finish() {
    ensure(64);
    StuffedCursor& c = cursor_;
    // Pads pending bits to a whole byte with 1 bits. With 13 pending bits, pad is 3 and two bytes
    // are written; with 0 pending, nothing is written.
    const int pad = (8 - c.count % 8) % 8;
    c.bits = (c.bits << pad) | ((1u << pad) - 1);
    c.count += pad;
    while (c.count > 0) {
        const auto byte = static_cast<std::uint8_t>(c.bits >> (c.count - 8));
        c.count -= 8;
        *c.next++ = byte;
        // Each 0xFF byte is followed by a 0 byte, as JPEG byte stuffing requires.
        if (byte == 0xFF) *c.next++ = 0;
    }
    // Trims the vector to the bytes written before moving it out to the caller.
    bytes_.resize(static_cast<std::size_t>(c.next - bytes_.data()));
    c.next = nullptr;
    return std::move(bytes_);
}

}  // namespace tolvane::pictures::entropy
