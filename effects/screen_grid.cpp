#include "effects/screen_grid.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace effects {

namespace {

struct Channel {
    explicit Channel(std::uint32_t m) : mask(m), shift(m ? std::countr_zero(m) : 0), width(std::popcount(m)) {}
    std::uint32_t Get(std::uint32_t pixel) const {
        const std::uint32_t v = (pixel & mask) >> shift;
        if (width >= 8) return v >> (width - 8);
        if (width == 0) return 0;
        return v * 255u / ((1u << width) - 1u);
    }
    std::uint32_t mask;
    int shift;
    int width;
};

}  // namespace

void ReduceScreen(const platform::ScreenImage& image, ScreenCells* cells) {
    cells->fill(0);
    if (!image.data || image.width <= 0 || image.height <= 0 || image.stride < image.width * 4) return;

    const Channel red(image.redMask), green(image.greenMask), blue(image.blueMask);
    // An image already sampled down (by the display server) holds, at each
    // pixel, the screen pixel that pixel stands for; see ScreenImage.
    const int screenWidth = image.screenWidth > 0 ? image.screenWidth : image.width;
    const int screenHeight = image.screenHeight > 0 ? image.screenHeight : image.height;
    std::array<int, kSampleWidth> xOffset;
    // Samples are in screen order, so each cell column's samples follow one
    // another: column c has samples columnStart[c] to columnStart[c + 1] - 1.
    std::array<int, kCellColumns + 1> columnStart{};
    int column = 0;
    for (int sx = 0; sx < kSampleWidth; ++sx) {
        // Of an image of the sample size, each pixel is a sample (ix == sx).
        const int ix = platform::SamplePixel(sx, kSampleWidth, image.width);
        const long long x = platform::SamplePixel(ix, image.width, screenWidth);
        xOffset[static_cast<std::size_t>(sx)] = ix * 4;
        // The cell a sample counts for is the one its screen pixel lies in.
        const int cell = static_cast<int>(x * kCellColumns / screenWidth);
        while (column < cell) columnStart[static_cast<std::size_t>(++column)] = sx;
    }
    while (column < kCellColumns) columnStart[static_cast<std::size_t>(++column)] = kSampleWidth;

    // The usual visual (8-bit channels, native order) takes a loop with fixed
    // shifts; every sample costs a handful of instructions then. Each run is
    // summed in registers: adding every sample to its cell in memory made each
    // addition wait for the one before.
    const bool plain = !image.msbFirst && red.width == 8 && green.width == 8 && blue.width == 8;
    std::array<std::uint32_t, kCellColumns * kCellRows> r{}, g{}, b{}, n{};
    for (int sy = 0; sy < kSampleHeight; ++sy) {
        const int iy = platform::SamplePixel(sy, kSampleHeight, image.height);
        const long long y = platform::SamplePixel(iy, image.height, screenHeight);
        const std::uint8_t* row = image.data + static_cast<std::ptrdiff_t>(iy) * image.stride;
        const int cellRow = static_cast<int>(y * kCellRows / screenHeight) * kCellColumns;
        for (int c = 0; c < kCellColumns; ++c) {
            const int begin = columnStart[static_cast<std::size_t>(c)], end = columnStart[static_cast<std::size_t>(c + 1)];
            std::uint32_t rs = 0, gs = 0, bs = 0;
            if (plain) {
                for (int sx = begin; sx < end; ++sx) {
                    std::uint32_t p;
                    std::memcpy(&p, row + xOffset[static_cast<std::size_t>(sx)], 4);
                    rs += (p >> red.shift) & 0xFFu;
                    gs += (p >> green.shift) & 0xFFu;
                    bs += (p >> blue.shift) & 0xFFu;
                }
            } else {
                for (int sx = begin; sx < end; ++sx) {
                    std::uint32_t p;
                    std::memcpy(&p, row + xOffset[static_cast<std::size_t>(sx)], 4);
                    if (image.msbFirst) p = __builtin_bswap32(p);
                    rs += red.Get(p);
                    gs += green.Get(p);
                    bs += blue.Get(p);
                }
            }
            const auto cell = static_cast<std::size_t>(cellRow + c);
            r[cell] += rs;
            g[cell] += gs;
            b[cell] += bs;
            n[cell] += static_cast<std::uint32_t>(end - begin);
        }
    }
    for (std::size_t i = 0; i < cells->size(); ++i) {
        if (n[i] == 0) continue;
        const std::uint32_t half = n[i] / 2;
        (*cells)[i] = MakeColour(static_cast<int>((r[i] + half) / n[i]), static_cast<int>((g[i] + half) / n[i]),
                                 static_cast<int>((b[i] + half) / n[i]));
    }
}

void FillGrid(const ScreenCells& cells, int columns, int rows, ScreenGrid* grid) {
    columns = std::clamp(columns, 0, kGridColumns);
    rows = std::clamp(rows, 0, kGridRowsPerColumn);
    Colour last = 0;
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < rows; ++r) {
            if (c < kCellColumns && r < kCellRows) last = cells[static_cast<std::size_t>(r * kCellColumns + c)];
            (*grid)[static_cast<std::size_t>(c * kGridRowsPerColumn + r)] = last;
        }
    }
}

}  // namespace effects
