// The switches of the server's command line.
#pragma once

namespace ondrix {

enum class ServerSwitch { None, RegServer, UnregServer, RegServerPerUser, UnregServerPerUser };

// The first word after a "-" or "/" that equals a switch name as a whole word, without regard to case;
// anything else (COM's Embedding switch among it) is skipped.
ServerSwitch FindServerSwitch(const wchar_t* commandLine) noexcept;

}  // namespace ondrix
