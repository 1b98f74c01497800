/*
 * Reduces a display name to a candidate executable base name. It drops parenthesised text, then
 * trims to the leading letters or cuts before the trailing version text, and can then remove
 * blanks.
 */
#include "catalogue/SimplifyProgramName.h"

#include "catalogue/CharClass.h"

namespace Qorvel {

std::wstring SimplifyProgramName(const std::wstring& name, bool leadingLetters, bool removeBlanks) {
    std::wstring text;
    text.reserve(name.size());
    bool inside = false;  // an unclosed "(" drops the rest of the text
    for (wchar_t c : name) {
        // Parentheses do not nest: the first ")" ends the skipping, so "A (b (c) d)" keeps "A  d".
        if (c == L'(') {
            inside = true;
        } else if (c == L')') {
            inside = false;
        } else if (!inside) {
            text.push_back(c);
        }
    }

    if (leadingLetters) {
        size_t count = 0;
        while (count < text.size() && IsCAlpha(text[count])) ++count;
        // Text that does not start with a letter is kept whole.
        if (count != 0) text.resize(count);
    } else {
        size_t keep = text.size();
        while (keep > 0) {
            wchar_t c = text[keep - 1];
            if (!(IsCDigit(c) || IsCPunct(c) || IsCSpace(c) || c == L'x')) break;
            --keep;
        }
        // Text made only of version characters, such as "2010", is kept whole instead of becoming
        // empty.
        if (keep > 0) text.resize(keep);
    }

    if (removeBlanks) {
        std::wstring compact;
        compact.reserve(text.size());
        for (wchar_t c : text)
            if (!IsCSpace(c)) compact.push_back(c);
        text.swap(compact);
    }
    return text;
}

}  // namespace Qorvel
