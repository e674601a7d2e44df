// RawCommandLineLauncher PROGRAM FILE: starts PROGRAM with the raw command line held in FILE (UTF-8,
// taken byte for byte), waits for it and ends with its exit code. The access-control server starts
// PelorinSend this way; a Unix shell handing arguments to wine would quote them by other rules.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr int kLauncherFailed = 100;

std::wstring FromUtf8(const std::string& text)
{
    if (text.empty())
        return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(std::size_t(size > 0 ? size : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), result.data(), size);
    return result;
}

int Fail(const char* what)
{
    std::fprintf(stderr, "RawCommandLineLauncher: %s (error %lu)\n", what, GetLastError());
    return kLauncherFailed;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: RawCommandLineLauncher PROGRAM FILE\n");
        return kLauncherFailed;
    }
    std::ifstream file(argv[2], std::ios::binary);
    if (!file)
        return Fail("cannot read the command-line file");
    const std::string utf8{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::wstring commandLine = FromUtf8(utf8);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return Fail("cannot start the program");
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = kLauncherFailed;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(exitCode);
}
