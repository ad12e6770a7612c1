// The table of every format of `rdftool export`: its name, the extensions
// that choose it, its line of --help and its writer; the lookups by name and
// by extension, and the lists --help and the messages show.
#include <cstring>
#include <string>
#include <vector>

#include "tools/formats.h"

namespace rdftool {

namespace {

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
    if (tail.size() > text.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char a = text[text.size() - tail.size() + i], b = tail[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

const std::vector<FormatInfo>& Formats() {
    static const std::vector<FormatInfo> formats = {
        {"csv", ".csv", "comma-separated values, a header row", false, &MakeCsvWriter},
        {"json", ".json", "one JSON array of objects", false, &MakeJsonWriter},
        {"ndjson", ".ndjson .jsonl", "one JSON object per scan per line", false, &MakeNdjsonWriter},
        {"xyz", ".xyz", "Geosoft XYZ: a 'Line N' line before each line's rows", false, &MakeXyzWriter},
        {"aseg", ".dat", "ASEG-GDF2: fixed-width .dat records and the .dfn beside them", true, &MakeAsegWriter},
        {"netcdf", ".nc", "netCDF-4 line dataset, compressed", true, &MakeNetcdfWriter},
    };
    return formats;
}

const FormatInfo* FormatByName(const std::string& name) {
    for (const FormatInfo& f : Formats())
        if (name == f.name) return &f;
    return nullptr;
}

const FormatInfo* FormatForPath(const std::string& path) {
    for (const FormatInfo& f : Formats()) {
        const char* p = f.extensions;
        while (*p) {
            const char* end = std::strchr(p, ' ');
            const std::string ext = end ? std::string(p, end) : std::string(p);
            if (EndsWithNoCase(path, ext)) return &f;
            if (!end) break;
            p = end + 1;
        }
    }
    return nullptr;
}

std::string FormatList() {
    std::string text;
    for (const FormatInfo& f : Formats()) {
        if (!text.empty()) text += ", ";
        std::string exts = f.extensions;
        for (char& c : exts)
            if (c == ' ') c = '/';
        text += std::string(f.name) + " (" + exts + ")";
    }
    return text;
}

std::string FormatHelp() {
    std::string text = "Output format (default: by the output's extension, csv on stdout):";
    for (const FormatInfo& f : Formats()) text += std::string("\n  ") + f.name + " (" + f.extensions + "): " + f.title;
    return text;
}

}  // namespace rdftool
