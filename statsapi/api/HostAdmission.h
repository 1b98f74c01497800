#pragma once

namespace Qorvel {

// True when the calling process's executable base name, lower-cased, is on the admission list.
bool IsHostAdmitted();

// The decision itself, for a name as GetModuleBaseNameW reports it.
bool IsAdmittedHostName(const wchar_t* name, unsigned length);

}  // namespace Qorvel
