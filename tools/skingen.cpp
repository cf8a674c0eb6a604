// Build-time helper for the skin: writes SVG that rsvg-convert renders, and
// the toolkit tests' own small pictures.
//
//   skingen svg PALETTE IN OUT          IN with every @name@ replaced by the
//                                       palette colour of that name
//   skingen keyboard PALETTE LAYOUT OUT keyboard picture of a layout file:
//                                       case, keycaps and legends at the
//                                       layout's picture size and key rects
//   skingen wheel SIZE OUT              hue/saturation colour wheel
//   skingen skins OUTDIR                the toolkit tests' skins (PNG)
//
// The product's pictures are all SVG; only the test skins are plain pixels,
// because the tests look for the exact colours written here.
#include <pugixml.hpp>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- palette ---------------------------------------------------------------

using Palette = std::map<std::string, std::string>;

// One colour a line: "name #RRGGBB description"; lines starting with '#' and
// blank lines are comments.
bool ReadPalette(const std::string& path, Palette& out) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "skingen: cannot read palette %s\n", path.c_str());
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string name, colour;
        if (!(words >> name) || name[0] == '#') continue;
        words >> colour;
        bool hex = colour.size() == 7 && colour[0] == '#';
        for (std::size_t i = 1; hex && i < colour.size(); ++i) hex = std::isxdigit(static_cast<unsigned char>(colour[i]));
        if (!hex) {
            std::fprintf(stderr, "%s:%d: colour of %s must be #RRGGBB\n", path.c_str(), number, name.c_str());
            return false;
        }
        out[name] = colour;
    }
    return true;
}

bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// Writes through a temporary name so a failed run never leaves half a file
// that the next build would take as up to date.
bool WriteFile(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        if (!out || !(out << text)) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

int Substitute(const std::string& palettePath, const std::string& inPath, const std::string& outPath) {
    Palette palette;
    if (!ReadPalette(palettePath, palette)) return 1;
    std::string text;
    if (!ReadFile(inPath, text)) {
        std::fprintf(stderr, "skingen: cannot read %s\n", inPath.c_str());
        return 1;
    }
    std::string out;
    out.reserve(text.size());
    int line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') ++line;
        if (text[i] != '@') {
            out += text[i];
            continue;
        }
        std::size_t j = i + 1;
        while (j < text.size() && IsNameChar(text[j])) ++j;
        if (j == i + 1 || j >= text.size() || text[j] != '@') {
            out += text[i];
            continue;
        }
        const std::string name = text.substr(i + 1, j - i - 1);
        const auto found = palette.find(name);
        if (found == palette.end()) {
            std::fprintf(stderr, "%s:%d: @%s@ is not in the palette %s\n", inPath.c_str(), line, name.c_str(),
                         palettePath.c_str());
            return 1;
        }
        out += found->second;
        i = j;
    }
    if (!WriteFile(outPath, out)) {
        std::fprintf(stderr, "skingen: cannot write %s\n", outPath.c_str());
        return 1;
    }
    return 0;
}

// ---- keyboard picture ------------------------------------------------------

std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

struct KeyCap {
    int x, y, w, h;
    std::string name;
};

// "x,y,w,h" as the layout writes a key's rectangle.
bool ParseRect(const char* text, KeyCap& key) {
    return std::sscanf(text, "%d,%d,%d,%d", &key.x, &key.y, &key.w, &key.h) == 4 && key.w > 0 && key.h > 0;
}

std::size_t Utf8Length(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

int Keyboard(const std::string& palettePath, const std::string& layoutPath, const std::string& outPath) {
    Palette palette;
    if (!ReadPalette(palettePath, palette)) return 1;
    for (const char* need : {"kbd_case", "kbd_case_edge", "kbd_plate", "kbd_key_side", "kbd_key_top",
                             "kbd_key_shine", "kbd_legend"}) {
        if (!palette.count(need)) {
            std::fprintf(stderr, "%s: the keyboard picture needs the colour %s\n", palettePath.c_str(), need);
            return 1;
        }
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(layoutPath.c_str());
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\n", layoutPath.c_str(), parsed.description());
        return 1;
    }
    const pugi::xml_node board = doc.child("device.info").child("Keyboard");
    const int width = board.attribute("width").as_int();
    const int height = board.attribute("height").as_int();
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "%s: Keyboard needs a positive width and height\n", layoutPath.c_str());
        return 1;
    }
    std::vector<KeyCap> keys;
    for (pugi::xml_node k : board.child("KeyItems").children("key")) {
        KeyCap key{};
        if (!ParseRect(k.attribute("rect").as_string(), key)) {
            std::fprintf(stderr, "%s: key \"%s\" has no usable rect\n", layoutPath.c_str(),
                         k.attribute("name").as_string());
            return 1;
        }
        key.name = k.attribute("name").as_string();
        keys.push_back(key);
    }

    auto c = [&](const char* name) { return palette[name]; };
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << ' ' << height << "\">\n"
        << "<defs>\n"
        << "  <linearGradient id=\"case\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
        << "<stop offset=\"0\" stop-color=\"" << c("kbd_case_edge") << "\"/>"
        << "<stop offset=\"0.04\" stop-color=\"" << c("kbd_case") << "\"/>"
        << "<stop offset=\"1\" stop-color=\"" << c("kbd_case") << "\"/></linearGradient>\n"
        << "  <linearGradient id=\"top\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
        << "<stop offset=\"0\" stop-color=\"" << c("kbd_key_shine") << "\"/>"
        << "<stop offset=\"1\" stop-color=\"" << c("kbd_key_top") << "\"/></linearGradient>\n"
        << "</defs>\n";
    // The case: a rounded slab with a lit top edge and a darker plate around
    // the keys, so the caps stand out wherever the layout puts them.
    svg << "<rect x=\"0.5\" y=\"0.5\" width=\"" << width - 1 << "\" height=\"" << height - 1
        << "\" rx=\"14\" fill=\"url(#case)\" stroke=\"" << c("kbd_case_edge") << "\" stroke-width=\"1\"/>\n";
    if (!keys.empty()) {
        int left = width, top = height, right = 0, bottom = 0;
        for (const KeyCap& k : keys) {
            left = std::min(left, k.x);
            top = std::min(top, k.y);
            right = std::max(right, k.x + k.w);
            bottom = std::max(bottom, k.y + k.h);
        }
        const int pad = 6;
        svg << "<rect x=\"" << left - pad << "\" y=\"" << top - pad << "\" width=\"" << right - left + 2 * pad
            << "\" height=\"" << bottom - top + 2 * pad << "\" rx=\"8\" fill=\"" << c("kbd_plate") << "\"/>\n";
    }
    // Each cap: the full rect is its skirt; the top face sits inset, higher
    // at the back, as a cap seen slightly from the front.
    for (const KeyCap& k : keys) {
        svg << "<g>\n  <rect x=\"" << k.x << "\" y=\"" << k.y << "\" width=\"" << k.w << "\" height=\"" << k.h
            << "\" rx=\"5\" fill=\"" << c("kbd_key_side") << "\"/>\n";
        svg << "  <rect x=\"" << k.x + 3 << "\" y=\"" << k.y + 2 << "\" width=\"" << k.w - 6 << "\" height=\""
            << k.h - 8 << "\" rx=\"4\" fill=\"url(#top)\"/>\n";
        if (!k.name.empty()) {
            // Legends fit the cap: long names get a smaller size.
            const std::size_t letters = Utf8Length(k.name);
            const double size = letters <= 2 ? 13 : letters <= 4 ? 11 : 10;
            svg << "  <text x=\"" << k.x + k.w / 2.0 << "\" y=\"" << k.y + (k.h - 6) / 2.0 + size * 0.36
                << "\" font-family=\"Open Sans, DejaVu Sans, sans-serif\" font-weight=\"600\" font-size=\"" << size
                << "\" text-anchor=\"middle\" fill=\"" << c("kbd_legend") << "\">" << Escape(k.name) << "</text>\n";
        }
        svg << "</g>\n";
    }
    svg << "</svg>\n";
    if (!WriteFile(outPath, svg.str())) {
        std::fprintf(stderr, "skingen: cannot write %s\n", outPath.c_str());
        return 1;
    }
    return 0;
}

// ---- colour wheel ------------------------------------------------------------

// Hue runs round the circle and saturation outwards, value always full. The
// hue ring is cut into one-degree wedges of the pure hue; a white radial
// gradient fading to nothing at the rim lays the saturation over it. At full
// value a colour is white mixed linearly with its pure hue by the saturation,
// so the two layers give exactly the HSV colour at every point.
// Angle: hue 0 (red) points right (3 o'clock) and hue grows counter-clockwise
// as seen on screen: 90 up, 180 left, 270 down.
int Wheel(int size, const std::string& outPath) {
    if (size < 16) {
        std::fprintf(stderr, "skingen: wheel size %d is too small\n", size);
        return 1;
    }
    const double r = size / 2.0, cx = r, cy = r;
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << size << "\" height=\"" << size << "\">\n"
        << "<defs><radialGradient id=\"sat\" cx=\"" << cx << "\" cy=\"" << cy << "\" r=\"" << r
        << "\" gradientUnits=\"userSpaceOnUse\"><stop offset=\"0\" stop-color=\"#FFFFFF\" stop-opacity=\"1\"/>"
        << "<stop offset=\"1\" stop-color=\"#FFFFFF\" stop-opacity=\"0\"/></radialGradient>\n"
        << "<clipPath id=\"disc\"><circle cx=\"" << cx << "\" cy=\"" << cy << "\" r=\"" << r << "\"/></clipPath></defs>\n"
        << "<g clip-path=\"url(#disc)\">\n"
        // An opaque grey under the wedges, so partial coverage near the
        // centre never shows the background.
        << "<circle cx=\"" << cx << "\" cy=\"" << cy << "\" r=\"" << r << "\" fill=\"#BFBFBF\"/>\n";
    const double pi = std::acos(-1.0);
    const double reach = r * 1.5;  // wedges overshoot the disc; the clip cuts them round
    for (int h = 0; h < 360; ++h) {
        // Each wedge starts half a degree before its hue and reaches well into
        // the next one, which is drawn over it: seams then blend two
        // neighbouring hues instead of letting the background through.
        const double a0 = (h - 0.5) * pi / 180, a1 = (h + 1.5) * pi / 180;
        const double hp = h / 60.0;
        const double x = 1 - std::fabs(std::fmod(hp, 2.0) - 1);
        double rgb[3] = {0, 0, 0};
        const int sector = static_cast<int>(hp) % 6;
        const double table[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
        for (int i = 0; i < 3; ++i) rgb[i] = table[sector][i];
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02X%02X%02X", static_cast<int>(std::lround(rgb[0] * 255)),
                      static_cast<int>(std::lround(rgb[1] * 255)), static_cast<int>(std::lround(rgb[2] * 255)));
        // Screen y grows downwards, so counter-clockwise means subtracting the sine.
        svg << "<path d=\"M" << cx << ' ' << cy << " L" << cx + reach * std::cos(a0) << ' '
            << cy - reach * std::sin(a0) << " L" << cx + reach * std::cos(a1) << ' ' << cy - reach * std::sin(a1)
            << "Z\" fill=\"" << colour << "\"/>\n";
    }
    svg << "<circle cx=\"" << cx << "\" cy=\"" << cy << "\" r=\"" << r << "\" fill=\"url(#sat)\"/>\n</g>\n</svg>\n";
    if (!WriteFile(outPath, svg.str())) {
        std::fprintf(stderr, "skingen: cannot write %s\n", outPath.c_str());
        return 1;
    }
    return 0;
}

// ---- test skins (plain pixels) ---------------------------------------------

struct Rgba {
    std::uint8_t r, g, b, a;
};

class Canvas {
public:
    Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<std::size_t>(w * h), Rgba{0, 0, 0, 0}) {}
    int width() const { return w_; }
    int height() const { return h_; }
    void Set(int x, int y, Rgba c) {
        if (x >= 0 && y >= 0 && x < w_ && y < h_) px_[static_cast<std::size_t>(y * w_ + x)] = c;
    }
    void Fill(int x0, int y0, int x1, int y1, Rgba c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) Set(x, y, c);
    }
    const std::vector<Rgba>& pixels() const { return px_; }

private:
    int w_, h_;
    std::vector<Rgba> px_;
};

void PutU32(std::vector<unsigned char>& out, std::uint32_t v) {
    out.push_back(static_cast<unsigned char>(v >> 24));
    out.push_back(static_cast<unsigned char>(v >> 16));
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

void Chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
    PutU32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    PutU32(out, static_cast<std::uint32_t>(crc));
}

bool WritePng(const std::string& path, const Canvas& c) {
    std::vector<unsigned char> raw;
    raw.reserve(static_cast<std::size_t>((c.width() * 4 + 1) * c.height()));
    for (int y = 0; y < c.height(); ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < c.width(); ++x) {
            const Rgba& p = c.pixels()[static_cast<std::size_t>(y * c.width() + x)];
            raw.insert(raw.end(), {p.r, p.g, p.b, p.a});
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return false;
    packed.resize(packedSize);

    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> ihdr;
    PutU32(ihdr, static_cast<std::uint32_t>(c.width()));
    PutU32(ihdr, static_cast<std::uint32_t>(c.height()));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", packed);
    Chunk(png, "IEND", {});
    return WriteFile(path, std::string(png.begin(), png.end()));
}

bool TestSkins(const std::string& dir) {
    // A four-state button strip (normal, hover, pressed, disabled), 40 x 24
    // per state, opaque, each state one flat colour inside a 1 px frame.
    const Rgba states[4] = {{60, 90, 120, 255}, {80, 130, 170, 255}, {30, 60, 90, 255}, {90, 90, 90, 255}};
    Canvas button(160, 24);
    for (int k = 0; k < 4; ++k) {
        button.Fill(k * 40, 0, k * 40 + 40, 24, Rgba{200, 200, 200, 255});
        button.Fill(k * 40 + 1, 1, k * 40 + 39, 23, states[k]);
    }
    // A nine-grid probe: 4 px corners red, edges green, centre blue.
    Canvas grid(32, 32);
    grid.Fill(0, 0, 32, 32, Rgba{0, 200, 0, 255});
    grid.Fill(4, 4, 28, 28, Rgba{0, 0, 200, 255});
    for (int cx : {0, 28})
        for (int cy : {0, 28}) grid.Fill(cx, cy, cx + 4, cy + 4, Rgba{200, 0, 0, 255});
    // Menu icons: four 16 x 16 states, a light square in each.
    Canvas icon(64, 16);
    for (int k = 0; k < 4; ++k) icon.Fill(k * 16 + 3, 3, k * 16 + 13, 13, Rgba{240, 240, 240, 255});
    return WritePng(dir + "/test_button.png", button) && WritePng(dir + "/test_grid.png", grid) &&
           WritePng(dir + "/test_icon.png", icon);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: skingen svg PALETTE IN OUT\n"
                 "       skingen keyboard PALETTE LAYOUT OUT\n"
                 "       skingen wheel SIZE OUT\n"
                 "       skingen skins OUTDIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string mode = argv[1];
    if (mode == "svg" && argc == 5) return Substitute(argv[2], argv[3], argv[4]);
    if (mode == "keyboard" && argc == 5) return Keyboard(argv[2], argv[3], argv[4]);
    if (mode == "wheel" && argc == 4) return Wheel(std::atoi(argv[2]), argv[3]);
    if (mode == "skins" && argc == 3) {
        if (TestSkins(argv[2])) return 0;
        std::fprintf(stderr, "skingen: cannot write the test skins to %s\n", argv[2]);
        return 1;
    }
    return Usage();
}
