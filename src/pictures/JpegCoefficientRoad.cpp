// JPEG to JPEG without leaving the frequency domain: the shadowed result of
// a JPEG source made from its DCT coefficients. Blocks inside the picture
// are requantized to the result's tables; the MCUs at the right and bottom
// edges, where the picture meets the shadow, are decoded, shadowed and
// encoded as a whole-picture encode would encode them.
//
// Everything here talks to libjpeg's full interface, whose errors come back
// through longjmp: every function that calls into the library sets the
// jump points first (see Arm) and keeps no object with a destructor on its
// frame; objects that must be freed live in the callers' frames.

#include <cstdio>  // jpeglib.h needs FILE
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "pictures/PictureCodecs.h"
#include "pictures/Pictures.h"
#include "render/modDropShadow.h"

namespace tolvane::pictures {

namespace {

// Coefficients the result's Huffman coder takes: AC magnitudes of ten bits,
// DC values whose differences fit eleven.
constexpr int kMaxAc = 1023;
constexpr int kMinDc = -1024;
constexpr int kMaxDc = 1023;

// Whether the result's Huffman tables are made for it (a second pass over
// the coefficients) rather than the standard ones; see
// bench/coefficient-road.md.
constexpr bool kOptimizedHuffman = false;

// The coefficient arrays a thread keeps between pictures: a photograph's
// (about 36 MB for 12 megapixels at 4:2:0, as much again for the result).
constexpr std::uint64_t kKeptArrayBytes = std::uint64_t{256} << 20;

// Any error, and any warning, ends the road: the error manager jumps back
// to the step that called into the library.
struct Trap {
    jpeg_error_mgr manager{};  // first: libjpeg's err points here
    std::jmp_buf jump{};
};

[[noreturn]] void JumpBack(j_common_ptr info) {
    std::longjmp(reinterpret_cast<Trap*>(info->err)->jump, 1);
}

void EmitMessage(j_common_ptr info, int level) {
    if (level < 0) JumpBack(info);  // a warning: damage of some kind
}

// As TurboJPEG's TJFLAG_LIMITSCANS: a progressive file of thousands of tiny
// scans costs a full pass over the coefficients each.
void LimitScans(j_common_ptr info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (info->is_decompressor && decompress->progressive_mode &&
        decompress->input_scan_number > 500) {
        JumpBack(info);
    }
}

jpeg_error_mgr* ArmedErrors(Trap& trap) {
    jpeg_error_mgr* errors = jpeg_std_error(&trap.manager);
    errors->error_exit = JumpBack;
    errors->emit_message = EmitMessage;
    errors->output_message = [](j_common_ptr) {};
    return errors;
}

// The coefficient arrays of the source and of the result, in one piece of
// memory the thread keeps from picture to picture. libjpeg's own memory
// manager takes fresh memory for every picture, and a photograph's arrays
// (tens of megabytes) would cost a page fault for every few kilobytes. The
// result's blocks lie where the source's do: the rows have room for the
// result's width, and each block inside the picture is requantized where
// it lies. Installed on the source's decompressor and the result's
// compressor, it answers their requests for virtual block arrays (always
// wholly in memory) and leaves everything else to libjpeg's manager.
struct KeptMemory {
    std::unique_ptr<JBLOCK[]> blocks;
    std::size_t size = 0;  // blocks
    std::vector<JBLOCKROW> rows;
};

class SharedArrays {
  public:
    // Arrays up to `keptBytes` in all go into `memory`, kept by the
    // caller; larger ones into memory of this object's own.
    SharedArrays(KeptMemory& memory, std::uint64_t keptBytes)
        : kept_(memory), keptBytes_(keptBytes) {}
    SharedArrays(const SharedArrays&) = delete;
    SharedArrays& operator=(const SharedArrays&) = delete;

    // The blocks a row and the rows component c's arrays need at most;
    // before the source's coefficients are read.
    void plan(int c, JDIMENSION blocksPerRow, JDIMENSION rows) {
        stride_[static_cast<std::size_t>(c)] = blocksPerRow;
        rows_[static_cast<std::size_t>(c)] = rows;
    }

    // `info->client_data` must lead to this object (see SharedOf).
    void install(j_common_ptr info) {
        jpeg_memory_mgr* mem = info->mem;
        Library& library = library_[info->is_decompressor ? 0 : 1];
        library.request = mem->request_virt_barray;
        library.realize = mem->realize_virt_arrays;
        library.access = mem->access_virt_barray;
        mem->request_virt_barray = Request;
        mem->realize_virt_arrays = Realize;
        mem->access_virt_barray = Access;
    }

  private:
    static constexpr int kComponents = 3;
    struct Array {
        int component = 0;
        bool source = true;
        JDIMENSION wide = 0;
        JDIMENSION high = 0;
        bool zero = false;      // rows read before they are written are zero
        JDIMENSION zeroed = 0;  // rows made zero so far
    };
    struct Library {
        decltype(jpeg_memory_mgr::request_virt_barray) request = nullptr;
        decltype(jpeg_memory_mgr::realize_virt_arrays) realize = nullptr;
        decltype(jpeg_memory_mgr::access_virt_barray) access = nullptr;
    };

    static SharedArrays* SharedOf(j_common_ptr info);

    static jvirt_barray_ptr Request(j_common_ptr info, int /*pool*/, boolean preZero,
                                    JDIMENSION blocksPerRow, JDIMENSION rows,
                                    JDIMENSION /*maxAccess*/) {
        SharedArrays* self = SharedOf(info);
        const bool source = info->is_decompressor != FALSE;
        int& count = source ? self->sourceCount_ : self->resultCount_;
        if (count == kComponents) ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
        const int c = count++;
        Array& array = self->arrays_[static_cast<std::size_t>((source ? 0 : kComponents) + c)];
        array.component = c;
        array.source = source;
        array.wide = blocksPerRow;
        array.high = rows;
        array.zero = preZero != FALSE;
        // Every array must fit the room planned for its component.
        if (blocksPerRow > self->stride_[static_cast<std::size_t>(c)] ||
            rows > self->rows_[static_cast<std::size_t>(c)]) {
            ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
        }
        return reinterpret_cast<jvirt_barray_ptr>(&array);
    }

    static void Realize(j_common_ptr info) {
        SharedArrays* self = SharedOf(info);
        self->library_[info->is_decompressor ? 0 : 1].realize(info);
        if (self->memory_) return;  // made for the source already
        std::size_t blocks = 0, rows = 0;
        for (std::size_t c = 0; c < kComponents; ++c) {
            blocks += std::size_t{self->stride_[c]} * self->rows_[c];
            rows += self->rows_[c];
        }
        // The limit libjpeg's own manager keeps to (see OpenReader).
        if (blocks > static_cast<std::size_t>(kMaxDecodedBytes) / sizeof(JBLOCK) ||
            !self->reserve(blocks, rows)) {
            ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
        }
        JBLOCK* next = self->memory_->blocks.get();
        std::size_t row = 0;
        for (std::size_t c = 0; c < kComponents; ++c) {
            self->firstRow_[c] = row;
            for (JDIMENSION y = 0; y < self->rows_[c]; ++y, next += self->stride_[c]) {
                self->memory_->rows[row++] = next;
            }
        }
    }

    static JBLOCKARRAY Access(j_common_ptr info, jvirt_barray_ptr handle, JDIMENSION start,
                              JDIMENSION count, boolean writable) {
        SharedArrays* self = SharedOf(info);
        for (Array& a : self->arrays_) {
            if (handle != reinterpret_cast<jvirt_barray_ptr>(&a)) continue;
            if (!self->memory_ || start > a.high || count > a.high - start) {
                ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
            }
            JBLOCKROW* rows =
                self->memory_->rows.data() + self->firstRow_[static_cast<std::size_t>(a.component)];
            // Zeroed a few rows at a time, as they are reached: the rows
            // are still in the cache when the decoder fills them.
            for (; a.zero && a.zeroed < start + count; ++a.zeroed) {
                std::memset(rows[a.zeroed], 0, sizeof(JBLOCK) * std::size_t{a.wide});
            }
            return rows + start;
        }
        return self->library_[info->is_decompressor ? 0 : 1].access(info, handle, start, count,
                                                                    writable);
    }

    bool reserve(std::size_t blocks, std::size_t rows) noexcept {
        try {
            KeptMemory* memory = blocks * sizeof(JBLOCK) <= keptBytes_ ? &kept_ : &own_;
            if (memory->size < blocks) {
                memory->blocks.reset();
                memory->size = 0;
                memory->blocks = std::make_unique_for_overwrite<JBLOCK[]>(blocks);
                memory->size = blocks;
            }
            if (memory->rows.size() < rows) memory->rows.resize(rows);
            memory_ = memory;
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    KeptMemory& kept_;
    std::uint64_t keptBytes_;
    KeptMemory own_;
    KeptMemory* memory_ = nullptr;
    std::array<JDIMENSION, kComponents> stride_{};
    std::array<JDIMENSION, kComponents> rows_{};
    std::array<std::size_t, kComponents> firstRow_{};
    std::array<Array, 2 * kComponents> arrays_{};
    int sourceCount_ = 0;
    int resultCount_ = 0;
    std::array<Library, 2> library_{};
};

// A decompressor and the bytes it reads.
struct Reader {
    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() {
        if (created) jpeg_destroy_decompress(&info);
    }

    jpeg_decompress_struct info{};
    Trap trap;
    jpeg_progress_mgr progress{};
    QByteArray bytes;
    jvirt_barray_ptr* coefficients = nullptr;
    SharedArrays* kept = nullptr;
    bool created = false;
};

// A compressor writing into a QByteArray of its own (libjpeg's memory
// destination would lose its buffer on an error half-way).
struct Writer {
    static constexpr std::size_t kChunk = 64 * 1024;

    Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() {
        if (created) jpeg_destroy_compress(&info);
    }

    jpeg_compress_struct info{};
    Trap trap;
    jpeg_destination_mgr destination{};
    std::unique_ptr<unsigned char[]> chunk = std::make_unique<unsigned char[]>(kChunk);
    QByteArray bytes;
    bool outOfMemory = false;
    std::array<jvirt_barray_ptr, 3> arrays{};
    SharedArrays* kept = nullptr;
    bool created = false;

    void keep(std::size_t count) noexcept {
        try {
            bytes.append(reinterpret_cast<const char*>(chunk.get()), static_cast<qsizetype>(count));
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        destination.next_output_byte = chunk.get();
        destination.free_in_buffer = kChunk;
    }
};

Writer* WriterOf(j_compress_ptr info) {
    return static_cast<Writer*>(info->client_data);
}

SharedArrays* SharedArrays::SharedOf(j_common_ptr info) {
    return info->is_decompressor ? static_cast<Reader*>(info->client_data)->kept
                                 : static_cast<Writer*>(info->client_data)->kept;
}

// The components of the result and its MCU, from the source's.
struct Layout {
    int components = 0;  // 1 (grey) or 3 (YCbCr)
    std::array<int, 3> h{};
    std::array<int, 3> v{};
    int maxH = 1;
    int maxV = 1;
    int mcuWidth() const { return 8 * maxH; }
    int mcuHeight() const { return 8 * maxV; }
    // Blocks of component c a picture of this size has, and those its
    // coefficient arrays hold (whole MCUs of the component).
    int blocksWide(int c, int width) const {
        const int samples = (width * h[c] + maxH - 1) / maxH;
        return (samples + 7) / 8;
    }
    int blocksHigh(int c, int height) const {
        const int samples = (height * v[c] + maxV - 1) / maxV;
        return (samples + 7) / 8;
    }
    int paddedWide(int c, int width) const {
        return (blocksWide(c, width) + h[c] - 1) / h[c] * h[c];
    }
    int paddedHigh(int c, int height) const {
        return (blocksHigh(c, height) + v[c] - 1) / v[c] * v[c];
    }
};

bool CoefficientInRange(int k, int value) {
    return k == 0 ? value >= kMinDc && value <= kMaxDc : value >= -kMaxAc && value <= kMaxAc;
}

// --- Reading ---------------------------------------------------------------

// Starts reading `reader.bytes`: the header, and nothing more.
bool OpenReader(Reader& reader) {
    if (setjmp(reader.trap.jump)) return false;
    reader.info.err = ArmedErrors(reader.trap);
    reader.created = true;  // destroying a half-created decompressor is safe
    jpeg_create_decompress(&reader.info);
    reader.info.client_data = &reader;
    if (reader.kept) reader.kept->install(reinterpret_cast<j_common_ptr>(&reader.info));
    reader.progress.progress_monitor = LimitScans;
    reader.info.progress = &reader.progress;
    // Beyond this libjpeg fails rather than allocating (it has no backing
    // store to fall back on).
    reader.info.mem->max_memory_to_use = static_cast<long>(kMaxDecodedBytes);
    jpeg_mem_src(&reader.info, reinterpret_cast<const unsigned char*>(reader.bytes.constData()),
                 static_cast<unsigned long>(reader.bytes.size()));
    jpeg_read_header(&reader.info, TRUE);
    return true;
}

bool ReadCoefficients(Reader& reader) {
    if (setjmp(reader.trap.jump)) return false;
    reader.coefficients = jpeg_read_coefficients(&reader.info);
    return reader.coefficients != nullptr;
}

// Whether the source is one the road takes, and its layout; see
// ShadowedJpegFromCoefficients.
bool SourceLayout(const jpeg_decompress_struct& info, Layout& layout) {
    if (info.data_precision != 8 || info.arith_code) return false;
    if (info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE) {
        // One component: its blocks lie on the 8 x 8 grid whatever its
        // sampling factors say.
        layout.components = 1;
        layout.h = {1, 1, 1};
        layout.v = {1, 1, 1};
    } else if (info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr) {
        const jpeg_component_info* c = info.comp_info;
        if (c[0].h_samp_factor > 2 || c[0].v_samp_factor > 2) return false;
        for (int k = 1; k < 3; ++k) {
            if (c[k].h_samp_factor != 1 || c[k].v_samp_factor != 1) return false;
        }
        layout.components = 3;
        layout.h = {c[0].h_samp_factor, 1, 1};
        layout.v = {c[0].v_samp_factor, 1, 1};
    } else {
        return false;
    }
    layout.maxH = layout.h[0];
    layout.maxV = layout.v[0];
    return true;
}

// Whether the source's quantization tables, known once its coefficients
// are read, are baseline's (steps 1 to 255).
bool BaselineTables(const jpeg_decompress_struct& info, const Layout& layout) {
    for (int c = 0; c < layout.components; ++c) {
        const JQUANT_TBL* table = info.comp_info[c].quant_table;
        if (!table) return false;
        for (int k = 0; k < DCTSIZE2; ++k) {
            if (table->quantval[k] == 0 || table->quantval[k] > 255) return false;
        }
    }
    return true;
}

// Decodes the whole of `reader.bytes` as BGR into `pixels`, which has the
// picture's size.
bool DecodePixels(Reader& reader, Canvas& pixels) {
    if (setjmp(reader.trap.jump)) return false;
    reader.info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&reader.info);
    if (static_cast<int>(reader.info.output_width) != pixels.width() ||
        static_cast<int>(reader.info.output_height) != pixels.height()) {
        return false;
    }
    while (reader.info.output_scanline < reader.info.output_height) {
        JSAMPROW row = pixels.row(static_cast<int>(reader.info.output_scanline));
        jpeg_read_scanlines(&reader.info, &row, 1);
    }
    jpeg_finish_decompress(&reader.info);
    return true;
}

// --- Writing ---------------------------------------------------------------

// A compressor for a `width` x `height` picture of the layout at
// `quality`, its input BGR pixels.
bool OpenWriter(Writer& writer, const Layout& layout, int width, int height, int quality) {
    if (setjmp(writer.trap.jump)) return false;
    writer.info.err = ArmedErrors(writer.trap);
    writer.created = true;
    jpeg_create_compress(&writer.info);
    writer.info.client_data = &writer;
    if (writer.kept) writer.kept->install(reinterpret_cast<j_common_ptr>(&writer.info));
    writer.destination.init_destination = [](j_compress_ptr info) {
        Writer* self = WriterOf(info);
        self->destination.next_output_byte = self->chunk.get();
        self->destination.free_in_buffer = Writer::kChunk;
    };
    writer.destination.empty_output_buffer = [](j_compress_ptr info) -> boolean {
        WriterOf(info)->keep(Writer::kChunk);
        return TRUE;
    };
    writer.destination.term_destination = [](j_compress_ptr info) {
        Writer* self = WriterOf(info);
        self->keep(Writer::kChunk - self->destination.free_in_buffer);
    };
    writer.info.dest = &writer.destination;
    writer.info.image_width = static_cast<JDIMENSION>(width);
    writer.info.image_height = static_cast<JDIMENSION>(height);
    writer.info.input_components = 3;
    writer.info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&writer.info);
    jpeg_set_colorspace(&writer.info, layout.components == 3 ? JCS_YCbCr : JCS_GRAYSCALE);
    for (int c = 0; c < layout.components; ++c) {
        writer.info.comp_info[c].h_samp_factor = layout.h[c];
        writer.info.comp_info[c].v_samp_factor = layout.v[c];
    }
    // The standard tables scaled, limited to baseline, as TurboJPEG makes
    // them for the pixel road.
    jpeg_set_quality(&writer.info, quality, TRUE);
    // And TurboJPEG's transform: the fast integer DCT below quality 96.
    writer.info.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_IFAST;
    return true;
}

// Takes the source's own quantization tables instead, one slot a
// component.
bool UseTablesOf(Writer& writer, const jpeg_decompress_struct& source, int components) {
    if (setjmp(writer.trap.jump)) return false;
    for (int c = 0; c < components; ++c) {
        JQUANT_TBL* table = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&writer.info));
        std::memcpy(table->quantval, source.comp_info[c].quant_table->quantval,
                    sizeof(table->quantval));
        table->sent_table = FALSE;
        writer.info.quant_tbl_ptrs[c] = table;
        writer.info.comp_info[c].quant_tbl_no = c;
    }
    return true;
}

// Asks for the coefficient arrays and starts writing them; the arrays are
// filled afterwards (in order, every row once) and written by
// FinishWriter.
bool StartCoefficients(Writer& writer, const Layout& layout, bool optimize) {
    if (setjmp(writer.trap.jump)) return false;
    jpeg_compress_struct& info = writer.info;
    info.optimize_coding = optimize ? TRUE : FALSE;
    const int width = static_cast<int>(info.image_width);
    const int height = static_cast<int>(info.image_height);
    for (int c = 0; c < layout.components; ++c) {
        writer.arrays[static_cast<std::size_t>(c)] =
            info.mem->request_virt_barray(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, FALSE,
                                          static_cast<JDIMENSION>(layout.paddedWide(c, width)),
                                          static_cast<JDIMENSION>(layout.paddedHigh(c, height)),
                                          static_cast<JDIMENSION>(layout.v[c]));
    }
    jpeg_write_coefficients(&info, writer.arrays.data());
    // The library's own idea of the blocks must be ours.
    for (int c = 0; c < layout.components; ++c) {
        if (static_cast<int>(info.comp_info[c].width_in_blocks) != layout.blocksWide(c, width) ||
            static_cast<int>(info.comp_info[c].height_in_blocks) != layout.blocksHigh(c, height)) {
            return false;
        }
    }
    return true;
}

bool FinishWriter(Writer& writer) {
    if (setjmp(writer.trap.jump)) return false;
    jpeg_finish_compress(&writer.info);
    return !writer.outOfMemory;
}

// Encodes BGR pixels with the writer's settings.
bool EncodePixels(Writer& writer, const Canvas& pixels) {
    if (setjmp(writer.trap.jump)) return false;
    jpeg_start_compress(&writer.info, TRUE);
    while (writer.info.next_scanline < writer.info.image_height) {
        // libjpeg only reads the rows it is given.
        JSAMPROW row =
            const_cast<std::uint8_t*>(pixels.row(static_cast<int>(writer.info.next_scanline)));
        jpeg_write_scanlines(&writer.info, &row, 1);
    }
    jpeg_finish_compress(&writer.info);
    return !writer.outOfMemory;
}

// --- Filling the arrays ------------------------------------------------------

JBLOCKROW RowOf(Reader& reader, int c, int row) {
    return reader.info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&reader.info),
                                               reader.coefficients[c], static_cast<JDIMENSION>(row),
                                               1, FALSE)[0];
}

// Copies blocks of the source into a writer's arrays: the writer's picture
// is the part of the source from block (column, row) of each component on,
// in whole MCUs. Every coefficient is checked against baseline's ranges.
bool CopySourcePart(Writer& writer, Reader& source, const Layout& layout, int mcuColumn,
                    int mcuRow) {
    if (setjmp(writer.trap.jump)) return false;
    if (setjmp(source.trap.jump)) return false;
    jpeg_compress_struct& info = writer.info;
    auto* common = reinterpret_cast<j_common_ptr>(&info);
    for (int c = 0; c < layout.components; ++c) {
        const int wide = static_cast<int>(info.comp_info[c].width_in_blocks);
        const int high = static_cast<int>(info.comp_info[c].height_in_blocks);
        const int paddedWide = layout.paddedWide(c, static_cast<int>(info.image_width));
        const int paddedHigh = layout.paddedHigh(c, static_cast<int>(info.image_height));
        const int left = mcuColumn * layout.h[c];
        const int top = mcuRow * layout.v[c];
        for (int y = 0; y < paddedHigh; ++y) {
            JBLOCKROW out =
                info.mem->access_virt_barray(common, writer.arrays[static_cast<std::size_t>(c)],
                                             static_cast<JDIMENSION>(y), 1, TRUE)[0];
            std::memset(out, 0, sizeof(JBLOCK) * static_cast<std::size_t>(paddedWide));
            if (y >= high) continue;
            const JBLOCK* in = RowOf(source, c, top + y) + left;
            std::memcpy(out, in, sizeof(JBLOCK) * static_cast<std::size_t>(wide));
            int worst = 0;
            for (int x = 0; x < wide; ++x) {
                for (int k = 0; k < DCTSIZE2; ++k) {
                    worst |= CoefficientInRange(k, out[x][k]) ? 0 : 1;
                }
            }
            if (worst) return false;
        }
    }
    return true;
}

// The requantization of one component as a table: for each coefficient
// value -1024 to 1023 (what an 8-bit picture's blocks hold) and each of the
// 64 coefficients, the value at the result's step, or kOutOfRange where
// that leaves baseline's ranges. A table lookup a coefficient, without a
// branch: most coefficients are small, and their entries lie together.
struct Requantization {
    static constexpr int kValues = 2048;
    static constexpr int kLowest = -1024;
    static constexpr JCOEF kOutOfRange = -32768;

    std::vector<JCOEF> table;

    void make(const JQUANT_TBL& from, const JQUANT_TBL& to) {
        table.resize(static_cast<std::size_t>(kValues) * DCTSIZE2);
        for (int k = 0; k < DCTSIZE2; ++k) {
            const detail::Requantizer step(from.quantval[k], to.quantval[k]);
            for (int value = 0; value < kValues; ++value) {
                const int moved = step(value + kLowest);
                table[static_cast<std::size_t>(value) * DCTSIZE2 + static_cast<std::size_t>(k)] =
                    CoefficientInRange(k, moved) ? static_cast<JCOEF>(moved) : kOutOfRange;
            }
        }
    }

    // Requantizes `count` blocks; false when any value is out of range.
    // Requantizes `count` blocks from `in` to `out`, which may be the same
    // blocks; false when any value is out of range. Blocks at the same
    // steps go through the table too: it checks their ranges.
    bool apply(const JBLOCK* in, JBLOCK* out, int count) const {
        const JCOEF* entries = table.data();
        unsigned bad = 0;
        for (int x = 0; x < count; ++x) {
            // A row of eight coefficients all zero (as most of the high
            // frequencies are) stays zero.
            for (int k0 = 0; k0 < DCTSIZE2; k0 += DCTSIZE) {
                std::uint64_t half[2];
                std::memcpy(half, &in[x][k0], sizeof(half));
                if ((half[0] | half[1]) == 0) {
                    if (out != in) std::memcpy(&out[x][k0], half, sizeof(half));
                    continue;
                }
                for (int k = k0; k < k0 + DCTSIZE; ++k) {
                    unsigned index = static_cast<unsigned>(in[x][k] - kLowest);
                    bad |= index >> 11;  // beyond 2047: out of the table
                    index &= kValues - 1;
                    const JCOEF moved = entries[index * DCTSIZE2 + static_cast<unsigned>(k)];
                    bad |= moved == kOutOfRange ? 1u : 0u;
                    out[x][k] = moved;
                }
            }
        }
        return bad == 0;
    }
};

// Fills the result's arrays: inside the picture (block columns below
// interiorMcuColumns * h, rows below interiorMcuRows * v) the source's
// blocks requantized; right of it the blocks of `right` (whole height), and
// below it those of `bottom` (the interior's width); padding zero.
bool FillResult(Writer& writer, Reader& source, Reader* right, Reader* bottom, const Layout& layout,
                int interiorMcuColumns, int interiorMcuRows,
                const std::array<Requantization, 3>& requantizations) {
    if (setjmp(writer.trap.jump)) return false;
    if (setjmp(source.trap.jump)) return false;
    if (right) {
        if (setjmp(right->trap.jump)) return false;
    }
    if (bottom) {
        if (setjmp(bottom->trap.jump)) return false;
    }
    jpeg_compress_struct& info = writer.info;
    auto* common = reinterpret_cast<j_common_ptr>(&info);
    for (int c = 0; c < layout.components; ++c) {
        const int wide = static_cast<int>(info.comp_info[c].width_in_blocks);
        const int high = static_cast<int>(info.comp_info[c].height_in_blocks);
        const int paddedWide = layout.paddedWide(c, static_cast<int>(info.image_width));
        const int paddedHigh = layout.paddedHigh(c, static_cast<int>(info.image_height));
        const int split = interiorMcuColumns * layout.h[c];
        const int interiorRows = interiorMcuRows * layout.v[c];
        const Requantization& requantization = requantizations[static_cast<std::size_t>(c)];
        for (int y = 0; y < paddedHigh; ++y) {
            JBLOCKROW out =
                info.mem->access_virt_barray(common, writer.arrays[static_cast<std::size_t>(c)],
                                             static_cast<JDIMENSION>(y), 1, TRUE)[0];
            if (y >= high) {
                std::memset(out, 0, sizeof(JBLOCK) * static_cast<std::size_t>(paddedWide));
                continue;
            }
            if (y < interiorRows) {
                if (!requantization.apply(RowOf(source, c, y), out, split)) return false;
            } else if (split > 0) {
                if (!bottom) return false;
                std::memcpy(out, RowOf(*bottom, c, y - interiorRows),
                            sizeof(JBLOCK) * static_cast<std::size_t>(split));
            }
            if (wide > split) {
                if (!right) return false;
                std::memcpy(out + split, RowOf(*right, c, y),
                            sizeof(JBLOCK) * static_cast<std::size_t>(wide - split));
            }
            std::memset(out + wide, 0,
                        sizeof(JBLOCK) * static_cast<std::size_t>(paddedWide - wide));
        }
    }
    return true;
}

// --- The edge region -----------------------------------------------------------

// The source's pixels of the part from MCU (mcuColumn, mcuRow) on,
// `width` x `height` pixels, decoded as a decoder of the whole file decodes
// them everywhere but in its first MCU column and row (which lack their
// neighbours above and left, unless they are the picture's own first).
// The part's blocks go into a JPEG of their own with the source's tables,
// which is then decoded.
bool DecodeSourcePart(Reader& source, const Layout& layout, int mcuColumn, int mcuRow, int width,
                      int height, Canvas& pixels) {
    Writer part;
    if (!OpenWriter(part, layout, width, height, 75)) return false;
    if (!UseTablesOf(part, source.info, layout.components)) return false;
    if (!StartCoefficients(part, layout, false)) return false;
    if (!CopySourcePart(part, source, layout, mcuColumn, mcuRow)) return false;
    if (!FinishWriter(part)) return false;
    Reader decoded;
    decoded.bytes = part.bytes;
    if (!OpenReader(decoded)) return false;
    pixels = Canvas::ForImage(width, height, 0);
    return DecodePixels(decoded, pixels);
}

// Encodes `pixels`, a part of the result starting on an MCU boundary, with
// the result's layout and tables, and reads its coefficients back into
// `blocks`.
bool EncodeResultPart(const Canvas& pixels, const Layout& layout, int quality, Reader& blocks) {
    Writer part;
    if (!OpenWriter(part, layout, pixels.width(), pixels.height(), quality)) return false;
    if (!EncodePixels(part, pixels)) return false;
    blocks.bytes = part.bytes;
    return OpenReader(blocks) && ReadCoefficients(blocks);
}

// Copies `height` rows of `width` pixels from (fromX, fromY) of `from` to
// (toX, toY) of `to`.
void CopyPixels(const Canvas& from, int fromX, int fromY, Canvas& to, int toX, int toY, int width,
                int height) {
    for (int y = 0; y < height; ++y) {
        std::memcpy(to.row(toY + y) + 3 * toX, from.row(fromY + y) + 3 * fromX,
                    static_cast<std::size_t>(width) * 3);
    }
}

}  // namespace

std::optional<QByteArray> ShadowedJpegFromCoefficients(const QByteArray& source, int width,
                                                       int quality, const QByteArray& iccProfile,
                                                       const QByteArray& exif) {
    if (width < 1 || width > modDropShadow::kMaxShadowWidth || quality < 0 || quality > 100) {
        return std::nullopt;
    }
    quality = std::max(quality, 1);
    if (iccProfile.size() > detail::kMaxIccProfileBytes) return std::nullopt;

    // Damage libjpeg does not see while reading coefficients (scans that
    // never refine some coefficients) and the orientation.
    const detail::JpegFacts facts = detail::ScanJpeg(source);
    if (facts.orientation != 1 || facts.arithmetic || !facts.scansComplete) return std::nullopt;
    if (facts.coefficientBytes > static_cast<std::uint64_t>(kMaxDecodedBytes)) return std::nullopt;

    // The source's and the result's arrays, in memory the thread keeps (up
    // to a limit; a larger picture's arrays are its own).
    thread_local KeptMemory kept;
    SharedArrays arrays(kept, kKeptArrayBytes);

    Reader src;
    src.bytes = source;
    src.kept = &arrays;
    if (!OpenReader(src)) return std::nullopt;
    Layout layout;
    if (!SourceLayout(src.info, layout)) return std::nullopt;
    const int imageWidth = static_cast<int>(src.info.image_width);
    const int imageHeight = static_cast<int>(src.info.image_height);
    const int resultWidth = imageWidth + width;
    const int resultHeight = imageHeight + width;
    if (imageWidth < 1 || imageHeight < 1 || resultWidth > JPEG_MAX_DIMENSION ||
        resultHeight > JPEG_MAX_DIMENSION ||
        std::int64_t{resultWidth} * resultHeight > kMaxPicturePixels) {
        return std::nullopt;
    }
    // Room for the source's arrays (as libjpeg asks for them: whole MCUs of
    // each component) and the result's, in the same rows.
    for (int c = 0; c < src.info.num_components; ++c) {
        const jpeg_component_info& component = src.info.comp_info[c];
        const auto roundUp = [](JDIMENSION n, int m) {
            return (n + static_cast<JDIMENSION>(m) - 1) / static_cast<JDIMENSION>(m) *
                   static_cast<JDIMENSION>(m);
        };
        arrays.plan(c,
                    std::max(roundUp(component.width_in_blocks, component.h_samp_factor),
                             static_cast<JDIMENSION>(layout.paddedWide(c, resultWidth))),
                    std::max(roundUp(component.height_in_blocks, component.v_samp_factor),
                             static_cast<JDIMENSION>(layout.paddedHigh(c, resultHeight))));
    }
    if (!ReadCoefficients(src) || !BaselineTables(src.info, layout)) return std::nullopt;

    // The interior: whole MCUs of the picture short of its last MCU column
    // and row, even when these are whole. A decoder's chroma upsampling
    // reaches one chroma sample across an MCU boundary, so the shadow's
    // pixels next to the picture depend on the picture's last MCUs: made
    // from pixels as the pixel road makes them, the strips decode exactly
    // as the pixel road's do (at its 4:2:0).
    const int interiorColumns = (imageWidth - 1) / layout.mcuWidth();
    const int interiorRows = (imageHeight - 1) / layout.mcuHeight();
    // A picture without a single interior MCU gains nothing from its
    // coefficients: all of it would be made from pixels.
    if (interiorColumns == 0 || interiorRows == 0) return std::nullopt;
    const int edgeX = interiorColumns * layout.mcuWidth();
    const int edgeY = interiorRows * layout.mcuHeight();

    // The right edge region: every row, from edgeX on. Its picture pixels
    // come from a part of the source starting one MCU further left, so that
    // each has its neighbours.
    Reader right;
    {
        Canvas region = Canvas::Filled(resultWidth - edgeX, resultHeight, kWhite);
        if (edgeX < imageWidth) {
            const int fromColumn = std::max(0, interiorColumns - 1);
            const int fromX = fromColumn * layout.mcuWidth();
            Canvas decoded;
            if (!DecodeSourcePart(src, layout, fromColumn, 0, imageWidth - fromX, imageHeight,
                                  decoded)) {
                return std::nullopt;
            }
            CopyPixels(decoded, edgeX - fromX, 0, region, 0, 0, imageWidth - edgeX, imageHeight);
        }
        modDropShadow::PaintShadowPart(region.data(), region.stride(), edgeX, 0, region.width(),
                                       region.height(), resultWidth, resultHeight, width);
        if (!EncodeResultPart(region, layout, quality, right)) return std::nullopt;
    }
    // The bottom edge region: left of edgeX, from edgeY down; its pixels
    // from a part one MCU higher and one MCU wider (the right neighbours).
    Reader bottom;
    if (edgeX > 0) {
        Canvas region = Canvas::Filled(edgeX, resultHeight - edgeY, kWhite);
        if (edgeY < imageHeight) {
            const int fromRow = std::max(0, interiorRows - 1);
            const int fromY = fromRow * layout.mcuHeight();
            const int partWidth = std::min(imageWidth, edgeX + layout.mcuWidth());
            Canvas decoded;
            if (!DecodeSourcePart(src, layout, 0, fromRow, partWidth, imageHeight - fromY,
                                  decoded)) {
                return std::nullopt;
            }
            CopyPixels(decoded, 0, edgeY - fromY, region, 0, 0, edgeX, imageHeight - edgeY);
        }
        modDropShadow::PaintShadowPart(region.data(), region.stride(), 0, edgeY, region.width(),
                                       region.height(), resultWidth, resultHeight, width);
        if (!EncodeResultPart(region, layout, quality, bottom)) return std::nullopt;
    }

    Writer result;
    result.kept = &arrays;
    if (!OpenWriter(result, layout, resultWidth, resultHeight, quality)) return std::nullopt;
    std::array<Requantization, 3> requantizations;
    for (int c = 0; c < layout.components; ++c) {
        const JQUANT_TBL* from = src.info.comp_info[c].quant_table;
        const JQUANT_TBL* to = result.info.quant_tbl_ptrs[result.info.comp_info[c].quant_tbl_no];
        // Cb and Cr mostly share their steps: one table for both.
        if (c == 2 && from == src.info.comp_info[1].quant_table &&
            result.info.comp_info[2].quant_tbl_no == result.info.comp_info[1].quant_tbl_no) {
            requantizations[2] = requantizations[1];
            continue;
        }
        requantizations[static_cast<std::size_t>(c)].make(*from, *to);
    }
    if (!StartCoefficients(result, layout, kOptimizedHuffman)) return std::nullopt;
    if (!FillResult(result, src, edgeX < resultWidth ? &right : nullptr,
                    edgeX > 0 ? &bottom : nullptr, layout, interiorColumns, interiorRows,
                    requantizations)) {
        return std::nullopt;
    }
    if (!FinishWriter(result)) return std::nullopt;

    QByteArray jpeg = std::move(result.bytes);
    if (!iccProfile.isEmpty()) jpeg = detail::InsertIccProfile(jpeg, iccProfile);
    if (!exif.isEmpty()) jpeg = detail::InsertExif(jpeg, exif);
    return jpeg;
}

}  // namespace tolvane::pictures
