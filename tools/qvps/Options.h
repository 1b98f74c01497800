// The command line of qvps: one command, its arguments and the shared options.
#pragma once

#include <string>
#include <vector>

namespace qvps {

enum class Command { Help, Programs, Idle, Usage, System };

// Which source QVPSGetProgramStatistics is asked for: the manager's own choice (0), the database (1),
// the UserAssist records (4) or both (5).
enum class Source { Manager, Database, UserAssist, Both };

struct Options {
    Command command = Command::Help;
    bool json = false;
    Source source = Source::Manager;
    long days = 30;
    long step = 1;
    std::wstring product;
};

// False with a message naming the fault when the arguments (argv without the program) are not valid.
bool ParseOptions(const std::vector<std::wstring>& args, Options& options, std::wstring& error);

unsigned long QueryFlags(Source source);
const wchar_t* SourceName(Source source);

extern const char* const kUsageText;

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;        // a call of the library or of the system failed
constexpr int kExitUsage = 2;          // the command line is wrong
constexpr int kExitNoDatabase = 3;     // the program statistics database cannot be read
constexpr int kExitUnknownProduct = 4; // the product is neither installed nor recorded

}  // namespace qvps
