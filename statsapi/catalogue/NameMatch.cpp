/*
 * Scores how closely a folder name matches a display name, comparing lower-cased text in falling
 * steps: exact, then prefix or marks removed, then blanks removed.
 */
#include "catalogue/NameMatch.h"

#include "common/TextHelpers.h"

namespace Qorvel {

namespace {

bool LongerAndStartsWith(const std::wstring& text, const std::wstring& start) {
    return text.size() > start.size() && text.compare(0, start.size(), start) == 0;
}

}  // namespace

std::wstring StripMarks(const std::wstring& text) {
    std::wstring result = text;
    ReplaceAll(result, L"(tm)", L"");
    ReplaceAll(result, L"(r)", L"");
    ReplaceAll(result, L"(c)", L"");
    return result;
}

std::wstring WithoutSpaces(const std::wstring& text) {
    std::wstring result;
    result.reserve(text.size());
    for (wchar_t c : text)
        if (c != L' ') result.push_back(c);
    return result;
}

// E.g. "foo bar" against "Foo(R)Bar": not equal, no prefix, stripped "foobar" differs, but both
// without blanks are "foobar", giving 90.
int NameMatchScore(const std::wstring& a, const std::wstring& b) {
    std::wstring name = a, display = b;
    ToLowerAscii(name);
    ToLowerAscii(display);
    if (name == display) return 100;
    // Marks are removed after lowering, since only their lower-case forms are replaced.
    const std::wstring stripped = StripMarks(display);
    if (LongerAndStartsWith(display, name) || name == stripped) return 95;
    const std::wstring compactName = WithoutSpaces(name);
    const std::wstring compactStripped = WithoutSpaces(stripped);
    if (LongerAndStartsWith(stripped, name) || compactName == compactStripped) return 90;
    if (LongerAndStartsWith(compactStripped, compactName)) return 85;
    return 0;
}

}  // namespace Qorvel
