// Which names a mini dump may be written to.
#pragma once

namespace ondrix {

// True for a name that can only reach a file: a relative name, a path on a drive (also in its long
// form with the "\\?\" prefix) or a file on a network share. False for the empty name, pipes and
// mailslots (local or on another machine), any other name in the device namespaces ("\\.\" prefix,
// "\\?\" without a drive, "\??\"), and a last component that the system maps to a device (NUL, CON,
// COM1, nul.txt and the like).
bool IsPlainFilePath(const wchar_t* name);

}  // namespace ondrix
