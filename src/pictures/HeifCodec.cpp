// HEIC and AVIF through libheif: the primary image, turned and mirrored as
// its container says, with its colour profile.

#include <libheif/heif.h>

#include <QString>

#include <memory>
#include <new>

#include "pictures/PictureCodecs.h"
#include "platform/Failure.h"

namespace tolvane::pictures::detail {

namespace {

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

[[noreturn]] void Refused(const QString& name, const heif_error& error) {
    if (error.code == heif_error_Memory_allocation_error) throw Failure(failures::kOutOfMemory);
    RefuseDamaged(name, QString::fromUtf8(error.message ? error.message : ""));
}

// The carried EXIF of the image's "Exif" block, which starts with the
// offset of its TIFF header.
QByteArray HeifExif(const heif_image_handle* handle) {
    // Only the first "Exif" block is asked for; when there is none, the count returned is 0 and no
    // EXIF is carried.
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) != 1) return {};
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    // A block must hold at least the 4-byte offset, and anything over 64 MiB is dropped rather
    // than allocated.
    if (size < 4 || size > (std::size_t{64} << 20)) return {};
    QByteArray block(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return {};
    const auto* d = reinterpret_cast<const unsigned char*>(block.constData());
    // The offset is big-endian and counts from just after these 4 bytes. For example, a 100-byte
    // block with offset 6 gives TIFF data from byte 10, 90 bytes long.
    const std::size_t offset = (std::size_t{d[0]} << 24) | (d[1] << 16) | (d[2] << 8) | d[3];
    // size is at least 4 here, so size - 4 cannot wrap; an offset pointing past the block's end
    // yields no EXIF.
    if (offset > size - 4) return {};
    return CarriedExif(d + 4 + offset, size - 4 - offset);
}

}  // namespace

Picture DecodeHeif(const QByteArray& bytes, int margin, const QString& name) {
    const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) throw Failure(failures::kOutOfMemory);
    // Nothing wider or taller than a picture may be is decoded at all.
    heif_context_set_maximum_image_size_limit(context.get(), static_cast<int>(kMaxPicturePixels));
    // Reads straight from the caller's buffer without copying it, so `bytes` must stay alive as
    // long as the context; it does, as a parameter of this call.
    heif_error error = heif_context_read_from_memory_without_copy(
        context.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()), nullptr);
    if (error.code != heif_error_Ok) Refused(name, error);

    heif_image_handle* primary = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &primary);
    // Wrapped before the error check, so a handle handed back together with an error is still
    // released; a null handle is never passed to the deleter.
    const std::unique_ptr<heif_image_handle, HandleRelease> handle(primary);
    if (error.code != heif_error_Ok) Refused(name, error);
    // The size once turned, as it will be shown.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    // The size is checked before any pixels are decoded, so the decode at 75 only runs for a
    // picture that passed.
    CheckPictureSize(width, height, margin, name);

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    std::unique_ptr<heif_decoding_options, decltype(&heif_decoding_options_free)> options(
        heif_decoding_options_alloc(), &heif_decoding_options_free);
    if (!options) throw Failure(failures::kOutOfMemory);
    // HDR or deeper-than-8-bit sources come out at 8 bits a channel, matching the 8-bit QImage
    // formats at 88.
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    error = heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                              options.get());
    const std::unique_ptr<heif_image, ImageRelease> image(decoded);
    if (error.code != heif_error_Ok) Refused(name, error);
    int stride = 0;
    const std::uint8_t* pixels =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int decodedWidth = heif_image_get_primary_width(image.get());
    const int decodedHeight = heif_image_get_primary_height(image.get());
    // The view at 88 reads width × height pixels from this plane, so a size mismatch or missing
    // plane must stop here, before any read past its end.
    if (!pixels || decodedWidth != width || decodedHeight != height) {
        RefuseDamaged(name, QStringLiteral("the decoded picture is not the size declared"));
    }
    // A view that does not own the pixels: it is valid only while `image` lives, and it is used
    // before this function returns.
    const QImage view(pixels, width, height, stride,
                      alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);

    Picture picture;
    picture.imageWidth = width;
    picture.imageHeight = height;
    picture.canvas = Canvas::ForImage(width, height, margin);
    PlaceImage(view, 1, picture);  // already upright

    // Only these two profile kinds carry raw ICC bytes; any other kind leaves the picture without
    // a profile.
    if (heif_image_handle_get_color_profile_type(handle.get()) == heif_color_profile_type_prof ||
        heif_image_handle_get_color_profile_type(handle.get()) == heif_color_profile_type_rICC) {
        const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle.get());
        // An empty or oversize profile, or a failed read, likewise leaves iccProfile unset rather
        // than refusing the picture.
        if (size > 0 && size <= static_cast<std::size_t>(kMaxIccProfileBytes)) {
            QByteArray profile(static_cast<qsizetype>(size), Qt::Uninitialized);
            if (heif_image_handle_get_raw_color_profile(handle.get(), profile.data()).code ==
                heif_error_Ok) {
                picture.iccProfile = SoundIccProfile(profile);
            }
        }
    }
    // Missing or malformed EXIF gives an empty array, never a failure.
    picture.exif = HeifExif(handle.get());
    return picture;
}

}  // namespace tolvane::pictures::detail
