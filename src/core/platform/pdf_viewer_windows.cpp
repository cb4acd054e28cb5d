#include <windows.h>
#include <shlwapi.h>

#include <string>

#include "platform/pdf_viewer.h"

namespace xh::platform {
namespace {

// The full long form of a path, so that a short (8.3) or relative spelling
// of the same file compares equal.
std::wstring canonicalPath(const std::wstring& path) {
    wchar_t full[32768];
    DWORD n = GetFullPathNameW(path.c_str(), 32768, full, nullptr);
    if (n == 0 || n >= 32768) return path;
    wchar_t longer[32768];
    DWORD m = GetLongPathNameW(full, longer, 32768);
    if (m == 0 || m >= 32768) return std::wstring(full, n);
    return std::wstring(longer, m);
}

}  // namespace

std::optional<bool> pdfOpensInThisProgram() {
    wchar_t registered[32768];
    DWORD size = 32768;
    HRESULT hr = AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, L".pdf", nullptr, registered, &size);
    // No application registered for PDF files: nothing would open it here either.
    if (hr == HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION)) return false;
    if (FAILED(hr)) return std::nullopt;

    wchar_t running[32768];
    DWORD length = GetModuleFileNameW(nullptr, running, 32768);
    if (length == 0 || length >= 32768) return std::nullopt;

    std::wstring a = canonicalPath(registered);
    std::wstring b = canonicalPath(std::wstring(running, length));
    // File names on Windows compare without regard to case.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace xh::platform
