#include "picture.h"

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstring>

#include <jpeglib.h>

namespace {

struct JpegError
{
    jpeg_error_mgr manager;
    std::jmp_buf failed;
};

[[noreturn]] void jumpOut(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError *>(info->err)->failed, 1);
}

void stayQuiet(j_common_ptr, int) { }

// Decodes into `out` (`height` rows of `width` 32-bit pixels, `stride` bytes
// apart). Holds nothing a long jump could leak: libjpeg owns every allocation.
bool decode(const JOCTET *data, unsigned long size, JDIMENSION width, JDIMENSION height, uchar *out,
            qsizetype stride)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpOut;
    error.manager.emit_message = stayQuiet;
    if (setjmp(error.failed)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    if (info.image_width < width || info.image_height < height) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // As Qt decodes a JPEG: accurate integer transform, smooth upsampling.
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    info.out_color_space = JCS_EXT_BGRX; // QImage::Format_RGB32 in memory
    jpeg_start_decompress(&info);
    // Widens the columns to whole blocks; what lies beyond `width` is dropped.
    JDIMENSION left = 0, columns = width;
    jpeg_crop_scanline(&info, &left, &columns);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * 4, 1);
    for (JDIMENSION y = 0; y < height; ++y) {
        jpeg_read_scanlines(&info, row, 1);
        std::memcpy(out + y * stride, row[0], size_t(width) * 4);
    }
    // Stops without reading the rest of the picture.
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

QImage JpegTopLeft(QByteArrayView jpeg, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull() || jpeg.isEmpty()
        || !decode(reinterpret_cast<const JOCTET *>(jpeg.data()), static_cast<unsigned long>(jpeg.size()),
                   JDIMENSION(size.width()), JDIMENSION(size.height()), image.bits(), image.bytesPerLine()))
        return {};
    return image;
}
