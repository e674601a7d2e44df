// The Windows platform files against the real Win32 calls (under wine in CI). The console control
// handler is left out: wine cannot raise console control events for a program without a console.

#include "core/KnownFolder_win.h"
#include "core/ReportLineOutput.h"
#include "core/RunKey_win.h"
#include "ui/FirstHinstance.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <filesystem>
#include <string>

namespace {

// A value name of its own, so that the test never touches the program's autorun entry.
const std::wstring kTestValue = L"KestravaPelorinPlatformTest";

std::wstring ReadRunValue(const std::wstring& name)
{
    wchar_t data[1024] = {};
    DWORD size = sizeof data;
    const LONG status = RegGetValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                                     name.c_str(), RRF_RT_REG_SZ, nullptr, data, &size);
    return status == ERROR_SUCCESS ? std::wstring(data) : std::wstring();
}

TEST(RunKey, WritesReadsAndDeletesAStringValue)
{
    RunKey::DeleteValue(kTestValue);
    EXPECT_FALSE(RunKey::HasValue(kTestValue));

    const std::wstring data = L"\"C:\\Program Files\\Kestrava Пелорин\\KestravaPelorin.exe\"";
    RunKey::WriteValue(kTestValue, data);
    EXPECT_TRUE(RunKey::HasValue(kTestValue));
    EXPECT_EQ(ReadRunValue(kTestValue), data);

    RunKey::DeleteValue(kTestValue);
    EXPECT_FALSE(RunKey::HasValue(kTestValue));
    RunKey::DeleteValue(kTestValue); // a missing value is no error
}

TEST(KnownFolder, CommonAppDataIsAnExistingFolder)
{
    const std::wstring folder = KnownFolder::CommonAppData();
    ASSERT_FALSE(folder.empty());
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(FirstHinstance, CopiesWithTheSameFileNameSeeEachOther)
{
    const std::filesystem::path first = L"C:\\Kestrava\\KestravaPelorinPlatformTest.exe";
    const std::filesystem::path moved = L"D:\\Elsewhere\\KestravaPelorinPlatformTest.exe";
    const std::filesystem::path renamed = L"C:\\Kestrava\\KestravaPelorinPlatformTest2.exe";
    {
        TFirstHinstance running;
        ASSERT_FALSE(running.ActivatePrevInstance(1, first));
        TFirstHinstance second;
        EXPECT_TRUE(second.ActivatePrevInstance(1, moved));
        TFirstHinstance other;
        EXPECT_FALSE(other.ActivatePrevInstance(1, renamed));
        TFirstHinstance byFullPath;
        EXPECT_FALSE(byFullPath.ActivatePrevInstance(0, moved));
        TFirstHinstance unchecked;
        EXPECT_FALSE(unchecked.ActivatePrevInstance(2, first));
    }
    // Every copy has ended: the marker is gone with them.
    TFirstHinstance next;
    EXPECT_FALSE(next.ActivatePrevInstance(1, first));
}

// The headless program's report lines: the C runtime's _write, at most 4096 bytes at once, and -1
// once the reader is gone, so that the writer stops.
TEST(ReportLineOutput, WritesInPiecesAndSaysWhenTheReaderIsGone)
{
    int fds[2];
    ASSERT_EQ(_pipe(fds, 65536, _O_BINARY), 0);
    const std::string text(5000, 'r');
    const auto never = [] { return false; };
    ReportLineOutput::PrepareWritingThread();
    EXPECT_EQ(ReportLineOutput::WriteSome(fds[1], text.data(), text.size(), never), 4096);
    char back[5000];
    EXPECT_EQ(_read(fds[0], back, sizeof back), 4096);
    _close(fds[0]);
    EXPECT_EQ(ReportLineOutput::WriteSome(fds[1], text.data(), text.size(), never), -1);
    _close(fds[1]);
}

} // namespace
