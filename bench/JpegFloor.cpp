// The floor a JPEG batch can reach with libjpeg-turbo alone: decode each file
// straight into a canvas with room for the shadow, paint the two strips,
// encode at quality 85 with 4:2:0 sampling and write the file. No naming
// rules, no checks beyond the codec's own: what is left is the codec's time.
// Canvases take their pixels from the same large pages, handed on from one
// picture to the next, as the program's do, so that neither side pays for
// fresh memory the other does not.
//
//   bench_jpeg_floor THREADS WIDTH OUTPUT_DIR FILE...
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/System.h"
#include "render/Canvas.h"
#include "render/modDropShadow.h"

namespace {

bool ReadFile(const std::string& path, std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    bytes.resize(static_cast<std::size_t>(std::max(size, 0L)));
    const bool ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    return ok;
}

bool Work(tjhandle decoder, tjhandle encoder, const std::string& in, const std::string& out,
          int width) {
    std::vector<unsigned char> bytes;
    if (!ReadFile(in, bytes)) return false;
    int w = 0, h = 0, sub = 0, space = 0;
    if (tjDecompressHeader3(decoder, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h,
                            &sub, &space) != 0)
        return false;
    tolvane::Canvas canvas = tolvane::Canvas::ForImage(w, h, width);
    if (tjDecompress2(decoder, bytes.data(), static_cast<unsigned long>(bytes.size()),
                      canvas.data(), w, static_cast<int>(canvas.stride()), h, TJPF_BGR,
                      TJFLAG_NOREALLOC) != 0)
        return false;
    tolvane::modDropShadow::PaintShadow(canvas, width);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(encoder, canvas.data(), canvas.width(), static_cast<int>(canvas.stride()),
                    canvas.height(), TJPF_BGR, &jpeg, &size, TJSAMP_420, 85, 0) != 0)
        return false;
    std::FILE* f = std::fopen(out.c_str(), "wb");
    const bool ok = f && std::fwrite(jpeg, 1, size, f) == size;
    if (f) std::fclose(f);
    tjFree(jpeg);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: bench_jpeg_floor THREADS WIDTH OUTPUT_DIR FILE...\n", stderr);
        return 2;
    }
    tolvane::UseLargePagesForPictures();
    const int threads = std::max(1, std::atoi(argv[1]));
    const int width = std::clamp(std::atoi(argv[2]), 0, 14);
    const std::string folder = argv[3];
    std::vector<std::string> files(argv + 4, argv + argc);

    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0};
    auto run = [&] {
        tjhandle decoder = tjInitDecompress();
        tjhandle encoder = tjInitCompress();
        for (std::size_t i = next++; i < files.size(); i = next++) {
            const std::string& in = files[i];
            const std::string name = in.substr(in.find_last_of('/') + 1);
            if (!Work(decoder, encoder, in, folder + "/" + name + "-floor.jpg", width)) ++failed;
        }
        tjDestroy(encoder);
        tjDestroy(decoder);
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) helpers.emplace_back(run);
    run();
    for (auto& t : helpers) t.join();
    return failed == 0 ? 0 : 1;
}
