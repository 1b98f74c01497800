// The type library that Ondrix64.exe carries as its "TYPELIB" resource: what its clients' marshaler
// and IDispatch callers rely on.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <utility>
#include <vector>

#include "Ondrix64_h.h"
#include "winsupport/BStr.h"
#include "support/ProcessRunner.h"

#include <wrl/client.h>

namespace {

using Microsoft::WRL::ComPtr;

// Each test gets its own copy of the type library, read straight from the executable's resources;
// REGKIND_NONE leaves the registry untouched, and the ComPtr releases the library when the fixture
// is destroyed.
class TypeLibrary : public testing::Test {
protected:
    void SetUp() override {
        const std::wstring exe = qvtest::ProgramFolder() + L"Ondrix64.exe";
        ASSERT_EQ(S_OK, ::LoadTypeLibEx(exe.c_str(), REGKIND_NONE, library_.GetAddressOf()));
    }
    ComPtr<ITypeLib> library_;
};

TEST_F(TypeLibrary, LibraryAndClass) {
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, library_->GetLibAttr(&attributes));
    // The resource must carry the same LIBID that the MIDL-generated header hands to clients, or
    // their LoadRegTypeLib and marshaling lookups would not find it.
    EXPECT_TRUE(IsEqualGUID(LIBID_Ondrix64Lib, attributes->guid));
    EXPECT_EQ(1, attributes->wMajorVerNum);
    EXPECT_EQ(0, attributes->wMinorVerNum);
    EXPECT_EQ(0x0409u, attributes->lcid);
    library_->ReleaseTLibAttr(attributes);
    qv::BStr name, help;
    // Index -1 asks for the library's own name and help string rather than those of one of its
    // types.
    ASSERT_EQ(S_OK, library_->GetDocumentation(-1, name.Receive(), help.Receive(), nullptr, nullptr));
    EXPECT_EQ(L"Ondrix64Lib", name.Text());
    EXPECT_EQ(L"Ondrix64 1.0 Type Library", help.Text());

    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(S_OK, library_->GetTypeInfoOfGuid(CLSID_ProcessInfo64, coclass.GetAddressOf()));
    TYPEATTR* type = nullptr;
    ASSERT_EQ(S_OK, coclass->GetTypeAttr(&type));
    EXPECT_EQ(TKIND_COCLASS, type->typekind);
    EXPECT_TRUE(type->wTypeFlags & TYPEFLAG_FCANCREATE);
    // The coclass implements exactly one interface, at index 0, and it must be flagged default
    // because that is the interface IDispatch callers reach through the class.
    EXPECT_EQ(1, type->cImplTypes);
    coclass->ReleaseTypeAttr(type);
    int flags = 0;
    ASSERT_EQ(S_OK, coclass->GetImplTypeFlags(0, &flags));
    EXPECT_TRUE(flags & IMPLTYPEFLAG_FDEFAULT);
    qv::BStr className, classHelp;
    // MEMBERID_NIL asks for the documentation of the type itself, not of a member.
    ASSERT_EQ(S_OK, coclass->GetDocumentation(MEMBERID_NIL, className.Receive(), classHelp.Receive(), nullptr, nullptr));
    EXPECT_EQ(L"ProcessInfo64", className.Text());
    EXPECT_EQ(L"ProcessInfo64 Class", classHelp.Text());
}

TEST_F(TypeLibrary, DualInterfaceAndItsMethods) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, library_->GetTypeInfoOfGuid(IID_IProcessInfo64, info.GetAddressOf()));
    TYPEATTR* type = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&type));
    // Both fields are copied out first because the TYPEATTR memory belongs to the type info and is
    // gone after ReleaseTypeAttr.
    const WORD typeFlags = type->wTypeFlags;
    const TYPEKIND kind = type->typekind;
    info->ReleaseTypeAttr(type);
    EXPECT_EQ(TKIND_DISPATCH, kind);  // a dual interface is described as a dispinterface first
    EXPECT_TRUE(typeFlags & TYPEFLAG_FDUAL);
    qv::BStr interfaceHelp;
    ASSERT_EQ(S_OK, info->GetDocumentation(MEMBERID_NIL, nullptr, interfaceHelp.Receive(), nullptr, nullptr));
    EXPECT_EQ(L"IProcessInfo64 Interface", interfaceHelp.Text());

    // The vtable half: IUnknown and IDispatch first, then the eight methods in order.
    HREFTYPE reference = 0;
    // For a dual interface, index -1 turns the dispinterface description into a reference to its
    // vtable interface.
    ASSERT_EQ(S_OK, info->GetRefTypeOfImplType(-1, &reference));
    ComPtr<ITypeInfo> vtable;
    ASSERT_EQ(S_OK, info->GetRefTypeInfo(reference, vtable.GetAddressOf()));
    ASSERT_EQ(S_OK, vtable->GetTypeAttr(&type));
    EXPECT_EQ(TKIND_INTERFACE, type->typekind);
    EXPECT_TRUE(type->wTypeFlags & TYPEFLAG_FNONEXTENSIBLE);
    EXPECT_TRUE(type->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
    EXPECT_TRUE(type->wTypeFlags & TYPEFLAG_FDUAL);
    vtable->ReleaseTypeAttr(type);
    const struct {
        const wchar_t* name;
        MEMBERID id;
        std::vector<std::pair<VARTYPE, USHORT>> parameters;  // type and PARAMFLAG_FIN / FOUT
    } methods[] = {
        {L"GetProcessCommandLine", 1, {{VT_I4, PARAMFLAG_FIN}, {VT_PTR, PARAMFLAG_FOUT}}},
        {L"GetProcessInfoProcId", 2, {{VT_PTR, PARAMFLAG_FOUT}}},
        {L"ShowFileProperty", 3, {{VT_I4, PARAMFLAG_FIN}, {VT_BSTR, PARAMFLAG_FIN}}},
        {L"ReadLoadedModules", 4, {{VT_I4, PARAMFLAG_FIN}}},
        {L"GetLoadedModulesCount", 5, {{VT_PTR, PARAMFLAG_FOUT}}},
        {L"GetLoadedModulesData", 6,
         {{VT_I4, PARAMFLAG_FIN}, {VT_PTR, PARAMFLAG_FOUT}, {VT_PTR, PARAMFLAG_FOUT}, {VT_PTR, PARAMFLAG_FOUT}}},
        {L"GetThreadWin32StartAddr", 7, {{VT_I4, PARAMFLAG_FIN}, {VT_PTR, PARAMFLAG_FOUT}}},
        {L"CreateMiniDump", 8, {{VT_I4, PARAMFLAG_FIN}, {VT_BSTR, PARAMFLAG_FIN}}},
    };
    // The bound of 8 matches the number of entries in methods.
    for (UINT i = 0; i < 8; ++i) {
        FUNCDESC* function = nullptr;
        ASSERT_EQ(S_OK, vtable->GetFuncDesc(i, &function));
        const auto& expected = methods[i];
        EXPECT_EQ(expected.id, function->memid) << i;
        EXPECT_EQ(INVOKE_FUNC, function->invkind) << i;
        // IUnknown's three slots and IDispatch's four come before the first method, so method i
        // sits at slot 7 + i; on a 64-bit build i = 0 gives offset 56 and i = 7 gives 112.
        EXPECT_EQ(static_cast<SHORT>((7 + i) * sizeof(void*)), function->oVft) << i;
        EXPECT_EQ(VT_HRESULT, function->elemdescFunc.tdesc.vt) << i;
        ASSERT_EQ(expected.parameters.size(), static_cast<size_t>(function->cParams)) << i;
        for (SHORT p = 0; p < function->cParams; ++p) {
            const ELEMDESC& parameter = function->lprgelemdescParam[p];
            EXPECT_EQ(expected.parameters[static_cast<size_t>(p)].first, parameter.tdesc.vt) << i << "/" << p;
            // Only the direction bits are compared, so other parameter flags do not affect the
            // match.
            const USHORT direction = parameter.paramdesc.wParamFlags & (PARAMFLAG_FIN | PARAMFLAG_FOUT);
            EXPECT_EQ(expected.parameters[static_cast<size_t>(p)].second, direction) << i << "/" << p;
            // No out pointer is marked retval, so each one stays a plain out parameter rather than
            // becoming the call's return value.
            EXPECT_FALSE(parameter.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) << i << "/" << p;
        }
        // The member id is kept because the FUNCDESC is freed on the next line and the
        // documentation lookup still needs it.
        const MEMBERID id = function->memid;
        vtable->ReleaseFuncDesc(function);
        qv::BStr name, help;
        ASSERT_EQ(S_OK, vtable->GetDocumentation(id, name.Receive(), help.Receive(), nullptr, nullptr));
        EXPECT_EQ(expected.name, name.Text());
        // Each method's help string is its name prefixed with "method ".
        EXPECT_EQ(std::wstring(L"method ") + expected.name, help.Text());
    }
    FUNCDESC* beyond = nullptr;
    // Slot 8 lies past the last method, so there is no ninth function.
    EXPECT_NE(S_OK, vtable->GetFuncDesc(8, &beyond));
}

}  // namespace
