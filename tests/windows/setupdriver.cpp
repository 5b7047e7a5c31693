// Goes through the setup's pages as a user would, with its window on the screen:
//   parvelin-setupdriver REPORT SETUP.EXE allusers|currentuser
// On the page that asks whom the program is for it picks "Для всех пользователей" or "Только для
// меня", then presses "Далее", "Установить" and, with "Запустить" unticked, "Готово" (in the
// language the setup chose). REPORT gets
// one line per page seen (its choices, what was picked). The exit status is the setup's; 3 when
// the page never came or the setup did not end.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The setup's window, by its title: asked for higher rights, the setup may go on in another
// process than the one started.
struct Found {
    HWND window = nullptr;
    DWORD process = 0;
};

BOOL CALLBACK topWindow(HWND window, LPARAM data)
{
    auto* found = reinterpret_cast<Found*>(data);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    if (IsWindowVisible(window) && std::wstring(title).find(L"parvelin") != std::wstring::npos) {
        found->window = window;
        GetWindowThreadProcessId(window, &found->process);
        return FALSE;
    }
    return TRUE;
}

struct Control {
    HWND window;
    int id;
    std::wstring text;
    LONG style;
};

BOOL CALLBACK child(HWND window, LPARAM data)
{
    if (!IsWindowVisible(window))
        return TRUE;
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (std::wstring(name) != L"Button")
        return TRUE;
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    reinterpret_cast<std::vector<Control>*>(data)->push_back(
        { window, GetDlgCtrlID(window), text, GetWindowLongW(window, GWL_STYLE) });
    return TRUE;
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
    if (argc != 4) {
        std::fputs("usage: parvelin-setupdriver REPORT SETUP.EXE allusers|currentuser\n", stderr);
        return 2;
    }
    const bool allUsers = std::wstring(argv[3]) == L"allusers";
    const std::wstring wanted = allUsers ? L"Для всех пользователей" : L"Только для меня";
    FILE* report = _wfopen(argv[1], L"wb");
    if (!report)
        return 3;

    std::wstring command = L"\"" + std::wstring(argv[2]) + L"\"";
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    STARTUPINFOW start {};
    start.cb = sizeof start;
    PROCESS_INFORMATION process {};
    if (!CreateProcessW(
            argv[2], line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) {
        std::fprintf(report, "setup not started: %lu\n", GetLastError());
        std::fclose(report);
        return 3;
    }
    bool pageSeen = false;
    std::wstring lastPage;
    HANDLE shown = nullptr; // the process whose window the pages are
    // Polled until the setup ends; the bound (10 minutes) only keeps a stuck setup from hanging
    // the checks.
    for (int step = 0; step < 3000; ++step) {
        const HANDLE waited = shown ? shown : process.hProcess;
        if (WaitForSingleObject(waited, 200) == WAIT_OBJECT_0 && (shown || step > 100))
            break;
        Found found;
        EnumWindows(topWindow, reinterpret_cast<LPARAM>(&found));
        if (!found.window)
            continue;
        if (!shown)
            shown = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, found.process);
        std::vector<Control> controls;
        EnumChildWindows(found.window, child, reinterpret_cast<LPARAM>(&controls));
        std::wstring page;
        for (const Control& c : controls)
            page += c.text + L"|";
        if (page == lastPage)
            continue; // the click before is still being acted on
        HWND next = nullptr;
        HWND choice = nullptr;
        bool radios = false;
        for (const Control& c : controls) {
            const LONG type = c.style & BS_TYPEMASK;
            if (c.id == IDOK && IsWindowEnabled(c.window))
                next = c.window;
            if (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON) {
                radios = true;
                if (c.text == wanted)
                    choice = c.window;
            }
            // "Запустить parvelin" ("Run parvelin" in an English Windows) on the last page: not now.
            if ((type == BS_AUTOCHECKBOX || type == BS_CHECKBOX)
                && SendMessageW(c.window, BM_GETCHECK, 0, 0) == BST_CHECKED) {
                SendMessageW(c.window, BM_CLICK, 0, 0);
                std::fprintf(report, "finish page: \"%s\" unticked\n", utf8(c.text).c_str());
            }
        }
        if (!next)
            continue;
        if (radios) {
            if (!choice) {
                std::fprintf(
                    report, "the page offers no \"%s\": %s\n", utf8(wanted).c_str(), utf8(page).c_str());
                break;
            }
            SendMessageW(choice, BM_CLICK, 0, 0);
            pageSeen = true;
            std::fprintf(report, "whom for: %s; picked \"%s\"\n", utf8(page).c_str(), utf8(wanted).c_str());
        } else {
            std::fprintf(report, "page: %s\n", utf8(page).c_str());
        }
        lastPage = page;
        SendMessageW(next, BM_CLICK, 0, 0);
    }
    DWORD status = STILL_ACTIVE;
    const HANDLE setup = shown ? shown : process.hProcess;
    if (WaitForSingleObject(setup, 1000) == WAIT_OBJECT_0)
        GetExitCodeProcess(setup, &status);
    else
        TerminateProcess(setup, 3);
    if (shown)
        CloseHandle(shown);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::fprintf(report, "setup ended: %lu\n", status);
    std::fclose(report);
    if (!pageSeen || status == STILL_ACTIVE)
        return 3;
    return int(status);
}
