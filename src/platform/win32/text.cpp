/*
 * Converts between UTF-8 and UTF-16, and builds or cuts Windows command lines. joinArguments
 * converts each argument, has quoteArgument protect it and puts spaces between the results, while
 * argumentsOf only drops the program name and leaves the quoting alone. Nothing here keeps state,
 * and a failed conversion shows only as an empty string.
 */
#include "text.h"

#include <windows.h>

namespace zarn::platform::win32 {

std::wstring toUtf16(std::string_view text)
{
    if (text.empty())
        return {};
    // This call only measures. The length is passed explicitly, so no terminator is counted and
    // the string gets exactly the units the second call writes.
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          wide.data(), size);
    return wide;
}

std::string toUtf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string narrow(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          narrow.data(), size, nullptr, nullptr);
    return narrow;
}

std::wstring quoteArgument(std::wstring_view argument, bool always)
{
    // An empty argument still needs its quotes, or it would vanish from the line.
    if (!always && !argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    // Backslashes count only before a quote: double those, and escape the quote itself.
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes three: two read back as the backslash, the third
        // escapes the quote. Before other characters the count is unchanged.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\'); // before the closing quote
    quoted.push_back(L'"');
    return quoted;
}

std::wstring joinArguments(const std::vector<std::string> &args)
{
    std::wstring line;
    for (const std::string &arg : args) {
        if (!line.empty())
            line.push_back(L' ');
        const std::wstring wide = toUtf16(arg);
        // An argument that fails to convert is empty by now and still holds its place as a pair of
        // quotes.
        line += quoteArgument(wide, wide.find(L'\\') != std::wstring::npos);
    }
    return line;
}

std::wstring_view argumentsOf(std::wstring_view commandLine)
{
    std::size_t end = 0;
    if (!commandLine.empty() && commandLine.front() == L'"') {
        // No escapes in the program name: it simply runs to the next quote.
        end = commandLine.find(L'"', 1);
        end = end == std::wstring_view::npos ? commandLine.size() : end + 1;
    } else {
        end = commandLine.find_first_of(L" \t");
        end = end == std::wstring_view::npos ? commandLine.size() : end;
    }
    // The result is a view into commandLine, so that text must outlive it.
    const std::size_t rest = commandLine.find_first_not_of(L" \t", end);
    return rest == std::wstring_view::npos ? std::wstring_view() : commandLine.substr(rest);
}

} // namespace zarn::platform::win32
