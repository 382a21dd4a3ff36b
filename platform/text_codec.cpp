#include "quarry/text_codec.hpp"

#include <cstring>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <cerrno>
#  include <clocale>
#  include <cwctype>
#  include <iconv.h>
#  include <locale.h>
#endif

namespace quarry::text {

namespace {

// Appends code point `c` as UTF-8.
void put_utf8(char32_t c, std::string &out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point at `i` of well-formed UTF-8 and its length; length 0 when
// the bytes there are not UTF-8.
std::size_t next_utf8(std::string_view s, std::size_t i, char32_t &c)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char lead = b(0);
    std::size_t n;
    char32_t min;
    if (lead < 0x80) {
        c = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        n = 2, c = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3, c = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4, c = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() - i < n)
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (b(k) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n;
}

#if defined(_WIN32)
UINT windows_page(CodePage page) { return page == CodePage::ShiftJis ? 932 : 1252; }

// One character of `bytes` from its start: its length (1 or 2) and UTF-8, or 0.
std::size_t decode_one(std::string_view bytes, CodePage page, std::string &utf8)
{
    const UINT cp = windows_page(page);
    const std::size_t tries = IsDBCSLeadByteEx(cp, static_cast<BYTE>(bytes[0])) && bytes.size() >= 2 ? 2 : 1;
    wchar_t wide[4];
    const int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(tries), wide, 4);
    if (n <= 0)
        return 0;
    for (int k = 0; k < n; ++k) {
        char32_t c = wide[k];
        if (c >= 0xD800 && c <= 0xDBFF && k + 1 < n) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[k + 1] - 0xDC00);
            ++k;
        }
        put_utf8(c, utf8);
    }
    return tries;
}
#else
// A converter from the code page to UTF-8, opened once per call of to_utf8.
class Converter {
public:
    explicit Converter(CodePage page)
        : cd_(iconv_open("UTF-8", page == CodePage::ShiftJis ? "CP932" : "CP1252"))
    {
    }
    ~Converter()
    {
        if (ok())
            iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // One character from the start of `bytes`: its length and its UTF-8, or 0.
    std::size_t one(std::string_view bytes, std::string &utf8)
    {
        for (std::size_t tries = 1; tries <= 2 && tries <= bytes.size(); ++tries) {
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            char in[2];
            std::memcpy(in, bytes.data(), tries);
            char out[16];
            char *inp = in, *outp = out;
            std::size_t inLeft = tries, outLeft = sizeof out;
            if (iconv(cd_, &inp, &inLeft, &outp, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0) {
                utf8.append(out, sizeof out - outLeft);
                return tries;
            }
            if (errno != EINVAL) // anything but an incomplete character: a bad byte
                return 0;
        }
        return 0;
    }

private:
    iconv_t cd_;
};

// One converter per code page and thread, opened on first use: opening one
// costs far more than decoding a name.
Converter &converter_for(CodePage page)
{
    thread_local Converter shiftJis(CodePage::ShiftJis), windows1252(CodePage::Windows1252);
    return page == CodePage::ShiftJis ? shiftJis : windows1252;
}
#endif

} // namespace

bool to_utf8(std::string_view bytes, CodePage page, std::string &text, BadByte bad)
{
#if !defined(_WIN32)
    Converter &converter = converter_for(page);
    if (!converter.ok()) {
        for (unsigned char b : bytes)
            bad(b, text);
        return bytes.empty();
    }
#endif
    bool clean = true;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) { // both code pages hold ASCII as it is
            text += static_cast<char>(b);
            ++i;
            continue;
        }
#if defined(_WIN32)
        const std::size_t n = decode_one(bytes.substr(i), page, text);
#else
        const std::size_t n = converter.one(bytes.substr(i), text);
#endif
        if (n == 0) {
            bad(b, text);
            clean = false;
            ++i;
        } else {
            i += n;
        }
    }
    return clean;
}

bool is_utf8(std::string_view bytes)
{
    char32_t c;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = next_utf8(bytes, i, c);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string fold_case(std::string_view utf8)
{
#if !defined(_WIN32)
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
#endif
    std::string out;
    out.reserve(utf8.size());
    char32_t c;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t n = next_utf8(utf8, i, c);
        if (n == 0) {
            c = static_cast<unsigned char>(utf8[i]);
            n = 1;
        }
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z')
                c += 'a' - 'A';
        } else {
#if defined(_WIN32)
            if (c < 0x10000) {
                wchar_t w = static_cast<wchar_t>(c);
                LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, &w, 1, &w, 1, nullptr, nullptr, 0);
                c = w;
            }
#else
            if (unicode != static_cast<locale_t>(0))
                c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), unicode));
#endif
        }
        put_utf8(c, out);
        i += n;
    }
    return out;
}

} // namespace quarry::text
