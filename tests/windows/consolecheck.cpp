// Runs a console program in a console of its own and writes what the console shows, as UTF-8:
//   parvelin-consolecheck REPORT PROGRAM [ARGUMENTS...]
// The program writes to the console itself (its standard handles are the console's), so the
// report holds what a user would read in a command prompt, whatever its code page. The exit
// status is the program's.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring quoted(const std::wstring& argument)
{
    std::wstring out = L"\"";
    for (wchar_t c : argument) {
        if (c == L'"')
            out += L'\\';
        out += c;
    }
    return out + L"\"";
}

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size
        = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    if (argc < 3) {
        std::fputs("usage: parvelin-consolecheck REPORT PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    FreeConsole();
    if (!AllocConsole()) {
        std::fprintf(stderr, "no console: %lu\n", GetLastError());
        return 3;
    }
    std::wstring command = quoted(argv[2]);
    for (int i = 3; i < argc; ++i)
        command += L" " + quoted(argv[i]);
    STARTUPINFOW start {};
    start.cb = sizeof start;
    PROCESS_INFORMATION process {};
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    if (!CreateProcessW(
            argv[2], line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) {
        std::fprintf(stderr, "not started: %lu\n", GetLastError());
        return 3;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info {};
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) {
        std::fprintf(stderr, "no screen buffer: %lu\n", GetLastError());
        return 3;
    }
    std::wstring shown;
    const SHORT width = info.dwSize.X;
    std::vector<wchar_t> row(size_t(width > 0 ? width : 1));
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, row.data(), DWORD(width), COORD { 0, y }, &read);
        std::wstring text(row.data(), read);
        text.erase(text.find_last_not_of(L' ') + 1);
        shown += text + L"\n";
    }
    FILE* report = _wfopen(argv[1], L"wb");
    if (!report)
        return 3;
    const std::string bytes = utf8(shown);
    std::fwrite(bytes.data(), 1, bytes.size(), report);
    std::fclose(report);
    return int(status);
}
