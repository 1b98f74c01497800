/*
 * Parses the qvps command line into Options: it first scans flags and values, and collects every
 * other argument as positional. The first positional argument chooses the command, and the usage
 * command also takes a product identifier. Checks after the scan reject extra arguments and
 * options given to commands they do not belong to. QueryFlags and SourceName turn the chosen
 * Source into the flag value passed to the library and a readable name.
 */
#include "Options.h"

#include <cwchar>

namespace qvps {

const char* const kUsageText =
    "usage: qvps COMMAND [options] [--json]\n"
    "\n"
    "Commands:\n"
    "  programs [--source database|userassist|both]\n"
    "                      installed programs with starts, running time, last use and days since;\n"
    "                      without --source the statistics manager chooses its source itself\n"
    "  idle [--days N]     installed programs not used within the last N days of use (default 30)\n"
    "  usage ID [--days N] [--step S]\n"
    "                      usage counter, period start and starts per S days (default 1) over the\n"
    "                      last N days (default 30) of one product\n"
    "  system              Prefetch date, first run, last analysis and days of system use\n"
    "  help                this text\n"
    "\n"
    "Options:\n"
    "  --json              machine-readable output (UTF-8 JSON on standard output)\n"
    "\n"
    "Dates are local time. Running times are shown as the statistics service records them (seconds).\n"
    "Exit status: 0 done, 1 a call failed, 2 wrong command line, 3 no readable statistics database,\n"
    "4 unknown product.\n";

namespace {

bool ParseLong(const std::wstring& text, long& value) {
    // At most nine characters, so even nine digits stay below one billion and fit in a 32-bit long
    // without overflow. No '+' sign is accepted.
    if (text.empty() || text.size() > 9) return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == L'-') {
        negative = true;
        i = 1;
        // A lone "-" is not a number.
        if (text.size() == 1) return false;
    }
    long n = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        n = n * 10 + (text[i] - L'0');
    }
    value = negative ? -n : n;
    return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::wstring>& args, Options& options, std::wstring& error) {
    // Resets the output to its defaults first, so values from an earlier call never leak into this
    // one.
    options = Options();
    std::vector<std::wstring> positional;
    bool daysGiven = false, stepGiven = false, sourceGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        // Consumes the next argument as the option's value by advancing i. The value is taken as
        // it stands, so "--days --json" reads "--json" as the day count and fails.
        auto value = [&](std::wstring& out) {
            if (i + 1 >= args.size()) {
                error = a + L" needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::wstring text;
        if (a == L"--json") {
            options.json = true;
        } else if (a == L"--help" || a == L"-h" || a == L"/?") {
            options.command = Command::Help;
            return true;
        } else if (a == L"--days") {
            if (!value(text)) return false;
            // ParseLong accepts a sign, so negative days are rejected here; 0 days is allowed.
            if (!ParseLong(text, options.days) || options.days < 0) {
                error = L"--days needs a whole number of days, 0 or more: " + text;
                return false;
            }
            daysGiven = true;
        } else if (a == L"--step") {
            if (!value(text)) return false;
            if (!ParseLong(text, options.step) || options.step < 1) {
                error = L"--step needs a whole number of days, 1 or more: " + text;
                return false;
            }
            stepGiven = true;
        } else if (a == L"--source") {
            if (!value(text)) return false;
            if (text == L"database") {
                options.source = Source::Database;
            } else if (text == L"userassist") {
                options.source = Source::UserAssist;
            } else if (text == L"both") {
                options.source = Source::Both;
            } else {
                error = L"--source takes database, userassist or both, not " + text;
                return false;
            }
            sourceGiven = true;
        } else if (a.size() > 1 && a[0] == L'-' && a[1] == L'-') {
            error = L"unknown option " + a;
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty()) {
        error = L"no command given";
        return false;
    }
    const std::wstring& name = positional[0];
    size_t expected = 1;
    // "help" returns before the extra-argument and option checks, so "help foo" is accepted.
    if (name == L"help") {
        options.command = Command::Help;
        return true;
    } else if (name == L"programs") {
        options.command = Command::Programs;
    } else if (name == L"idle") {
        options.command = Command::Idle;
    } else if (name == L"usage") {
        options.command = Command::Usage;
        expected = 2;
        // An empty string passed as the identifier counts as missing.
        if (positional.size() < 2 || positional[1].empty()) {
            error = L"usage needs a product identifier";
            return false;
        }
        options.product = positional[1];
    } else if (name == L"system") {
        options.command = Command::System;
    } else {
        error = L"unknown command '" + name + L"'";
        return false;
    }
    // Example: "usage X --days 7" leaves positional {usage, X}; expected is 2, so it passes with
    // days 7. "idle 5" fails on '5'.
    if (positional.size() > expected) {
        error = L"unexpected argument '" + positional[expected] + L"'";
        return false;
    }
    // These checks run after the scan because the command may follow its options on the command
    // line.
    if (sourceGiven && options.command != Command::Programs) {
        error = L"--source belongs to the programs command";
        return false;
    }
    if (daysGiven && options.command != Command::Idle && options.command != Command::Usage) {
        error = L"--days belongs to the idle and usage commands";
        return false;
    }
    if (stepGiven && options.command != Command::Usage) {
        error = L"--step belongs to the usage command";
        return false;
    }
    return true;
}

unsigned long QueryFlags(Source source) {
    switch (source) {
    case Source::Database: return 1;
    case Source::UserAssist: return 4;
    // Both is the two other flags together: 1 | 4 = 5.
    case Source::Both: return 5;
    // Manager passes 0, which leaves the choice of source to the statistics manager.
    case Source::Manager: break;
    }
    return 0;
}

const wchar_t* SourceName(Source source) {
    switch (source) {
    case Source::Database: return L"database";
    case Source::UserAssist: return L"userassist";
    case Source::Both: return L"both";
    case Source::Manager: break;
    }
    // Manager is named "manager"; the other names match the --source spellings.
    return L"manager";
}

}  // namespace qvps
