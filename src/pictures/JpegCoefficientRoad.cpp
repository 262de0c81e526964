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
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "pictures/JpegEntropy.h"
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
    // Taken when writing starts (a writer made for its tables alone never
    // writes), and not cleared: every byte is written before it is kept.
    std::unique_ptr<unsigned char[]> chunk;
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

// The result's DC for a block the source holds flat (no AC coefficient),
// `requantized` being its DC requantized as any other coefficient. A
// decoder rounds a flat block's value once for all its 64 samples, so the
// source decodes to whole levels that can lie up to half a level from its
// DC: a re-encode of those samples (the pixel road) starts from the level,
// and so does this. Of the requantized DC and its two neighbours, the one
// whose block decodes to the source's level, the requantized one where it
// already does (or none does). `from` and `to` are the DC steps.
int FlatDc(int dc, int from, int to, int requantized) {
    // The level of a flat block of DC `value` at step `step`, as an 8-bit
    // decoder's integer inverse DCT makes it (the value rounded half up);
    // -1 where its sample range would not hold it.
    const auto level = [](int value, int step) {
        const int v = (value * step + 4) >> 3;
        return v < -384 || v > 383 ? -1 : std::clamp(v + 128, 0, 255);
    };
    const int target = level(dc, from);
    const int now = level(requantized, to);
    if (target < 0 || now < 0 || now == target) return requantized;
    for (const int other : {requantized - 1, requantized + 1}) {
        if (other >= kMinDc && other <= kMaxDc && level(other, to) == target) return other;
    }
    return requantized;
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
        if (!self->chunk) {
            self->chunk.reset(new (std::nothrow) unsigned char[Writer::kChunk]);
            if (!self->chunk) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
        }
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

// The quantization tables of a source's components.
using SourceTables = std::array<const JQUANT_TBL*, 3>;

// Takes the source's own quantization tables instead, one slot a
// component.
bool UseTablesOf(Writer& writer, const SourceTables& tables, int components) {
    if (setjmp(writer.trap.jump)) return false;
    for (int c = 0; c < components; ++c) {
        JQUANT_TBL* table = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&writer.info));
        std::memcpy(table->quantval, tables[static_cast<std::size_t>(c)]->quantval,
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

// Where the blocks of a part of the source come from: the source's
// coefficient arrays, or the blocks kept while its data streamed past.
class BlockSource {
  public:
    // `count` blocks of component c from block (row, column) on, or null
    // when they are not at hand.
    virtual const JBLOCK* blocks(int c, int row, int column, int count) = 0;

  protected:
    ~BlockSource() = default;
};

class ArrayBlocks final : public BlockSource {
  public:
    explicit ArrayBlocks(Reader& reader) : reader_(reader) {}
    const JBLOCK* blocks(int c, int row, int column, int /*count*/) override {
        return RowOf(reader_, c, row) + column;
    }

  private:
    Reader& reader_;
};

// Copies blocks of the source into a writer's arrays: the writer's picture
// is the part of the source from block (column, row) of each component on,
// in whole MCUs. Every coefficient is checked against baseline's ranges.
bool CopySourcePart(Writer& writer, Reader* source, BlockSource& blocks, const Layout& layout,
                    int mcuColumn, int mcuRow) {
    if (setjmp(writer.trap.jump)) return false;
    if (source) {
        if (setjmp(source->trap.jump)) return false;
    }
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
            if (y >= high) {
                std::memset(out, 0, sizeof(JBLOCK) * static_cast<std::size_t>(paddedWide));
                continue;
            }
            std::memset(out + wide, 0,
                        sizeof(JBLOCK) * static_cast<std::size_t>(paddedWide - wide));
            const JBLOCK* in = blocks.blocks(c, top + y, left, wide);
            if (!in) return false;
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
    int fromDc = 1;  // the DC's steps, for flat blocks (FlatDc)
    int toDc = 1;

    void make(const JQUANT_TBL& from, const JQUANT_TBL& to) {
        fromDc = from.quantval[0];
        toDc = to.quantval[0];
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

    // Requantizes `count` blocks from `in` to `out`, which may be the same
    // blocks; false when any value is out of range. Blocks at the same
    // steps go through the table too: it checks their ranges.
    bool apply(const JBLOCK* in, JBLOCK* out, int count) const {
        const JCOEF* entries = table.data();
        unsigned bad = 0;
        for (int x = 0; x < count; ++x) {
            const int sourceDc = in[x][0];
            bool flat = true;
            for (int k = 1; k < DCTSIZE; ++k) flat = flat && in[x][k] == 0;
            // A row of eight coefficients all zero (as most of the high
            // frequencies are) stays zero.
            for (int k0 = 0; k0 < DCTSIZE2; k0 += DCTSIZE) {
                std::uint64_t half[2];
                std::memcpy(half, &in[x][k0], sizeof(half));
                if (k0 > 0 && (half[0] | half[1]) != 0) flat = false;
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
            if (flat && out[x][0] != kOutOfRange) {
                out[x][0] = static_cast<JCOEF>(FlatDc(sourceDc, fromDc, toDc, out[x][0]));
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
bool DecodeSourcePart(Reader* source, BlockSource& blocks, const SourceTables& tables,
                      const Layout& layout, int mcuColumn, int mcuRow, int width, int height,
                      Canvas& pixels) {
    Writer part;
    if (!OpenWriter(part, layout, width, height, 75)) return false;
    if (!UseTablesOf(part, tables, layout.components)) return false;
    if (!StartCoefficients(part, layout, false)) return false;
    if (!CopySourcePart(part, source, blocks, layout, mcuColumn, mcuRow)) return false;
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

// What the edges of a result are made from.
struct EdgePlan {
    const SourceTables& tables;
    const Layout& layout;
    int imageWidth, imageHeight, width, quality, interiorColumns, interiorRows;
};

// The right edge region alone (see MakeEdges).
bool MakeRightEdge(Reader* source, BlockSource& blocks, const EdgePlan& p, Reader& right) {
    const Layout& layout = p.layout;
    const int resultWidth = p.imageWidth + p.width;
    const int resultHeight = p.imageHeight + p.width;
    const int edgeX = p.interiorColumns * layout.mcuWidth();
    Canvas region = Canvas::Filled(resultWidth - edgeX, resultHeight, kWhite);
    if (edgeX < p.imageWidth) {
        const int fromColumn = std::max(0, p.interiorColumns - 1);
        const int fromX = fromColumn * layout.mcuWidth();
        Canvas decoded;
        if (!DecodeSourcePart(source, blocks, p.tables, layout, fromColumn, 0, p.imageWidth - fromX,
                              p.imageHeight, decoded)) {
            return false;
        }
        CopyPixels(decoded, edgeX - fromX, 0, region, 0, 0, p.imageWidth - edgeX, p.imageHeight);
    }
    modDropShadow::PaintShadowPart(region.data(), region.stride(), edgeX, 0, region.width(),
                                   region.height(), resultWidth, resultHeight, p.width);
    return EncodeResultPart(region, layout, p.quality, right);
}

// The bottom edge region alone (see MakeEdges); none for a picture
// narrower than an MCU.
bool MakeBottomEdge(Reader* source, BlockSource& blocks, const EdgePlan& p, Reader& bottom) {
    const Layout& layout = p.layout;
    const int resultWidth = p.imageWidth + p.width;
    const int resultHeight = p.imageHeight + p.width;
    const int edgeX = p.interiorColumns * layout.mcuWidth();
    const int edgeY = p.interiorRows * layout.mcuHeight();
    if (edgeX == 0) return true;
    Canvas region = Canvas::Filled(edgeX, resultHeight - edgeY, kWhite);
    if (edgeY < p.imageHeight) {
        const int fromRow = std::max(0, p.interiorRows - 1);
        const int fromY = fromRow * layout.mcuHeight();
        const int partWidth = std::min(p.imageWidth, edgeX + layout.mcuWidth());
        Canvas decoded;
        if (!DecodeSourcePart(source, blocks, p.tables, layout, 0, fromRow, partWidth,
                              p.imageHeight - fromY, decoded)) {
            return false;
        }
        CopyPixels(decoded, 0, edgeY - fromY, region, 0, 0, edgeX, p.imageHeight - edgeY);
    }
    modDropShadow::PaintShadowPart(region.data(), region.stride(), 0, edgeY, region.width(),
                                   region.height(), resultWidth, resultHeight, p.width);
    return EncodeResultPart(region, layout, p.quality, bottom);
}

// The right edge region (every row, from edgeX on) and the bottom one
// (left of edgeX, from edgeY down), shadowed and encoded with the result's
// layout and tables, their blocks in `right` and `bottom`. The picture's
// pixels in them come from parts of the source one MCU further left and
// up, so that each has its neighbours.
bool MakeEdges(Reader* source, BlockSource& blocks, const EdgePlan& plan, Reader& right,
               Reader& bottom) {
    return MakeRightEdge(source, blocks, plan, right) &&
           MakeBottomEdge(source, blocks, plan, bottom);
}

// --- The streamed road ---------------------------------------------------------

namespace entropy = pictures::entropy;

// Blocks of a rectangle of each component, kept as the source's data
// streams past.
class KeptBlocks final : public BlockSource {
  public:
    void keep(int c, int firstRow, int rows, int firstColumn, int columns) {
        Grid& g = grids_[static_cast<std::size_t>(c)];
        g.firstRow = firstRow;
        g.rows = rows;
        g.firstColumn = firstColumn;
        g.columns = columns;
        g.blocks = std::make_unique<JBLOCK[]>(static_cast<std::size_t>(rows) *
                                              static_cast<std::size_t>(columns));
    }
    // Where block (row, column) of component c goes, or null when it is
    // not kept.
    JBLOCK* slot(int c, int row, int column) {
        Grid& g = grids_[static_cast<std::size_t>(c)];
        const int y = row - g.firstRow;
        const int x = column - g.firstColumn;
        if (y < 0 || y >= g.rows || x < 0 || x >= g.columns) return nullptr;
        return &g.blocks[static_cast<std::size_t>(y) * static_cast<std::size_t>(g.columns) +
                         static_cast<std::size_t>(x)];
    }
    const JBLOCK* blocks(int c, int row, int column, int count) override {
        const Grid& g = grids_[static_cast<std::size_t>(c)];
        if (count < 0 || column - g.firstColumn + count > g.columns) return nullptr;
        return slot(c, row, column);
    }

  private:
    struct Grid {
        int firstRow = 0;
        int rows = 0;
        int firstColumn = 0;
        int columns = 0;
        std::unique_ptr<JBLOCK[]> blocks;
    };
    std::array<Grid, 3> grids_;
};

// A DC difference coded.
template <typename Out>
inline void PutDc(Out& out, const entropy::EncodeTable& dc, int diff) {
    const int category = entropy::Category(diff);
    out.put(std::uint64_t{dc.code(category)} << category | entropy::ExtraBits(diff, category),
            dc.length(category) + category);
}

// An AC coefficient that is not zero coded, after `zeros` zeros.
template <typename Out>
inline void PutAc(Out& out, const entropy::EncodeTable& ac, int zeros, int value) {
    if (zeros < 16 && static_cast<unsigned>(value + entropy::EncodeTable::kSmallAc) <
                          2u * entropy::EncodeTable::kSmallAc) {
        if (const std::uint32_t coded = ac.smallAc(zeros, value)) {
            out.put(coded >> 8, static_cast<int>(coded & 0xFF));
            return;
        }
    }
    for (; zeros > 15; zeros -= 16) out.put(ac.code(0xF0), ac.length(0xF0));
    const int category = entropy::Category(value);
    const int symbol = zeros << 4 | category;
    out.put(std::uint64_t{ac.code(symbol)} << category | entropy::ExtraBits(value, category),
            ac.length(symbol) + category);
}

// One block of the result written out: its DC as a difference from the
// last one of its component, then its AC coefficients (zigzag order).
template <typename Out>
void PutBlock(Out& out, const JBLOCK& block, int& last, const entropy::EncodeTable& dc,
              const entropy::EncodeTable& ac) {
    PutDc(out, dc, block[0] - last);
    last = block[0];
    int run = 0;
    for (int k = 1; k < DCTSIZE2; ++k) {
        const int v = block[entropy::kNaturalOrder[static_cast<std::size_t>(k)]];
        if (v == 0) {
            ++run;
            continue;
        }
        PutAc(out, ac, run, v);
        run = 0;
    }
    if (run > 0) out.put(ac.code(0), ac.length(0));
}

void PutBytes(std::vector<std::uint8_t>& out, std::initializer_list<int> bytes) {
    for (const int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}

void PutWord(std::vector<std::uint8_t>& out, int word) {
    PutBytes(out, {word >> 8 & 0xFF, word & 0xFF});
}

// The headers libjpeg writes ahead of a baseline scan of the result: SOI,
// JFIF, the quantization tables, the frame, the Huffman tables and the
// scan, with components 1 to 3 on tables 0, 1 and 1.
void PutHeaders(std::vector<std::uint8_t>& out, const jpeg_compress_struct& info,
                const Layout& layout) {
    PutBytes(out, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F',
                   0,    1,    1,    0,    0,    1,    0,   1,   0,   0});
    const int tables = layout.components == 3 ? 2 : 1;
    for (int t = 0; t < tables; ++t) {
        PutBytes(out, {0xFF, 0xDB, 0x00, 0x43, t});
        for (int k = 0; k < DCTSIZE2; ++k) {
            out.push_back(static_cast<std::uint8_t>(
                info.quant_tbl_ptrs[t]
                    ->quantval[entropy::kNaturalOrder[static_cast<std::size_t>(k)]]));
        }
    }
    PutBytes(out, {0xFF, 0xC0});
    PutWord(out, 8 + 3 * layout.components);
    out.push_back(8);
    PutWord(out, static_cast<int>(info.image_height));
    PutWord(out, static_cast<int>(info.image_width));
    out.push_back(static_cast<std::uint8_t>(layout.components));
    for (int c = 0; c < layout.components; ++c) {
        PutBytes(out, {c + 1,
                       layout.h[static_cast<std::size_t>(c)] << 4 |
                           layout.v[static_cast<std::size_t>(c)],
                       c == 0 ? 0 : 1});
    }
    for (int t = 0; t < tables; ++t) {
        for (int ac = 0; ac < 2; ++ac) {
            const JHUFF_TBL* table = ac ? info.ac_huff_tbl_ptrs[t] : info.dc_huff_tbl_ptrs[t];
            int count = 0;
            for (int l = 1; l <= 16; ++l) count += table->bits[l];
            PutBytes(out, {0xFF, 0xC4});
            PutWord(out, 2 + 1 + 16 + count);
            out.push_back(static_cast<std::uint8_t>(ac << 4 | t));
            for (int l = 1; l <= 16; ++l) out.push_back(table->bits[l]);
            for (int i = 0; i < count; ++i) out.push_back(table->huffval[i]);
        }
    }
    PutBytes(out, {0xFF, 0xDA});
    PutWord(out, 6 + 2 * layout.components);
    out.push_back(static_cast<std::uint8_t>(layout.components));
    for (int c = 0; c < layout.components; ++c) {
        const int t = c == 0 ? 0 : 1;
        PutBytes(out, {c + 1, t << 4 | t});
    }
    PutBytes(out, {0, 63, 0});
}

entropy::CodeCounts CountsOf(const JHUFF_TBL& table) {
    return {table.bits, table.huffval};
}

// How a source's data is decoded and its blocks requantized, component by
// component of its one scan.
struct StreamTables {
    std::array<entropy::DecodeTable, 3> dc;
    std::array<entropy::DecodeTable, 3> ac;
    // In zigzag order: the source's step and the result's of each
    // coefficient.
    std::array<std::array<detail::Requantizer, DCTSIZE2>, 3> steps;
    std::array<int, 3> fromDc{};
    std::array<int, 3> toDc{};
    std::array<entropy::EncodeTable, 2> outDc;
    std::array<entropy::EncodeTable, 2> outAc;
};

// What one component's blocks go through on the streamed road.
struct ComponentCoding {
    const entropy::DecodeTable* dc = nullptr;
    const entropy::DecodeTable* ac = nullptr;
    const std::array<detail::Requantizer, DCTSIZE2>* steps = nullptr;  // zigzag order
    const entropy::EncodeTable* outDc = nullptr;
    const entropy::EncodeTable* outAc = nullptr;
    int fromDc = 1;  // the DC's steps in the source and the result
    int toDc = 1;
};

// A block of the source as decoded: its DC and its AC coefficients that
// are not zero, as zigzag positions and values.
struct SparseBlock {
    int dc = 0;
    int count = 0;
    std::array<std::int16_t, DCTSIZE2> positions{};
    std::array<std::int16_t, DCTSIZE2> values{};
};

// The DC of the next block of a component whose last DC was `dc`; false
// for a bad code or a value beyond what an 8-bit picture's blocks hold
// (libjpeg's own road then). fill() must have been called.
inline bool NextDc(entropy::BitReader& in, const entropy::DecodeTable& table, int dc, int& value) {
    if (const int fast = table.fastDc(in)) {
        in.skip(fast & 15);
        value = dc + (fast >> 8);
        return value >= -1024 && value <= 1023;
    }
    const int category = table.decode(in);
    if (category < 0) return false;
    value = dc;
    if (category) value += entropy::Extend(in.take(category), category);
    return value >= -1024 && value <= 1023;
}

// The block's next AC coefficient that is not zero, from zigzag position
// k on: 1 with k at its position and `value` set, 0 at the end of the
// block, -1 for data libjpeg would not read without a word.
inline int NextAc(entropy::BitReader& in, const entropy::DecodeTable& table, int& k, int& value) {
    while (k < DCTSIZE2) {
        if (in.count() < 32) in.fill();
        if (const int fast = table.fastAc(in)) {
            in.skip(fast & 15);
            k += (fast >> 4) & 15;
            value = fast >> 8;
            return k < DCTSIZE2 ? 1 : -1;
        }
        const int symbol = table.decode(in);
        if (symbol < 0) return -1;
        const int run = symbol >> 4;
        const int category = symbol & 15;
        if (category == 0) {
            if (run != 15) return 0;  // the end of the block
            k += 16;
            continue;
        }
        k += run;
        if (k >= DCTSIZE2) return -1;
        value = entropy::Extend(in.take(category), category);
        return 1;
    }
    return 0;
}

// Decodes the next block of a component whose last DC was `dc`. False
// for data libjpeg would not decode without a word. The functions below
// work on copies of the reader and the cursor, which then stay in
// registers, and are kept out of line so that each is small enough for
// that.
[[gnu::noinline]] bool DecodeSparse(entropy::BitReader& reader, const ComponentCoding& coding,
                                    int& dc, SparseBlock& block) {
    entropy::BitReader in = reader;
    in.fill();
    int value = 0;
    if (!NextDc(in, *coding.dc, dc, value)) return false;
    int count = 0;
    for (int k = 1, coefficient = 0;; ++k) {
        const int found = NextAc(in, *coding.ac, k, coefficient);
        if (found < 0) return false;
        if (found == 0) break;
        block.positions[static_cast<std::size_t>(count)] = static_cast<std::int16_t>(k);
        block.values[static_cast<std::size_t>(count)] = static_cast<std::int16_t>(coefficient);
        ++count;
    }
    reader = in;
    dc = value;
    block.dc = value;
    block.count = count;
    return true;
}

// A block inside the picture straight through: decoded, requantized and
// coded at the cursor, as DecodeSparse, RequantizeInto and PutBlock would,
// in one pass. The decoding is a chain of look-ups, each waiting for the last;
// the requantizing and coding of each coefficient fill the time between.
// Works on the caller's copies of the reader and the cursor; false for
// data libjpeg would not decode without a word, or a block beyond
// baseline's ranges.
template <typename Cursor>
[[gnu::always_inline]] inline bool TranscodeBlock(entropy::BitReader& in, Cursor& out,
                                                  const ComponentCoding& coding, int& dc,
                                                  int& last) {
    const auto& steps = *coding.steps;
    const entropy::EncodeTable& acCodes = *coding.outAc;
    in.fill();
    int value = 0;
    if (!NextDc(in, *coding.dc, dc, value)) return false;
    // The first AC coefficient before the DC is coded: without one the
    // block is flat.
    int k = 1;
    int coefficient = 0;
    int found = NextAc(in, *coding.ac, k, coefficient);
    if (found < 0) return false;
    int outDc = steps[0](value);
    if (found == 0) outDc = FlatDc(value, coding.fromDc, coding.toDc, outDc);
    if (outDc < kMinDc || outDc > kMaxDc) return false;
    PutDc(out, *coding.outDc, outDc - last);
    int previous = 0;
    while (found != 0) {
        const int moved = steps[static_cast<std::size_t>(k)](coefficient);
        if (moved != 0) {
            if (moved < -kMaxAc || moved > kMaxAc) return false;
            PutAc(out, acCodes, k - previous - 1, moved);
            previous = k;
        }
        ++k;
        found = NextAc(in, *coding.ac, k, coefficient);
        if (found < 0) return false;
    }
    if (previous < DCTSIZE2 - 1) out.put(acCodes.code(0), acCodes.length(0));
    dc = value;
    last = outDc;
    return true;
}

// One block through TranscodeBlock. The functions here work on copies of
// the reader and the cursor, which then stay in registers, and are kept out
// of line so that each is small enough for that.
template <typename Cursor>
[[gnu::noinline]] bool Transcode(entropy::BitReader& reader, Cursor& cursor,
                                 const ComponentCoding& coding, int& dc, int& last) {
    entropy::BitReader in = reader;
    Cursor out = cursor;
    if (!TranscodeBlock(in, out, coding, dc, last)) return false;
    reader = in;
    cursor = out;
    return true;
}

// The blocks of one MCU in coding order: each block's component.
struct McuBlocks {
    int count = 0;
    std::array<std::uint8_t, 10> component{};
};

// `mcus` MCUs inside the picture one after the other, all their blocks
// through TranscodeBlock: the reader and the cursor stay in registers
// from one block to the next. The cursor must have room for them all.
template <typename Cursor>
[[gnu::noinline]] bool TranscodeMcus(entropy::BitReader& reader, Cursor& cursor,
                                     const std::array<ComponentCoding, 3>& codings,
                                     const McuBlocks& blocks, int mcus, std::array<int, 3>& dc,
                                     std::array<int, 3>& last) {
    entropy::BitReader in = reader;
    Cursor out = cursor;
    for (int m = 0; m < mcus; ++m) {
        for (int b = 0; b < blocks.count; ++b) {
            const std::size_t c = blocks.component[static_cast<std::size_t>(b)];
            if (!TranscodeBlock(in, out, codings[c], dc[c], last[c])) return false;
        }
    }
    reader = in;
    cursor = out;
    return true;
}

// The block as it was, into a block of the source kept for the edges.
void KeepBlock(const SparseBlock& block, JBLOCK& kept) {
    kept[0] = static_cast<JCOEF>(block.dc);
    for (int n = 0; n < block.count; ++n) {
        kept[entropy::kNaturalOrder[static_cast<std::size_t>(
            block.positions[static_cast<std::size_t>(n)])]] =
            block.values[static_cast<std::size_t>(n)];
    }
}

// The block requantized into `out`; false when a value leaves baseline's
// ranges.
bool RequantizeInto(const SparseBlock& block, const ComponentCoding& coding, JBLOCK& out) {
    const auto& steps = *coding.steps;
    int dc = steps[0](block.dc);
    if (block.count == 0) dc = FlatDc(block.dc, coding.fromDc, coding.toDc, dc);
    if (dc < kMinDc || dc > kMaxDc) return false;
    out[0] = static_cast<JCOEF>(dc);
    for (int n = 0; n < block.count; ++n) {
        const auto at = static_cast<std::size_t>(block.positions[static_cast<std::size_t>(n)]);
        const int moved = steps[at](block.values[static_cast<std::size_t>(n)]);
        if (moved < -kMaxAc || moved > kMaxAc) return false;
        out[entropy::kNaturalOrder[at]] = static_cast<JCOEF>(moved);
    }
    return true;
}

// The whole source's picture and its result, MCU by MCU.
struct StreamPlan {
    int imageWidth = 0;
    int imageHeight = 0;
    int resultWidth = 0;
    int resultHeight = 0;
    int interiorColumns = 0;
    int interiorRows = 0;
};

// The rows of blocks of a region's coefficient arrays, component by
// component.
using RegionRows = std::array<std::vector<JBLOCKROW>, 3>;

bool RowsOfArrays(Reader& region, int components, RegionRows& rows) {
    if (setjmp(region.trap.jump)) return false;
    for (int c = 0; c < components; ++c) {
        std::vector<JBLOCKROW>& list = rows[static_cast<std::size_t>(c)];
        for (std::size_t y = 0; y < list.size(); ++y)
            list[y] = RowOf(region, c, static_cast<int>(y));
    }
    return true;
}

// The rows of a region read by EncodeResultPart; none for a region not
// made.
bool RowsOf(Reader& region, int components, RegionRows& rows) {
    if (!region.coefficients) return true;
    for (int c = 0; c < components; ++c) {
        rows[static_cast<std::size_t>(c)].resize(region.info.comp_info[c].height_in_blocks);
    }
    return RowsOfArrays(region, components, rows);
}

// The blocks of an edge region that holds only the shadow (the picture
// ending on an MCU boundary there), kept by the thread from one picture to
// the next: a batch's pictures mostly share their size, and then these
// edges too, which depend on nothing else.
struct ShadowEdgeKey {
    bool right = false;
    int components = 0;
    std::array<int, 3> h{}, v{};
    int imageWidth = 0, imageHeight = 0, width = 0, quality = 0;
    bool operator==(const ShadowEdgeKey&) const = default;
};

bool ShadowOnlyEdge(bool right, const EdgePlan& plan, RegionRows& rows) {
    using Key = ShadowEdgeKey;
    struct Kept {
        std::optional<Key> key;
        std::array<std::unique_ptr<JBLOCK[]>, 3> blocks;
        RegionRows rows;
    };
    thread_local std::array<Kept, 2> kept;
    const Layout& layout = plan.layout;
    const Key key{right,           layout.components, layout.h,   layout.v,
                  plan.imageWidth, plan.imageHeight,  plan.width, plan.quality};
    Kept& edge = kept[right ? 0 : 1];
    if (edge.key != key) {
        edge.key.reset();
        Reader region;
        struct NoBlocks final : BlockSource {
            const JBLOCK* blocks(int, int, int, int) override { return nullptr; }
        } none;
        RegionRows made;
        const bool ok = right ? MakeRightEdge(nullptr, none, plan, region)
                              : MakeBottomEdge(nullptr, none, plan, region);
        if (!ok || !RowsOf(region, layout.components, made)) return false;
        for (int c = 0; c < layout.components; ++c) {
            const auto i = static_cast<std::size_t>(c);
            const std::size_t wide =
                region.coefficients ? region.info.comp_info[c].width_in_blocks : 0;
            edge.blocks[i] = std::make_unique<JBLOCK[]>(wide * made[i].size());
            edge.rows[i].resize(made[i].size());
            for (std::size_t y = 0; y < made[i].size(); ++y) {
                JBLOCKROW row = edge.blocks[i].get() + y * wide;
                std::memcpy(row, made[i][y], wide * sizeof(JBLOCK));
                edge.rows[i][y] = row;
            }
        }
        edge.key = key;
    }
    rows = edge.rows;
    return true;
}

// The result of a source coded as one sequential Huffman scan of all its
// components, its data read here as it streams: the blocks inside the
// picture go straight from the source's bits to the result's, requantized
// on the way; the edges are made as on libjpeg's road, from blocks kept
// while streaming. nullopt for anything this does not take (libjpeg's road
// then tries).
std::optional<std::vector<std::uint8_t>> StreamedResult(Reader& src, const Layout& layout,
                                                        const StreamPlan& plan, int width,
                                                        int quality) {
    const jpeg_decompress_struct& in = src.info;
    if (in.progressive_mode || in.arith_code || in.comps_in_scan != layout.components ||
        in.Ss != 0 || in.Se != DCTSIZE2 - 1 || in.Ah != 0 || in.Al != 0) {
        return std::nullopt;
    }
    const int components = layout.components;
    auto tables = std::make_unique<StreamTables>();
    SourceTables sourceTables{};
    Writer result;
    if (!OpenWriter(result, layout, plan.resultWidth, plan.resultHeight, quality)) {
        return std::nullopt;
    }
    for (int c = 0; c < components; ++c) {
        const jpeg_component_info* component = in.cur_comp_info[c];
        if (component != &in.comp_info[c]) return std::nullopt;  // in the frame's order
        // Table numbers as the file gives them: libjpeg checks them only
        // when it starts decoding.
        if (component->dc_tbl_no < 0 || component->dc_tbl_no >= NUM_HUFF_TBLS ||
            component->ac_tbl_no < 0 || component->ac_tbl_no >= NUM_HUFF_TBLS ||
            component->quant_tbl_no < 0 || component->quant_tbl_no >= NUM_QUANT_TBLS) {
            return std::nullopt;
        }
        const JHUFF_TBL* dc = in.dc_huff_tbl_ptrs[component->dc_tbl_no];
        const JHUFF_TBL* ac = in.ac_huff_tbl_ptrs[component->ac_tbl_no];
        const JQUANT_TBL* q = in.quant_tbl_ptrs[component->quant_tbl_no];
        if (!dc || !ac || !q) return std::nullopt;
        const auto i = static_cast<std::size_t>(c);
        if (!tables->dc[i].make(CountsOf(*dc), true) || !tables->ac[i].make(CountsOf(*ac), false)) {
            return std::nullopt;
        }
        const JQUANT_TBL* to = result.info.quant_tbl_ptrs[result.info.comp_info[c].quant_tbl_no];
        for (int k = 0; k < DCTSIZE2; ++k) {
            const int at = entropy::kNaturalOrder[static_cast<std::size_t>(k)];
            if (q->quantval[at] == 0 || q->quantval[at] > 255) return std::nullopt;
            tables->steps[i][static_cast<std::size_t>(k)] =
                detail::Requantizer(q->quantval[at], to->quantval[at]);
        }
        tables->fromDc[i] = q->quantval[0];
        tables->toDc[i] = to->quantval[0];
        sourceTables[i] = q;
    }
    for (int t = 0; t < (components == 3 ? 2 : 1); ++t) {
        if (!tables->outDc[static_cast<std::size_t>(t)].make(
                CountsOf(*result.info.dc_huff_tbl_ptrs[t]), false) ||
            !tables->outAc[static_cast<std::size_t>(t)].make(
                CountsOf(*result.info.ac_huff_tbl_ptrs[t]), true)) {
            return std::nullopt;
        }
    }

    // The source's MCUs (one block each for a single component).
    const int mcusWide = (plan.imageWidth + layout.mcuWidth() - 1) / layout.mcuWidth();
    const int mcusHigh = (plan.imageHeight + layout.mcuHeight() - 1) / layout.mcuHeight();
    // Blocks of the picture kept for the edges: those of a partial last MCU
    // column (row) and of the MCU column (row) before it, whose pixels the
    // decoder's upsampling needs beside them. None when the picture ends on
    // an MCU boundary.
    const bool rightDecoded = plan.interiorColumns * layout.mcuWidth() < plan.imageWidth;
    const bool bottomDecoded = plan.interiorRows * layout.mcuHeight() < plan.imageHeight;
    const int rightFrom = rightDecoded ? plan.interiorColumns - 1 : mcusWide;
    const int bottomFrom = bottomDecoded ? plan.interiorRows - 1 : mcusHigh;
    KeptBlocks kept;
    for (int c = 0; c < components; ++c) {
        const int h = layout.h[static_cast<std::size_t>(c)];
        const int v = layout.v[static_cast<std::size_t>(c)];
        // Rows and columns of blocks are kept apart by component: the two
        // rectangles overlap in the corner, which both need.
        kept.keep(c, 0, mcusHigh * v, rightFrom * h, (mcusWide - rightFrom) * h);
    }
    KeptBlocks keptBottom;
    for (int c = 0; c < components; ++c) {
        const int h = layout.h[static_cast<std::size_t>(c)];
        const int v = layout.v[static_cast<std::size_t>(c)];
        keptBottom.keep(c, bottomFrom * v, (mcusHigh - bottomFrom) * v, 0, mcusWide * h);
    }
    // The result's headers, then its data: where the right edge holds only
    // the shadow, it is made first and the data written in one pass, each
    // row's edge after its blocks. Otherwise the picture's last MCUs are
    // needed for the right edge, which is made once the whole picture has
    // streamed past, and each interior row's bits wait in a store
    // unstuffed; the row's first MCU is coded last, as its DC difference
    // depends on the edge before it.
    const bool onePass = !rightDecoded;
    std::vector<std::uint8_t> headers;
    headers.reserve(1024);
    PutHeaders(headers, result.info, layout);
    const EdgePlan edgePlan{sourceTables, layout,  plan.imageWidth,      plan.imageHeight,
                            width,        quality, plan.interiorColumns, plan.interiorRows};
    Reader right;
    Reader bottom;
    struct BothKept final : BlockSource {
        KeptBlocks* a;
        KeptBlocks* b;
        const JBLOCK* blocks(int c, int row, int column, int count) override {
            const JBLOCK* found = a->blocks(c, row, column, count);
            return found ? found : b->blocks(c, row, column, count);
        }
    } both;
    both.a = &kept;
    both.b = &keptBottom;
    RegionRows rightRows;
    RegionRows bottomRows;
    if (onePass && !ShadowOnlyEdge(true, edgePlan, rightRows)) return std::nullopt;

    // The first MCU of each interior row, requantized, on the road in two.
    int blocksPerMcu = 0;
    for (int c = 0; c < components; ++c) {
        blocksPerMcu +=
            layout.h[static_cast<std::size_t>(c)] * layout.v[static_cast<std::size_t>(c)];
    }
    std::unique_ptr<JBLOCK[]> firstMcus;
    if (!onePass) {
        firstMcus = std::make_unique<JBLOCK[]>(static_cast<std::size_t>(plan.interiorRows) *
                                               static_cast<std::size_t>(blocksPerMcu));
    }
    // The road in two: the rest of each interior row's bits, and the last
    // DC of each component at its end. The road in one: the result.
    entropy::BitStore store;
    std::optional<entropy::StuffedStore> stuffed;
    // About the source's size: most results are smaller. What follows the
    // scan (a phone's video after the picture, say) is no part of it, so
    // no more than eight bits a pixel; the stores grow where a result
    // needs more.
    const auto sourceBits = std::min(8 * static_cast<std::uint64_t>(in.src->bytes_in_buffer),
                                     8 * static_cast<std::uint64_t>(plan.resultWidth) *
                                         static_cast<std::uint64_t>(plan.resultHeight));
    if (onePass) {
        stuffed.emplace(std::move(headers));
        stuffed->ensure(sourceBits);
    } else {
        store.ensure(sourceBits);
    }
    std::vector<std::uint64_t> rowStart(static_cast<std::size_t>(plan.interiorRows));
    std::vector<std::uint64_t> rowEnd(static_cast<std::size_t>(plan.interiorRows));
    std::vector<std::array<int, 3>> rowEndDc(static_cast<std::size_t>(plan.interiorRows));

    const auto* data = in.src->next_input_byte;
    entropy::BitReader bits(data, data + in.src->bytes_in_buffer);
    std::array<ComponentCoding, 3> codings{};
    for (int c = 0; c < components; ++c) {
        const auto i = static_cast<std::size_t>(c);
        const std::size_t t = c == 0 ? 0 : 1;
        codings[i] = {&tables->dc[i],    &tables->ac[i],    &tables->steps[i], &tables->outDc[t],
                      &tables->outAc[t], tables->fromDc[i], tables->toDc[i]};
    }

    // The result's MCUs at the edges, blocks beyond the result's own
    // (filling its last MCUs) as libjpeg makes them: no AC, the DC of the
    // block before.
    std::array<int, 3> blocksWide{};
    std::array<int, 3> blocksHigh{};
    for (int c = 0; c < components; ++c) {
        blocksWide[static_cast<std::size_t>(c)] = layout.blocksWide(c, plan.resultWidth);
        blocksHigh[static_cast<std::size_t>(c)] = layout.blocksHigh(c, plan.resultHeight);
    }
    const int outWide = (plan.resultWidth + layout.mcuWidth() - 1) / layout.mcuWidth();
    const int outHigh = (plan.resultHeight + layout.mcuHeight() - 1) / layout.mcuHeight();
    const auto putMcu = [&](auto& out, std::array<int, 3>& lastDc, int mx, int my,
                            const auto& blockAt) {
        for (int c = 0; c < components; ++c) {
            const auto i = static_cast<std::size_t>(c);
            const entropy::EncodeTable& outDc = tables->outDc[c == 0 ? 0 : 1];
            const entropy::EncodeTable& outAc = tables->outAc[c == 0 ? 0 : 1];
            for (int by = 0; by < layout.v[i]; ++by) {
                for (int bx = 0; bx < layout.h[i]; ++bx) {
                    const int row = my * layout.v[i] + by;
                    const int column = mx * layout.h[i] + bx;
                    if (row < blocksHigh[i] && column < blocksWide[i]) {
                        PutBlock(out, blockAt(c, row, column), lastDc[i], outDc, outAc);
                    } else {
                        JBLOCK dummy{};
                        dummy[0] = static_cast<JCOEF>(lastDc[i]);
                        PutBlock(out, dummy, lastDc[i], outDc, outAc);
                    }
                }
            }
        }
    };
    const auto edgeBlock = [&layout](const RegionRows& rows, int firstMcuColumn, int firstMcuRow) {
        return [&rows, &layout, firstMcuColumn, firstMcuRow](int c, int row,
                                                             int column) -> const JBLOCK& {
            const auto i = static_cast<std::size_t>(c);
            return rows[i][static_cast<std::size_t>(row - firstMcuRow * layout.v[i])]
                       [column - firstMcuColumn * layout.h[i]];
        };
    };
    const auto fromRight = edgeBlock(rightRows, plan.interiorColumns, 0);
    const auto fromBottom = edgeBlock(bottomRows, 0, plan.interiorRows);
    // The most a block can take: its DC, and 63 AC coefficients with their
    // runs.
    constexpr std::uint64_t kMostBitsAMcu = 10 * 64 * 27;
    // A row's MCUs of the right edge.
    const auto putRightEdge = [&](int my, std::array<int, 3>& lastDc) {
        for (int mx = plan.interiorColumns; mx < outWide; ++mx) {
            stuffed->ensure(kMostBitsAMcu);
            putMcu(stuffed->cursor(), lastDc, mx, my, fromRight);
        }
    };

    McuBlocks mcuBlocks;
    for (int c = 0; c < components; ++c) {
        for (int n = 0;
             n < layout.h[static_cast<std::size_t>(c)] * layout.v[static_cast<std::size_t>(c)];
             ++n) {
            mcuBlocks.component[static_cast<std::size_t>(mcuBlocks.count++)] =
                static_cast<std::uint8_t>(c);
        }
    }
    std::array<int, 3> dc{};
    std::array<int, 3> last{};
    const unsigned restartInterval = in.restart_interval;
    unsigned mcuNumber = 0;
    int restartMarker = 0;
    SparseBlock decoded;
    for (int my = 0; my < mcusHigh; ++my) {
        const bool interiorRow = my < plan.interiorRows;
        if (interiorRow && !onePass) rowStart[static_cast<std::size_t>(my)] = store.position();
        for (int mx = 0; mx < mcusWide; ++mx, ++mcuNumber) {
            if (restartInterval != 0 && mcuNumber != 0 && mcuNumber % restartInterval == 0) {
                if (!bits.atMarker(JPEG_RST0 + restartMarker)) return std::nullopt;
                restartMarker = (restartMarker + 1) & 7;
                dc = {};
            }
            const bool interior = interiorRow && mx < plan.interiorColumns;
            const bool keep = mx >= rightFrom || my >= bottomFrom;
            // Coded at once, into the result (one pass) or the store.
            const bool direct = interior && (onePass || mx > 0);
            if (onePass && direct && !keep) {
                // The MCUs from here that need nothing else, up to the next
                // restart marker, in one go.
                int count = std::min(plan.interiorColumns, rightFrom) - mx;
                if (restartInterval != 0) {
                    count = static_cast<int>(
                        std::min<unsigned>(static_cast<unsigned>(count),
                                           restartInterval - mcuNumber % restartInterval));
                }
                stuffed->ensure(static_cast<std::uint64_t>(count) * kMostBitsAMcu);
                if (!TranscodeMcus(bits, stuffed->cursor(), codings, mcuBlocks, count, dc, last)) {
                    return std::nullopt;
                }
                mx += count - 1;
                mcuNumber += static_cast<unsigned>(count - 1);
                if (mx == plan.interiorColumns - 1) putRightEdge(my, last);
                continue;
            }
            if (direct) {
                if (onePass) {
                    stuffed->ensure(kMostBitsAMcu);
                } else {
                    store.ensure(kMostBitsAMcu);
                }
            }
            int block = 0;
            for (int c = 0; c < components; ++c) {
                const auto i = static_cast<std::size_t>(c);
                const int h = layout.h[i];
                const int v = layout.v[i];
                for (int by = 0; by < v; ++by) {
                    for (int bx = 0; bx < h; ++bx, ++block) {
                        if (direct && !keep) {
                            const bool done =
                                onePass
                                    ? Transcode(bits, stuffed->cursor(), codings[i], dc[i], last[i])
                                    : Transcode(bits, store.cursor(), codings[i], dc[i], last[i]);
                            if (!done) return std::nullopt;
                            continue;
                        }
                        if (!DecodeSparse(bits, codings[i], dc[i], decoded)) return std::nullopt;
                        if (keep) {
                            const int row = my * v + by;
                            const int column = mx * h + bx;
                            if (JBLOCK* slot = kept.slot(c, row, column)) KeepBlock(decoded, *slot);
                            if (JBLOCK* slot = keptBottom.slot(c, row, column)) {
                                KeepBlock(decoded, *slot);
                            }
                        }
                        if (!interior) continue;
                        if (!direct) {
                            JBLOCK& first = firstMcus[static_cast<std::size_t>(my) *
                                                          static_cast<std::size_t>(blocksPerMcu) +
                                                      static_cast<std::size_t>(block)];
                            if (!RequantizeInto(decoded, codings[i], first)) return std::nullopt;
                            last[i] = first[0];
                            continue;
                        }
                        // A block kept for the edges, inside the picture
                        // all the same; few, so coded from a whole block.
                        JBLOCK moved{};
                        if (!RequantizeInto(decoded, codings[i], moved)) return std::nullopt;
                        if (onePass) {
                            PutBlock(stuffed->cursor(), moved, last[i], *codings[i].outDc,
                                     *codings[i].outAc);
                        } else {
                            PutBlock(store.cursor(), moved, last[i], *codings[i].outDc,
                                     *codings[i].outAc);
                        }
                    }
                }
            }
            if (interior && mx == plan.interiorColumns - 1) {
                if (onePass) {
                    putRightEdge(my, last);
                } else {
                    rowEnd[static_cast<std::size_t>(my)] = store.position();
                    rowEndDc[static_cast<std::size_t>(my)] = last;
                }
            }
        }
        if (bits.ranShort()) return std::nullopt;
    }
    if (!bits.atMarker(JPEG_EOI)) return std::nullopt;

    // The rest of the edges, from the blocks kept.
    if (!onePass &&
        (!MakeRightEdge(nullptr, both, edgePlan, right) || !RowsOf(right, components, rightRows))) {
        return std::nullopt;
    }
    if (bottomDecoded ? !MakeBottomEdge(nullptr, both, edgePlan, bottom) ||
                            !RowsOf(bottom, components, bottomRows)
                      : !ShadowOnlyEdge(false, edgePlan, bottomRows)) {
        return std::nullopt;
    }

    // On the road in two, the interior rows now: each row's first MCU, the
    // rest of its bits from the store, its right edge.
    if (!onePass) {
        stuffed.emplace(std::move(headers));
        last = {};
        for (int my = 0; my < plan.interiorRows; ++my) {
            const auto row = static_cast<std::size_t>(my);
            const JBLOCK* first = &firstMcus[row * static_cast<std::size_t>(blocksPerMcu)];
            stuffed->ensure(kMostBitsAMcu);
            putMcu(stuffed->cursor(), last, 0, my,
                   [&](int c, int blockRow, int blockColumn) -> const JBLOCK& {
                       int index = 0;
                       for (int k = 0; k < c; ++k)
                           index += layout.h[static_cast<std::size_t>(k)] *
                                    layout.v[static_cast<std::size_t>(k)];
                       const auto i = static_cast<std::size_t>(c);
                       index += (blockRow - my * layout.v[i]) * layout.h[i] + blockColumn;
                       return first[index];
                   });
            stuffed->ensure(rowEnd[row] - rowStart[row]);
            store.copy(rowStart[row], rowEnd[row],
                       [&](std::uint64_t v, int n) { stuffed->cursor().put(v, n); });
            last = rowEndDc[row];
            putRightEdge(my, last);
        }
    }
    // The rows below the picture's whole MCUs.
    for (int my = plan.interiorRows; my < outHigh; ++my) {
        for (int mx = 0; mx < plan.interiorColumns; ++mx) {
            stuffed->ensure(kMostBitsAMcu);
            putMcu(stuffed->cursor(), last, mx, my, fromBottom);
        }
        putRightEdge(my, last);
    }
    std::vector<std::uint8_t> out = stuffed->finish();
    PutBytes(out, {0xFF, 0xD9});
    return out;
}

// --- libjpeg's road ---------------------------------------------------------

// The result read through libjpeg's coefficient arrays: for progressive
// sources, and whatever the streamed road does not take.
std::optional<QByteArray> ArraysResult(const QByteArray& source, const StreamPlan& plan, int width,
                                       int quality) {
    // The source's and the result's arrays, in memory the thread keeps (up
    // to a limit; a larger picture's arrays are its own).
    thread_local KeptMemory keptMemory;
    SharedArrays arrays(keptMemory, kKeptArrayBytes);

    Reader src;
    src.bytes = source;
    src.kept = &arrays;
    if (!OpenReader(src)) return std::nullopt;
    Layout layout;
    if (!SourceLayout(src.info, layout)) return std::nullopt;
    const int resultWidth = plan.resultWidth;
    const int resultHeight = plan.resultHeight;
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
    SourceTables sourceTables{};
    for (int c = 0; c < layout.components; ++c) {
        sourceTables[static_cast<std::size_t>(c)] = src.info.comp_info[c].quant_table;
    }

    const int edgeX = plan.interiorColumns * layout.mcuWidth();
    Reader right;
    Reader bottom;
    ArrayBlocks blocks(src);
    const EdgePlan edges{sourceTables, layout,  plan.imageWidth,      plan.imageHeight,
                         width,        quality, plan.interiorColumns, plan.interiorRows};
    if (!MakeEdges(&src, blocks, edges, right, bottom)) {
        return std::nullopt;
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
                    edgeX > 0 ? &bottom : nullptr, layout, plan.interiorColumns, plan.interiorRows,
                    requantizations)) {
        return std::nullopt;
    }
    if (!FinishWriter(result)) return std::nullopt;
    return std::move(result.bytes);
}

}  // namespace

std::optional<QByteArray> ShadowedJpegFromCoefficients(const QByteArray& source, int width,
                                                       int quality, const QByteArray& iccProfile,
                                                       const QByteArray& exif) {
    return ShadowedJpegFromCoefficients(source, width, quality, iccProfile, exif,
                                        CoefficientRoute::Best);
}

std::optional<QByteArray> ShadowedJpegFromCoefficients(const QByteArray& source, int width,
                                                       int quality, const QByteArray& iccProfile,
                                                       const QByteArray& exif,
                                                       CoefficientRoute route) {
    if (width < 1 || width > modDropShadow::kMaxShadowWidth || quality < 0 || quality > 100) {
        return std::nullopt;
    }
    quality = std::max(quality, 1);
    if (iccProfile.size() > detail::kMaxIccProfileBytes) return std::nullopt;

    // Damage libjpeg does not see while reading coefficients (scans that
    // never refine some coefficients) and the orientation.
    const detail::JpegFacts facts = detail::ScanJpeg(source, false);
    if (facts.orientation != 1 || facts.arithmetic || !facts.scansComplete) return std::nullopt;
    if (facts.coefficientBytes > static_cast<std::uint64_t>(kMaxDecodedBytes)) return std::nullopt;

    Reader src;
    src.bytes = source;
    if (!OpenReader(src)) return std::nullopt;
    Layout layout;
    if (!SourceLayout(src.info, layout)) return std::nullopt;
    StreamPlan plan;
    plan.imageWidth = static_cast<int>(src.info.image_width);
    plan.imageHeight = static_cast<int>(src.info.image_height);
    plan.resultWidth = plan.imageWidth + width;
    plan.resultHeight = plan.imageHeight + width;
    if (plan.imageWidth < 1 || plan.imageHeight < 1 || plan.resultWidth > JPEG_MAX_DIMENSION ||
        plan.resultHeight > JPEG_MAX_DIMENSION ||
        std::int64_t{plan.resultWidth} * plan.resultHeight > kMaxPicturePixels) {
        return std::nullopt;
    }
    // The interior: every whole MCU of the picture, requantized. Only a
    // last partial MCU column and row share their MCUs with the shadow and
    // are made from pixels with it; when the picture ends on an MCU
    // boundary, the shadow's MCUs hold nothing of the picture and no pixel
    // of the picture is decoded at all. (A decoder's chroma upsampling
    // still reaches one chroma sample across that boundary, so the column
    // and row of the shadow next to the picture decode a little of the
    // picture's colour, as they do on the pixel road, from the picture's
    // requantized blocks rather than the pixel road's.)
    plan.interiorColumns = plan.imageWidth / layout.mcuWidth();
    plan.interiorRows = plan.imageHeight / layout.mcuHeight();
    // A picture of one MCU column or row, or less, is left to the pixel
    // road (ChooseJpegRoad's "too small"): there is little to gain.
    if ((plan.imageWidth - 1) / layout.mcuWidth() == 0 ||
        (plan.imageHeight - 1) / layout.mcuHeight() == 0) {
        return std::nullopt;
    }

    std::optional<QByteArray> jpeg;
    if (route != CoefficientRoute::Arrays) {
        if (auto streamed = StreamedResult(src, layout, plan, width, quality)) {
            jpeg = QByteArray(reinterpret_cast<const char*>(streamed->data()),
                              static_cast<qsizetype>(streamed->size()));
        } else if (route == CoefficientRoute::Streamed) {
            return std::nullopt;
        }
    }
    if (!jpeg) jpeg = ArraysResult(source, plan, width, quality);
    if (!jpeg) return std::nullopt;
    if (!iccProfile.isEmpty()) *jpeg = detail::InsertIccProfile(*jpeg, iccProfile);
    if (!exif.isEmpty()) *jpeg = detail::InsertExif(*jpeg, exif);
    return jpeg;
}

}  // namespace tolvane::pictures
