#include "sources/UserAssistMerge.h"

#include "common/TimeHelpers.h"

namespace Qorvel {

CUserAssistMerge::CUserAssistMerge(std::vector<UserAssistEntry>& entries) : entries_(entries) {
    for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].path, i);
}

void CUserAssistMerge::Add(UserAssistEntry entry) {
    auto found = index_.find(entry.path);
    if (found == index_.end()) {
        index_.emplace(entry.path, entries_.size());
        entries_.push_back(std::move(entry));
        return;
    }
    UserAssistEntry& existing = entries_[found->second];
    if (entry.runCount > existing.runCount) existing.runCount = entry.runCount;
    if (FileTimeBits(entry.lastRun) > FileTimeBits(existing.lastRun)) existing.lastRun = entry.lastRun;
}

}  // namespace Qorvel
