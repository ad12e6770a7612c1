// The text of one value in a Fortran edit descriptor of ASEG-GDF2: Iw, Fw.d
// or Ew.d, right-aligned in the width, the text printf's %*lld, %*.*f and
// %*.*E give (to_chars gives the same correctly rounded digits, without the
// locale and the format parsing); the null text for no value.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>

namespace rdftool {

inline void AppendFortranText(std::string& out, char kind, int width, int decimals, const std::string& null, double v) {
    char buf[400];
    char* end;
    if (!std::isfinite(v)) {
        end = std::copy(null.begin(), null.end(), buf);
    } else if (kind == 'I') {
        end = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(std::llround(v))).ptr;
    } else if (kind == 'F') {
        end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals).ptr;
    } else {
        end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, decimals).ptr;
        std::replace(buf, end, 'e', 'E');
    }
    const std::size_t n = static_cast<std::size_t>(end - buf);
    if (n < static_cast<std::size_t>(width)) out.append(static_cast<std::size_t>(width) - n, ' ');
    out.append(buf, n);
}

}  // namespace rdftool
