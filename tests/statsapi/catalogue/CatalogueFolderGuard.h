// Points the catalogue's common application-data folder at a test folder while it lives.
#pragma once

#include "catalogue/CatalogueFolder.h"

#include <string>

namespace qvtest {

class CatalogueFolderGuard {
public:
    explicit CatalogueFolderGuard(const std::wstring& commonAppData) { Qorvel::OverrideCommonAppData(commonAppData); }
    ~CatalogueFolderGuard() { Qorvel::ClearCommonAppDataOverride(); }
    CatalogueFolderGuard(const CatalogueFolderGuard&) = delete;
    CatalogueFolderGuard& operator=(const CatalogueFolderGuard&) = delete;
};

}  // namespace qvtest
