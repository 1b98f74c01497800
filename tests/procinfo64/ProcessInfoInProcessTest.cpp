// The class used in-process: the same reads without the marshaler in between.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "PiSupport.h"
#include "ProcessInfo64.h"
#include "winsupport/BStr.h"
#include "support/FileBytes.h"
#include "support/ProcessRunner.h"
#include "support/TempFolder.h"

#include <wrl/client.h>

using namespace ondrix;

namespace {

// Creates the object through its class's own CreateInstance, so every call reaches the
// implementation directly, with no COM activation or marshaling. A failed creation is recorded as
// a test failure but still returns the empty pointer, and callers stop on it with ASSERT_TRUE.
Microsoft::WRL::ComPtr<IProcessInfo64> CreateLocal() {
    Microsoft::WRL::ComPtr<IProcessInfo64> object;
    EXPECT_EQ(S_OK, CProcessInfo64::CreateInstance(IID_IProcessInfo64, reinterpret_cast<void**>(object.GetAddressOf())));
    return object;
}

TEST(ProcessInfoInProcess, OwnModulesMatchPsapi) {
    auto object = CreateLocal();
    ASSERT_TRUE(object);
    ASSERT_EQ(S_OK, object->ReadLoadedModules(static_cast<LONG>(::GetCurrentProcessId())));
    // PsapiModules lists the same process independently. The comparison below goes index by index,
    // so the object's records must come in the same order as that list, with paths compared after
    // ToLower on both sides.
    const auto expected = qvtest::PsapiModules(::GetCurrentProcess());
    LONG count = 0;
    ASSERT_EQ(S_OK, object->GetLoadedModulesCount(&count));
    ASSERT_EQ(expected.size(), static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i) {
        qv::BStr name;
        LONGLONG base = 0;
        LONG size = 0;
        ASSERT_EQ(S_OK, object->GetLoadedModulesData(i, name.Receive(), &base, &size));
        EXPECT_EQ(qvtest::ToLower(expected[static_cast<size_t>(i)].path), qvtest::ToLower(name.Text()));
        EXPECT_EQ(expected[static_cast<size_t>(i)].base, static_cast<ULONGLONG>(base));
        EXPECT_EQ(expected[static_cast<size_t>(i)].size, static_cast<DWORD>(size));
    }
    LONG pid = 0;
    // The in-process object reports the id of the process it lives in, which here is the test
    // itself.
    EXPECT_EQ(S_OK, object->GetProcessInfoProcId(&pid));
    EXPECT_EQ(static_cast<LONG>(::GetCurrentProcessId()), pid);
}

// The "blank" child is started so that its command line has length zero.
TEST(ProcessInfoInProcess, CommandLineOfLengthZeroIsTheEmptyString) {
    qvtest::ChildProcess child = qvtest::StartPiChild(L"blank");
    ASSERT_TRUE(child.Ready());
    auto object = CreateLocal();
    ASSERT_TRUE(object);
    qv::BStr text;
    EXPECT_EQ(S_OK, object->GetProcessCommandLine(static_cast<LONG>(child.Id()), text.Receive()));
    // The pointer is checked on its own because an empty string must be a real string, not a null
    // BSTR.
    ASSERT_NE(nullptr, text.Get());
    EXPECT_EQ(L"", text.Text());
}

TEST(ProcessInfoInProcess, IndexOutOfRangeLeavesOutputsUntouched) {
    auto object = CreateLocal();
    ASSERT_TRUE(object);
    // A sentinel that is never dereferenced. If the method wrote to name on any of the calls
    // below, the comparison after the loop would no longer match.
    BSTR name = reinterpret_cast<BSTR>(static_cast<ULONG_PTR>(0x1234));
    LONGLONG base = 77;
    LONG size = 88;
    EXPECT_EQ(S_FALSE, object->GetLoadedModulesData(0, &name, &base, &size));  // fresh: empty cache
    ASSERT_EQ(S_OK, object->ReadLoadedModules(static_cast<LONG>(::GetCurrentProcessId())));
    LONG count = 0;
    ASSERT_EQ(S_OK, object->GetLoadedModulesCount(&count));
    ASSERT_GT(count, 0);
    // The four indices are one below zero, one past the end, the largest LONG, and 0x80000000 read
    // as a LONG (the smallest value, -2147483648). Each must be refused.
    for (LONG idx : {LONG{-1}, count, LONG{0x7FFFFFFF}, static_cast<LONG>(0x80000000)}) {
        EXPECT_EQ(S_FALSE, object->GetLoadedModulesData(idx, &name, &base, &size)) << idx;
    }
    // The outputs are checked only after every call has run, so a write by any one of them fails
    // the test.
    EXPECT_EQ(reinterpret_cast<BSTR>(static_cast<ULONG_PTR>(0x1234)), name);
    EXPECT_EQ(77, base);
    EXPECT_EQ(88, size);
}

// String allocations made to fail: those of non-empty texts, or every one.
bool g_failEmptyToo = false;
// Only zero-length requests are forwarded to SysAllocStringLen, and only while g_failEmptyToo is
// false. For example, length 5 gives null in both modes, and length 0 gives a real empty string in
// the first mode only.
BSTR WINAPI FailingAlloc(const OLECHAR* text, UINT length) {
    if (length > 0 || g_failEmptyToo) return nullptr;
    return ::SysAllocStringLen(text, length);
}

// Installs FailingAlloc for the scope and calls SetStringAllocForTesting(nullptr) when the scope
// ends. That includes an ASSERT leaving the loop body early. The final check of the test relies on
// this.
struct FailingAllocSeam {
    explicit FailingAllocSeam(bool failEmptyToo) {
        g_failEmptyToo = failEmptyToo;
        SetStringAllocForTesting(&FailingAlloc);
    }
    ~FailingAllocSeam() { SetStringAllocForTesting(nullptr); }
};

// A string that cannot be made is a request not carried out: never a success without a string. The empty
// string stands in where it can still be made, as on every other failure.
TEST(ProcessInfoInProcess, NoStringMeansNoSuccess) {
    auto object = CreateLocal();
    ASSERT_TRUE(object);
    const LONG self = static_cast<LONG>(::GetCurrentProcessId());
    // The cache is filled before any allocation is made to fail. As a result, the
    // GetLoadedModulesData calls below can fail only because the name string cannot be made, not
    // because the cache is empty.
    ASSERT_EQ(S_OK, object->ReadLoadedModules(self));
    // Case 1 fails only non-empty strings, so the empty string can still be returned. Case 2 fails
    // every string. Case 3 adds an id that cannot be opened: with no string possible, the answer
    // is S_FALSE even where ProcessIdsThatCannotBeRead expects kNotOpened.
    struct Case {
        bool failEmptyToo;
        LONG pid;
        bool emptyString;  // otherwise null
    };
    const LONG none = 0;  // names no process that can be opened
    for (const Case& c : {Case{false, self, true}, Case{true, self, false}, Case{true, none, false}}) {
        SCOPED_TRACE(testing::Message() << "failEmptyToo " << c.failEmptyToo << ", pid " << c.pid);
        FailingAllocSeam seam(c.failEmptyToo);
        BSTR text = reinterpret_cast<BSTR>(static_cast<ULONG_PTR>(0x1234));
        EXPECT_EQ(S_FALSE, object->GetProcessCommandLine(c.pid, &text));
        // The returned string, if any, passes into owned so that it is freed at the end of each
        // iteration. When text is null, Text() must still read as the empty string.
        qv::BStr owned;
        *owned.Receive() = text;
        // Asserts a non-null result exactly in the case where empty strings could still be
        // allocated.
        EXPECT_EQ(c.emptyString, text != nullptr);
        EXPECT_EQ(L"", owned.Text());

        BSTR name = reinterpret_cast<BSTR>(static_cast<ULONG_PTR>(0x5678));
        LONGLONG base = 77;
        LONG size = 88;
        // Index 0 is in range here, but the module names are non-empty. So the allocation fails in
        // every case, and the outputs must stay untouched.
        EXPECT_EQ(S_FALSE, object->GetLoadedModulesData(0, &name, &base, &size));
        EXPECT_EQ(reinterpret_cast<BSTR>(static_cast<ULONG_PTR>(0x5678)), name);
        EXPECT_EQ(77, base);
        EXPECT_EQ(88, size);
    }
    // With memory again, the same object answers in full.
    qv::BStr text;
    // The seam is gone at this point, so the same object must return a full command line with
    // S_OK.
    EXPECT_EQ(S_OK, object->GetProcessCommandLine(self, text.Receive()));
    EXPECT_FALSE(text.Text().empty());
}

// Wine has no "properties" verb; the request the shell receives is checked behind the seam instead.
struct ShellRequest {
    // Records the arguments the fake receives. The answer field is what the fake returns as the
    // shell's result.
    bool called = false;
    DWORD size = 0;
    ULONG mask = 0;
    ULONG_PTR window = 0;
    std::wstring verb, file, parameters, directory;
    int show = -1;
    BOOL answer = TRUE;
};
// A global, because the fake is installed as a plain function pointer that carries no context of
// its own.
ShellRequest g_request;

BOOL WINAPI FakeShellExecuteEx(SHELLEXECUTEINFOW* info) {
    g_request.called = true;
    g_request.size = info->cbSize;
    g_request.mask = info->fMask;
    g_request.window = reinterpret_cast<ULONG_PTR>(info->hwnd);
    // Null pointers are recorded as "<null>" so that they can be told apart from empty strings.
    // The checks on parameters and directory therefore require empty strings, not nulls.
    g_request.verb = info->lpVerb ? info->lpVerb : L"<null>";
    g_request.file = info->lpFile ? info->lpFile : L"<null>";
    g_request.parameters = info->lpParameters ? info->lpParameters : L"<null>";
    g_request.directory = info->lpDirectory ? info->lpDirectory : L"<null>";
    g_request.show = info->nShow;
    return g_request.answer;
}

struct ShellSeam {
    ShellSeam() { SetShellExecuteForTesting(&FakeShellExecuteEx); }
    ~ShellSeam() { SetShellExecuteForTesting(nullptr); }
};

TEST(ProcessInfoInProcess, ShowFilePropertyAsksTheShellForThePropertiesVerb) {
    ShellSeam seam;
    auto object = CreateLocal();
    ASSERT_TRUE(object);
    qv::BStr path(L"C:\\some\\file.exe");
    // Reset before each call so that fields left by an earlier call cannot satisfy the checks.
    g_request = ShellRequest{};
    EXPECT_EQ(S_OK, object->ShowFileProperty(-2, path.Get()));
    ASSERT_TRUE(g_request.called);
    // The structure size and the flag mask passed to the shell are pinned to exact values.
    EXPECT_EQ(112u, g_request.size);
    EXPECT_EQ(0x40Cu, g_request.mask);
    EXPECT_EQ(static_cast<ULONG_PTR>(0xFFFFFFFFFFFFFFFEull), g_request.window);  // sign-extended
    EXPECT_EQ(L"properties", g_request.verb);
    EXPECT_EQ(L"C:\\some\\file.exe", g_request.file);
    EXPECT_EQ(L"", g_request.parameters);
    EXPECT_EQ(L"", g_request.directory);
    EXPECT_EQ(0, g_request.show);

    g_request = ShellRequest{};
    g_request.answer = FALSE;
    // A FALSE from the shell must come back as S_FALSE. A positive window value such as 0x1234
    // reaches the shell unchanged.
    EXPECT_EQ(S_FALSE, object->ShowFileProperty(0x1234, path.Get()));
    EXPECT_EQ(0x1234u, g_request.window);
}

TEST(ProcessInfoInProcess, QueryInterfaceAnswersTheThreeInterfaces) {
    auto object = CreateLocal();
    ASSERT_TRUE(object);
    Microsoft::WRL::ComPtr<IUnknown> unknown;
    Microsoft::WRL::ComPtr<IDispatch> dispatch;
    Microsoft::WRL::ComPtr<IClassFactory> other;
    EXPECT_EQ(S_OK, object.As(&unknown));
    EXPECT_EQ(S_OK, object.As(&dispatch));
    // IUnknown and IDispatch are answered with S_OK, while an unrelated interface gets
    // E_NOINTERFACE. IProcessInfo64 itself came from creation.
    EXPECT_EQ(E_NOINTERFACE, object.As(&other));
}

// A target can present more name bytes than one walk keeps: below the cap every made-up entry is
// recorded, past it the walk stops at the first name that does not fit.
TEST(ProcessInfoInProcess, NamesOneWalkKeepsAreCapped) {
    // kMaxModuleNameBytes is a byte cap. The first run stays far below it. The second run asks for
    // 40 more long names than fit under the cap: with a cap of 65536 and 1024-byte names, that
    // would be 64 + 40 = 104 entries.
    const size_t cap = CProcessInfo64::kMaxModuleNameBytes;
    for (int entries : {10, static_cast<int>(cap / qvtest::kLongNameBytes) + 40}) {
        SCOPED_TRACE(entries);
        qvtest::ChildProcess child = qvtest::StartPiChild(L"longnames " + std::to_wstring(entries));
        ASSERT_TRUE(child.Ready());
        auto object = CreateLocal();
        ASSERT_TRUE(object);
        ASSERT_EQ(S_OK, object->ReadLoadedModules(static_cast<LONG>(child.Id())));
        const qvtest::ModuleNameTotals totals = qvtest::TotalModuleNames(object.Get());
        EXPECT_TRUE(qvtest::WalkKeptNamesUpToTheCap(totals, entries, cap));
    }
}

// What the dump's file open was given.
struct FileOpen {
    int calls = 0;
    std::wstring name;
    DWORD access = 0, share = 0, disposition = 0, flags = 0;
};
FileOpen g_open;

// Records what the dump asked for, then performs the real open, so that the dump can still be
// written and checked.
HANDLE WINAPI RecordingCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flags, HANDLE templateFile) {
    ++g_open.calls;
    g_open.name = name ? name : L"<null>";
    g_open.access = access;
    g_open.share = share;
    g_open.disposition = disposition;
    g_open.flags = flags;
    return ::CreateFileW(name, access, share, security, disposition, flags, templateFile);
}

struct CreateFileSeam {
    CreateFileSeam() { SetCreateFileForTesting(&RecordingCreateFile); }
    ~CreateFileSeam() { SetCreateFileForTesting(nullptr); }
};

// A pipe's owner could take on the identity of the process that opens it: pipes and devices are
// never opened, and files are opened for identification only. (Relative names, through the server:
// ServerClientTest.)
TEST(ProcessInfoInProcess, MiniDumpOpensOnlyFilesAndOnlyForIdentification) {
    qvtest::ChildProcess child = qvtest::StartPiChild(L"hold");
    ASSERT_TRUE(child.Ready());
    auto object = CreateLocal();
    ASSERT_TRUE(object);
    CreateFileSeam seam;
    const LONG pid = static_cast<LONG>(child.Id());
    // The pipe name carries the test's process id. Nothing is listening on it here: the test only
    // checks that CreateFile is never reached.
    const std::wstring pipe = L"qv_pi_dump_" + std::to_wstring(::GetCurrentProcessId());
    // Three spellings of the same pipe (backslashes, forward slashes, and a server name of
    // localhost), plus three device names. Each must give S_FALSE.
    for (const std::wstring& refused : {L"\\\\.\\pipe\\" + pipe, L"//./pipe/" + pipe, L"\\\\localhost\\pipe\\" + pipe,
                                        std::wstring(L"NUL"), std::wstring(L"\\\\.\\NUL"), std::wstring(L"COM1")}) {
        g_open = FileOpen{};
        qv::BStr name(refused);
        EXPECT_EQ(S_FALSE, object->CreateMiniDump(pid, name.Get())) << qvtest::Narrow(refused);
        // Zero calls shows that the refusal happens before any open, not because an open failed.
        EXPECT_EQ(0, g_open.calls) << qvtest::Narrow(refused);
    }

    qvtest::TempFolder temp;
    const std::wstring full = temp.Path() + L"\\full.dmp";
    g_open = FileOpen{};
    qv::BStr fullName(full);
    EXPECT_EQ(S_OK, object->CreateMiniDump(pid, fullName.Get()));
    EXPECT_EQ(1, g_open.calls);
    EXPECT_EQ(full, g_open.name);
    EXPECT_EQ(static_cast<DWORD>(GENERIC_WRITE), g_open.access);
    EXPECT_EQ(static_cast<DWORD>(FILE_SHARE_WRITE), g_open.share);
    EXPECT_EQ(static_cast<DWORD>(CREATE_ALWAYS), g_open.disposition);
    // With SECURITY_SQOS_PRESENT and SECURITY_IDENTIFICATION, whatever answers on the other end of
    // the name can only identify the opener, not act as it.
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION), g_open.flags);
    // A written dump starts with the four bytes MDMP.
    EXPECT_EQ("MDMP", qvtest::ReadFileHead(full, 4));
}

}  // namespace
